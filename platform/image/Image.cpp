#include "platform/image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "platform/gfx/PixelRows.h"
#include "platform/image/Blend.h"
#include "platform/image/ImageData.h"
#include "platform/image/Layer.h"

namespace plat {

// Pairs with the aligned_alloc of CGImageCreateWithARGB; pixels taken over from a GWorld are freed
// here too. Runs when the last image or layer sharing the block lets go of it.
PixelBlock::~PixelBlock() { std::free(data); }

struct CGColorSpace {};

// Borrows data: releasing the context leaves the pixels with the caller, who must keep them alive
// as long as the context or a drawing made from it.
struct CGContext {
  // All that save and restore carry; the buffer and its layout stay fixed for the context's life.
  struct State {
    CGAffineTransform ctm;
    float alpha = 1;
    int32_t blendMode = kCGBlendModeNormal;
  };
  uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
  std::ptrdiff_t rowBytes = 0;
  PixelOrder order = PixelOrder::kARGB;
  State state;
  std::vector<State> saved;
};

namespace {

// The largest int16_t, since CopyBackdrop puts a context's sides into a Rect of int16_t fields. It
// also keeps a tight row's width * 4 well inside 32 bits.
constexpr int32_t kMaxSide = 32767;

// Starts at 1, so no new pixels get the 0 that a CGImage holds before its serial is set.
std::atomic<uint64_t> gNextSerial{1};

// p -> m(n(p)).
CGAffineTransform Concat(const CGAffineTransform& n, const CGAffineTransform& m) {
  return {n.a * m.a + n.b * m.c, n.a * m.b + n.b * m.d,          n.c * m.a + n.d * m.c,
          n.c * m.b + n.d * m.d, n.tx * m.a + n.ty * m.c + m.tx, n.tx * m.b + n.ty * m.d + m.ty};
}

// Context space (y up) to buffer pixels (y down) under the current transform.
CGAffineTransform ToBuffer(const CGContext& ctx) {
  // The flip comes last: in a buffer 100 high, context y = 0 lands on buffer y = 100 and y = 100
  // on 0.
  return Concat(ctx.state.ctm, CGAffineTransform{1, 0, 0, -1, 0, double(ctx.height)});
}

// Maps the unit square onto rect: (u, v) with v = 0 at the rectangle's top (the image's first row).
CGAffineTransform RectFromUnit(const CGRect& r) {
  // The negative d turns the image's downward rows into upward y: for origin (10, 20) and size 30
  // x 40, (0, 0) maps to (10, 60) and (1, 1) to (40, 20).
  return {double(r.size.width),
          0,
          0,
          -double(r.size.height),
          double(r.origin.x),
          double(r.origin.y) + double(r.size.height)};
}

// The context's pixels become the backdrop, scaled to fit as CopyBits does.
void CopyBackdrop(CGContext& ctx, const PixMap& from) {
  PixMap to;
  to.baseAddr = ctx.data;
  to.rowBytes = int32_t(ctx.rowBytes);
  to.bounds = Rect{0, 0, int16_t(ctx.height), int16_t(ctx.width)};
  const Rect all = to.bounds;
  CopyBits(&from, &to, &from.bounds, &all, srcCopy, nullptr);
}

// Copies part of a frame's row: CopyRow's streaming stores for the long parts too, from the
// first cache line that starts inside them.
void CopyPart(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  // Bytes up to the next 64-byte boundary of the destination: an address 16 past one gives 48, an
  // aligned one gives 0 through the outer remainder. CopyRow then starts on a cache line.
  const std::size_t head = std::min(bytes, (64 - reinterpret_cast<uintptr_t>(to) % 64) % 64);
  if (bytes - head < 4096) return std::memcpy(to, from, bytes), void();
  std::memcpy(to, from, head);
  CopyRow(from + head, to + head, bytes - head);
}

// Compares extents only, not origins: rows are addressed from baseAddr, so where the bounds start
// does not matter.
bool SameSize(const CGContext& ctx, const PixMap& pm) {
  return RectWidth(pm.bounds) == ctx.width && RectHeight(pm.bounds) == ctx.height;
}

}  // namespace

uint64_t NewImageSerial() { return gNextSerial++; }

CGImageRef CGImageCreateWithARGB(int32_t width, int32_t height, const uint8_t* pixels, std::ptrdiff_t rowBytes) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !pixels) return nullptr;
  auto* image = new (std::nothrow) CGImage;
  if (!image) return nullptr;
  image->width = width, image->height = height;
  // Rounded up to whole 64-byte lines: 17 pixels are 68 bytes and get a 128-byte row. This also
  // makes the total size a multiple of the alignment, as aligned_alloc requires.
  image->rowBytes = (std::ptrdiff_t(width) * 4 + 63) / 64 * 64;
  auto block = std::make_shared<PixelBlock>();
  block->data = static_cast<uint8_t*>(std::aligned_alloc(64, std::size_t(image->rowBytes) * std::size_t(height)));
  if (!block->data) {
    delete image;
    return nullptr;
  }
  // Row by row, because the caller's stride may differ from the image's; only the width * 4 bytes
  // of pixels are read from each source row.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(block->data + y * image->rowBytes, pixels + y * rowBytes, std::size_t(width) * 4);
  image->pixels = std::move(block);
  image->serial = NewImageSerial();
  return image;
}

