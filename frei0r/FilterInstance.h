// One instance of the frei0r filter: its parameters, the effect configuration they make, and
// the frame conversion between the hosts' R, G, B, A frames and the engine's buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/engine/PluginDefines.h"

namespace vorlent_frei0r {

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
  kParamCount
};

struct ParamInfo {
  const char* name;
  int type;  // F0R_PARAM_*
  const char* explanation;
};
const ParamInfo& GetParamInfo(int index);

// The configuration's blend mode (from 1) for a mode name such as "soft-light"; 1 for unknown names.
int16_t BlendModeFromName(std::string_view name);
// The name BlendModeFromName takes for a configuration value.
const char* BlendModeName(int16_t blendMode);

struct Colour {
  float r, g, b;
};

class FilterInstance {
 public:
  FilterInstance(int32_t width, int32_t height);
  ~FilterInstance();
  FilterInstance(const FilterInstance&) = delete;
  FilterInstance& operator=(const FilterInstance&) = delete;

  void SetPicture(const std::string& path);
  void SetDouble(int index, double value);
  void SetColour(Colour colour);
  void SetBlendMode(std::string_view name);

  const std::string& picture() const { return picturePath_; }
  double GetDouble(int index) const;
  Colour colour() const;
  const char* blendModeName() const;

  // `in` and `out`: width x height pixels in memory order R, G, B, A, rows of width x 4 bytes.
  void Update(const uint32_t* in, uint32_t* out);

 private:
  int32_t width_, height_;
  tamrik::pluginDataRec config_{};
  std::string picturePath_;
  bool rebuild_ = false;  // the prepared picture is out of date
  plat::GWorldPtr source_ = nullptr, target_ = nullptr;
};

}  // namespace vorlent_frei0r
