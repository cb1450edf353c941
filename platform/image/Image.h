// Immutable, reference-counted, premultiplied pictures in memory order A, R, G, B, and a drawing
// context on a pixel buffer: a transform, a global alpha, the PDF blend modes, bilinear
// sampling with antialiased edges and averaged downscaling. Context space has its origin at the
// buffer's bottom-left corner with y up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/abi/Types.h"
#include "platform/gfx/Gfx.h"

namespace plat {

struct CGImage;
using CGImageRef = CGImage*;
struct CGContext;
using CGContextRef = CGContext*;
struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;

using CGFloat = float;
struct CGPoint {
  CGFloat x = 0, y = 0;
};
struct CGSize {
  CGFloat width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect& a, const CGRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
  }
};
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRect{{x, y}, {w, h}}; }

// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Blend modes in their customary numbering; values outside 0 to 15 draw as normal.
enum CGBlendMode : int32_t {
  kCGBlendModeNormal = 0,
  kCGBlendModeMultiply,
  kCGBlendModeScreen,
  kCGBlendModeOverlay,
  kCGBlendModeDarken,
  kCGBlendModeLighten,
  kCGBlendModeColorDodge,
  kCGBlendModeColorBurn,
  kCGBlendModeSoftLight,
  kCGBlendModeHardLight,
  kCGBlendModeDifference,
  kCGBlendModeExclusion,
  kCGBlendModeHue,
  kCGBlendModeSaturation,
  kCGBlendModeColor,
  kCGBlendModeLuminosity,
};

// Bitmap layouts, 8 bits a channel: premultiplied alpha first (A, R, G, B in memory, the
// buffers' and images' own), premultiplied alpha last (R, G, B, A), or straight alpha last
// (R, G, B, A as frei0r hosts hand frames: what drawing leaves alone stays bit for bit).
constexpr uint32_t kCGImageAlphaPremultipliedLast = 1;
constexpr uint32_t kCGImageAlphaPremultipliedFirst = 2;
constexpr uint32_t kCGImageAlphaLast = 3;

// --- Images ---

// A new image holding a copy of the pixels (premultiplied A, R, G, B rows); nil for a size
// below 1 or above 32767 a side, or when memory is short.
CGImageRef CGImageCreateWithARGB(int32_t width, int32_t height, const uint8_t* pixels, std::ptrdiff_t rowBytes);
// An image of the buffer's own pixels (premultiplied A, R, G, B), which it takes over without
// copying them; the buffer is disposed. For a buffer made only to build a picture. Nil, and
// the buffer left as it is, for one over someone else's pixels or of a size images refuse.
CGImageRef CGImageCreateFromGWorld(GWorldPtr world);
CGImageRef CGImageRetain(CGImageRef image);  // nil is ignored; returns image
void CGImageRelease(CGImageRef image);       // nil is ignored
// Another reference to the same picture (images are immutable, so the pixels are shared).
CGImageRef CGImageCreateCopy(CGImageRef image);
std::size_t CGImageGetWidth(CGImageRef image);
std::size_t CGImageGetHeight(CGImageRef image);
std::size_t CGImageGetBytesPerRow(CGImageRef image);
const uint8_t* CGImageGetPixels(CGImageRef image);  // premultiplied A, R, G, B rows

// --- Contexts ---

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);

// A context drawing into caller-owned pixels; nil unless 8 bits per component, 32 bits per
// pixel in one of the layouts above, rows of at least 4 x width bytes.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo);
// A new image with a copy of the context's pixels; nil unless the context is alpha first.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
void CGContextRelease(CGContextRef context);
// A context of a frame's size with no pixels of its own, for drawings whose rows are made into
// windows over the frame (CGImageDrawing::DrawRowsInto): the frame's geometry, and so its
// drawing, bit for bit, without a whole frame of pixels. Drawing on it directly draws nothing.
CGContextRef CGWindowedContextCreate(std::size_t width, std::size_t height, uint32_t bitmapInfo);

