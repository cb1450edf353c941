#include "app/looks/Placement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/looks/Look.h"
#include "app/records/OwnFiles.h"

namespace vorlent::looks {

namespace {

// An edge at a pixel as a fraction of the frame. The effect truncates fractions to pixels, so an
// edge a hair short of its pixel (24 / 1080 gives 23.99999999) is put a millionth of a pixel past it.
double FromPixels(double pixels, double extent) { return (pixels + std::copysign(1e-6, pixels)) / extent; }

}  // namespace

Length ParseLength(const std::string& what, const std::string& text) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
  const std::optional<double> v = records::ParseNumber(digits);
  if (!v || *v < 0 || *v > (percent ? 1000.0 : 32767.0))
    throw ValueError(what + " takes pixels of the frame (24) or a percent of it (5%), not '" + text + "'");
  return Length{*v, percent};
}

std::string LengthText(const Length& length) {
  return records::NumberText(length.value) + (length.percent ? "%" : "");
}

// "center" before "centre", so that an anchor is named as the help spells it.
constexpr std::pair<const char*, Anchor> kAnchors[] = {
    {"top-left", {-1, -1}},   {"top", {0, -1}},    {"top-right", {1, -1}},
    {"left", {-1, 0}},        {"center", {0, 0}},  {"right", {1, 0}},
    {"bottom-left", {-1, 1}}, {"bottom", {0, 1}},  {"bottom-right", {1, 1}},
    {"centre", {0, 0}}};

Anchor ParseAnchor(const std::string& what, const std::string& text) {
  for (const auto& [name, anchor] : kAnchors)
    if (text == name) return anchor;
  throw ValueError(what + " takes top-left, top, top-right, left, center, right, bottom-left, bottom or "
                          "bottom-right, not '" + text + "'");
}

std::string AnchorName(const Anchor& a) {
  for (const auto& [name, anchor] : kAnchors)
    if (anchor == a) return name;
  return "center";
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
  return Rect{FromPixels(x, frame.width), FromPixels(y, frame.height), FromPixels(x + w, frame.width),
              FromPixels(y + h, frame.height)};
}

Rect KeepProportions(const Rect& r, Size frame, Size picture) {
  if (picture.width <= 0 || picture.height <= 0) return r;
  const double w = (r[2] - r[0]) * frame.width, h = (r[3] - r[1]) * frame.height;
  const double aspect = picture.width / picture.height;
  Rect fitted = r;  // the side that fits stays exactly as given
  if (w > h * aspect) {
    const double c = (r[0] + r[2]) / 2.0 * frame.width, half = h * aspect / 2.0;
    fitted[0] = FromPixels(c - half, frame.width);
    fitted[2] = FromPixels(c + half, frame.width);
  } else if (h > w / aspect) {
    const double c = (r[1] + r[3]) / 2.0 * frame.height, half = w / aspect / 2.0;
    fitted[1] = FromPixels(c - half, frame.height);
    fitted[3] = FromPixels(c + half, frame.height);
  }
  return fitted;
}

}  // namespace vorlent::looks
