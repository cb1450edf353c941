#include "frei0r/FilterInstance.h"

#include <frei0r.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "platform/gfx/PixelRows.h"
#include "platform/image/BlendNames.h"
#include "platform/imageio/ImageIO.h"
#include "plugin/engine/CGglue.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace vorlent_frei0r {
namespace {

// "normal, multiply, …": the names in the modes' order.
const std::string& ModeList() {
  static const std::string list = [] {
    std::string text;
    for (std::string_view name : plat::kBlendModeNames) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
  }();
  return list;
}

const std::array<ParamInfo, kParamCount>& Params() {
  static const std::array<ParamInfo, kParamCount> params{{
      {"picture", F0R_PARAM_STRING, "Picture file to place into the frame"},
      {"left", F0R_PARAM_DOUBLE, "Left edge of the picture's rectangle (0 = frame's left, 1 = right)"},
      {"right", F0R_PARAM_DOUBLE, "Right edge of the picture's rectangle (0 = frame's left, 1 = right)"},
      {"top", F0R_PARAM_DOUBLE, "Top edge of the picture's rectangle (0 = frame's top, 1 = bottom)"},
      {"bottom", F0R_PARAM_DOUBLE, "Bottom edge of the picture's rectangle (0 = frame's top, 1 = bottom)"},
      {"border width", F0R_PARAM_DOUBLE, "Border width (1 = a quarter of the picture's shorter side)"},
      {"opacity", F0R_PARAM_DOUBLE, "Opacity of the picture (0 to 1)"},
      {"rotation", F0R_PARAM_DOUBLE, "Rotation counter-clockwise (1 = a full turn)"},
      {"border colour", F0R_PARAM_COLOR, "Colour of the border"},
      {"blend mode", F0R_PARAM_STRING, ModeList().c_str()},
  }};
  return params;
}

// Says something once per process whatever the number of frames and instances; hosts may run
// instances on several threads.
void ReportOnce(const std::string& key, const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(key).second) std::fprintf(stderr, "vorlent: %s\n", message.c_str());
}

uint16_t Channel16(float v) { return uint16_t(std::lround(std::clamp(double(v), 0.0, 1.0) * 65535.0)); }

}  // namespace

const ParamInfo& GetParamInfo(int index) { return Params()[std::size_t(std::clamp(index, 0, kParamCount - 1))]; }

std::optional<int16_t> BlendModeFromName(std::string_view name) {
  const std::optional<int> mode = plat::BlendModeNumber(name);
  if (!mode) return std::nullopt;
  return int16_t(*mode + 1);
}

const char* BlendModeName(int16_t blendMode) {
  const bool known = blendMode >= 1 && std::size_t(blendMode) <= plat::kBlendModeNames.size();
  return plat::kBlendModeNames[known ? std::size_t(blendMode - 1) : 0].data();
}

FilterInstance::FilterInstance(int32_t width, int32_t height) : width_(width), height_(height) {
  tamrik::ResetConfig(&config_, true);
  border_ = config_.sliders[tamrik::cBorderSlider] / 100.0;
  opacity_ = config_.sliders[tamrik::cOpacitySlider] / 100.0;
  rotation_ = config_.sliders[tamrik::cRotationSlider] / 100.0;
}

FilterInstance::~FilterInstance() { tamrik::ReleaseConfigImages(&config_); }

void FilterInstance::SetPicture(const std::string& path) {
  if (path == picturePath_) return;  // hosts set every parameter before every frame
  picturePath_ = path;
  plat::CGImageRelease(config_.theOriginalImage);
  std::string whyNot;
  config_.theOriginalImage = path.empty() ? nullptr : plat::ReadPictureFile(path, &whyNot);
  rebuild_ = true;
  if (!path.empty() && !config_.theOriginalImage)
    ReportOnce("picture " + path,
               "cannot read the picture \"" + path + "\": " + whyNot + "; frames pass through unchanged");
}

