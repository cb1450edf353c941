#include "app/looks/Placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "app/looks/Look.h"

namespace vorlent::looks {

Length ParseLength(const std::string& what, const std::string& text) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v) || v < 0 ||
      v > (percent ? 1000.0 : 32767.0))
    throw ValueError(what + " takes pixels of the frame (24) or a percent of it (5%), not '" + text + "'");
  return Length{v, percent};
}

Anchor ParseAnchor(const std::string& what, const std::string& text) {
  static const std::pair<const char*, Anchor> kAnchors[] = {
      {"top-left", {-1, -1}},    {"top", {0, -1}},       {"top-right", {1, -1}},
      {"left", {-1, 0}},         {"center", {0, 0}},     {"right", {1, 0}},
      {"bottom-left", {-1, 1}},  {"bottom", {0, 1}},     {"bottom-right", {1, 1}},
      {"centre", {0, 0}}};
  for (const auto& [name, anchor] : kAnchors)
    if (text == name) return anchor;
  throw ValueError(what + " takes top-left, top, top-right, left, center, right, bottom-left, bottom or "
                          "bottom-right, not '" + text + "'");
}

Rect Place(const Placement& p, Size frame, Size picture) {
  const double aspect = picture.height > 0 ? picture.width / picture.height : 1.0;
  double w = picture.width, h = picture.height;
  if (p.width && p.height) {
    w = p.width->Pixels(frame.width);
    h = p.height->Pixels(frame.height);
  } else if (p.width) {
    w = p.width->Pixels(frame.width);
    h = w / aspect;
  } else if (p.height) {
    h = p.height->Pixels(frame.height);
    w = h * aspect;
  }
  const double margin = p.margin.Pixels(std::min(frame.width, frame.height));
  auto start = [margin](int side, double extent, double size) {
    return side < 0 ? margin : side > 0 ? extent - margin - size : (extent - size) / 2.0;
  };
  const double x = start(p.anchor.horizontal, frame.width, w), y = start(p.anchor.vertical, frame.height, h);
  return Rect{x / frame.width, y / frame.height, (x + w) / frame.width, (y + h) / frame.height};
}

Rect KeepProportions(const Rect& r, Size frame, Size picture) {
  if (picture.width <= 0 || picture.height <= 0) return r;
  const double w = (r[2] - r[0]) * frame.width, h = (r[3] - r[1]) * frame.height;
  const double aspect = picture.width / picture.height;
  const double fw = std::min(w, h * aspect), fh = std::min(h, w / aspect);
  const double cx = (r[0] + r[2]) / 2.0, cy = (r[1] + r[3]) / 2.0;
  const double hw = fw / frame.width / 2.0, hh = fh / frame.height / 2.0;
  return Rect{cx - hw, cy - hh, cx + hw, cy + hh};
}

}  // namespace vorlent::looks
