#include "app/looks/Look.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/records/OwnFiles.h"
#include "platform/image/BlendNames.h"

namespace vorlent::looks {
namespace {

namespace fs = std::filesystem;

// The rectangle's edges stay where the effect's pixel coordinates reach on any frame size.
constexpr double kRectReach = 10.0;

std::optional<double> Number(const std::string& text) { return records::ParseNumber(text); }

// The carriage return is among the blanks, so lines of a file with CRLF endings read the same.
// Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// A percent sign settles the unit; without one, a point or an exponent marks a fraction. So "1" is
// 1 percent, "1.0" is 100 and "80.0%" is 80.
int ParseAmount(const std::string& what, const std::string& text) {
  const std::string wrong = what + " takes a whole percent from 0 to 100 (80 or 80%) or a fraction from 0 to 1 (0.8), not '" + text + "'";
  const bool percentSign = !text.empty() && text.back() == '%';
  const std::string digits = percentSign ? text.substr(0, text.size() - 1) : text;
  const std::optional<double> v = Number(digits);
  if (!v) throw ValueError(wrong);
  const bool fraction = !percentSign && digits.find_first_of(".eE") != std::string::npos;
  const double percent = fraction ? *v * 100.0 : *v;
  // The product is seldom exact: 0.29 * 100 gives 28.999999999999996, which plain truncation would
  // turn into 28. Rounding gives 29, and the tolerance still refuses 0.125, which is 12.5 percent.
  const double whole = std::round(percent);
  if (percent < 0 || percent > 100 || std::abs(percent - whole) > 1e-6) throw ValueError(wrong);
  return int(whole);
}

std::array<double, 4> ParseRect(const std::string& what, const std::string& text) {
  const std::string wrong = what + " takes four fractions of the frame L,T,R,B (like 0.6,0.05,0.95,0.35), not '" + text + "'";
  std::array<double, 4> r{};
  std::stringstream in(text);
  std::string part;
  std::size_t n = 0;
  while (std::getline(in, part, ',')) {
    // The test of n comes first, so a fifth part is refused before it could be stored past the end
    // of r.
    const std::optional<double> v = n < 4 ? Number(Trimmed(part)) : std::nullopt;
    if (!v) throw ValueError(wrong);
    r[n++] = *v;
  }
  // getline yields no empty part after a final comma, so "0,0,1,1," would count as four. Empty
  // text leaves n at 0, and the first test then keeps back() from being called on it.
  if (n != 4 || text.back() == ',') throw ValueError(wrong);
  for (double v : r)
    if (std::abs(v) > kRectReach)
      throw ValueError(what + ": each edge lies from -10 to 10 frames from the frame's left or top, not '" + text + "'");
  // Equal edges are refused too, so a rectangle returned from here has a width and height above
  // zero.
  if (r[0] >= r[2] || r[1] >= r[3])
    throw ValueError(what + ": the left edge must lie left of the right one and the top above the bottom, not '" + text + "'");
  return r;
}

uint32_t ParseColour(const std::string& what, const std::string& text) {
  const std::string hex = text.starts_with('#') ? text.substr(1) : text;
  // Checked before stoul, which would itself take blanks, a sign or a 0x prefix. Six digits keep
  // the result within 24 bits: "#FF8000" gives 0xFF8000.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw ValueError(what + " takes a colour of six hexadecimal digits RRGGBB, not '" + text + "'");
  return uint32_t(std::stoul(hex, nullptr, 16));
}

int ParseBlend(const std::string& what, const std::string& text) {
  if (const std::optional<int> mode = plat::BlendModeNumber(text)) return *mode;
  std::string names;
  // The names come from the table PresetText writes from, so the message lists what a preset may
  // hold.
  for (std::string_view name : plat::kBlendModeNames) names += (names.empty() ? "" : ", ") + std::string(name);
  throw ValueError(what + ": unknown blend mode '" + text + "'; the modes are " + names);
}

std::string PresetText(const Look& look, const fs::path& file) {
  std::string text = "# A look for vorlent render --preset: the effect's settings and its picture.\n";
  if (look.picture) {
    const fs::path picture = fs::absolute(*look.picture).lexically_normal();
    const fs::path folder = fs::absolute(file).parent_path().lexically_normal();
    const fs::path relative = picture.lexically_relative(folder);
    const bool beside = !relative.empty() && *relative.begin() != "..";
    text += "picture = " + records::QuotedValue((beside ? relative : picture).string()) + "\n";
  }
  if (const std::optional<Placement>& place = look.place) {
    text += "place = " + AnchorName(place->anchor) + "\n";
    text += "margin = " + LengthText(place->margin) + "\n";
    if (place->width) text += "width = " + LengthText(*place->width) + "\n";
    if (place->height) text += "height = " + LengthText(*place->height) + "\n";
  } else {
    const auto [l, t, r, b] = look.rect;
    using records::NumberText;
    text += "rect = " + NumberText(l) + "," + NumberText(t) + "," + NumberText(r) + "," + NumberText(b) + "\n";
  }
  text += "border = " + std::to_string(look.border) + "%\n";
  text += "opacity = " + std::to_string(look.opacity) + "%\n";
  text += "rotation = " + std::to_string(look.rotation) + "%\n";
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06X", unsigned(look.colour & 0xFFFFFF));
  text += std::string("colour = ") + colour + "\n";
  text += "blend = " + std::string(plat::kBlendModeNames[std::size_t(look.blend & 15)]) + "\n";
  text += std::string("keep-proportions = ") + (look.keepProportions ? "yes" : "no") + "\n";
  return text;
}

void CheckPresetTarget(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::status(file, ec))) return;
  bool preset = true;
  try {
    std::string ignored;
    ReadPreset(file, &ignored, "digest saved");
  } catch (const std::runtime_error&) {
    preset = false;
  }
  if (!preset)
    throw std::runtime_error(file.string() + ": exists and is not a preset, so it is left as it is; name a new file " +
                             "or a preset to replace");
}

