#include "frei0r/FilterInstance.h"

#include <frei0r.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/image/BlendNames.h"
#include "platform/imageio/ImageIO.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace vorlent_frei0r {
namespace {

constexpr std::array<ParamInfo, kParamCount> kParams{{
    {"picture", F0R_PARAM_STRING, "Picture file to place into the frame"},
    {"left", F0R_PARAM_DOUBLE, "Left edge of the picture's rectangle (0 = frame's left, 1 = right)"},
    {"right", F0R_PARAM_DOUBLE, "Right edge of the picture's rectangle (0 = frame's left, 1 = right)"},
    {"top", F0R_PARAM_DOUBLE, "Top edge of the picture's rectangle (0 = frame's top, 1 = bottom)"},
    {"bottom", F0R_PARAM_DOUBLE, "Bottom edge of the picture's rectangle (0 = frame's top, 1 = bottom)"},
    {"border width", F0R_PARAM_DOUBLE, "Border width (1 = a quarter of the picture's shorter side)"},
    {"opacity", F0R_PARAM_DOUBLE, "Opacity of the picture (0 to 1)"},
    {"rotation", F0R_PARAM_DOUBLE, "Rotation counter-clockwise (1 = a full turn)"},
    {"border colour", F0R_PARAM_COLOR, "Colour of the border"},
    {"blend mode", F0R_PARAM_STRING,
     "normal, multiply, screen, overlay, darken, lighten, colour-dodge, colour-burn, soft-light, hard-light, "
     "difference, exclusion, hue, saturation, colour, luminosity"},
}};

int16_t Percent(double value) { return tamrik::TruncToCoord(std::round(value * 100.0)); }

uint16_t Channel16(float v) { return uint16_t(std::lround(std::clamp(double(v), 0.0, 1.0) * 65535.0)); }

// R, G, B, A straight to A, R, G, B premultiplied (frames are usually opaque: a rotation).
void FrameToBuffer(const uint32_t* in, int32_t width, int32_t height, plat::GWorldPtr buffer) {
  const plat::PixMap& pm = buffer->pixMap;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* from = in + std::ptrdiff_t(y) * width;
    auto* to = reinterpret_cast<uint32_t*>(pm.baseAddr + std::ptrdiff_t(y) * pm.rowBytes);
    for (int32_t x = 0; x < width; ++x) to[x] = std::rotl(from[x], 8);
    for (int32_t x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<uint8_t*>(to + x);
      if (p[0] == 255) continue;
      for (int c = 1; c < 4; ++c) p[c] = uint8_t((p[c] * p[0] + 127) / 255);
    }
  }
}

void BufferToFrame(plat::GWorldPtr buffer, int32_t width, int32_t height, uint32_t* out) {
  const plat::PixMap& pm = buffer->pixMap;
  for (int32_t y = 0; y < height; ++y) {
    auto* from = reinterpret_cast<uint32_t*>(pm.baseAddr + std::ptrdiff_t(y) * pm.rowBytes);
    uint32_t* to = out + std::ptrdiff_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<uint8_t*>(from + x);
      if (p[0] != 255 && p[0] != 0)
        for (int c = 1; c < 4; ++c) p[c] = uint8_t(std::min(255, (p[c] * 255 + p[0] / 2) / p[0]));
    }
    for (int32_t x = 0; x < width; ++x) to[x] = std::rotr(from[x], 8);
  }
}

}  // namespace

const ParamInfo& GetParamInfo(int index) { return kParams[std::size_t(std::clamp(index, 0, kParamCount - 1))]; }

int16_t BlendModeFromName(std::string_view name) { return int16_t(plat::BlendModeNumber(name).value_or(0) + 1); }

const char* BlendModeName(int16_t blendMode) {
  return plat::kBlendModeNames[blendMode >= 1 && blendMode <= 16 ? std::size_t(blendMode - 1) : 0].data();
}

FilterInstance::FilterInstance(int32_t width, int32_t height) : width_(width), height_(height) {
  tamrik::ResetConfig(&config_, true);
  const plat::Rect bounds{0, 0, tamrik::TruncToCoord(height), tamrik::TruncToCoord(width)};
  source_ = tamrik::AllocateRectGWorld(bounds);
  target_ = tamrik::AllocateRectGWorld(bounds);
}

FilterInstance::~FilterInstance() {
  tamrik::ReleaseConfigImages(&config_);
  plat::DisposeGWorld(source_);
  plat::DisposeGWorld(target_);
}

void FilterInstance::SetPicture(const std::string& path) {
  if (path == picturePath_) return;  // hosts set every parameter before every frame
  picturePath_ = path;
  plat::CGImageRelease(config_.theOriginalImage);
  config_.theOriginalImage = path.empty() ? nullptr : plat::ReadPictureFile(path);
  rebuild_ = true;
  // Say it once per picture, not once per frame; hosts may run instances on several threads.
  static std::mutex reportedMutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(reportedMutex);
  if (!path.empty() && !config_.theOriginalImage && reported.insert(path).second)
    std::fprintf(stderr,
                 "vorlent: cannot read the picture \"%s\" (missing, not a picture, or too large); "
                 "frames pass through unchanged\n",
                 path.c_str());
}

void FilterInstance::SetDouble(int index, double value) {
  switch (index) {
    case kLeft: config_.startRel.left = value; break;
    case kRight: config_.startRel.right = value; break;
    case kTop: config_.startRel.top = value; break;
    case kBottom: config_.startRel.bottom = value; break;
    case kBorderWidth: {
      const int16_t border = Percent(value);
      rebuild_ |= border != config_.sliders[tamrik::cBorderSlider];
      config_.sliders[tamrik::cBorderSlider] = border;
      break;
    }
    case kOpacity: config_.sliders[tamrik::cOpacitySlider] = Percent(value); break;
    case kRotation: config_.sliders[tamrik::cRotationSlider] = Percent(value); break;
    default: break;
  }
}

double FilterInstance::GetDouble(int index) const {
  switch (index) {
    case kLeft: return config_.startRel.left;
    case kRight: return config_.startRel.right;
    case kTop: return config_.startRel.top;
    case kBottom: return config_.startRel.bottom;
    case kBorderWidth: return config_.sliders[tamrik::cBorderSlider] / 100.0;
    case kOpacity: return config_.sliders[tamrik::cOpacitySlider] / 100.0;
    case kRotation: return config_.sliders[tamrik::cRotationSlider] / 100.0;
    default: return 0;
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

void FilterInstance::SetBlendMode(std::string_view name) { config_.blendMode = BlendModeFromName(name); }

const char* FilterInstance::blendModeName() const { return BlendModeName(config_.blendMode); }

void FilterInstance::Update(const uint32_t* in, uint32_t* out) {
  if (rebuild_) {
    tamrik::RenderLineArt(&config_);
    rebuild_ = false;
  }
  if (!config_.theRendered || !source_ || !target_) {
    if (in != out) std::memcpy(out, in, std::size_t(width_) * std::size_t(height_) * 4);
    return;
  }
  FrameToBuffer(in, width_, height_, source_);
  tamrik::DoPixelEffect(source_, target_, &config_, 0, 0);
  BufferToFrame(target_, width_, height_, out);
}

}  // namespace vorlent_frei0r
