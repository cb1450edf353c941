#include "plugin/engine/CGglue.h"

#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

// Moves the context's origin to the centre of targetRect, turns it, and calls
// draw(context, the target rectangle centred on that origin).
template <class Draw>
void InTurnedRect(CGContextRef theContext, CGRect targetRect, float theRadiants, Draw draw) {
  const float w = targetRect.size.width, h = targetRect.size.height;
  // Saving the state here and restoring it at the end keeps the shift and the turn from leaking
  // into the caller's later drawing.
  plat::CGContextSaveGState(theContext);
  // Rotation turns about the origin, so the origin goes to the rectangle's middle first. A 100 by
  // 40 target at (10, 20) moves it to (60, 40) and is drawn as (-50, -20, 100, 40).
  plat::CGContextTranslateCTM(theContext, targetRect.origin.x + w / 2, targetRect.origin.y + h / 2);
  plat::CGContextRotateCTM(theContext, theRadiants);
  draw(theContext, plat::CGRectMake(-w / 2, -h / 2, w, h));
  plat::CGContextRestoreGState(theContext);
}

// Opens a context on the port with the alpha (negative: leave it opaque) and blend mode, calls
// draw(context, the image's rectangle in it), and closes it again. A nil image draws nothing.
template <class Draw>
void DrawIntoPort(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, double alpha, int16_t blendMode,
                  Draw draw) {
  const CGRect cgRect = QDRectToGCRect(qdTargetRect, GetPortRect(theGW));
  if (!theImage) return;
  CGContextRef context = nullptr;
  plat::QDBeginCGContext(theGW, &context);
  if (context) {
    if (alpha >= 0) plat::CGContextSetAlpha(context, float(alpha));
    plat::CGContextSetBlendMode(context, blendMode);
  }
  draw(context, cgRect);
  // Pending drawing is flushed to the port before the context is closed.
  plat::CGContextFlush(context);
  plat::QDEndCGContext(theGW, &context);
}

}  // namespace

CGRect QDRectToGCRect(const PixelRect& theRect, const Rect& theFrame) {
  const int32_t frameHeight = plat::RectHeight(theFrame);
  const int32_t x = int32_t(theFrame.left) + theRect.left;
  const int32_t y = int32_t(theFrame.top) + frameHeight - theRect.bottom;
  const int32_t w = theRect.right - theRect.left, h = theRect.bottom - theRect.top;
  return plat::CGRectMake(float(x), float(y), float(w), float(h));
}

void DrawRotatedImageInCGRect(CGContextRef theContext, CGImageRef theImage, CGRect targetRect, float theRadiants,
                              bool clearFirst) {
  Assert(theContext, "NIL context for DrawRotatedImageInQDRect");
  Assert(theImage, "NIL Image for DrawRotatedImageInQDRect");
  InTurnedRect(theContext, targetRect, theRadiants, [&](CGContextRef context, CGRect centred) {
    // The clear runs in the turned coordinates, so it empties exactly the turned rectangle and not
    // its upright outline.
    if (clearFirst) plat::CGContextClearRect(context, centred);
    plat::CGContextDrawImage(context, centred, theImage);
  });
}

void DrawCGImageInQDRect(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                         bool clearFirst) {
  DrawCGImageInQDRectWithAlpha(theGW, theImage, qdTargetRect, theRadiants, clearFirst, -1, plat::kCGBlendModeNormal);
}

void DrawCGImageInQDRectWithAlpha(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                                  bool clearFirst, double alpha, int16_t blendMode) {
  DrawIntoPort(theGW, theImage, qdTargetRect, alpha, blendMode, [&](CGContextRef context, CGRect cgRect) {
    DrawRotatedImageInCGRect(context, theImage, cgRect, theRadiants, clearFirst);
  });
}

void DrawRotatedImageOverBackdrop(CGContextRef theContext, CGImageRef theImage, CGRect targetRect, float theRadiants,
                                  const plat::PixMap* backdrop, const BandRunner& bands) {
  Assert(theContext, "NIL context for DrawRotatedImageInQDRect");
  InTurnedRect(theContext, targetRect, theRadiants, [&](CGContextRef turned, CGRect centred) {
    // With no image or no band runner there is nothing to share out, so a single call does the
    // whole job, backdrop included.
    if (!theImage || !bands) return plat::CGContextDrawImageOverBackdrop(turned, centred, theImage, backdrop);
    // A backdrop without pixels counts as no backdrop.
    const plat::CGImageDrawing drawing(turned, centred, theImage, backdrop && backdrop->baseAddr ? backdrop : nullptr);
    // The runner must have finished all its rows when it returns: the drawing is a local object,
    // and the context's state is restored right afterwards.
    bands(drawing);
  });
}

CGImageRef GWorld2CGImage(GrafPtr theGW) {
  plat::PixMapHandle pm = plat::GetGWorldPixMap(theGW);
  int32_t wid = 0, hig = 0;
  GetDims(GetPortRect(theGW), wid, hig);
  plat::CGColorSpaceRef space = plat::CGColorSpaceCreateDeviceRGB();
  // The context works directly on the buffer's own pixels and takes them as 8 bits per component,
  // premultiplied, with alpha first.
  CGContextRef context =
      plat::CGBitmapContextCreate(plat::GetPixBaseAddr(pm), std::size_t(wid), std::size_t(hig), 8,
                                  std::size_t(plat::GetPixRowBytes(pm)), space, plat::kCGImageAlphaPremultipliedFirst);
  Assert(context, "Failed to create s CGContext on GWorld2CGImage");
  plat::CGColorSpaceRelease(space);
  CGImageRef image = plat::CGBitmapContextCreateImage(context);
  plat::CGContextRelease(context);
  return image;
}

CGImageRef GWorld2CGImageDisposing(GrafPtr theGW) {
  // On success the image has taken over the buffer, so it is not disposed of here. Otherwise the
  // pixels are copied and the buffer is disposed of below. In both cases the caller must not use
  // theGW again.
  if (CGImageRef image = plat::CGImageCreateFromGWorld(theGW)) return image;
  CGImageRef image = GWorld2CGImage(theGW);
  plat::DisposeGWorld(theGW);
  return image;
}

void GetImageDims(CGImageRef theImage, int32_t& wid, int32_t& hig) {
  wid = int32_t(plat::CGImageGetWidth(theImage));
  hig = int32_t(plat::CGImageGetHeight(theImage));
}

Rect CalcProportionalImageForFrame(CGImageRef theImage, const Rect& theFrame) {
  int32_t wid, hig;
  GetImageDims(theImage, wid, hig);
  // Rect lists top, left, bottom, right, so the height comes before the width.
  return CalcProportionalRectForFrame(Rect{0, 0, TruncToCoord(hig), TruncToCoord(wid)}, theFrame);
}

}  // namespace tamrik
