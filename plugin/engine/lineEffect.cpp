#include "plugin/engine/lineEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "plugin/engine/CGglue.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

int32_t BorderPixels(CGImageRef picture, double amount, double per) {
  if (!picture) return 0;
  int32_t w = 0, h = 0;
  GetImageDims(picture, w, h);
  const double shorter = std::min(w, h);
  // An 800 by 600 picture with amount 10 per 100 gives 600 / 4 * 10 / 100 = 15 pixels. Clamping
  // before the conversion brings negative or huge results into range while they are still doubles.
  return int32_t(std::clamp(std::trunc(shorter / 4 * amount / per), 0.0, shorter));
}

void RenderLineArt(pluginDataPtr theConfig) {
  Assert(theConfig, "nil config on RenderLineArt");
  RenderLineArtWithBorder(theConfig, BorderPixels(theConfig->theOriginalImage, theConfig->sliders[cBorderSlider], 100));
}

void RenderLineArtWithBorder(pluginDataPtr theConfig, int32_t border) {
  Assert(theConfig, "nil config on RenderLineArt");
  // The old picture goes first, so both early returns below leave no prepared picture instead of
  // an outdated one.
  if (theConfig->theRendered) {
    CGImageRelease(theConfig->theRendered);
    theConfig->theRendered = nullptr;
  }
  if (!theConfig->theOriginalImage) return;
  int32_t w, h;
  GetImageDims(theConfig->theOriginalImage, w, h);
  const Rect rect{0, 0, TruncToCoord(h), TruncToCoord(w)};
  GWorldPtr buffer = AllocateRectGWorld(rect);
  if (!buffer) return;  // too large a picture: no prepared picture, frames pass through
  DrawCGImageInQDRect(buffer, theConfig->theOriginalImage, rect, 0, true);

  if (border > 0) {
    // PaintRect draws into the current port, so the buffer is made current for the bands alone and
    // the previous port and device are put back afterwards.
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(buffer, nullptr);
    RGBForeColor(&theConfig->colors[cBorderColor]);
    const int16_t b = TruncToCoord(border);
    // For a width of 800 and a border of 15 the right band runs from 785 to 800. The bands overlap
    // in the corners, which does not show because they share one colour.
    const int16_t inRight = TruncToCoord(double(w) - border), inBottom = TruncToCoord(double(h) - border);
    const Rect bands[4] = {
        {0, 0, rect.bottom, b},                  // left
        {0, 0, b, rect.right},                   // top
        {0, inRight, rect.bottom, rect.right},   // right
        {inBottom, 0, rect.bottom, rect.right},  // bottom
    };
    for (const Rect& band : bands) PaintRect(&band);
    SetGWorld(savedPort, savedDevice);
  }
  theConfig->theRendered = GWorld2CGImageDisposing(buffer);  // the buffer's pixels become the picture's
}

Placement SliderPlacement(const pluginDataRec& theConfig, const PixelRect& rect) {
  const int16_t opacity = theConfig.sliders[cOpacitySlider];
  // A negative opacity slider has always meant an opaque picture.
  return {rect, double(theConfig.sliders[cRotationSlider]) / 100.0, opacity < 0 ? 1.0 : double(opacity) / 100.0,
          theConfig.blendMode};
}

void DrawPlaced(CGContextRef context, const Rect& frame, CGImageRef rendered, const Placement& placement,
                const PixMap* backdrop, const BandRunner& bands) {
  plat::CGContextSetAlpha(context, float(std::clamp(placement.opacity, 0.0, 1.0)));
  plat::CGContextSetBlendMode(context, int16_t(placement.blendMode - 1));
  // A rotation slider of 25 arrives as 0.25 turns and becomes about 1.571 radians.
  DrawRotatedImageOverBackdrop(context, rendered, QDRectToGCRect(placement.rect, frame),
                               float(placement.turns * 2 * std::numbers::pi), backdrop, bands);
}

void TheLineEffect(GWorldPtr source, GWorldPtr dest, const PixelRect& activeRect, bool, pluginDataPtr theConfig) {
  // A frame onto a buffer of its size: the copy and the draw in one pass over the pixels.
  const bool onCopy = theConfig->theRendered && source && dest && GetPortRect(source) == GetPortRect(dest);
  if (!onCopy) Source2Target(source, dest);
  if (!theConfig->theRendered) return;
  CGContextRef context = nullptr;
  plat::QDBeginCGContext(dest, &context);
  if (!context) {
    if (onCopy) Source2Target(source, dest);  // the frame at least, without the picture
    return;
  }
  DrawPlaced(context, GetPortRect(dest), theConfig->theRendered, SliderPlacement(*theConfig, activeRect),
             onCopy ? plat::GetPortBitMapForCopyBits(source) : nullptr);
  plat::QDEndCGContext(dest, &context);
}

}  // namespace tamrik
