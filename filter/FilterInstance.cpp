#include "filter/FilterInstance.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/looks/Placement.h"
#include "platform/gfx/PixelRows.h"
#include "platform/image/BlendNames.h"
#include "platform/imageio/ImageIO.h"
#include "platform/threads/BandPool.h"
#include "plugin/engine/CGglue.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/frameDrawing.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace vorlent_filter {
namespace {

// Hosts show the explanation beside the name; the numbers' ranges are the editors' sliders,
// the defaults the configuration's own (a test holds them together).
constexpr double kEdgeMin = -1, kEdgeMax = 2;
const std::string kBlendExplanation = "How the picture combines with the frame: " + BlendModeList();
const std::array<ParamInfo, kParamCount> kParams{{
    {"picture", ParamType::kString, "Picture file to place into the frame", nullptr, 0, 0, 0, "file name"},
    {"left", ParamType::kDouble, "Left edge of the picture's rectangle (0 = frame's left, 1 = right)", &Numbers::left,
     0, kEdgeMin, kEdgeMax, "fraction of the frame's width"},
    {"right", ParamType::kDouble, "Right edge of the picture's rectangle (0 = frame's left, 1 = right)",
     &Numbers::right, 1, kEdgeMin, kEdgeMax, "fraction of the frame's width"},
    {"top", ParamType::kDouble, "Top edge of the picture's rectangle (0 = frame's top, 1 = bottom)", &Numbers::top, 0,
     kEdgeMin, kEdgeMax, "fraction of the frame's height"},
    {"bottom", ParamType::kDouble, "Bottom edge of the picture's rectangle (0 = frame's top, 1 = bottom)",
     &Numbers::bottom, 1, kEdgeMin, kEdgeMax, "fraction of the frame's height"},
    {"border width", ParamType::kDouble, "Border width (1 = a quarter of the picture's shorter side)", &Numbers::border,
     0.1, 0, 1, "quarters of the picture's shorter side"},
    {"opacity", ParamType::kDouble, "Opacity of the picture (0 = transparent, 1 = opaque)", &Numbers::opacity, 0.5, 0,
     1, "0 to 1; below counts as 0, above as 1"},
    {"rotation", ParamType::kDouble, "Rotation counter-clockwise (1 = a full turn)", &Numbers::rotation, 0, -1, 1,
     "turns counter-clockwise"},
    {"border colour", ParamType::kColour, "Colour of the border", nullptr, 0, 0, 0, "colour"},
    {"blend mode", ParamType::kString, kBlendExplanation.c_str(), nullptr, 0, 0, 0, "blend mode name"},
    // Named as MLT's property so that MLT hands it on: the frei0r filter then knows it is given
    // strips; MLT's own vorlent filter shares its drawing out over that many of MLT's threads.
    {"threads", ParamType::kDouble,
     "MLT's slice threads (0 = all): MLT's own vorlent filter draws on that many; the frei0r filter lets frames "
     "MLT cuts into strips pass through; other hosts leave it at -1",
     &Numbers::threads, -1, -1, 64, "threads"},
    // Named as the editors' rectangle property, so that their rectangle handles move the picture.
    {"rect", ParamType::kString,
     "The rectangle as MLT editors give it: X Y W H in pixels of the frame or in % of it; when set, it takes the "
     "place of left, right, top and bottom",
     nullptr, 0, 0, 0, "MLT rectangle"},
    {"keep proportions", ParamType::kBool,
     "Keeps the picture's own shape: the largest such box inside the rectangle, about its centre",
     &Numbers::keepProportions, 0, 0, 1, "0 or 1"},
}};

void ReportToStandardError(const char* message) { std::fprintf(stderr, "vorlent: %s\n", message); }
std::atomic<void (*)(const char*)> reportSink{ReportToStandardError};

// Says something once per process whatever the number of frames and instances; hosts may run
// instances on several threads.
void ReportOnce(const std::string& key, const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(key).second) reportSink.load()(message.c_str());
}

uint16_t Channel16(float v) { return uint16_t(std::lround(std::clamp(double(v), 0.0, 1.0) * 65535.0)); }

// About 0.1 ms of blending: less is not worth waking a thread for.
constexpr int64_t kWorkPerThread = 1 << 16;

// The threads a frame may use as VORLENT_FILTER_THREADS sets them; none when it is not a
// number from 1.
std::optional<int> ThreadLimit() {
  const char* limit = std::getenv("VORLENT_FILTER_THREADS");
  if (!limit) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(limit, &end, 10);
  if (end == limit || *end != '\0' || value < 1) return std::nullopt;
  return int(std::min<long>(value, plat::BandThreads()));
}

// How many threads a frame's drawing is worth: `work` in pixels blended (a copied pixel counts
// as an eighth of one), within the band pool and the limit above.
int ThreadsFor(int64_t work) {
  return int(std::clamp<int64_t>(work / kWorkPerThread, 1, ThreadLimit().value_or(plat::BandThreads())));
}

}  // namespace

std::span<const ParamInfo, kParamCount> Params() { return kParams; }