// A context on the port's pixels; release it with QDEndCGContext.
OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* outContext);
OSStatus QDEndCGContext(CGrafPtr port, CGContextRef* inoutContext);

void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context);
void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
// Positive angles turn counter-clockwise on screen.
void CGContextRotateCTM(CGContextRef context, CGFloat radians);
void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
CGAffineTransform CGContextGetCTM(CGContextRef context);
void CGContextSetAlpha(CGContextRef context, CGFloat alpha);  // clamped to 0..1
void CGContextSetBlendMode(CGContextRef context, int32_t mode);
// Makes the rectangle (under the current transform) fully transparent.
void CGContextClearRect(CGContextRef context, CGRect rect);
// Draws the image scaled to fill the rectangle, under the current transform, alpha and mode.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
void CGContextFlush(CGContextRef context);  // drawing is immediate: nothing to flush
// The context's pixels become a copy of `backdrop` with the image drawn over it as
// CGContextDrawImage does; a backdrop of the context's size takes one pass over the pixels
// (a frame copied and drawn on costs about one blend). A backdrop of another size is copied
// scaled, as CopyBits does. The backdrop is in the context's byte order.
void CGContextDrawImageOverBackdrop(CGContextRef context, CGRect rect, CGImageRef image, const PixMap* backdrop);

struct Layer;

// CGContextDrawImageOverBackdrop prepared once (the image transformed into the context's pixels
// and the runs of them it covers found) and then made a band of rows at a time, on any threads:
// the bands of a frame drawn in any order give what one drawing gives, bit for bit. The context
// and backdrop must outlive the drawing; the context's state is taken at its making.
class CGImageDrawing {
 public:
  CGImageDrawing(CGContextRef context, CGRect rect, CGImageRef image, const PixMap* backdrop);
  ~CGImageDrawing();
  CGImageDrawing(const CGImageDrawing&) = delete;
  CGImageDrawing& operator=(const CGImageDrawing&) = delete;

  int32_t rows() const { return height_; }
  // Rows [first, end) of the context; nothing at all where the image reaches no pixel and
  // there is no backdrop to copy.
  void DrawRows(int32_t first, int32_t end) const;
  // The pixels the drawing may change (without a backdrop to copy): empty when none.
  Rect Covered() const;
  // The same within rows [first, end): the box of the runs of pixels the picture reaches
  // there, which a transparent ground leaves narrower; empty when it reaches none.
  Rect CoveredIn(int32_t first, int32_t end) const;
  // Rows [first, end) drawn over what `window` holds: its first row is the context's row `top`,
  // its first pixel the context's column `left`; it spans Covered()'s columns of those rows.
  // The backdrop is not copied: the window holds the pixels to draw over.
  void DrawRowsInto(int32_t first, int32_t end, uint8_t* window, std::ptrdiff_t rowBytes, int32_t left,
                    int32_t top) const;
  // Pixels blended in all; 0 where the image leaves the frame as its backdrop.
  int64_t blendedPixels() const { return blended_; }
  // Row edges of `count` bands of about the same work (first 0, last rows()); fewer bands
  // where there are fewer rows.
  std::vector<int32_t> Bands(int32_t count) const;

 private:
  int64_t RowCost(int32_t y) const;
  void Draw(int32_t first, int32_t end, uint8_t* window, std::ptrdiff_t rowBytes, int32_t left, int32_t top,
            const PixMap* backdrop) const;

  uint8_t* data_ = nullptr;
  std::ptrdiff_t rowBytes_ = 0;
  int32_t width_ = 0, height_ = 0;
  uint8_t order_ = 0;
  int32_t mode_ = 0;
  uint32_t blendAlpha_ = 255;
  const PixMap* backdrop_ = nullptr;
  std::shared_ptr<const Layer> layer_;
  int64_t blended_ = 0;
};

}  // namespace plat
