#include "platform/image/Layer.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/gfx/Div255.h"

namespace plat {
namespace {

constexpr std::size_t kCachedLayers = 4;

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

  auto layer = std::make_shared<Layer>();
  layer->left = left, layer->top = top, layer->width = right - left, layer->height = bottom - top;
  layer->rowBytes = (std::ptrdiff_t(layer->width) * 4 + 63) / 64 * 64;
  const std::size_t size = std::size_t(layer->rowBytes) * std::size_t(layer->height);
  layer->pixels = {static_cast<uint8_t*>(std::aligned_alloc(64, size)), std::free};
  if (!layer->pixels) return nullptr;
  std::memset(layer->pixels.get(), 0, size);

  // Buffer to image: the inverse, shifted by the layer's place in the buffer.
  const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  const double itx = -(ia * m.tx + ic * m.ty), ity = -(ib * m.tx + id * m.ty);
  pixman_transform_t t{};
  t.matrix[0][0] = Fixed(ia), t.matrix[0][1] = Fixed(ic), t.matrix[0][2] = Fixed(ia * left + ic * top + itx);
  t.matrix[1][0] = Fixed(ib), t.matrix[1][1] = Fixed(id), t.matrix[1][2] = Fixed(ib * left + id * top + ity);
  t.matrix[2][2] = pixman_fixed_1;

  pixman_image_t* source = pixman_image_create_bits(
      PIXMAN_b8g8r8a8, image.width, image.height,
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.pixels->data)), int(image.rowBytes));
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_b8g8r8a8, layer->width, layer->height,
                                                    reinterpret_cast<uint32_t*>(layer->pixels.get()),
                                                    int(layer->rowBytes));
  if (!source || !target) {
    if (source) pixman_image_unref(source);
    if (target) pixman_image_unref(target);
    return nullptr;
  }
  pixman_image_set_transform(source, &t);
  pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
  SetFilter(source, std::hypot(ia, ic), std::hypot(ib, id));
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, layer->width, layer->height);
  pixman_image_unref(source);
  pixman_image_unref(target);

  layer->spans.resize(std::size_t(layer->height));
  for (int32_t y = 0; y < layer->height; ++y) {
    uint8_t* row = layer->pixels.get() + y * layer->rowBytes;
    if (alpha255 < 255)
      for (int32_t i = 0; i < layer->width * 4; ++i) row[i] = uint8_t(Div255(row[i] * alpha255));
    int32_t first = 0, end = layer->width;
    while (first < end && row[first * 4] == 0) ++first;
    while (end > first && row[(end - 1) * 4] == 0) --end;
    layer->spans[std::size_t(y)] = {first, end};
  }
  return layer;
}

}  // namespace

std::shared_ptr<const Layer> PreparedLayer(const CGImage& image, const CGAffineTransform& toBuffer,
                                           int32_t bufferWidth, int32_t bufferHeight, uint32_t alpha255) {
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
  std::shared_ptr<const Layer> layer = Render(image, toBuffer, bufferWidth, bufferHeight, alpha255);
  if (!layer) return nullptr;
  std::lock_guard lock(mutex);
  cache.push_front({image.serial, toBuffer, bufferWidth, bufferHeight, alpha255, layer});
  if (cache.size() > kCachedLayers) cache.pop_back();
  return layer;
}

}  // namespace plat
