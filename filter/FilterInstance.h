// One instance of the effect as a filter in another program's pipeline (frei0r, MLT, GStreamer):
// its parameters, the effect configuration they make, and the drawing of the picture into the
// hosts' R, G, B, A frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/imageio/ImageIO.h"
#include "plugin/engine/PluginDefines.h"
#include "plugin/engine/frameDrawing.h"

namespace vorlent_filter {

inline constexpr const char* kFilterName = "vorlent";
inline constexpr const char* kFilterExplanation =
    "Places a picture into the frame: bordered, rotated, partly transparent, blended";
inline constexpr int kFilterMajorVersion = 0, kFilterMinorVersion = 1;

// Parameters in the order hosts see them.
enum Param : int {
  kPicture,
  kLeft,
  kRight,
  kTop,
  kBottom,
  kBorderWidth,
  kOpacity,
  kRotation,
  kBorderColour,
  kBlendMode,
  kThreads,
  kRect,
  kKeepProportions,
  kParamCount
};

// The numbers hosts animate, kept exact (not in the record's whole percents).
struct Numbers {
  double left, right, top, bottom;  // fractions of the frame; beyond 0 to 1 reaches past it
  double border, opacity, rotation;
  double threads;          // MLT's slice threads property as MLT hands it on; -1 when none is set
  double keepProportions;  // 0 or 1
};

// What a parameter holds; each host maps it to its own types.
enum class ParamType : uint8_t { kString, kDouble, kColour, kBool };

// One row per parameter: the frei0r info calls, get/set, the MLT metadata and the editors'
// panels all come from this table.
struct ParamInfo {
  const char* name;  // as hosts show it and take it by name (MLT, GStreamer)
  ParamType type;    // a kBool is a number, below 0.5 false
  const char* explanation;
  double Numbers::*number;                // the member a double sets; null for the others
  double defaultValue, minimum, maximum;  // the range editors offer; values beyond are taken
  const char* unit;                       // how a value reads, for the documentation
};
std::span<const ParamInfo, kParamCount> Params();
const ParamInfo& GetParamInfo(int index);

// MLT's rectangle as editors write it: "X Y W H" or "X/Y:WxH", each in pixels of a width x
// height frame or in percent of it ("10%"), an opacity after them ignored; as left, right, top
// and bottom fractions of the frame. None for text that is no rectangle.
std::optional<std::array<double, 4>> ParseMltRect(std::string_view text, int32_t width, int32_t height);

// The configuration's blend mode (from 1) for a mode name such as "soft-light"; none for an
// unknown name.
std::optional<int16_t> BlendModeFromName(std::string_view name);
// The name BlendModeFromName takes for a configuration value.
const char* BlendModeName(int16_t blendMode);
// "normal, multiply, …": the names in the modes' order.
const std::string& BlendModeList();

struct Colour {
  float r, g, b;
};

// Where the instances' reports go (each said once per process): standard error unless a host
// gives its own log.
void SetReportSink(void (*sink)(const char* message));

class FilterInstance {
 public:
  FilterInstance(int32_t width, int32_t height);
  ~FilterInstance();
  FilterInstance(const FilterInstance&) = delete;
  FilterInstance& operator=(const FilterInstance&) = delete;

  void SetPicture(const std::string& path);
  // A value that is not a finite number keeps the one before and is reported once.
  void SetDouble(int index, double value);
  void SetColour(Colour colour);
  // An unknown name draws as normal and is reported once.
  void SetBlendMode(std::string_view name);
  // While set (not empty), the rectangle takes the place of the four edges; one that cannot be
  // read keeps the place before and is reported once.
  void SetRect(const std::string& rect);
  // The frame's pixels are `sampleAspect` wide for 1 high: the shape a picture that keeps its
  // proportions is given in the displayed frame.
  void SetSampleAspect(double sampleAspect);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const std::string& picture() const { return picturePath_; }
  // Why the picture could not be read, once a frame tried; empty while it is fine.
  const std::string& pictureError() const { return pictureError_; }
  double GetDouble(int index) const;
  Colour colour() const;
  const char* blendModeName() const;
  const std::string& rect() const { return rect_; }

  // `in` and `out`: width x height pixels in memory order R, G, B, A, rows of width x 4 bytes;
  // `out` may be `in`. Every pixel the picture leaves alone comes out as it came in. Large
  // frames are drawn in bands on the platform's band pool; the result is the same.
  void Update(const uint32_t* in, uint32_t* out);
  // Draws in place on a frame of the instance's size in its host's own layout (YUV or packed
  // RGB): only the pixels the picture covers change. False, with the frame untouched, for a
  // frame of another size or one the drawing cannot take. On the host's threads when it gives
  // them, else on the platform's band pool. With a `source` the frame is first made its copy,
  // in the same pass, whether or not there is anything to draw.
  bool Draw(const tamrik::FramePlanes& frame, const tamrik::HostBands& bands = {},
            const tamrik::FramePlanes* source = nullptr);

 private:
  int32_t BorderPixels() const;
  // The size the picture is drawn at: the frame's, or the rectangle's where it reaches past it.
  plat::PictureFit DrawnSize() const;
  // Reads the picture to cover the drawn size, again only when that grew past what is held.
  void FitPicture();
  // Brings the picture and its prepared form up to date: this frame's placement, or none when
  // there is nothing to draw.
  std::optional<tamrik::Placement> Prepare();
  void DrawInBands(const plat::CGImageDrawing& drawing, bool copying);

  int32_t width_, height_;
  // The picture, its place, border colour and blend mode; the place is copied from numbers_
  // before each frame.
  tamrik::pluginDataRec config_{};
  Numbers numbers_{};
  int32_t renderedBorder_ = -1;  // the border the prepared picture has, in pixels
  std::string picturePath_;
  std::string pictureError_;
  bool pictureStale_ = false;       // picturePath_ is not read yet
  plat::PictureFit readFit_{};      // the largest drawn size asked for since the picture was read
  plat::PictureFit pictureSize_{};  // the picture's own size
  std::string rect_;
  double sampleAspect_ = 1;
  bool rebuild_ = false;  // the prepared picture is out of date
};

}  // namespace vorlent_filter
