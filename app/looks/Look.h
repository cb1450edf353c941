// A look: the effect's settings by name, in the units the command line takes, with the
// picture that goes with them. Presets and the saved look are written in one small text form.
#pragma once

#include <array>
#include <stdexcept>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/looks/Placement.h"

namespace vorlent::looks {

// A value a user gave that is out of range or of the wrong form (exit status 2).
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Look {
  std::optional<std::filesystem::path> picture;
  std::array<double, 4> rect{0, 0, 1, 1};  // left, top, right, bottom, fractions of the frame
  int border = 10;                         // percent of a quarter of the picture's shorter side
  int opacity = 50;                        // percent
  int rotation = 0;                        // percent of a full turn, counter-clockwise
  uint32_t colour = 0x000000;              // the border's, RRGGBB
  int blend = 0;                           // 0 normal to 15 luminosity
  bool keepProportions = false;
  // Placed by an anchor: the rectangle is worked out on each clip's displayed frame.
  std::optional<Placement> place;
  friend bool operator==(const Look&, const Look&) = default;
};

// Parsers of the command line's and the files' values; each throws ValueError naming `what`.
// An amount is a whole percent ("80", "80%") or a fraction with a point ("0.8"), 0 to 100 %.
int ParseAmount(const std::string& what, const std::string& text);
// L,T,R,B as fractions of the frame, exact; it may reach past the frame, but not turn inside out.
std::array<double, 4> ParseRect(const std::string& what, const std::string& text);
uint32_t ParseColour(const std::string& what, const std::string& text);
int ParseBlend(const std::string& what, const std::string& text);

// The look as a preset: picture relative to `file`'s folder where it lies in it, every setting
// by name; a placement instead of the rectangle. Extra lines ("saved = ...") go after the settings. Saved atomically.
std::string PresetText(const Look& look, const std::filesystem::path& file);
void WritePreset(const Look& look, const std::filesystem::path& file, const std::string& extra = {});
// A preset goes only where there is none yet or a preset was: a clip or picture named by mistake
// is refused (std::runtime_error naming it), never replaced.
void CheckPresetTarget(const std::filesystem::path& file);

// Reads a preset: a file that cannot be read throws std::runtime_error naming it; a line that
// is wrong throws ValueError naming FILE:LINE. Keys it does not know are refused; those of
// `extraKeys` (space-separated) are returned in `extras` as "key=value" lines.
Look ReadPreset(const std::filesystem::path& file, std::string* extras = nullptr, const std::string& extraKeys = {});

}  // namespace vorlent::looks
