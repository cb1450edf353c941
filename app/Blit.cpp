/*
 * Mixes one pixel map into another at a given opacity, scaling by nearest pixel where the
 * rectangles differ in size. Blit settles the trivial cases, clips the destination and maps each
 * of its rows and columns back to the source, then passes runs of bytes to MixBytes. That kernel
 * exists once per SIMD target, while everything under HWY_ONCE is compiled a single time and
 * reaches the kernel through the dispatch table.
 */
#include "app/Blit.h"

#include <algorithm>
#include <cstddef>

// The mixing kernel is compiled for every SIMD target and picked at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this very file again for each target by this path, so the path must
// follow the file if it is moved or renamed.
#define HWY_TARGET_INCLUDE "app/Blit.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vorlent {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// d = (s * a + d * (255 - a)) / 255 for every byte, rounded; 16-bit lanes.
void MixBytes(const uint8_t* s, uint8_t* d, std::size_t n, uint16_t a) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::RebindToSigned<decltype(d16)> di16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const std::size_t lanes = hn::Lanes(d16);
  const auto va = hn::Set(d16, a);
  // The weights add up to 255, so a must lie in 0 to 255; a larger value would wrap here.
  const auto vb = hn::Set(d16, uint16_t(255 - a));
  const auto half = hn::Set(d16, uint16_t(128));
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto vs = hn::PromoteTo(d16, hn::LoadU(d8, s + i));
    const auto vd = hn::PromoteTo(d16, hn::LoadU(d8, d + i));
    // The largest sum is 255 * 255 + 128 = 65153, which still fits an unsigned 16-bit lane, as
    // does the 254 added in the next step.
    auto x = hn::Add(hn::Add(hn::Mul(vs, va), hn::Mul(vd, vb)), half);
    // For s = 200, d = 100, a = 128 the sum is 38428; adding 38428 >> 8 = 150 gives 38578, and >>
    // 8 gives 150, the rounded value of 38300 / 255.
    x = hn::ShiftRight<8>(hn::Add(x, hn::ShiftRight<8>(x)));  // x / 255, rounded
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, x)), d8, d + i);  // at most 255: no saturation
  }
  // The bytes left over after the last full vector use the same formula, so a pixel's result does
  // not depend on the vector width.
  for (; i < n; ++i) {
    const uint32_t x = uint32_t(s[i]) * a + uint32_t(d[i]) * (255u - a) + 128u;
    d[i] = uint8_t((x + (x >> 8)) >> 8);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vorlent
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vorlent {
namespace {

HWY_EXPORT(MixBytes);

void MixBytes(const uint8_t* s, uint8_t* d, std::size_t n, uint16_t a) { HWY_DYNAMIC_DISPATCH(MixBytes)(s, d, n, a); }

const uint8_t* PixelAt(const plat::PixMap& pm, int32_t x, int32_t y) {
  // Coordinates count from the map's bounds, which need not start at zero. Widening before the
  // multiplication keeps large row offsets from overflowing 32 bits.
  return pm.baseAddr + std::ptrdiff_t(y - pm.bounds.top) * pm.rowBytes + std::ptrdiff_t(x - pm.bounds.left) * 4;
}

int32_t Width(const plat::Rect& r) { return int32_t(r.right) - r.left; }
int32_t Height(const plat::Rect& r) { return int32_t(r.bottom) - r.top; }

}  // namespace

plat::HYPluginResult Blit(const plat::PixMap* source, plat::PixMap* dest, const plat::Rect* sourceRect,
                          const plat::Rect* destRect, int16_t opacity) {
  if (!source || !dest || !sourceRect || !destRect || !source->baseAddr || !dest->baseAddr)
    return plat::kPluginBadParams;
  if (opacity <= 0) return plat::kPluginOK;
  // Full opacity needs no mixing, so the whole job goes to CopyBits and the kernel only sees 1 to
  // 254.
  if (opacity >= 255) {
    plat::CopyBits(source, dest, sourceRect, destRect, plat::srcCopy, nullptr);
    return plat::kPluginOK;
  }
  const int32_t sw = Width(*sourceRect), sh = Height(*sourceRect);
  const int32_t dw = Width(*destRect), dh = Height(*destRect);
  plat::Rect area;
  // Empty rectangles leave here, which also keeps dw and dh from being zero in the divisions
  // below.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !plat::SectRect(destRect, &dest->bounds, &area))
    return plat::kPluginOK;
  const auto a = uint16_t(opacity);
  for (int32_t y = area.top; y < area.bottom; ++y) {
    // The offset is taken from the unclipped destRect, so clipping does not shift the picture:
    // with sh = 100 and dh = 50, row 10 of destRect reads source row 20. The product of two 16-bit
    // extents can exceed 32 bits, hence int64_t.
    const int32_t sy = sourceRect->top + int32_t(int64_t(y - destRect->top) * sh / dh);
    // Rows that fall outside the source leave the destination as it was.
    if (sy < source->bounds.top || sy >= source->bounds.bottom) continue;
    auto* drow = const_cast<uint8_t*>(PixelAt(*dest, dest->bounds.left, y));
    if (sw == dw) {
      // Same width: one run of the row, clipped to the source's columns too.
      const int32_t dx = sourceRect->left - destRect->left;
      // Source column = destination column + dx, so the source's bounds are moved by -dx before
      // they are compared with the clipped area.
      const int32_t x0 = std::max<int32_t>(area.left, source->bounds.left - dx);
      const int32_t x1 = std::min<int32_t>(area.right, source->bounds.right - dx);
      if (x0 < x1) MixBytes(PixelAt(*source, x0 + dx, sy), drow + std::ptrdiff_t(x0 - dest->bounds.left) * 4,
                            std::size_t(x1 - x0) * 4, a);
      continue;
    }
    for (int32_t x = area.left; x < area.right; ++x) {
      const int32_t sx = sourceRect->left + int32_t(int64_t(x - destRect->left) * sw / dw);
      if (sx < source->bounds.left || sx >= source->bounds.right) continue;
      MixBytes(PixelAt(*source, sx, sy), drow + std::ptrdiff_t(x - dest->bounds.left) * 4, 4, a);
    }
  }
  return plat::kPluginOK;
}

}  // namespace vorlent
#endif  // HWY_ONCE
