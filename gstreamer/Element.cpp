#include "gstreamer/Element.h"

#include <gst/controller/controller.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "filter/FilterInstance.h"
#include "platform/image/BlendNames.h"

namespace vorlent_gst {
namespace {

using vorlent_filter::ParamType;

// The property values as the application last set them; copied into the filter before each
// frame, on the streaming thread, so that the filter itself is only ever touched there.
struct Settings {
  std::string picture, rect;
  std::array<double, vorlent_filter::kParamCount> numbers{};
  guint colour = 0;  // 0xRRGGBB
  gint blendMode = 0;
};

struct VorlentElement {
  GstVideoFilter parent;
  Settings* settings;  // under the object's lock
  // The streaming thread's own: the filter for the negotiated frame size, and the picture whose
  // failed read was already posted.
  vorlent_filter::FilterInstance* filter;
  std::string* warnedPicture;
  // Frames to draw copies of frames into, which the element may not draw on (a decoder keeps its
  // reference frames): reused, so that a copy costs no fresh pages.
  GstBufferPool* copies;
};

struct VorlentElementClass {
  GstVideoFilterClass parent;
};

G_DEFINE_TYPE(VorlentElement, vorlent_element, GST_TYPE_VIDEO_FILTER)
#define VORLENT_ELEMENT(obj) G_TYPE_CHECK_INSTANCE_CAST((obj), vorlent_element_get_type(), VorlentElement)

// The parameters that are properties here: MLT's slice threads mean nothing to GStreamer.
bool IsProperty(int index) { return index != vorlent_filter::kThreads; }
// GObject property ids start at 1.
guint PropertyId(int index) { return guint(index + 1); }
int ParamIndex(guint id) { return int(id) - 1; }

// GObject's names take no blanks: "border width" is "border-width".
std::string PropertyName(const char* name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), ' ', '-');
  return s;
}

GType BlendModeType() {
  static const GType type = [] {
    static std::array<GEnumValue, plat::kBlendModeNames.size() + 1> values{};
    for (std::size_t i = 0; i < plat::kBlendModeNames.size(); ++i)
      values[i] = {gint(i), plat::kBlendModeNames[i].data(), plat::kBlendModeNames[i].data()};
    return g_enum_register_static("VorlentBlendMode", values.data());
  }();
  return type;
}

