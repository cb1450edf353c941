#include "plugin/dialog/dlgUtils.h"

#include <algorithm>

#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/engine/CGglue.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

constexpr uint32_t cShiftKey = 0x0200;   // keep the rectangle's proportions
constexpr uint32_t cOptionKey = 0x0800;  // resize about the centre

constexpr RGBColor cBlack{0, 0, 0};
constexpr RGBColor cWhite{65535, 65535, 65535};

// Any number other than the first three handles yields the bottom right corner, so callers must
// pass 1 to 4.
Point Corner(const Rect& r, int16_t theHandle) {
  switch (theHandle) {
    case cHitTopLeft:
      return Point{r.top, r.left};
    case cHitTopRight:
      return Point{r.top, r.right};
    case cHitBottomLeft:
      return Point{r.bottom, r.left};
    default:
      return Point{r.bottom, r.right};
  }
}

// The handle's square: 2 * cHandleSize on each side, centred on the corner.
Rect HandleSquare(const Rect& r, int16_t theHandle) {
  const Point c = Corner(r, theHandle);
  return Rect{TruncToCoord(c.v - cHandleSize), TruncToCoord(c.h - cHandleSize), TruncToCoord(c.v + cHandleSize),
              TruncToCoord(c.h + cHandleSize)};
}

Rect Inset(const Rect& r, int16_t by) {
  return Rect{int16_t(r.top + by), int16_t(r.left + by), int16_t(r.bottom - by), int16_t(r.right - by)};
}

Point Moved(Point p, int32_t dh, int32_t dv) { return Point{TruncToCoord(p.v + dv), TruncToCoord(p.h + dh)}; }

// The rectangle spanned by two points, whichever corners they are.
Rect Pt2Rect(Point a, Point b) {
  return Rect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
}

// theRect with the proportions of theReference: the width kept for a landscape reference, the
// height for a portrait or square one.
Rect KeepPropsOf(const Rect& theReference, const Rect& theRect) {
  int32_t wid, hig;
  GetDims(theReference, wid, hig);
  // With a 400 by 300 reference, a 200 by 200 rectangle keeps its width and becomes 200 by 150;
  // with a 300 by 400 one it keeps its height and becomes 150 by 200.
  return wid > hig ? KeepPropsWithFixedHorizontal(theReference, theRect)
                   : KeepPropsWithFixedVertical(theReference, theRect);
}

}  // namespace

int16_t IsHandleHit(const Rect& theRect, Point theLoc) {
  // The handles go first because a part of each square lies inside the rectangle and would
  // otherwise count as the inside. Where squares overlap on a small rectangle, the lowest handle
  // number wins.
  for (int16_t handle = cHitTopLeft; handle <= cHitBottomRight; ++handle) {
    const Rect square = HandleSquare(theRect, handle);
    if (plat::PtInRect(theLoc, &square)) return handle;
  }
  return plat::PtInRect(theLoc, &theRect) ? cHitInside : cHitNothing;
}

void DrawHandles(const Rect& theRect) {
  plat::PenMode(plat::srcOr);
  for (int16_t handle = cHitTopLeft; handle <= cHitBottomRight; ++handle) {
    const Rect square = HandleSquare(theRect, handle);
    // Three nested ovals, each one pixel further in, so that black and white alternate and the
    // handle shows on dark and light pictures alike.
    const Rect rings[3] = {square, Inset(square, 1), Inset(square, 2)};
    const RGBColor colours[3] = {cBlack, cWhite, cBlack};
    for (int i = 0; i < 3; ++i) {
      plat::RGBForeColor(&colours[i]);
      plat::FrameOval(&rings[i]);
    }
  }
  plat::PenNormal();
}

Rect PreviewBox(ControlRef thePreview) {
  const Rect bounds = GetControlBox(thePreview);
  const Rect& shape = gConfigWorkSpace.clipShape;
  const int64_t sw = plat::RectWidth(shape), sh = plat::RectHeight(shape);
  const int64_t bw = plat::RectWidth(bounds), bh = plat::RectHeight(bounds);
  if (sw <= 0 || sh <= 0 || bw <= 0 || bh <= 0) return bounds;
  int64_t w = bw, h = bh;
  if (sw * bh > sh * bw)
    h = std::max<int64_t>(1, (bw * sh + sw / 2) / sw);
  else
    w = std::max<int64_t>(1, (bh * sw + sh / 2) / sh);
  const auto left = int16_t(bounds.left + (bw - w) / 2), top = int16_t(bounds.top + (bh - h) / 2);
  return Rect{top, left, int16_t(top + h), int16_t(left + w)};
}

