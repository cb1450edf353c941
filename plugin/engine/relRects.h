// Rectangles stored as fractions of a frame's width and height, and their conversion to and
// from pixel rectangles of a given frame.
#pragma once

#include "platform/abi/Types.h"

namespace tamrik {

using plat::Rect;

// 0 is the frame's left or top edge, 1 its right or bottom edge; values beyond are allowed.
struct relRect {
  double left = 0, right = 0, top = 0, bottom = 0;
  friend constexpr bool operator==(const relRect&, const relRect&) = default;
};

void InitRelRect(relRect& theRel);
Rect Rel2Rect(const relRect& theRel, const Rect& theFrame);
relRect Rect2Rel(const Rect& theRect, const Rect& theFrame);

// Trunc toward zero into a 16-bit coordinate; values beyond its range stop at its ends.
int16_t TruncToCoord(double value);

}  // namespace tamrik
