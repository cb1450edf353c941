// Drawing pictures into offscreen buffers: a buffer rectangle (top-left origin, y down) becomes
// a drawing-context rectangle (bottom-left origin, y up); pictures are drawn scaled into it,
// turned about its centre, with opacity and blend mode.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/Gfx.h"
#include "platform/image/Image.h"
#include "plugin/engine/relRects.h"

namespace tamrik {

using plat::CGContextRef;
using plat::CGImageRef;
using plat::CGRect;
using plat::GrafPtr;
using plat::Rect;

CGRect QDRectToGCRect(const PixelRect& theRect, const Rect& theFrame);
// Draws the image scaled into targetRect, turned about its centre by theRadiants
// (counter-clockwise on screen); clearFirst makes that rectangle transparent first.
void DrawRotatedImageInCGRect(CGContextRef theContext, CGImageRef theImage, CGRect targetRect, float theRadiants,
                              bool clearFirst);
// The same into a buffer rectangle; a nil image draws nothing.
void DrawCGImageInQDRect(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                         bool clearFirst);
// As above with a global alpha (negative: leave it opaque) and a blend mode numbered from 0.
void DrawCGImageInQDRectWithAlpha(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                                  bool clearFirst, double alpha, int16_t blendMode);
// Makes a prepared drawing's rows, all of them, in bands that may run at once on several threads.
using BandRunner = std::function<void(const plat::CGImageDrawing& drawing)>;
// DrawRotatedImageInCGRect without clearing, over a copy of backdrop (in the context's size and
// byte order) made in the same pass; a nil backdrop draws over what the context holds. The
// rows are made by `bands`, or here in one band without it.
void DrawRotatedImageOverBackdrop(CGContextRef theContext, CGImageRef theImage, CGRect targetRect, float theRadiants,
                                  const plat::PixMap* backdrop, const BandRunner& bands = {});
// A new image with a copy of the buffer's pixels; the caller owns it.
CGImageRef GWorld2CGImage(GrafPtr theGW);
// GWorld2CGImage followed by DisposeGWorld of the buffer, without copying the pixels.
CGImageRef GWorld2CGImageDisposing(GrafPtr theGW);
void GetImageDims(CGImageRef theImage, int32_t& wid, int32_t& hig);
Rect CalcProportionalImageForFrame(CGImageRef theImage, const Rect& theFrame);

}  // namespace tamrik