guint PackColour(vorlent_filter::Colour c) {
  const auto byte = [](float v) { return guint(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

vorlent_filter::Colour UnpackColour(guint rgb) {
  return {float((rgb >> 16) & 0xff) / 255.0f, float((rgb >> 8) & 0xff) / 255.0f, float(rgb & 0xff) / 255.0f};
}

GParamSpec* MakeSpec(const vorlent_filter::ParamInfo& p, const vorlent_filter::FilterInstance& defaults) {
  const std::string name = PropertyName(p.name);
  // Numbers and the colour animate; texts and modes change only when set.
  // A yes or no (keep-proportions) is a number 0 or 1, as in the other hosts.
  const bool real = p.type == ParamType::kDouble || p.type == ParamType::kBool;
  const bool number = real || p.type == ParamType::kColour;
  const std::string blurb = std::string(p.explanation) + (real ? std::string(" (") + p.unit + ")"
                                                          : p.type == ParamType::kColour ? " (0xRRGGBB)"
                                                                                         : "");
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | (number ? GST_PARAM_CONTROLLABLE : 0));
  // The specs keep their texts: made once per process, they live as long as it.
  const char* n = g_intern_string(name.c_str());
  const char* b = g_intern_string(blurb.c_str());
  if (real) return g_param_spec_double(n, n, b, p.minimum, p.maximum, p.defaultValue, flags);
  if (p.type == ParamType::kColour)
    return g_param_spec_uint(n, n, b, 0, 0xffffff, PackColour(defaults.colour()), flags);
  if (std::string_view(p.name) == vorlent_filter::GetParamInfo(vorlent_filter::kBlendMode).name)
    return g_param_spec_enum(n, n, b, BlendModeType(), 0, flags);
  return g_param_spec_string(n, n, b, "", flags);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = VORLENT_ELEMENT(object);
  const int index = ParamIndex(id);
  if (index < 0 || index >= vorlent_filter::kParamCount || !IsProperty(index)) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  Settings& s = *self->settings;
  const char* text = nullptr;
  switch (index) {
    case vorlent_filter::kPicture:
      text = g_value_get_string(value);
      s.picture = text ? text : "";
      break;
    case vorlent_filter::kRect:
      text = g_value_get_string(value);
      s.rect = text ? text : "";
      break;
    case vorlent_filter::kBorderColour:
      s.colour = g_value_get_uint(value);
      break;
    case vorlent_filter::kBlendMode:
      s.blendMode = g_value_get_enum(value);
      break;
    default:
      s.numbers[std::size_t(index)] = g_value_get_double(value);
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = VORLENT_ELEMENT(object);
  const int index = ParamIndex(id);
  if (index < 0 || index >= vorlent_filter::kParamCount || !IsProperty(index)) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  const Settings& s = *self->settings;
  switch (index) {
    case vorlent_filter::kPicture:
      g_value_set_string(value, s.picture.c_str());
      break;
    case vorlent_filter::kRect:
      g_value_set_string(value, s.rect.c_str());
      break;
    case vorlent_filter::kBorderColour:
      g_value_set_uint(value, s.colour);
      break;
    case vorlent_filter::kBlendMode:
      g_value_set_enum(value, s.blendMode);
      break;
    default:
      g_value_set_double(value, s.numbers[std::size_t(index)]);
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  auto* self = VORLENT_ELEMENT(object);
  delete self->settings;
  delete self->filter;
  delete self->warnedPicture;
  if (self->copies) gst_object_unref(self->copies);
  G_OBJECT_CLASS(vorlent_element_parent_class)->finalize(object);
}

// Animated properties take their values for the buffer's time; with no picture the frames pass
// untouched, without even being made writable. A frame the element may change is drawn on in
// place; any other (a decoder keeps its reference frames) is drawn into a frame of its own,
// copied in the same pass.
void BeforeTransform(GstBaseTransform* transform, GstBuffer* buffer) {
  auto* self = VORLENT_ELEMENT(transform);
  const GstClockTime time =
      gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(buffer));
  if (GST_CLOCK_TIME_IS_VALID(time)) gst_object_sync_values(GST_OBJECT(transform), time);
  GST_OBJECT_LOCK(self);
  const bool none = self->settings->picture.empty();
  GST_OBJECT_UNLOCK(self);
  gst_base_transform_set_passthrough(transform, none);
  gst_base_transform_set_in_place(transform,
                                  gst_buffer_is_writable(buffer) && gst_buffer_is_all_memory_writable(buffer));
}

gboolean SetInfo(GstVideoFilter* videoFilter, GstCaps* caps, GstVideoInfo*, GstCaps*, GstVideoInfo* info) {
  auto* self = VORLENT_ELEMENT(videoFilter);
  const int width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Frames of %dx%d pixels cannot be drawn on", width, height),
                      ("vorlent draws on frames of 1 to 32767 pixels a side"));
    return FALSE;
  }
  if (self->copies) {
    gst_buffer_pool_set_active(self->copies, FALSE);
    gst_object_unref(self->copies);
  }
  self->copies = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(self->copies);
  gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(info)), 0, 0);
  gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  if (!gst_buffer_pool_set_config(self->copies, config) || !gst_buffer_pool_set_active(self->copies, TRUE)) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Cannot make frames for %dx%d video", width, height), (nullptr));
    return FALSE;
  }
  // A new size is a new filter, which reads the picture again for it; the same caps again (a
  // seek, a renegotiation) keep the one there is.
  if (self->filter && self->filter->width() == width && self->filter->height() == height) return TRUE;
  delete self->filter;
  self->filter = new vorlent_filter::FilterInstance(width, height);
  self->warnedPicture->clear();
  return TRUE;
}

