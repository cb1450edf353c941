#include "plugin/engine/CGglue.h"

#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

// Opens a context on the port, applies `setUp` to it, draws, and closes it again.
template <class SetUp>
void DrawIntoPort(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants, bool clearFirst,
                  SetUp setUp) {
  const CGRect cgRect = QDRectToGCRect(qdTargetRect, GetPortRect(theGW));
  if (!theImage) return;
  CGContextRef context = nullptr;
  plat::QDBeginCGContext(theGW, &context);
  if (context) setUp(context);
  DrawRotatedImageInCGRect(context, theImage, cgRect, theRadiants, clearFirst);
  plat::CGContextFlush(context);
  plat::QDEndCGContext(theGW, &context);
}

}  // namespace

CGRect QDRectToGCRect(const Rect& theRect, const Rect& theFrame) {
  const int32_t frameHeight = int32_t(theFrame.bottom) - theFrame.top;
  const int32_t x = int32_t(theFrame.left) + theRect.left;
  const int32_t y = int32_t(theFrame.top) + frameHeight - theRect.bottom;
  const int32_t w = int32_t(theRect.right) - theRect.left, h = int32_t(theRect.bottom) - theRect.top;
  return plat::CGRectMake(float(x), float(y), float(w), float(h));
}

void DrawRotatedImageInCGRect(CGContextRef theContext, CGImageRef theImage, CGRect targetRect, float theRadiants,
                              bool clearFirst) {
  Assert(theContext, "NIL context for DrawRotatedImageInQDRect");
  Assert(theImage, "NIL Image for DrawRotatedImageInQDRect");
  const float w = targetRect.size.width, h = targetRect.size.height;
  plat::CGContextSaveGState(theContext);
  plat::CGContextTranslateCTM(theContext, targetRect.origin.x + w / 2, targetRect.origin.y + h / 2);
  plat::CGContextRotateCTM(theContext, theRadiants);
  const CGRect centred = plat::CGRectMake(-w / 2, -h / 2, w, h);
  if (clearFirst) plat::CGContextClearRect(theContext, centred);
  plat::CGContextDrawImage(theContext, centred, theImage);
  plat::CGContextRestoreGState(theContext);
}

void DrawCGImageInQDRect(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                         bool clearFirst) {
  DrawIntoPort(theGW, theImage, qdTargetRect, theRadiants, clearFirst, [](CGContextRef) {});
}

void DrawCGImageInQDRectWithAlpha(GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect, float theRadiants,
                                  bool clearFirst, double alpha, int16_t blendMode) {
  DrawIntoPort(theGW, theImage, qdTargetRect, theRadiants, clearFirst, [&](CGContextRef context) {
    if (alpha >= 0) plat::CGContextSetAlpha(context, float(alpha));
    plat::CGContextSetBlendMode(context, blendMode);
  });
}

void DrawCGImageOnCopyInQDRectWithAlpha(GrafPtr theSource, GrafPtr theGW, CGImageRef theImage, const Rect& qdTargetRect,
                                        float theRadiants, double alpha, int16_t blendMode) {
  DrawIntoPort(theGW, theImage, qdTargetRect, theRadiants, false, [&](CGContextRef context) {
    plat::CGContextSetBackdropCopy(context, plat::GetPortBitMapForCopyBits(theSource));
    if (alpha >= 0) plat::CGContextSetAlpha(context, float(alpha));
    plat::CGContextSetBlendMode(context, blendMode);
  });
}

CGImageRef GWorld2CGImage(GrafPtr theGW) {
  plat::PixMapHandle pm = plat::GetGWorldPixMap(theGW);
  int32_t wid = 0, hig = 0;
  GetDims(GetPortRect(theGW), wid, hig);
  plat::CGColorSpaceRef space = plat::CGColorSpaceCreateDeviceRGB();
  CGContextRef context = plat::CGBitmapContextCreate(plat::GetPixBaseAddr(pm), std::size_t(wid), std::size_t(hig), 8,
                                                     std::size_t(plat::GetPixRowBytes(pm)), space,
                                                     plat::kCGImageAlphaPremultipliedFirst);
  Assert(context, "Failed to create s CGContext on GWorld2CGImage");
  plat::CGColorSpaceRelease(space);
  CGImageRef image = plat::CGBitmapContextCreateImage(context);
  plat::CGContextRelease(context);
  return image;
}

void GetImageDims(CGImageRef theImage, int32_t& wid, int32_t& hig) {
  wid = int32_t(plat::CGImageGetWidth(theImage));
  hig = int32_t(plat::CGImageGetHeight(theImage));
}

Rect CalcProportionalImageForFrame(CGImageRef theImage, const Rect& theFrame) {
  int32_t wid, hig;
  GetImageDims(theImage, wid, hig);
  return CalcProportionalRectForFrame(Rect{0, 0, TruncToCoord(hig), TruncToCoord(wid)}, theFrame);
}

}  // namespace tamrik
