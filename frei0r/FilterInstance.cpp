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

// The columns of each row that drawing the picture turned about the centre of `rect` may
// change: the turned rectangle within the row, widened by a margin for antialiased edges and
// sampling, clipped to the frame; an empty span where it misses the row.
struct Span {
  int32_t left = 0, right = 0;
};
std::vector<Span> TouchedSpans(const plat::Rect& rect, double radians, int32_t width, int32_t height) {
  const double cx = (double(rect.left) + rect.right) / 2, cy = (double(rect.top) + rect.bottom) / 2;
  const double hw = (double(rect.right) - rect.left) / 2, hh = (double(rect.bottom) - rect.top) / 2;
  // Counter-clockwise on screen, with y down: (u, v) goes to (u cos + v sin, −u sin + v cos).
  const double c = std::cos(radians), s = std::sin(radians);
  std::array<std::pair<double, double>, 4> corner;
  const double us[4] = {-hw, hw, hw, -hw}, vs[4] = {-hh, -hh, hh, hh};
  for (std::size_t i = 0; i < 4; ++i) corner[i] = {cx + us[i] * c + vs[i] * s, cy - us[i] * s + vs[i] * c};
  constexpr double kMargin = 3;
  std::vector<Span> spans(static_cast<std::size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    // The rectangle's extent within the band of the row and its margins: its corners inside the
    // band and where its edges cross the band's two lines.
    const double lo = y - kMargin, hi = y + 1 + kMargin;
    double x0 = HUGE_VAL, x1 = -HUGE_VAL;
    auto take = [&](double x) { x0 = std::min(x0, x), x1 = std::max(x1, x); };
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [px, py] = corner[i];
      const auto [qx, qy] = corner[(i + 1) % 4];
      if (py >= lo && py <= hi) take(px);
      for (const double line : {lo, hi})
        if ((py - line) * (qy - line) < 0) take(px + (line - py) * (qx - px) / (qy - py));
    }
    if (x0 > x1) continue;
    spans[std::size_t(y)] = {int32_t(std::clamp(std::floor(x0 - kMargin), 0.0, double(width))),
                             int32_t(std::clamp(std::ceil(x1 + kMargin), 0.0, double(width)))};
  }
  return spans;
}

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
  const plat::Rect bounds{0, 0, tamrik::TruncToCoord(height), tamrik::TruncToCoord(width)};
  work_ = tamrik::AllocateRectGWorld(bounds);
}

FilterInstance::~FilterInstance() {
  tamrik::ReleaseConfigImages(&config_);
  plat::DisposeGWorld(work_);
}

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
    case kLeft: config_.startRel.left = value; break;
    case kRight: config_.startRel.right = value; break;
    case kTop: config_.startRel.top = value; break;
    case kBottom: config_.startRel.bottom = value; break;
    case kBorderWidth:
      border_ = value;
      rebuild_ |= BorderPixels() != renderedBorder_;
      break;
    case kOpacity: opacity_ = value; break;
    case kRotation: rotation_ = value; break;
    default: break;
  }
}

