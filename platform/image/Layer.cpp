#include "platform/image/Layer.h"

#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/gfx/Div255.h"
#include "platform/threads/BandPool.h"

namespace plat {
namespace {

constexpr std::size_t kCachedLayers = 4;
constexpr std::size_t kCachedReductions = 2;
// Resampling a band of this many pixels takes about a millisecond: fewer are not worth a thread.
constexpr int64_t kPixelsPerBand = 1 << 17;

struct CacheEntry {
  uint64_t serial;
  CGAffineTransform toBuffer;
  int32_t bufferWidth, bufferHeight;
  uint32_t alpha255;
  std::shared_ptr<const Layer> layer;
};

bool Same(const CGAffineTransform& x, const CGAffineTransform& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
}

pixman_fixed_t Fixed(double v) { return pixman_double_to_fixed(std::clamp(v, -32767.0, 32767.0)); }

// Downscaling averages over the pixels a target pixel covers (box filter of that width);
// otherwise bilinear. Both treat the outside as transparent, which antialiases the edges.
void SetFilter(pixman_image_t* source, double scaleX, double scaleY) {
  if (scaleX <= 1.001 && scaleY <= 1.001) {
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  int count = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, Fixed(std::max(scaleX, 1.0)), Fixed(std::max(scaleY, 1.0)), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  std::free(params);
}

// Rows [y0, y1) of the layer: the image resampled by t (layer pixels to image pixels), every
// channel scaled by alpha255 / 255, with `outside` for the samples beyond the image's edges.
// False when pixman cannot make its images.
bool ResampleRows(const CGImage& image, const pixman_transform_t& t, double scaleX, double scaleY, uint32_t alpha255,
                  pixman_repeat_t outside, Layer& layer, int32_t y0, int32_t y1) {
  // pixman takes the A, R, G, B bytes for its native format (A, R, G, B from the word's top on
  // this little-endian machine, so the bytes' order reversed): its sampling and filtering treat
  // the four channels alike, so the result is the same pixel for pixel, and the native format
  // has its fast fetchers and combiners where the byte-ordered one takes the generic path.
  pixman_image_t* source = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, image.width, image.height, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.pixels->data)),
      int(image.rowBytes));
  pixman_image_t* target = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, layer.width, layer.height, reinterpret_cast<uint32_t*>(layer.pixels.get()), int(layer.rowBytes));
  // The opacity as a solid mask: every channel times alpha255 / 255, rounded, in the same pass.
  const pixman_color_t opacity{0, 0, 0, uint16_t(alpha255 * 257)};
  pixman_image_t* mask = alpha255 < 255 ? pixman_image_create_solid_fill(&opacity) : nullptr;
  const bool made = source && target && (alpha255 == 255 || mask);
  if (made) {
    pixman_image_set_transform(source, &t);
    pixman_image_set_repeat(source, outside);
    SetFilter(source, scaleX, scaleY);
    pixman_image_composite32(PIXMAN_OP_SRC, source, mask, target, 0, y0, 0, y0, 0, y0, layer.width, y1 - y0);
  }
  for (pixman_image_t* image_ : {source, target, mask})
    if (image_) pixman_image_unref(image_);
  return made;
}

// The whole layer as ResampleRows makes it, in bands of rows on the band pool: each band is its
// own composite with its own pixman images over the same pixels, and pixman computes each row
// from its own start, so the rows come out as one composite would make them.
bool ResampleBands(const CGImage& image, const pixman_transform_t& t, double scaleX, double scaleY, uint32_t alpha255,
                   pixman_repeat_t outside, Layer& layer) {
  const int32_t bands = std::clamp(int32_t(int64_t(layer.width) * layer.height / kPixelsPerBand), 1, BandThreads());
  const int32_t rowsPerBand = (layer.height + bands - 1) / bands;
  std::atomic<bool> ok{true};
  RunBands((layer.height + rowsPerBand - 1) / rowsPerBand, [&](int band) {
    const int32_t y = band * rowsPerBand;
    if (!ResampleRows(image, t, scaleX, scaleY, alpha255, outside, layer, y, std::min(layer.height, y + rowsPerBand)))
      ok = false;
  });
  return ok;
}

// Transparent gaps narrower than this are blended over with the rest: starting a run costs more.
constexpr int32_t kShortestGap = 16;

// Appends the runs of a row's pixels that hold colour (alpha not 0) to the layer's spans.
void AddColourSpans(const uint8_t* row, int32_t width, Layer& layer) {
  int32_t x = 0;
  while (true) {
    while (x < width && row[x * 4] == 0) ++x;
    if (x == width) break;
    const int32_t first = x;
    int32_t end = x;  // past the last pixel with colour so far
    while (x < width) {
      if (row[x * 4] != 0) {
        end = ++x;
        continue;
      }
      const int32_t gap = x;
      while (x < width && row[x * 4] == 0 && x - gap < kShortestGap) ++x;
      if (x == width || row[x * 4] == 0) break;  // a wide gap, or the row's end: the run ends at `end`
    }
    layer.spans.emplace_back(first, end);
  }
  layer.rowSpans.push_back(uint32_t(layer.spans.size()));
}

