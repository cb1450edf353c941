// Division by 255 with rounding to nearest, for products of two bytes (x <= 255 * 255), as
// ((x + 128) + ((x + 128) >> 8)) >> 8: with y = x + 128, y / 255 = y / 256 * (1 + 1/255) and the
// error of taking y >> 8 for y / 256 inside stays below one step for y < 65536. No product of
// bytes divided by 255 falls exactly on a half, so there are no ties to break.
// Included from Highway kernels too: they get the same formula on vectors.
#ifndef VORLENT_PLATFORM_GFX_DIV255_H_
#define VORLENT_PLATFORM_GFX_DIV255_H_

#include <cstdint>

namespace plat {

constexpr uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

}  // namespace plat

#endif

#ifdef HWY_NAMESPACE
// Per target, once for each pass of Highway's foreach_target.
#if defined(VORLENT_PLATFORM_GFX_DIV255_VEC_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORLENT_PLATFORM_GFX_DIV255_VEC_
#undef VORLENT_PLATFORM_GFX_DIV255_VEC_
#else
#define VORLENT_PLATFORM_GFX_DIV255_VEC_
#endif

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {

// Div255 of every lane; on 16-bit lanes ((x + 128) * 257) >> 16 is the same value in one step.
template <class D, class V>
HWY_INLINE V Div255(D d, V x) {
  namespace hn = hwy::HWY_NAMESPACE;
  const V y = hn::Add(x, hn::Set(d, 128));
  if constexpr (sizeof(hn::TFromD<D>) == 2) {
    return hn::MulHigh(y, hn::Set(d, 257));
  } else {
    return hn::ShiftRight<8>(hn::Add(y, hn::ShiftRight<8>(y)));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#endif
#endif