double FilterInstance::GetDouble(int index) const {
  switch (index) {
    case kLeft: return config_.startRel.left;
    case kRight: return config_.startRel.right;
    case kTop: return config_.startRel.top;
    case kBottom: return config_.startRel.bottom;
    case kBorderWidth: return border_;
    case kOpacity: return opacity_;
    case kRotation: return rotation_;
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

void FilterInstance::SetBlendMode(std::string_view name) {
  const auto mode = BlendModeFromName(name);
  if (!mode)
    ReportOnce("mode " + std::string(name), "unknown blend mode \"" + std::string(name) +
                                                "\", drawing as normal; the modes are " + ModeList());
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
  // Rows from `top` to `bottom` that the picture does not touch: as they came, in one pass.
  auto copyRows = [&](int32_t top, int32_t bottom) {
    if (from != to && top < bottom)
      plat::CopyRow(from + std::size_t(top) * rowBytes, to + std::size_t(top) * rowBytes,
                    std::size_t(bottom - top) * rowBytes);
  };
  if (!config_.theRendered) {
    copyRows(0, height_);
    return;
  }
  const plat::Rect frame{0, 0, tamrik::TruncToCoord(height_), tamrik::TruncToCoord(width_)};
  const plat::Rect rect = tamrik::Rel2Rect(config_.startRel, frame);
  const double radians = rotation_ * 2 * std::numbers::pi;
  const std::vector<Span> spans = TouchedSpans(rect, radians, width_, height_);
  const double opacity = std::clamp(opacity_, 0.0, 1.0);
  const auto mode = int16_t(config_.blendMode - 1);

  // Opaque frames, the usual ones, are their own premultiplied form: the picture is blended in
  // their byte order, from the input straight into the output in one pass.
  bool opaque = true;
  for (int32_t y = 0; y < height_ && opaque; ++y) {
    const Span span = spans[std::size_t(y)];
    if (span.left < span.right)
      opaque = plat::RowIsOpaque(from + std::size_t(y) * rowBytes + std::size_t(span.left) * 4,
                                 std::size_t(span.right - span.left));
  }
  if (opaque) {
    plat::CGContextRef context = plat::CGBitmapContextCreate(to, std::size_t(width_), std::size_t(height_), 8, rowBytes,
                                                             nullptr, plat::kCGImageAlphaPremultipliedLast);
    plat::CGContextSetAlpha(context, float(opacity));
    plat::CGContextSetBlendMode(context, mode);
    const plat::PixMap backdrop{const_cast<uint8_t*>(from), int32_t(rowBytes), frame};
    tamrik::DrawRotatedImageOverBackdrop(context, config_.theRendered, tamrik::QDRectToGCRect(rect, frame),
                                         float(radians), from == to ? nullptr : &backdrop);
    plat::CGContextRelease(context);
    return;
  }

  if (!work_) {
    ReportOnce("frame size", "a frame of " + std::to_string(width_) + "x" + std::to_string(height_) +
                                 " pixels with alpha is larger than the filter can draw on (1 GiB of pixels); "
                                 "such frames pass through unchanged");
    copyRows(0, height_);
    return;
  }

  // Otherwise runs of rows the picture misses go from input to output whole; of the others, what
  // the picture may touch goes premultiplied into the work buffer, gets the picture and comes
  // back, so that pixels it left alone come back exactly as they were.
  const plat::PixMap& pm = work_->pixMap;
  auto workRow = [&](int32_t y) { return pm.baseAddr + std::ptrdiff_t(y) * pm.rowBytes; };
  int32_t missed = 0;  // first of the current run of missed rows
  for (int32_t y = 0; y < height_; ++y) {
    const Span span = spans[std::size_t(y)];
    if (span.left >= span.right) continue;
    copyRows(missed, y);
    missed = y + 1;
    plat::PremultiplyRow(from + std::size_t(y) * rowBytes + std::size_t(span.left) * 4,
                         workRow(y) + std::size_t(span.left) * 4, std::size_t(span.right - span.left));
  }
  copyRows(missed, height_);
  tamrik::DrawCGImageInQDRectWithAlpha(work_, config_.theRendered, rect, float(radians), false, opacity, mode);
  for (int32_t y = 0; y < height_; ++y) {
    const Span span = spans[std::size_t(y)];
    if (span.left >= span.right) continue;
    const uint8_t* src = from + std::size_t(y) * rowBytes;
    uint8_t* dst = to + std::size_t(y) * rowBytes;
    const std::size_t left = std::size_t(span.left) * 4, right = std::size_t(span.right) * 4;
    plat::UnpremultiplyRow(workRow(y) + left, src + left, dst + left, std::size_t(span.right - span.left));
    if (from == to) continue;
    std::memcpy(dst, src, left);
    std::memcpy(dst + right, src + right, rowBytes - right);
  }
}

}  // namespace vorlent_frei0r