CGImageRef CGImageCreateFromGWorld(GWorldPtr world) {
  if (!world) return nullptr;
  const int32_t width = RectWidth(world->pixMap.bounds), height = RectHeight(world->pixMap.bounds);
  // Only a world that owns its pixels and has no reclaim set can give them up, because the block
  // will free them itself.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !world->ownsPixels || world->reclaim)
    return nullptr;
  // Both allocations come before the world is disposed, so a failed image allocation returns with
  // the world still intact.
  auto* image = new (std::nothrow) CGImage;
  auto block = std::make_shared<PixelBlock>();
  if (!image) return nullptr;
  // Taken while the world still exists: the next line disposes it and leaves only the pixels.
  image->width = width, image->height = height, image->rowBytes = world->pixMap.rowBytes;
  block->data = DisposeGWorldKeepingPixels(world);
  image->pixels = std::move(block);
  image->serial = NewImageSerial();
  return image;
}

CGImageRef CGImageRetain(CGImageRef image) {
  if (image) image->refCount.fetch_add(1, std::memory_order_relaxed);
  return image;
}

void CGImageRelease(CGImageRef image) {
  // The release half publishes this thread's uses of the image and the acquire half lets the last
  // holder see them all before deleting; the plain increment in CGImageRetain needs no such order.
  if (image && image->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete image;
}

CGImageRef CGImageCreateCopy(CGImageRef image) {
  if (!image) return nullptr;
  // A separate header with its own count of 1, so the copy and the original are released
  // independently and the block outlives whichever goes first.
  auto* copy = new (std::nothrow) CGImage;
  if (!copy) return nullptr;
  copy->width = image->width, copy->height = image->height, copy->rowBytes = image->rowBytes;
  copy->pixels = image->pixels;
  copy->serial = image->serial;  // same pixels, so the same prepared layers serve both
  return copy;
}

std::size_t CGImageGetWidth(CGImageRef image) { return image ? std::size_t(image->width) : 0; }
std::size_t CGImageGetHeight(CGImageRef image) { return image ? std::size_t(image->height) : 0; }
std::size_t CGImageGetBytesPerRow(CGImageRef image) { return image ? std::size_t(image->rowBytes) : 0; }
const uint8_t* CGImageGetPixels(CGImageRef image) { return image ? image->pixels->data : nullptr; }

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new CGColorSpace; }
void CGColorSpaceRelease(CGColorSpaceRef space) { delete space; }

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef, uint32_t bitmapInfo) {
  const bool known = bitmapInfo == kCGImageAlphaPremultipliedFirst || bitmapInfo == kCGImageAlphaPremultipliedLast ||
                     bitmapInfo == kCGImageAlphaLast;
  // The upper bounds on the sides are tested before width * 4 is formed, so that product cannot
  // wrap around and let a short row through.
  if (!data || bitsPerComponent != 8 || !known || width < 1 || height < 1 || width > std::size_t(kMaxSide) ||
      height > std::size_t(kMaxSide) || bytesPerRow < width * 4)
    return nullptr;
  auto* ctx = new (std::nothrow) CGContext;
  if (!ctx) return nullptr;
  ctx->order = bitmapInfo == kCGImageAlphaPremultipliedFirst  ? PixelOrder::kARGB
               : bitmapInfo == kCGImageAlphaPremultipliedLast ? PixelOrder::kRGBA
                                                              : PixelOrder::kRGBAStraight;
  ctx->data = static_cast<uint8_t*>(data);
  ctx->width = int32_t(width), ctx->height = int32_t(height), ctx->rowBytes = std::ptrdiff_t(bytesPerRow);
  return ctx;
}

