#include "plugin/engine/lineEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "plugin/engine/CGglue.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

void RenderLineArt(pluginDataPtr theConfig) {
  Assert(theConfig, "nil config on RenderLineArt");
  int32_t w = 0, h = 0;
  if (theConfig->theOriginalImage) GetImageDims(theConfig->theOriginalImage, w, h);
  const double shorter = std::min(w, h);
  RenderLineArtWithBorder(theConfig, int32_t(std::trunc(shorter / 4 * theConfig->sliders[cBorderSlider] / 100)));
}

void RenderLineArtWithBorder(pluginDataPtr theConfig, int32_t border) {
  Assert(theConfig, "nil config on RenderLineArt");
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
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(buffer, nullptr);
    RGBForeColor(&theConfig->colors[cBorderColor]);
    const int16_t b = TruncToCoord(border);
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

void TheLineEffect(GWorldPtr source, GWorldPtr dest, const Rect& activeRect, bool, pluginDataPtr theConfig) {
  const auto radians = float(double(theConfig->sliders[cRotationSlider]) / 100.0 * 2.0 * std::numbers::pi);
  const double alpha = double(theConfig->sliders[cOpacitySlider]) / 100.0;
  const auto mode = int16_t(theConfig->blendMode - 1);
  if (theConfig->theRendered && source && dest && GetPortRect(source) == GetPortRect(dest)) {
    // A frame onto a buffer of its size: the copy and the draw in one pass over the pixels.
    DrawCGImageOnCopyInQDRectWithAlpha(source, dest, theConfig->theRendered, activeRect, radians, alpha, mode);
    return;
  }
  Source2Target(source, dest);
  if (!theConfig->theRendered) return;
  DrawCGImageInQDRectWithAlpha(dest, theConfig->theRendered, activeRect, radians, false, alpha, mode);
}

}  // namespace tamrik