void FindColourSpans(Layer& layer) {
  layer.spans.clear();
  layer.rowSpans.assign(1, 0);
  layer.rowSpans.reserve(std::size_t(layer.height) + 1);
  for (int32_t y = 0; y < layer.height; ++y)
    AddColourSpans(layer.pixels.get() + y * layer.rowBytes, layer.width, layer);
}

// The image placed with its top-left pixel at (x, y) of the buffer, clipped to it, as a layer
// over the image's own rows.
std::shared_ptr<const Layer> View(const CGImage& image, int32_t x, int32_t y, int32_t bufferWidth,
                                  int32_t bufferHeight) {
  const int32_t left = std::max(0, x), right = std::min(bufferWidth, x + image.width);
  const int32_t top = std::max(0, y), bottom = std::min(bufferHeight, y + image.height);
  if (left >= right || top >= bottom) return nullptr;
  auto layer = std::make_shared<Layer>();
  layer->left = left, layer->top = top, layer->width = right - left, layer->height = bottom - top;
  layer->rowBytes = image.rowBytes;
  uint8_t* first = const_cast<uint8_t*>(image.pixels->data) + (top - y) * image.rowBytes + (left - x) * 4;
  layer->pixels = {first, [](void*) {}};
  layer->viewed = image.pixels;
  FindColourSpans(*layer);
  return layer;
}