CGContextRef CGWindowedContextCreate(std::size_t width, std::size_t height, uint32_t bitmapInfo) {
  static uint8_t none;
  CGContextRef ctx = CGBitmapContextCreate(&none, width, height, 8, width * 4, nullptr, bitmapInfo);
  if (ctx) ctx->data = nullptr;
  return ctx;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef ctx) {
  // Images are held as A, R, G, B and the copy moves bytes without reordering them, so the other
  // layouts are refused.
  if (!ctx || ctx->order != PixelOrder::kARGB) return nullptr;
  return CGImageCreateWithARGB(ctx->width, ctx->height, ctx->data, ctx->rowBytes);
}

void CGContextRelease(CGContextRef ctx) { delete ctx; }

OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* outContext) {
  if (!outContext) return paramErr;
  *outContext = nullptr;
  // The output is already null by now, so every later failure leaves the caller with no stale
  // context.
  if (!port) return paramErr;
  const PixMap& pm = port->pixMap;
  const int32_t w = RectWidth(pm.bounds), h = RectHeight(pm.bounds);
  if (w < 1 || h < 1) return paramErr;
  *outContext = CGBitmapContextCreate(pm.baseAddr, std::size_t(w), std::size_t(h), 8, std::size_t(pm.rowBytes), nullptr,
                                      kCGImageAlphaPremultipliedFirst);
  return *outContext ? noErr : paramErr;
}

OSStatus QDEndCGContext(CGrafPtr, CGContextRef* inoutContext) {
  if (!inoutContext) return paramErr;
  CGContextRelease(*inoutContext);
  *inoutContext = nullptr;
  return noErr;
}

void CGContextSaveGState(CGContextRef ctx) {
  if (ctx) ctx->saved.push_back(ctx->state);
}

void CGContextRestoreGState(CGContextRef ctx) {
  // A restore without a matching save is ignored and the current state stays.
  if (!ctx || ctx->saved.empty()) return;
  ctx->state = ctx->saved.back();
  ctx->saved.pop_back();
}

void CGContextTranslateCTM(CGContextRef ctx, CGFloat tx, CGFloat ty) {
  // The new transform goes in front of the current one, so the latest call acts on points first.
  // Translating by (10, 0) and then scaling by 2 sends (1, 1) to (2, 2) and on to (12, 2).
  // Rotation and scaling below compose in the same way.
  if (ctx) ctx->state.ctm = Concat(CGAffineTransform{1, 0, 0, 1, tx, ty}, ctx->state.ctm);
}

void CGContextRotateCTM(CGContextRef ctx, CGFloat radians) {
  if (!ctx) return;
  const double c = std::cos(double(radians)), s = std::sin(double(radians));
  ctx->state.ctm = Concat(CGAffineTransform{c, s, -s, c, 0, 0}, ctx->state.ctm);
}

void CGContextScaleCTM(CGContextRef ctx, CGFloat sx, CGFloat sy) {
  if (ctx) ctx->state.ctm = Concat(CGAffineTransform{sx, 0, 0, sy, 0, 0}, ctx->state.ctm);
}

