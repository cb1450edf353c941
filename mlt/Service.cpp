// MLT's own filter service "vorlent": the filter's parameters read as MLT properties at each
// frame's position (the rectangle as MLT's animated rectangle, the numbers and the border colour
// animated with MLT's own interpolation), the picture drawn in place on the frame in the format
// its producer made it in (only the part the picture covers converted), the drawing shared out
// over MLT's slice threads.
#include "mlt/Service.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "filter/FilterInstance.h"
#include "mlt/Properties.h"

namespace vorlent_mlt {
namespace {

using namespace vorlent_filter;

// One per filter. Frame-threaded consumers hand it frames on several threads at once: one
// frame is drawn at a time, each over MLT's slice threads.
struct Service {
  std::mutex mutex;
  std::unique_ptr<FilterInstance> instance;  // for the frames' size
};

bool IsSet(mlt_properties properties, const char* name) {
  const char* value = mlt_properties_get(properties, name);
  return value && *value;
}

// The rectangle at `position` as fractions of the frame: left, right, top, bottom. Pixels are
// the profile's, as the editors give them; percents come from MLT as fractions.
void SetRectangle(FilterInstance& instance, mlt_properties properties, mlt_profile profile, mlt_position position,
                  mlt_position length) {
  const mlt_rect r = mlt_properties_anim_get_rect(properties, "rect", position, length);
  const bool percent = std::strchr(mlt_properties_get(properties, "rect"), '%') != nullptr;
  const double w = percent ? 1 : profile->width, h = percent ? 1 : profile->height;
  instance.SetDouble(kLeft, r.x / w);
  instance.SetDouble(kRight, (r.x + r.w) / w);
  instance.SetDouble(kTop, r.y / h);
  instance.SetDouble(kBottom, (r.y + r.h) / h);
}

// Every parameter as the filter's properties give it at the frame's position; those not set keep
// the table's defaults.
void SetParameters(FilterInstance& instance, mlt_filter filter, mlt_frame frame) {
  const mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  const mlt_position position = mlt_filter_get_position(filter, frame);
  const mlt_position length = mlt_filter_get_length2(filter, frame);
  const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
  const bool rect = IsSet(properties, "rect");
  for (int i = 0; i < kParamCount; ++i) {
    const ParamInfo& p = GetParamInfo(i);
    const Property property = PropertyOf(i);
    if (i == kRect || !IsSet(properties, property.name)) continue;
    if (rect && (i == kLeft || i == kRight || i == kTop || i == kBottom)) continue;
    switch (p.type) {
      case ParamType::kDouble:
      case ParamType::kBool:
        instance.SetDouble(
            i, mlt_properties_anim_get_double(properties, property.name, position, length) / property.scale);
        break;
      case ParamType::kColour: {
        const mlt_color c = mlt_properties_anim_get_color(properties, property.name, position, length);
        instance.SetColour({c.r / 255.0f, c.g / 255.0f, c.b / 255.0f});
        break;
      }
      case ParamType::kString:
        if (i == kPicture) instance.SetPicture(mlt_properties_get(properties, property.name));
        if (i == kBlendMode) instance.SetBlendMode(mlt_properties_get(properties, property.name));
    }
  }
  if (rect) SetRectangle(instance, properties, profile, position, length);
  const double sampleAspect = mlt_frame_get_aspect_ratio(frame);
  instance.SetSampleAspect(sampleAspect > 0 ? sampleAspect : mlt_profile_sar(profile));
}

struct SliceJob {
  int bands;
  const std::function<void(int)>* band;
};

// Job `index` of `count` draws every count-th band from its own.
int RunSlice(int /*id*/, int index, int count, void* cookie) {
  const auto* job = static_cast<const SliceJob*>(cookie);
  for (int b = index; b < job->bands; b += count) (*job->band)(b);
  return 0;
}

// MLT's slice threads, as many as the threads property asks (none set or 0: all of them).
tamrik::HostBands SliceThreads(mlt_filter filter) {
  const int pool = mlt_slices_count_normal();
  const mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  const int asked = IsSet(properties, "threads") ? mlt_properties_get_int(properties, "threads") : 0;
  const int threads = asked > 0 && asked < pool ? asked : pool;
  return [threads](int bands, const std::function<void(int)>& band) {
    SliceJob job{bands, &band};
    mlt_slices_run_normal(std::min(threads, bands), RunSlice, &job);
  };
}

// The frame as the engine's drawing takes it, by its colourspace and range; none for a format
// it does not take, and for YUV of odd sides, where MLT's chroma rounds down.
std::optional<tamrik::FramePlanes> PlanesOf(mlt_frame frame, mlt_image_format format, uint8_t* image, int width,
                                            int height, mlt_profile profile) {
  tamrik::FramePlanes planes;
  switch (format) {
    case mlt_image_yuv422:
      if (width % 2) return std::nullopt;
      planes.layout = tamrik::FrameLayout::kYUY2;
      break;
    case mlt_image_yuv420p:
      if (width % 2 || height % 2) return std::nullopt;
      planes.layout = tamrik::FrameLayout::kI420;
      break;
    case mlt_image_rgba:
      planes.layout = tamrik::FrameLayout::kRGBA;
      break;
    default:
      return std::nullopt;
  }
  // As MLT lays its formats out (its own plane function misplaces yuv420p's V plane).
  const std::ptrdiff_t w = width, h = height;
  const int bytes = format == mlt_image_yuv422 ? 2 : format == mlt_image_rgba ? 4 : 1;
  planes.planes = {image, image + w * h, image + w * h + (w / 2) * (h / 2)};
  planes.strides = {w * bytes, w / 2, w / 2};
  planes.width = width;
  planes.height = height;
  const mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
  const int colourspace = mlt_properties_get(properties, "colorspace")
                              ? mlt_properties_get_int(properties, "colorspace")
                              : profile->colorspace;
  planes.matrix = colourspace == 709    ? tamrik::YuvMatrix::kBT709
                  : colourspace == 2020 ? tamrik::YuvMatrix::kBT2020
                                        : tamrik::YuvMatrix::kBT601;
  planes.fullRange = mlt_properties_get_int(properties, "full_range") != 0;
  return planes;
}

int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int /*writable*/) {
  const auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  // The format asked for when the drawing takes it, else the producer's own: the frame is
  // converted no more than without the filter, and never to R, G, B, A and back.
  if (*format != mlt_image_yuv422 && *format != mlt_image_yuv420p && *format != mlt_image_rgba)
    *format = mlt_image_none;
  int error = mlt_frame_get_image(frame, image, format, width, height, 1);
  if (error || !*image || *width < 1 || *height < 1 || *width > 32767 || *height > 32767) return error;
  const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
  std::optional<tamrik::FramePlanes> planes = PlanesOf(frame, *format, *image, *width, *height, profile);
  if (!planes) {  // such as 10-bit YUV or RGB without alpha: drawn on as R, G, B, A
    if (!frame->convert_image || (error = frame->convert_image(frame, image, format, mlt_image_rgba))) return error;
    planes = PlanesOf(frame, *format, *image, *width, *height, profile);
    if (!planes) return 0;
  }
  auto* service = static_cast<Service*>(filter->child);
  const std::lock_guard lock(service->mutex);
  if (!service->instance || service->instance->width() != *width || service->instance->height() != *height)
    service->instance = std::make_unique<FilterInstance>(*width, *height);
  FilterInstance& instance = *service->instance;
  SetParameters(instance, filter, frame);
  instance.Draw(*planes, SliceThreads(filter));
  return 0;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame) {
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, GetImage);
  return frame;
}

void Close(mlt_filter filter) {
  delete static_cast<Service*>(filter->child);
  filter->child = nullptr;
  filter->close = nullptr;
  filter->parent.close = nullptr;
  mlt_service_close(&filter->parent);
}

}  // namespace

mlt_filter NewFilter(const char* argument) {
  mlt_filter filter = mlt_filter_new();
  if (!filter) return nullptr;
  filter->child = new Service;
  filter->process = Process;
  filter->close = Close;
  // `-filter vorlent:logo.png` names the picture.
  if (argument && *argument) mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "resource", argument);
  return filter;
}

}  // namespace vorlent_mlt