std::shared_ptr<const Layer> Render(const CGImage& image, const CGAffineTransform& m, int32_t bufferWidth,
                                    int32_t bufferHeight, uint32_t alpha255) {
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return nullptr;
  // Box of the transformed picture, one pixel wider for the sampling ramp at its edges.
  const double xs[4] = {0, double(image.width), 0, double(image.width)};
  const double ys[4] = {0, 0, double(image.height), double(image.height)};
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
  for (int i = 0; i < 4; ++i) {
    const double x = m.a * xs[i] + m.c * ys[i] + m.tx, y = m.b * xs[i] + m.d * ys[i] + m.ty;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  const int32_t left = int32_t(std::clamp(std::floor(x0) - 1, 0.0, double(bufferWidth)));
  const int32_t right = int32_t(std::clamp(std::ceil(x1) + 1, 0.0, double(bufferWidth)));
  const int32_t top = int32_t(std::clamp(std::floor(y0) - 1, 0.0, double(bufferHeight)));
  const int32_t bottom = int32_t(std::clamp(std::ceil(y1) + 1, 0.0, double(bufferHeight)));
  if (left >= right || top >= bottom) return nullptr;

  // Buffer to image: the inverse, shifted by the layer's place in the buffer.
  const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  const double itx = -(ia * m.tx + ic * m.ty), ity = -(ib * m.tx + id * m.ty);
  pixman_transform_t t{};
  t.matrix[0][0] = Fixed(ia), t.matrix[0][1] = Fixed(ic), t.matrix[0][2] = Fixed(ia * left + ic * top + itx);
  t.matrix[1][0] = Fixed(ib), t.matrix[1][1] = Fixed(id), t.matrix[1][2] = Fixed(ib * left + id * top + ity);
  t.matrix[2][2] = pixman_fixed_1;
  // A shift by whole pixels samples every pixel exactly: the image's own rows serve as the layer.
  if (alpha255 == 255 && t.matrix[0][0] == pixman_fixed_1 && t.matrix[1][1] == pixman_fixed_1 && t.matrix[0][1] == 0 &&
      t.matrix[1][0] == 0 && t.matrix[0][2] % pixman_fixed_1 == 0 && t.matrix[1][2] % pixman_fixed_1 == 0)
    return View(image, left - t.matrix[0][2] / pixman_fixed_1, top - t.matrix[1][2] / pixman_fixed_1, bufferWidth,
                bufferHeight);

  auto layer = std::make_shared<Layer>();
  layer->left = left, layer->top = top, layer->width = right - left, layer->height = bottom - top;
  layer->rowBytes = (std::ptrdiff_t(layer->width) * 4 + 63) / 64 * 64;
  const std::size_t size = std::size_t(layer->rowBytes) * std::size_t(layer->height);
  layer->pixels = {static_cast<uint8_t*>(std::aligned_alloc(64, size)), std::free};
  if (!layer->pixels) return nullptr;  // not cleared: the composite below writes every pixel

  if (!ResampleBands(image, t, std::hypot(ia, ic), std::hypot(ib, id), alpha255, PIXMAN_REPEAT_NONE, *layer))
    return nullptr;

  FindColourSpans(*layer);
  return layer;
}

// The image reduced to width x height by averaging the pixels each reduced pixel covers, as an
// image of its own; nil when memory is short.
std::shared_ptr<const CGImage> Reduce(const CGImage& image, int32_t width, int32_t height) {
  Layer target;
  target.width = width, target.height = height;
  target.rowBytes = (std::ptrdiff_t(width) * 4 + 63) / 64 * 64;
  target.pixels = {static_cast<uint8_t*>(std::aligned_alloc(64, std::size_t(target.rowBytes) * std::size_t(height))),
                   std::free};
  if (!target.pixels) return nullptr;
  const double kx = double(image.width) / width, ky = double(image.height) / height;
  pixman_transform_t t{};
  t.matrix[0][0] = Fixed(kx), t.matrix[1][1] = Fixed(ky), t.matrix[2][2] = pixman_fixed_1;
  // The edges' own pixels stand for what lies beyond them: the reduced picture keeps its edges
  // whole, and its later transform antialiases them as it does any picture's.
  if (!ResampleBands(image, t, kx, ky, 255, PIXMAN_REPEAT_PAD, target)) return nullptr;
  auto block = std::make_shared<PixelBlock>();
  block->data = target.pixels.release();
  auto reduced = std::make_shared<CGImage>();
  reduced->width = width, reduced->height = height, reduced->rowBytes = target.rowBytes;
  reduced->pixels = std::move(block);
  reduced->serial = NewImageSerial();
  return reduced;
}

// For a picture drawn at well under its size: the picture reduced once to the size it is drawn
// at (kept for the next transforms of it, such as each step of the rotation slider), and the
// transform that draws the reduced picture in its place. Nil when it is drawn at about its size.
std::shared_ptr<const CGImage> ReducedFor(const CGImage& image, CGAffineTransform& toBuffer) {
  const double sx = std::hypot(toBuffer.a, toBuffer.b), sy = std::hypot(toBuffer.c, toBuffer.d);
  const auto width = int32_t(std::clamp(std::lround(image.width * sx), 1L, long(image.width)));
  const auto height = int32_t(std::clamp(std::lround(image.height * sy), 1L, long(image.height)));
  if (int64_t(width) * height * 2 > int64_t(image.width) * image.height) return nullptr;

  struct Entry {
    uint64_t serial;
    int32_t width, height;
    std::shared_ptr<const CGImage> reduced;
  };
  static std::mutex mutex;
  static std::list<Entry> cache;  // most recent first
  std::shared_ptr<const CGImage> reduced;
  {
    std::lock_guard lock(mutex);
    for (auto it = cache.begin(); it != cache.end() && !reduced; ++it)
      if (it->serial == image.serial && it->width == width && it->height == height) {
        cache.splice(cache.begin(), cache, it);
        reduced = cache.front().reduced;
      }
  }
  if (!reduced) {
    reduced = Reduce(image, width, height);
    if (!reduced) return nullptr;
    std::lock_guard lock(mutex);
    cache.push_front({image.serial, width, height, reduced});
    if (cache.size() > kCachedReductions) cache.pop_back();
  }
  const double kx = double(image.width) / width, ky = double(image.height) / height;
  // Drawn at its own size the reduced picture is drawn pixel for pixel: what rounding left of
  // the two scales cancelling goes.
  auto snap = [](double v) { return std::fabs(v - std::round(v)) < 1e-9 ? std::round(v) : v; };
  toBuffer.a = snap(toBuffer.a * kx), toBuffer.b = snap(toBuffer.b * kx);
  toBuffer.c = snap(toBuffer.c * ky), toBuffer.d = snap(toBuffer.d * ky);
  return reduced;
}

}  // namespace

std::shared_ptr<const Layer> PreparedLayer(const CGImage& image, const CGAffineTransform& toBuffer, int32_t bufferWidth,
                                           int32_t bufferHeight, uint32_t alpha255) {
  static std::mutex mutex;
  static std::list<CacheEntry> cache;  // most recent first
  {
    std::lock_guard lock(mutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->serial == image.serial && it->bufferWidth == bufferWidth && it->bufferHeight == bufferHeight &&
          it->alpha255 == alpha255 && Same(it->toBuffer, toBuffer)) {
        cache.splice(cache.begin(), cache, it);
        return cache.front().layer;
      }
    }
  }
  CGAffineTransform fromReduced = toBuffer;
  const std::shared_ptr<const CGImage> reduced = ReducedFor(image, fromReduced);
  std::shared_ptr<const Layer> layer = reduced ? Render(*reduced, fromReduced, bufferWidth, bufferHeight, alpha255)
                                               : Render(image, toBuffer, bufferWidth, bufferHeight, alpha255);
  if (!layer || layer->viewed) return layer;  // a view costs nothing to make again
  std::lock_guard lock(mutex);
  cache.push_front({image.serial, toBuffer, bufferWidth, bufferHeight, alpha255, layer});
  if (cache.size() > kCachedLayers) cache.pop_back();
  return layer;
}

}  // namespace plat