CGAffineTransform CGContextGetCTM(CGContextRef ctx) { return ctx ? ctx->state.ctm : CGAffineTransform{}; }

void CGContextSetAlpha(CGContextRef ctx, CGFloat alpha) {
  // NaN is caught first because clamp would pass it through, and the drawing later rounds this
  // value to an integer.
  if (ctx) ctx->state.alpha = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
}

void CGContextSetBlendMode(CGContextRef ctx, int32_t mode) {
  if (ctx) ctx->state.blendMode = mode >= 0 && mode <= 15 ? mode : kCGBlendModeNormal;
}

void CGContextClearRect(CGContextRef ctx, CGRect rect) {
  if (!ctx || !ctx->data) return;
  const bool straight = ctx->order == PixelOrder::kRGBAStraight;
  const CGAffineTransform m = Concat(RectFromUnit(rect), ToBuffer(*ctx));
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return;
  const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  const double itx = -(ia * m.tx + ic * m.ty), ity = -(ib * m.tx + id * m.ty);
  // Pixels per unit along each axis of the rectangle, to antialias its edges by distance.
  const double pu = std::hypot(m.a, m.b), pv = std::hypot(m.c, m.d);
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
  for (double u : {0.0, 1.0})
    for (double v : {0.0, 1.0}) {
      const double x = m.a * u + m.c * v + m.tx, y = m.b * u + m.d * v + m.ty;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  const int32_t left = int32_t(std::clamp(std::floor(x0), 0.0, double(ctx->width)));
  const int32_t right = int32_t(std::clamp(std::ceil(x1), 0.0, double(ctx->width)));
  const int32_t top = int32_t(std::clamp(std::floor(y0), 0.0, double(ctx->height)));
  const int32_t bottom = int32_t(std::clamp(std::ceil(y1), 0.0, double(ctx->height)));
  // Edges on pixel boundaries, unturned: every pixel is wholly in or out.
  if (m.b == 0 && m.c == 0 && x0 == std::floor(x0) && x1 == std::floor(x1) && y0 == std::floor(y0) &&
      y1 == std::floor(y1)) {
    for (int32_t y = top; y < bottom; ++y)
      std::memset(ctx->data + y * ctx->rowBytes + left * 4, 0, std::size_t(right - left) * 4);
    return;
  }
  auto cover = [](double t, double pixelsPerUnit) {
    const double inside = std::min(t, 1 - t) * pixelsPerUnit + 0.5;  // distance to the nearer edge
    return std::clamp(inside, 0.0, 1.0);
  };
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = ctx->data + y * ctx->rowBytes;
    for (int32_t x = left; x < right; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double u = ia * px + ic * py + itx, v = ib * px + id * py + ity;
      const double keep = 1 - cover(u, pu) * cover(v, pv);
      if (keep >= 1) continue;
      if (keep <= 0) {  // wholly inside: most of a large rectangle
        std::memset(row + x * 4, 0, 4);
        continue;
      }
      // Straight pixels keep their colour: only their alpha goes.
      for (int c = straight ? 3 : 0; c < 4; ++c) row[x * 4 + c] = uint8_t(std::lround(row[x * 4 + c] * keep));
    }
  }
}

CGImageDrawing::CGImageDrawing(CGContextRef ctx, CGRect rect, CGImageRef image, const PixMap* backdrop)
    : data_(ctx->data),
      rowBytes_(ctx->rowBytes),
      width_(ctx->width),
      height_(ctx->height),
      order_(uint8_t(ctx->order)),
      mode_(ctx->state.blendMode) {
  const uint32_t alpha255 = uint32_t(std::lround(ctx->state.alpha * 255.0f));
  const CGAffineTransform unitToBuffer = Concat(RectFromUnit(rect), ToBuffer(*ctx));
  const CGAffineTransform pixelToUnit{1.0 / image->width, 0, 0, 1.0 / image->height, 0, 0};
  // Normal blending takes the global alpha from a layer scaled by it once; the other modes
  // need the picture's own colours and apply the alpha per pixel.
  const bool normal = mode_ == kCGBlendModeNormal;
  const uint32_t layerAlpha = normal ? alpha255 : 255;
  blendAlpha_ = normal ? 255 : alpha255;
  if (alpha255 != 0)
    layer_ = PreparedLayer(*image, Concat(pixelToUnit, unitToBuffer), ctx->width, ctx->height, layerAlpha);
  if (!data_) backdrop = nullptr;  // a windowed context's drawing is made only into windows
  if (backdrop && (!layer_ || !SameSize(*ctx, *backdrop))) {
    CopyBackdrop(*ctx, *backdrop);
    backdrop = nullptr;
  }
  backdrop_ = backdrop;
  if (!layer_) return;
  for (const auto& [first, end] : layer_->spans) blended_ += end - first;
}

