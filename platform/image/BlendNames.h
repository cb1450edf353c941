// Names of the 16 blend modes in their customary numbering (0 normal to 15 luminosity), as
// command lines and the frei0r filter's parameter take them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace plat {

inline constexpr std::array<std::string_view, 16> kBlendModeNames{
    "normal",     "multiply",   "screen",     "overlay",   "darken", "lighten",    "colour-dodge", "colour-burn",
    "soft-light", "hard-light", "difference", "exclusion", "hue",    "saturation", "colour",       "luminosity"};

// The mode's number for its name, or for the American spelling of one; nothing for other names.
constexpr std::optional<int> BlendModeNumber(std::string_view name) {
  for (std::size_t i = 0; i < kBlendModeNames.size(); ++i)
    if (name == kBlendModeNames[i]) return int(i);
  if (name == "color-dodge") return 6;
  if (name == "color-burn") return 7;
  if (name == "color") return 14;
  return std::nullopt;
}

}  // namespace plat