void WritePreset(const Look& look, const fs::path& file, const std::string& extra) {
  CheckPresetTarget(file);
  records::SaveOwnFile(file, PresetText(look, file) + extra);
}

Look ReadPreset(const fs::path& file, std::string* extras, const std::string& extraKeys) {
  std::istringstream in(records::ReadOwnFile(file));
  Look look;
  Placement place;
  std::string placedBy;   // the first placement key, to name it when the placement is wrong
  bool rectGiven = false, anchored = false;
  std::string line;
  int settings = 0;
  const std::string known = " " + extraKeys + " ";
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file.string() + ":" + std::to_string(number);
    const std::string trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) throw ValueError(where + ": expected NAME = VALUE, not '" + trimmed + "'");
    const std::string key = Trimmed(trimmed.substr(0, equals));
    const std::optional<std::string> unquoted = records::UnquotedValue(Trimmed(trimmed.substr(equals + 1)));
    if (!unquoted) throw ValueError(where + ": " + key + ": a quoted value that does not end in its quote or holds an unknown escape");
    const std::string& value = *unquoted;
    ++settings;
    if (key == "picture") {
      if (value.empty()) throw ValueError(where + ": picture names no file");
      const fs::path p(value);
      look.picture = p.is_absolute() ? p : (fs::absolute(file).parent_path() / p).lexically_normal();
    } else if (key == "rect") {
      look.rect = ParseRect(where + ": rect", value);
      rectGiven = true;
    } else if (key == "place" || key == "margin" || key == "width" || key == "height") {
      if (placedBy.empty()) placedBy = where;
      if (key == "place") {
        place.anchor = ParseAnchor(where + ": place", value);
        anchored = true;
      }
      if (key == "margin") place.margin = ParseLength(where + ": margin", value);
      if (key == "width") place.width = ParseLength(where + ": width", value);
      if (key == "height") place.height = ParseLength(where + ": height", value);
    } else if (key == "border") {
      look.border = ParseAmount(where + ": border", value);
    } else if (key == "opacity") {
      look.opacity = ParseAmount(where + ": opacity", value);
    } else if (key == "rotation") {
      look.rotation = ParseAmount(where + ": rotation", value);
    } else if (key == "colour" || key == "color") {
      look.colour = ParseColour(where + ": colour", value);
    } else if (key == "blend") {
      look.blend = ParseBlend(where + ": blend", value);
    } else if (key == "keep-proportions") {
      if (value != "yes" && value != "no") throw ValueError(where + ": keep-proportions is yes or no, not '" + value + "'");
      look.keepProportions = value == "yes";
    } else if (!key.empty() && known.find(" " + key + " ") != std::string::npos) {
      if (extras) *extras += key + "=" + value + "\n";
    } else {
      throw ValueError(where + ": unknown setting '" + key +
                       "' (picture, rect or place with margin, width and height, border, opacity, rotation, "
                       "colour, blend, keep-proportions)");
    }
  }
  // An empty file is no preset: one named by mistake must not stand for the defaults.
  if (settings == 0) throw ValueError(file.string() + ": holds no settings, so it is no preset");
  if (!placedBy.empty() && !anchored)
    throw ValueError(placedBy + ": margin, width and height go with place = POSITION");
  if (anchored) look.place = place;
  if (anchored && rectGiven) throw ValueError(file.string() + ": give either rect or place, not both");
  return look;
}

}  // namespace vorlent::looks