CGImageDrawing::~CGImageDrawing() = default;

// Work of one row in blended pixels, used only to balance Bands: an 800-pixel backdrop row counts
// 100 plus the length of its runs.
int64_t CGImageDrawing::RowCost(int32_t y) const {
  // A copied pixel costs about an eighth of a blended one.
  int64_t cost = backdrop_ ? width_ / 8 : 0;
  const int32_t ly = layer_ ? y - layer_->top : -1;
  if (ly < 0 || ly >= layer_->height) return cost;
  // rowSpans holds one more entry than the layer has rows, so entries ly and ly + 1 bound the
  // row's runs, and an empty row has them equal.
  for (uint32_t i = layer_->rowSpans[std::size_t(ly)]; i < layer_->rowSpans[std::size_t(ly) + 1]; ++i)
    cost += layer_->spans[i].second - layer_->spans[i].first;
  return cost;
}

std::vector<int32_t> CGImageDrawing::Bands(int32_t count) const {
  count = std::clamp(count, 1, std::max(1, height_));
  int64_t total = 0;
  // The extra 1 a row gives empty rows weight, so a drawing with nothing to blend is still split
  // evenly by height.
  for (int32_t y = 0; y < height_; ++y) total += RowCost(y) + 1;
  std::vector<int32_t> edges{0};
  int64_t sum = 0;
  for (int32_t y = 0; y < height_ && int32_t(edges.size()) < count; ++y) {
    sum += RowCost(y) + 1;
    // Cuts after the row where the running sum reaches the next share of the total: four rows of
    // cost 1 in 2 bands cut once 2 * 2 >= 4 * 1, giving 0, 2, 4. No cut falls at the last row,
    // which would leave an empty band, so work heaped at the bottom can yield fewer bands than
    // asked.
    if (sum * count >= total * int64_t(edges.size()) && y + 1 < height_) edges.push_back(y + 1);
  }
  edges.push_back(height_);
  return edges;
}

Rect CGImageDrawing::Covered() const {
  if (!layer_) return {};
  return Rect{int16_t(layer_->top), int16_t(layer_->left), int16_t(layer_->top + layer_->height),
              int16_t(layer_->left + layer_->width)};
}

Rect CGImageDrawing::CoveredIn(int32_t first, int32_t end) const {
  if (!layer_) return {};
  const Layer& layer = *layer_;
  int32_t top = end, bottom = first, left = layer.width, right = 0;
  for (int32_t y = std::max(first, layer.top); y < std::min(end, layer.top + layer.height); ++y) {
    const uint32_t i0 = layer.rowSpans[std::size_t(y - layer.top)], i1 = layer.rowSpans[std::size_t(y - layer.top) + 1];
    if (i0 == i1) continue;
    top = std::min(top, y), bottom = y + 1;
    left = std::min(left, layer.spans[i0].first), right = std::max(right, layer.spans[i1 - 1].second);
  }
  if (bottom <= top) return {};
  return Rect{int16_t(top), int16_t(layer.left + left), int16_t(bottom), int16_t(layer.left + right)};
}

void CGImageDrawing::DrawRows(int32_t firstRow, int32_t endRow) const {
  if (data_) Draw(firstRow, endRow, data_, rowBytes_, 0, 0, backdrop_);
}

