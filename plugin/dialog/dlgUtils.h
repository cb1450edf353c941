// The picture rectangle in the clip preview, in window pixels: which handle a point hits, how a
// drag moves the rectangle or one of its corners, how it is fitted to the picture's proportions,
// and how the preview is drawn with the rectangle's outline and handles.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// What a point hits, tested in this order: the corner handles' squares, then the inside.
constexpr int16_t cHitNothing = 0;
constexpr int16_t cHitTopLeft = 1, cHitTopRight = 2, cHitBottomLeft = 3, cHitBottomRight = 4;
constexpr int16_t cHitInside = 5;

int16_t IsHandleHit(const Rect& theRect, Point theLoc);
// The four handles of theRect, each three rings, into the current port.
void DrawHandles(const Rect& theRect);
// Where the clip's frame lies in the preview control: the largest box of the clip's shape about
// the control's centre, with bars above and below or at the sides; the whole control when the
// host gave no shape. The picture rectangle's fractions are of this box.
Rect PreviewBox(ControlRef thePreview);
// The rendered preview frame scaled into destRect of the window, the picture rectangle's
// outline in the border colour and its handles cut at destRect, and a black border round it.
void DrawFrameContents(WindowPtr theWindow, const Rect& destRect);

// Moves theRect by the mouse's movement; no limit, no modifier changes it.
void DragRect(Rect& theRect, Point oldLoc, Point newLoc, uint32_t modifiers);
// Moves the corner theHandle (1 to 4) by the mouse's movement: Option moves the opposite corner
// the other way, Shift keeps the proportions of origRel in theFrame, and the picture's own
// proportions come last when they are to be kept. Other handles change nothing.
void DragCorner(int16_t theHandle, Rect& theRect, Point oldLoc, Point newLoc, uint32_t modifiers, const Rect& theFrame,
                const relRect& origRel);
// Fits theRect to the picture's proportions when the configuration keeps them and has a picture.
void KeepImageProps(Rect& theRect);
// The stored rectangle, on the preview's pixel grid, fitted by KeepImageProps.
void CalcAndKeepImageProps();

}  // namespace tamrik