void SetReportSink(void (*sink)(const char* message)) { reportSink = sink ? sink : ReportToStandardError; }

const ParamInfo& GetParamInfo(int index) { return kParams[std::size_t(std::clamp(index, 0, kParamCount - 1))]; }

const std::string& BlendModeList() {
  static const std::string list = [] {
    std::string text;
    for (std::string_view name : plat::kBlendModeNames) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
  }();
  return list;
}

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
  for (const ParamInfo& p : kParams)
    if (p.number) numbers_.*p.number = p.defaultValue;
}

FilterInstance::~FilterInstance() { tamrik::ReleaseConfigImages(&config_); }

void FilterInstance::SetPicture(const std::string& path) {
  if (path == picturePath_) return;  // hosts set every parameter before every frame
  picturePath_ = path;
  pictureError_.clear();
  plat::CGImageRelease(config_.theOriginalImage);
  config_.theOriginalImage = nullptr;
  // Read with the next frame, once the rectangle it is drawn into is known.
  pictureStale_ = !path.empty();
  readFit_ = {};
  rebuild_ = true;
}

plat::PictureFit FilterInstance::DrawnSize() const {
  // Past any picture's allowed side: such a rectangle keeps every picture whole.
  constexpr double kLargest = 65536;
  const auto side = [&](double fraction, int32_t frame) {
    const double pixels = std::min(std::ceil(std::abs(fraction) * frame), kLargest);
    return pixels > frame ? int32_t(pixels) : frame;
  };
  return {side(numbers_.right - numbers_.left, width_), side(numbers_.bottom - numbers_.top, height_)};
}

void FilterInstance::FitPicture() {
  const plat::PictureFit need = DrawnSize();
  if (!pictureStale_) {
    if (need.width <= readFit_.width && need.height <= readFit_.height) return;  // nothing grew: every frame
    // A larger rectangle needs no new read when the one held covers it, holds the picture at its
    // own size, or failed.
    const plat::CGImageRef held = config_.theOriginalImage;
    const auto w = int32_t(held ? plat::CGImageGetWidth(held) : 0),
               h = int32_t(held ? plat::CGImageGetHeight(held) : 0);
    readFit_ = {std::max(readFit_.width, need.width), std::max(readFit_.height, need.height)};
    if (!held || (w >= need.width && h >= need.height) || (w == pictureSize_.width && h == pictureSize_.height)) return;
  } else {
    readFit_ = need;
  }
  pictureStale_ = false;
  rebuild_ = true;
  plat::CGImageRelease(config_.theOriginalImage);
  std::string whyNot;
  // A picture far larger than it is drawn is read reduced, to no less than the drawn size.
  config_.theOriginalImage = plat::ReadPictureFile(picturePath_, &whyNot, readFit_, &pictureSize_);
  pictureError_ = config_.theOriginalImage ? "" : whyNot.empty() ? "it cannot be read" : whyNot;
  if (!config_.theOriginalImage)
    ReportOnce("picture " + picturePath_,
               "cannot read the picture \"" + picturePath_ + "\": " + whyNot + "; frames pass through unchanged");
}

void FilterInstance::SetDouble(int index, double value) {
  if (index < 0 || index >= kParamCount || !kParams[std::size_t(index)].number) return;
  const ParamInfo& p = kParams[std::size_t(index)];
  if (!std::isfinite(value)) {
    ReportOnce(std::string("value ") + p.name,
               std::string("the ") + p.name + " is not a finite number; keeping " + std::to_string(numbers_.*p.number));
    return;
  }
  numbers_.*p.number = value;
}

double FilterInstance::GetDouble(int index) const {
  if (index < 0 || index >= kParamCount || !kParams[std::size_t(index)].number) return 0;
  return numbers_.*kParams[std::size_t(index)].number;
}

void FilterInstance::SetColour(Colour colour) {
  if (!std::isfinite(colour.r) || !std::isfinite(colour.g) || !std::isfinite(colour.b)) {
    ReportOnce("value colour", "the border colour is not a finite number; keeping the colour before");
    return;
  }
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
               "unknown blend mode \"" + std::string(name) + "\", drawing as normal; the modes are " + BlendModeList());
  config_.blendMode = mode.value_or(1);
}

std::optional<std::array<double, 4>> ParseMltRect(std::string_view text, int32_t width, int32_t height) {
  std::array<double, 4> v{};
  const std::string copy(text);  // strtod wants a terminated string
  const char* p = copy.c_str();
  for (std::size_t i = 0; i < v.size(); ++i) {
    while (*p == ' ' || *p == ',' || (i > 0 && (*p == '/' || *p == ':' || *p == 'x'))) ++p;
    char* end = nullptr;
    const double number = std::strtod(p, &end);
    if (end == p || !std::isfinite(number)) return std::nullopt;
    p = end;
    const bool percent = *p == '%';
    if (percent) ++p;
    const double whole = (i % 2 == 0) ? width : height;
    v[i] = percent ? number / 100 : number / whole;
  }
  // What may follow: an opacity, after a blank or a colon.
  if (*p != '\0' && *p != ' ' && *p != ':') return std::nullopt;
  return std::array<double, 4>{v[0], v[0] + v[2], v[1], v[1] + v[3]};
}