void CGImageDrawing::DrawRowsInto(int32_t firstRow, int32_t endRow, uint8_t* window, std::ptrdiff_t rowBytes,
                                  int32_t left, int32_t top) const {
  Draw(firstRow, endRow, window, rowBytes, left, top, nullptr);
}

void CGImageDrawing::Draw(int32_t firstRow, int32_t endRow, uint8_t* window, std::ptrdiff_t windowRowBytes,
                          int32_t windowLeft, int32_t windowTop, const PixMap* backdrop) const {
  if (!layer_) return;
  const Layer& layer = *layer_;
  const auto order = PixelOrder(order_);
  // Row by row: the backdrop's row (or the context's own) is blended under each of the layer's
  // runs straight into the context's row, the rest of a backdrop's row copied beside them.
  // (Blending into a scratch row and copying that out whole was slower: every byte went twice.)
  const std::size_t rowBytes = std::size_t(width_) * 4;
  auto runs = [&](int32_t y) {
    const int32_t ly = y - layer.top;
    if (ly < 0 || ly >= layer.height) return std::pair<uint32_t, uint32_t>{0, 0};
    return std::pair{layer.rowSpans[std::size_t(ly)], layer.rowSpans[std::size_t(ly) + 1]};
  };
  // The layer is read again each frame from memory; fetching a row ahead keeps the blend from
  // waiting for it.
  auto prefetchLayerRow = [&](int32_t y) {
    const auto [i0, i1] = runs(y);
    if (i0 == i1) return;
    const uint8_t* row = layer.pixels.get() + (y - layer.top) * layer.rowBytes;
    for (int32_t x = layer.spans[i0].first * 4; x < layer.spans[i1 - 1].second * 4; x += 64)
      __builtin_prefetch(row + x);
  };
  for (int32_t y = firstRow; y < endRow; ++y) {
    if (y + 1 < endRow) prefetchLayerRow(y + 1);
    // Offsets from the window's left edge (0 with a backdrop, whose window is the whole context).
    uint8_t* dst = window + (y - windowTop) * windowRowBytes;
    const uint8_t* from = backdrop ? backdrop->baseAddr + std::ptrdiff_t(y) * backdrop->rowBytes : dst;
    const auto [i0, i1] = runs(y);
    const uint8_t* layerRow = layer.pixels.get() + (y - layer.top) * layer.rowBytes;
    std::size_t copied = 0;  // bytes of the row done
    for (uint32_t i = i0; i < i1; ++i) {
      const auto [first, end] = layer.spans[i];
      const int32_t x0 = layer.left + first - windowLeft;
      if (from != dst) CopyPart(from + copied, dst + copied, std::size_t(x0) * 4 - copied);
      BlendRow(mode_, blendAlpha_, layerRow + first * 4, from + x0 * 4, dst + x0 * 4, std::size_t(end - first), order);
      copied = std::size_t(layer.left + end - windowLeft) * 4;
    }
    if (from != dst) {
      if (copied == 0)
        CopyRow(from, dst, rowBytes);
      else
        CopyPart(from + copied, dst + copied, rowBytes - copied);
    }
  }
}

void CGContextDrawImage(CGContextRef ctx, CGRect rect, CGImageRef image) {
  if (!ctx || !image) return;
  const CGImageDrawing drawing(ctx, rect, image, nullptr);
  drawing.DrawRows(0, drawing.rows());
}

void CGContextDrawImageOverBackdrop(CGContextRef ctx, CGRect rect, CGImageRef image, const PixMap* backdrop) {
  if (!ctx) return;
  // A backdrop without pixels counts as none, so the image is drawn over what the context already
  // holds.
  const PixMap* from = backdrop && backdrop->baseAddr ? backdrop : nullptr;
  if (image) {
    const CGImageDrawing drawing(ctx, rect, image, from);
    drawing.DrawRows(0, drawing.rows());
  } else if (from) {
    // Without an image the frame must still become the backdrop.
    CopyBackdrop(*ctx, *from);
  }
}

void CGContextFlush(CGContextRef) {}

}  // namespace plat