void FilterInstance::SetDouble(int index, double value) {
  switch (index) {
    case kLeft:
      config_.startRel.left = value;
      break;
    case kRight:
      config_.startRel.right = value;
      break;
    case kTop:
      config_.startRel.top = value;
      break;
    case kBottom:
      config_.startRel.bottom = value;
      break;
    case kBorderWidth:
      border_ = value;
      rebuild_ |= BorderPixels() != renderedBorder_;
      break;
    case kOpacity:
      opacity_ = value;
      break;
    case kRotation:
      rotation_ = value;
      break;
    default:
      break;
  }
}

double FilterInstance::GetDouble(int index) const {
  switch (index) {
    case kLeft:
      return config_.startRel.left;
    case kRight:
      return config_.startRel.right;
    case kTop:
      return config_.startRel.top;
    case kBottom:
      return config_.startRel.bottom;
    case kBorderWidth:
      return border_;
    case kOpacity:
      return opacity_;
    case kRotation:
      return rotation_;
    default:
      return 0;
  }
}

void FilterInstance::SetColour(Colour colour) {
  const plat::RGBColor c{Channel16(colour.r), Channel16(colour.g), Channel16(colour.b)};
  rebuild_ |= !(c == config_.colors[tamrik::cBorderColor]);
  config_.colors[tamrik::cBorderColor] = c;
}

Colour FilterInstance::colour() const {
  const plat::RGBColor& c = config_.colors[tamrik::cBorderColor];
  return {c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f};
}

void FilterInstance::SetBlendMode(std::string_view name) {
  const auto mode = BlendModeFromName(name);
  if (!mode)
    ReportOnce("mode " + std::string(name),
               "unknown blend mode \"" + std::string(name) + "\", drawing as normal; the modes are " + ModeList());
  config_.blendMode = mode.value_or(1);
}

const char* FilterInstance::blendModeName() const { return BlendModeName(config_.blendMode); }

// A quarter of the picture's shorter side times the border parameter, to the pixel.
int32_t FilterInstance::BorderPixels() const {
  if (!config_.theOriginalImage) return 0;
  int32_t w = 0, h = 0;
  tamrik::GetImageDims(config_.theOriginalImage, w, h);
  return int32_t(std::clamp(std::trunc(std::min(w, h) / 4.0 * border_), 0.0, double(std::min(w, h))));
}

void FilterInstance::Update(const uint32_t* in, uint32_t* out) {
  if (rebuild_) {
    renderedBorder_ = BorderPixels();
    tamrik::RenderLineArtWithBorder(&config_, renderedBorder_);
    rebuild_ = false;
  }
  const auto* from = reinterpret_cast<const uint8_t*>(in);
  auto* to = reinterpret_cast<uint8_t*>(out);
  const std::size_t rowBytes = std::size_t(width_) * 4;
  if (!config_.theRendered) {
    if (from != to) plat::CopyRow(from, to, rowBytes * std::size_t(height_));
    return;
  }
  // The picture is drawn straight into the host's R, G, B, A frame over a copy of the input, in
  // one pass; the drawing leaves every pixel it does not reach as it was, alpha included.
  const plat::Rect frame{0, 0, tamrik::TruncToCoord(height_), tamrik::TruncToCoord(width_)};
  const plat::Rect rect = tamrik::Rel2Rect(config_.startRel, frame);
  plat::CGContextRef context = plat::CGBitmapContextCreate(to, std::size_t(width_), std::size_t(height_), 8, rowBytes,
                                                           nullptr, plat::kCGImageAlphaLast);
  plat::CGContextSetAlpha(context, float(std::clamp(opacity_, 0.0, 1.0)));
  plat::CGContextSetBlendMode(context, int16_t(config_.blendMode - 1));
  const plat::PixMap backdrop{const_cast<uint8_t*>(from), int32_t(rowBytes), frame};
  tamrik::DrawRotatedImageOverBackdrop(context, config_.theRendered, tamrik::QDRectToGCRect(rect, frame),
                                       float(rotation_ * 2 * std::numbers::pi), from == to ? nullptr : &backdrop);
  plat::CGContextRelease(context);
}

}  // namespace vorlent_frei0r
