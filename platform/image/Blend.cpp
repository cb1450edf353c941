// Normal blending runs per frame on most of a picture's pixels, so it has a SIMD kernel with
// run-time dispatch; the other modes are computed per pixel in floating point, exactly by the
// PDF formulas, and skip the layer's transparent pixels.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/image/Blend.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/image/Blend.h"

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Premultiplied source-over: d = s·g + d·(1 − a·g), every channel alike (alpha first).
void ScalarNormal(const uint8_t* src, uint8_t* dst, std::size_t pixels, uint32_t g) {
  for (std::size_t p = 0; p < pixels; ++p, src += 4, dst += 4) {
    const uint32_t a = Div255(src[0] * g);
    const uint32_t inv = 255 - a;
    for (int c = 0; c < 4; ++c) {
      const uint32_t s = c == 0 ? a : Div255(src[c] * g);
      dst[c] = uint8_t(s + Div255(dst[c] * inv));
    }
  }
}

#if HWY_TARGET == HWY_SCALAR
void BlendNormal(const uint8_t* src, uint8_t* dst, std::size_t pixels, uint32_t g) { ScalarNormal(src, dst, pixels, g); }
#else
template <class D, class V>
HWY_INLINE V Div255V(D d, V x) {
  const V t = hn::Add(x, hn::Set(d, 128));
  return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
}

void BlendNormal(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, std::size_t pixels, uint32_t g) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Rebind<int16_t, decltype(d16)> di16;
  const hn::Repartition<uint64_t, decltype(d16)> d64;
  const std::size_t lanes = hn::Lanes(d16);  // bytes per step: whole pixels on every target
  const std::size_t bytes = pixels * 4;
  const auto vg = hn::Set(d16, uint16_t(g));
  const auto v255 = hn::Set(d16, 255);
  const auto low = hn::Set(d64, 0xFFFF);
  std::size_t i = 0;
  for (; i + lanes <= bytes; i += lanes) {
    const auto s = Div255V(d16, hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, src + i)), vg));
    const auto b = hn::PromoteTo(d16, hn::LoadU(d8, dst + i));
    // Each pixel is one 64-bit lane with its alpha in the low 16 bits: spread it to all four.
    auto a = hn::And(hn::BitCast(d64, s), low);
    a = hn::Or(a, hn::ShiftLeft<16>(a));
    a = hn::Or(a, hn::ShiftLeft<32>(a));
    const auto inv = hn::Sub(v255, hn::BitCast(d16, a));
    const auto out = hn::Add(s, Div255V(d16, hn::Mul(b, inv)));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, out)), d8, dst + i);
  }
  ScalarNormal(src + i, dst + i, (bytes - i) / 4, g);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <array>
#include <cmath>