// A frame drawn on in place is passed on itself. The frame to draw a copy into comes from the
// element's own pool, whose frames are faulted in once, whatever was negotiated downstream.
GstFlowReturn PrepareOutputBuffer(GstBaseTransform* transform, GstBuffer* in, GstBuffer** out) {
  auto* self = VORLENT_ELEMENT(transform);
  const auto* parent = GST_BASE_TRANSFORM_CLASS(vorlent_element_parent_class);
  if (!gst_base_transform_is_passthrough(transform) && gst_base_transform_is_in_place(transform)) {
    *out = in;  // writable, or BeforeTransform would not have made the transform in place
    return GST_FLOW_OK;
  }
  if (gst_base_transform_is_passthrough(transform) || !self->copies ||
      gst_buffer_pool_acquire_buffer(self->copies, out, nullptr) != GST_FLOW_OK)
    return parent->prepare_output_buffer(transform, in, out);
  GST_BASE_TRANSFORM_GET_CLASS(transform)->copy_metadata(transform, in, *out);
  return GST_FLOW_OK;
}

void ApplySettings(VorlentElement* self) {
  GST_OBJECT_LOCK(self);
  const Settings s = *self->settings;
  GST_OBJECT_UNLOCK(self);
  vorlent_filter::FilterInstance& f = *self->filter;
  f.SetPicture(s.picture);
  for (int i = 0; i < vorlent_filter::kParamCount; ++i)
    if (vorlent_filter::GetParamInfo(i).number && IsProperty(i)) f.SetDouble(i, s.numbers[std::size_t(i)]);
  f.SetColour(UnpackColour(s.colour));
  f.SetBlendMode(plat::kBlendModeNames[std::size_t(s.blendMode)]);
  f.SetRect(s.rect);
}

// The drawing's layouts for the formats the element takes, in the caps' order.
struct Format {
  GstVideoFormat gst;
  tamrik::FrameLayout layout;
};
constexpr std::array kFormatTable{
    Format{GST_VIDEO_FORMAT_I420, tamrik::FrameLayout::kI420},
    Format{GST_VIDEO_FORMAT_NV12, tamrik::FrameLayout::kNV12},
    Format{GST_VIDEO_FORMAT_YUY2, tamrik::FrameLayout::kYUY2},
    Format{GST_VIDEO_FORMAT_UYVY, tamrik::FrameLayout::kUYVY},
    Format{GST_VIDEO_FORMAT_Y42B, tamrik::FrameLayout::kI422},
    Format{GST_VIDEO_FORMAT_Y444, tamrik::FrameLayout::kI444},
    Format{GST_VIDEO_FORMAT_RGBA, tamrik::FrameLayout::kRGBA},
    Format{GST_VIDEO_FORMAT_BGRA, tamrik::FrameLayout::kBGRA},
    Format{GST_VIDEO_FORMAT_ARGB, tamrik::FrameLayout::kARGB},
};

// The caps' list of formats: "{ I420, NV12, ... }".
std::string FormatList() {
  std::string list;
  for (const Format& f : kFormatTable)
    list += (list.empty() ? "{ " : ", ") + std::string(gst_video_format_to_string(f.gst));
  return list + " }";
}

tamrik::FramePlanes Planes(const GstVideoFrame& frame) {
  const GstVideoInfo& info = frame.info;
  tamrik::FramePlanes planes;
  for (const Format& f : kFormatTable)
    if (f.gst == GST_VIDEO_INFO_FORMAT(&info)) planes.layout = f.layout;
  planes.width = GST_VIDEO_INFO_WIDTH(&info);
  planes.height = GST_VIDEO_INFO_HEIGHT(&info);
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&frame) && i < planes.planes.size(); ++i) {
    planes.planes[i] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
    planes.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
  }
  // Frames without a matrix of their own are taken as players take them.
  switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
      planes.matrix = tamrik::YuvMatrix::kBT601;
      break;
    case GST_VIDEO_COLOR_MATRIX_BT709:
      planes.matrix = tamrik::YuvMatrix::kBT709;
      break;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
      planes.matrix = tamrik::YuvMatrix::kBT2020;
      break;
    default:
      planes.matrix = tamrik::UntaggedMatrix(planes.height);
  }
  planes.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  return planes;
}

