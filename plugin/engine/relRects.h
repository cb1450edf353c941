// Rectangles stored as fractions of a frame's width and height, and their conversion to and
// from pixel rectangles of a given frame.
#pragma once

#include <cstdint>

#include "platform/abi/Types.h"

namespace tamrik {

using plat::Rect;

// 0 is the frame's left or top edge, 1 its right or bottom edge; values beyond are allowed.
struct relRect {
  double left = 0, right = 0, top = 0, bottom = 0;
  friend constexpr bool operator==(const relRect&, const relRect&) = default;
};

// A rectangle in a frame's pixels that may reach any distance past it, where a Rect stops at
// ±32767: the rectangle a picture is drawn into. A Rect converts to it as it is.
struct PixelRect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  constexpr PixelRect() = default;
  constexpr PixelRect(int32_t t, int32_t l, int32_t b, int32_t r) : top(t), left(l), bottom(b), right(r) {}
  constexpr PixelRect(const Rect& r) : top(r.top), left(r.left), bottom(r.bottom), right(r.right) {}  // NOLINT
  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

void InitRelRect(relRect& theRel);
Rect Rel2Rect(const relRect& theRel, const Rect& theFrame);
// The same without the 16-bit stop: exact up to 2^29 pixels past the frame, far past any
// rectangle a frame shows a part of.
PixelRect Rel2PixelRect(const relRect& theRel, const Rect& theFrame);
relRect Rect2Rel(const Rect& theRect, const Rect& theFrame);

// Trunc toward zero into a 16-bit coordinate; values beyond its range stop at its ends.
int16_t TruncToCoord(double value);

}  // namespace tamrik