namespace plat {
HWY_EXPORT(BlendNormal);

namespace {

struct RGB {
  float r, g, b;
};

// Separable blend functions B(Cb, Cs) on unpremultiplied colour components.
inline float Multiply(float b, float s) { return b * s; }
inline float Screen(float b, float s) { return b + s - b * s; }
inline float HardLight(float b, float s) { return s <= 0.5f ? Multiply(b, 2 * s) : Screen(b, 2 * s - 1); }
inline float Overlay(float b, float s) { return HardLight(s, b); }
inline float ColorDodge(float b, float s) {
  if (b <= 0) return 0;
  if (b >= 1 - s) return 1;
  return b / (1 - s);
}
inline float ColorBurn(float b, float s) {
  if (b >= 1) return 1;
  if (1 - b >= s) return 0;
  return 1 - (1 - b) / s;
}
inline float SoftLight(float b, float s) {
  if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
  const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  return b + (2 * s - 1) * (d - b);
}

// Non-separable helpers.
inline float Lum(RGB c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }
inline RGB ClipColor(RGB c) {
  const float l = Lum(c);
  const float n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  if (n < 0) {
    const float k = l / (l - n);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  if (x > 1) {
    const float k = (1 - l) / (x - l);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  return c;
}
inline RGB SetLum(RGB c, float l) {
  const float d = l - Lum(c);
  return ClipColor({c.r + d, c.g + d, c.b + d});
}
inline float Sat(RGB c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
inline RGB SetSat(RGB c, float s) {
  float* v[3] = {&c.r, &c.g, &c.b};
  std::sort(v, v + 3, [](const float* a, const float* b) { return *a < *b; });
  if (*v[2] > *v[0]) {
    *v[1] = (*v[1] - *v[0]) * s / (*v[2] - *v[0]);
    *v[2] = s;
  } else {
    *v[1] = *v[2] = 0;
  }
  *v[0] = 0;
  return c;
}

const std::array<float, 256>& Reciprocals() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 1; i < 256; ++i) t[std::size_t(i)] = 1.0f / float(i);
    return t;
  }();
  return table;
}

inline uint8_t ToByte(float v) { return uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

// co = cs·(1 − ab) + cb·(1 − as) + as·ab·B(Cb, Cs); ao = as + ab − as·ab.
template <class Blend>
void BlendPixels(const uint8_t* src, uint8_t* dst, std::size_t pixels, uint32_t alpha255, Blend blend) {
  const auto& recip = Reciprocals();
  const float g = float(alpha255) / 255.0f;
  for (std::size_t p = 0; p < pixels; ++p, src += 4, dst += 4) {
    if (src[0] == 0) continue;
    const float as = float(src[0]) / 255.0f * g, ab = float(dst[0]) / 255.0f;
    const float rs = recip[src[0]], rb = recip[dst[0]];
    const RGB cs{src[1] * rs, src[2] * rs, src[3] * rs};
    const RGB cb{dst[1] * rb, dst[2] * rb, dst[3] * rb};
    const RGB mixed = blend(cb, cs);
    const float keepS = as * (1 - ab), keepB = ab * (1 - as), both = as * ab;
    dst[1] = ToByte(cs.r * keepS + cb.r * keepB + mixed.r * both);
    dst[2] = ToByte(cs.g * keepS + cb.g * keepB + mixed.g * both);
    dst[3] = ToByte(cs.b * keepS + cb.b * keepB + mixed.b * both);
    dst[0] = ToByte(as + ab - as * ab);
  }
}

template <float (*F)(float, float)>
void Separable(const uint8_t* src, uint8_t* dst, std::size_t pixels, uint32_t alpha255) {
  BlendPixels(src, dst, pixels, alpha255, [](RGB b, RGB s) { return RGB{F(b.r, s.r), F(b.g, s.g), F(b.b, s.b)}; });
}

float Darken(float b, float s) { return std::min(b, s); }
float Lighten(float b, float s) { return std::max(b, s); }
float Difference(float b, float s) { return std::fabs(b - s); }
float Exclusion(float b, float s) { return b + s - 2 * b * s; }

}  // namespace

void BlendRow(int32_t mode, uint32_t alpha255, const uint8_t* src, uint8_t* dst, std::size_t pixels) {
  if (alpha255 == 0 || pixels == 0) return;
  switch (mode) {
    case 1: return Separable<Multiply>(src, dst, pixels, alpha255);
    case 2: return Separable<Screen>(src, dst, pixels, alpha255);
    case 3: return Separable<Overlay>(src, dst, pixels, alpha255);
    case 4: return Separable<Darken>(src, dst, pixels, alpha255);
    case 5: return Separable<Lighten>(src, dst, pixels, alpha255);
    case 6: return Separable<ColorDodge>(src, dst, pixels, alpha255);
    case 7: return Separable<ColorBurn>(src, dst, pixels, alpha255);
    case 8: return Separable<SoftLight>(src, dst, pixels, alpha255);
    case 9: return Separable<HardLight>(src, dst, pixels, alpha255);
    case 10: return Separable<Difference>(src, dst, pixels, alpha255);
    case 11: return Separable<Exclusion>(src, dst, pixels, alpha255);
    case 12:
      return BlendPixels(src, dst, pixels, alpha255, [](RGB b, RGB s) { return SetLum(SetSat(s, Sat(b)), Lum(b)); });
    case 13:
      return BlendPixels(src, dst, pixels, alpha255, [](RGB b, RGB s) { return SetLum(SetSat(b, Sat(s)), Lum(b)); });
    case 14: return BlendPixels(src, dst, pixels, alpha255, [](RGB b, RGB s) { return SetLum(s, Lum(b)); });
    case 15: return BlendPixels(src, dst, pixels, alpha255, [](RGB b, RGB s) { return SetLum(b, Lum(s)); });
    default: return HWY_DYNAMIC_DISPATCH(BlendNormal)(src, dst, pixels, alpha255);
  }
}

}  // namespace plat
#endif