// Draws on `frame`, first made a copy of `source` when there is one.
GstFlowReturn DrawFrame(VorlentElement* self, GstVideoFrame* frame, const GstVideoFrame* source) {
  ApplySettings(self);
  const tamrik::FramePlanes from = source ? Planes(*source) : tamrik::FramePlanes{};
  if (!self->filter->Draw(Planes(*frame), {}, source ? &from : nullptr)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot draw on this frame"),
                      ("a %s frame of %dx%d pixels", GST_VIDEO_INFO_NAME(&frame->info), GST_VIDEO_FRAME_WIDTH(frame),
                       GST_VIDEO_FRAME_HEIGHT(frame)));
    return GST_FLOW_ERROR;
  }
  const std::string& why = self->filter->pictureError();
  if (!why.empty() && *self->warnedPicture != self->filter->picture()) {
    *self->warnedPicture = self->filter->picture();
    GST_ELEMENT_WARNING(self, RESOURCE, OPEN_READ,
                        ("Cannot read the picture \"%s\"; frames pass through unchanged", self->warnedPicture->c_str()),
                        ("%s", why.c_str()));
  }
  return GST_FLOW_OK;
}

GstFlowReturn TransformFrameInPlace(GstVideoFilter* videoFilter, GstVideoFrame* frame) {
  return DrawFrame(VORLENT_ELEMENT(videoFilter), frame, nullptr);
}

GstFlowReturn TransformFrame(GstVideoFilter* videoFilter, GstVideoFrame* in, GstVideoFrame* out) {
  return DrawFrame(VORLENT_ELEMENT(videoFilter), out, in);
}

void vorlent_element_class_init(VorlentElementClass* klass) {
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = SetProperty;
  objectClass->get_property = GetProperty;
  objectClass->finalize = Finalize;
  const vorlent_filter::FilterInstance defaults(1, 1);
  for (int i = 0; i < vorlent_filter::kParamCount; ++i)
    if (IsProperty(i))
      g_object_class_install_property(objectClass, PropertyId(i), MakeSpec(vorlent_filter::GetParamInfo(i), defaults));

  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Vorlent picture placement", "Filter/Effect/Video",
                                        vorlent_filter::kFilterExplanation, "The Vorlent developers");
  GstCaps* caps = gst_caps_from_string(("video/x-raw, format = (string) " + FormatList() +
                                        ", width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "
                                        "framerate = (fraction) [ 0, max ]")
                                           .c_str());
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  gst_type_mark_as_plugin_api(BlendModeType(), GstPluginAPIFlags(0));

  GST_BASE_TRANSFORM_CLASS(klass)->before_transform = BeforeTransform;
  GST_BASE_TRANSFORM_CLASS(klass)->prepare_output_buffer = PrepareOutputBuffer;
  auto* filterClass = GST_VIDEO_FILTER_CLASS(klass);
  filterClass->set_info = SetInfo;
  filterClass->transform_frame = TransformFrame;
  filterClass->transform_frame_ip = TransformFrameInPlace;
}

void vorlent_element_init(VorlentElement* self) {
  self->settings = new Settings;
  const vorlent_filter::FilterInstance defaults(1, 1);
  for (int i = 0; i < vorlent_filter::kParamCount; ++i) self->settings->numbers[std::size_t(i)] = defaults.GetDouble(i);
  self->settings->colour = PackColour(defaults.colour());
  self->filter = nullptr;
  self->warnedPicture = new std::string;
  self->copies = nullptr;
}

}  // namespace

gboolean RegisterElement(GstPlugin* plugin) {
  return gst_element_register(plugin, "vorlent", GST_RANK_NONE, vorlent_element_get_type());
}

}  // namespace vorlent_gst