void DrawFrameContents(WindowPtr theWindow, const Rect& destRect) {
  plat::CGrafPtr window = plat::GetWindowPort(theWindow);
  plat::GWorldPtr frame = gConfigWorkSpace.theFXClip;
  if (!window || !frame) return;
  const plat::SavedGWorld saved;
  plat::SetGWorld(window, nullptr);

  // CopyBits tints what it copies with the port's fore and back colours; black on white leaves the
  // frame's colours unchanged.
  plat::RGBBackColor(&cWhite);
  plat::RGBForeColor(&cBlack);
  const Rect source = GetPortRect(frame);
  plat::CopyBits(plat::GetPortBitMapForCopyBits(frame), *plat::GetGWorldPixMap(window), &source, &destRect,
                 plat::srcCopy, nullptr);

  // Handles on the edge reach beyond destRect, and without the clip they would paint over the
  // window around the preview.
  plat::ClipRect(&destRect);
  const pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  const Rect picture = Rel2Rect(theConfig->startRel, destRect);
  plat::RGBForeColor(&theConfig->frameStartColor);
  plat::FrameRect(&picture);
  if (gConfigWorkSpace.activeRel == 1) DrawHandles(picture);
  // The clip is opened to the whole port, not put back to what the caller had set.
  const Rect whole = GetPortRect(window);
  plat::ClipRect(&whole);

  plat::RGBForeColor(&cBlack);
  plat::FrameRect(&destRect);
}

void DragRect(Rect& theRect, Point oldLoc, Point newLoc, uint32_t) {
  const int32_t dh = newLoc.h - oldLoc.h, dv = newLoc.v - oldLoc.v;
  theRect = Rect{TruncToCoord(theRect.top + dv), TruncToCoord(theRect.left + dh), TruncToCoord(theRect.bottom + dv),
                 TruncToCoord(theRect.right + dh)};
}

void DragCorner(int16_t theHandle, Rect& theRect, Point oldLoc, Point newLoc, uint32_t modifiers, const Rect& theFrame,
                const relRect& origRel) {
  if (theHandle < cHitTopLeft || theHandle > cHitBottomRight) return;
  // Entry 0 is a filler, as handles count from 1; the others pair the diagonals, 1 with 4 and 2
  // with 3.
  constexpr int16_t cOpposite[5] = {0, cHitBottomRight, cHitBottomLeft, cHitTopRight, cHitTopLeft};
  const int32_t dh = newLoc.h - oldLoc.h, dv = newLoc.v - oldLoc.v;
  // Both corners are read before theRect is overwritten, and theRect must be the rectangle as it
  // stood when the mouse was at oldLoc.
  const Point moving = Moved(Corner(theRect, theHandle), dh, dv);
  Point fixed = Corner(theRect, cOpposite[theHandle]);
  // Take top 10, left 10, bottom 60, right 110, and handle 4 moved by 20 across and 10 down. The
  // moving corner lands at v 70, h 130. With Option the fixed one goes to v 0, h -10, so the
  // centre stays at v 35, h 60.
  if (modifiers & cOptionKey) fixed = Moved(fixed, -dh, -dv);
  // Sorting the coordinates lets a corner be dragged past its opposite: with the fixed side at h
  // 10 and the moving one at h -5, left becomes -5 and right 10.
  theRect = Pt2Rect(moving, fixed);
  if (modifiers & cShiftKey) theRect = KeepPropsOf(Rel2Rect(origRel, theFrame), theRect);
  KeepImageProps(theRect);
}

void KeepImageProps(Rect& theRect) {
  const pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  if (!theConfig->keepProps || !theConfig->theOriginalImage) return;
  int32_t wid, hig;
  GetImageDims(theConfig->theOriginalImage, wid, hig);
  // Rect lists top, left, bottom, right, so the height comes before the width.
  theRect = KeepPropsOf(Rect{0, 0, TruncToCoord(hig), TruncToCoord(wid)}, theRect);
}

void CalcAndKeepImageProps() {
  // Only a fit changes the stored rectangle: opening the dialog and pressing OK keeps the one
  // saved, which the preview's pixel grid need not express.
  const pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  if (!theConfig->keepProps || !theConfig->theOriginalImage) return;
  const Rect theFrame = PreviewBox(gConfigWorkSpace.theFrameCtrl);
  Rect theRect = Rel2Rect(GetCurrentRel(), theFrame);
  KeepImageProps(theRect);
  PutCurrentRel(Rect2Rel(theRect, theFrame));
}

}  // namespace tamrik
