#include "plugin/engine/relRects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tamrik {
namespace {

// A frame without width or height has no fractions to give; 0 keeps the result finite.
double Fraction(int32_t value, int32_t extent) { return extent == 0 ? 0.0 : double(value) / double(extent); }

}  // namespace

int16_t TruncToCoord(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // The range is tested on the double, because casting a value int16_t cannot hold is undefined.
  if (t <= INT16_MIN) return INT16_MIN;
  if (t >= INT16_MAX) return INT16_MAX;
  return int16_t(t);
}

void InitRelRect(relRect& theRel) { theRel = relRect{0, 1, 0, 1}; }

// The offset is cut before the frame's edge is added, so a fraction gives the same offset wherever
// the frame lies. In a frame from 10 to 110, a left of 0.255 gives 10 + 25 = 35.
Rect Rel2Rect(const relRect& theRel, const Rect& theFrame) {
  const double wid = plat::RectWidth(theFrame), hig = plat::RectHeight(theFrame);
  Rect r;
  r.left = TruncToCoord(theFrame.left + std::trunc(wid * theRel.left));
  r.right = TruncToCoord(theFrame.left + std::trunc(wid * theRel.right));
  r.top = TruncToCoord(theFrame.top + std::trunc(hig * theRel.top));
  r.bottom = TruncToCoord(theFrame.top + std::trunc(hig * theRel.bottom));
  return r;
}

PixelRect Rel2PixelRect(const relRect& theRel, const Rect& theFrame) {
  const double wid = plat::RectWidth(theFrame), hig = plat::RectHeight(theFrame);
  const auto coord = [](double origin, double extent, double fraction) {
    constexpr double kReach = 1 << 29;  // widths stay within 32 bits
    const double v = origin + std::trunc(extent * fraction);
    return std::isnan(v) ? 0 : int32_t(std::clamp(v, -kReach, kReach));
  };
  return {coord(theFrame.top, hig, theRel.top), coord(theFrame.left, wid, theRel.left),
          coord(theFrame.top, hig, theRel.bottom), coord(theFrame.left, wid, theRel.right)};
}

relRect Rect2Rel(const Rect& theRect, const Rect& theFrame) {
  const int32_t wid = plat::RectWidth(theFrame), hig = plat::RectHeight(theFrame);
  relRect rel;
  rel.left = Fraction(theRect.left - theFrame.left, wid);
  rel.right = Fraction(theRect.right - theFrame.left, wid);
  rel.top = Fraction(theRect.top - theFrame.top, hig);
  rel.bottom = Fraction(theRect.bottom - theFrame.top, hig);
  return rel;
}

}  // namespace tamrik