void FilterInstance::SetRect(const std::string& rect) {
  rect_ = rect;
  if (rect.empty()) return;
  const auto edges = ParseMltRect(rect, width_, height_);
  if (!edges) {
    ReportOnce("rect " + rect,
               "cannot read the rectangle \"" + rect + "\" (X Y W H, in pixels or %); keeping the one before");
    return;
  }
  numbers_.left = (*edges)[0];
  numbers_.right = (*edges)[1];
  numbers_.top = (*edges)[2];
  numbers_.bottom = (*edges)[3];
}

void FilterInstance::SetSampleAspect(double sampleAspect) {
  sampleAspect_ = std::isfinite(sampleAspect) && sampleAspect > 0 ? sampleAspect : 1;
}

const char* FilterInstance::blendModeName() const { return BlendModeName(config_.blendMode); }

int32_t FilterInstance::BorderPixels() const {
  return tamrik::BorderPixels(config_.theOriginalImage, numbers_.border, 1);
}

std::optional<tamrik::Placement> FilterInstance::Prepare() {
  if (!picturePath_.empty()) FitPicture();
  if (rebuild_ || BorderPixels() != renderedBorder_) {
    renderedBorder_ = BorderPixels();
    tamrik::RenderLineArtWithBorder(&config_, renderedBorder_);
    rebuild_ = false;
  }
  if (!config_.theRendered) return std::nullopt;
  const plat::Rect frame{0, 0, tamrik::TruncToCoord(height_), tamrik::TruncToCoord(width_)};
  tamrik::relRect edges{numbers_.left, numbers_.right, numbers_.top, numbers_.bottom};
  if (numbers_.keepProportions >= 0.5 && pictureSize_.width > 0 && pictureSize_.height > 0) {
    const auto kept = vorlent::looks::KeepProportions({edges.left, edges.top, edges.right, edges.bottom},
                                                      {width_ * sampleAspect_, double(height_)},
                                                      {double(pictureSize_.width), double(pictureSize_.height)});
    edges = {kept[0], kept[2], kept[1], kept[3]};
  }
  return tamrik::Placement{tamrik::Rel2PixelRect(edges, frame), numbers_.rotation, numbers_.opacity, config_.blendMode};
}

void FilterInstance::Update(const uint32_t* in, uint32_t* out) {
  const std::optional<tamrik::Placement> placement = Prepare();
  const auto* from = reinterpret_cast<const uint8_t*>(in);
  auto* to = reinterpret_cast<uint8_t*>(out);
  const std::size_t rowBytes = std::size_t(width_) * 4;
  if (!placement) {
    if (from != to) plat::CopyRow(from, to, rowBytes * std::size_t(height_));
    return;
  }
  // The picture is drawn straight into the host's R, G, B, A frame over a copy of the input, in
  // one pass; the drawing leaves every pixel it does not reach as it was, alpha included.
  const plat::Rect frame{0, 0, tamrik::TruncToCoord(height_), tamrik::TruncToCoord(width_)};
  plat::CGContextRef context = plat::CGBitmapContextCreate(to, std::size_t(width_), std::size_t(height_), 8, rowBytes,
                                                           nullptr, plat::kCGImageAlphaLast);
  const plat::PixMap backdrop{const_cast<uint8_t*>(from), int32_t(rowBytes), frame};
  tamrik::DrawPlaced(context, frame, config_.theRendered, *placement, from == to ? nullptr : &backdrop,
                     [&](const plat::CGImageDrawing& drawing) { DrawInBands(drawing, from != to); });
  plat::CGContextRelease(context);
}

bool FilterInstance::Draw(const tamrik::FramePlanes& frame, const tamrik::HostBands& bands,
                          const tamrik::FramePlanes* source) {
  if (frame.width != width_ || frame.height != height_) return false;
  const std::optional<tamrik::Placement> placement = Prepare();
  if (!placement && !source) return true;
  return tamrik::DrawPlacedOnFrame(frame, placement ? config_.theRendered : nullptr,
                                   placement.value_or(tamrik::Placement{}), ThreadLimit().value_or(0), bands, source);
}

void FilterInstance::DrawInBands(const plat::CGImageDrawing& drawing, bool copying) {
  const int64_t copied = copying ? int64_t(width_) * height_ / 8 : 0;
  const int threads = drawing.blendedPixels() > 0 ? ThreadsFor(drawing.blendedPixels() + copied) : 1;
  if (threads == 1) return drawing.DrawRows(0, drawing.rows());
  // A few bands a thread, so that one held up by the host's own threads is made up for.
  const std::vector<int32_t> edges = drawing.Bands(threads * 3);
  plat::RunBands(
      int(edges.size()) - 1,
      [&](int band) { drawing.DrawRows(edges[std::size_t(band)], edges[std::size_t(band) + 1]); }, threads);
}

}  // namespace vorlent_filter
