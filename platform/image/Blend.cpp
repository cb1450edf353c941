// SIMD kernels with run-time dispatch, for backdrops in either byte order. Normal blending works on 16-bit integers;
// the other modes work in single-precision floats by the PDF formulas, on unpremultiplied colours:
//   co = cs·(1 − ab) + cb·(1 − as) + as·ab·B(Cb, Cs),  ao = as + ab − as·ab.
#undef HWY_TARGET_INCLUDE
// Must name this very file: foreach_target.h includes it again for each SIMD target, so that
// everything down to HWY_AFTER_NAMESPACE is compiled per target, while the HWY_ONCE part is
// compiled a single time.
#define HWY_TARGET_INCLUDE "platform/image/Blend.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/gfx/Div255.h"
#include "platform/gfx/PixelRows.h"
#include "platform/image/Blend.h"
#include "platform/image/Image.h"

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Premultiplied source-over: d = s·g + b·(1 − a·g), every channel alike; the layer's channel
// for each of the backdrop's.
template <PixelOrder kOrder>
void ScalarNormal(const uint8_t* src, const uint8_t* bd, uint8_t* dst, std::size_t pixels, uint32_t g) {
  constexpr int kAlpha = kOrder == PixelOrder::kARGB ? 0 : 3;
  for (std::size_t p = 0; p < pixels; ++p, src += 4, bd += 4, dst += 4) {
    // Byte 0 is the layer's alpha in either order, since the layer stays A, R, G, B. With
    // premultiplied input s is at most a and the backdrop's share at most 255 − a, so the sum fits
    // a byte: a = 128 over a backdrop of 255 gives 128 + 127 = 255.
    const uint32_t a = plat::Div255(src[0] * g);
    const uint32_t inv = 255 - a;
    for (int c = 0; c < 4; ++c) {
      // For an R, G, B, A backdrop, channels 0, 1 and 2 read layer bytes 1, 2 and 3.
      const uint32_t s = c == kAlpha ? a : plat::Div255(src[kOrder == PixelOrder::kARGB ? c : (c + 1) % 4] * g);
      dst[c] = uint8_t(s + plat::Div255(bd[c] * inv));
    }
  }
}

#if HWY_TARGET == HWY_SCALAR
// The scalar target has one lane to a vector, less than a pixel, so spreading alpha with a shuffle
// cannot work there.
template <PixelOrder kOrder>
void BlendNormal(const uint8_t* src, const uint8_t* bd, uint8_t* dst, std::size_t pixels, uint32_t g) {
  ScalarNormal<kOrder>(src, bd, dst, pixels, g);
}
#else
template <PixelOrder kOrder>
void BlendNormal(const uint8_t* src, const uint8_t* bd, uint8_t* dst, std::size_t pixels, uint32_t g) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  // Spans the same bytes as d8, which is half a d16 vector: one 32-bit lane for each pixel of a
  // step.
  const hn::Repartition<uint32_t, decltype(d8)> d32;
  const hn::Rebind<int16_t, decltype(d16)> di16;
  const hn::Repartition<uint8_t, decltype(d16)> du8;
  const std::size_t lanes = hn::Lanes(d16);  // bytes per step: whole pixels on every target
  const std::size_t bytes = pixels * 4;
  const auto vg = hn::Set(d16, uint16_t(g));
  const auto v255 = hn::Set(d16, 255);
  // Each pixel is four 16-bit lanes: a byte shuffle spreads its alpha to all four.
  HWY_ALIGN static constexpr uint8_t kSpreadFirst[64] = {
      0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,
      0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9};
  // Lane 3 of a pixel, bytes 6 and 7, holds alpha in R, G, B, A. The pattern repeats every 16
  // bytes because the lookup works inside each 128-bit block.
  HWY_ALIGN static constexpr uint8_t kSpreadLast[64] = {
      6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
      6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15};
  const auto spread = hn::Load(du8, kOrder == PixelOrder::kARGB ? kSpreadFirst : kSpreadLast);
  const bool scale = g != 255;
  auto step = [&](std::size_t i) HWY_ATTR {
    auto layer = hn::LoadU(d8, src + i);
    // The layer's A, R, G, B turned into the backdrop's R, G, B, A.
    if constexpr (kOrder == PixelOrder::kRGBA) layer = hn::BitCast(d8, hn::RotateRight<8>(hn::BitCast(d32, layer)));
    auto s = hn::PromoteTo(d16, layer);
    // Opacity goes in before alpha is spread below, so the backdrop is weighted by the scaled
    // alpha. At g = 255 the product divided by 255 is the value itself, hence the skip.
    if (scale) s = Div255(d16, hn::Mul(s, vg));
    const auto b = hn::PromoteTo(d16, hn::LoadU(d8, bd + i));
    const auto a = hn::BitCast(d16, hn::TableLookupBytes(hn::BitCast(du8, s), spread));
    const auto inv = hn::Sub(v255, a);
    const auto out = hn::Add(s, Div255(d16, hn::Mul(b, inv)));
    // Narrowing takes signed lanes. The sum of two byte-sized values is at most 510, so the cast
    // cannot turn it negative.
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, out)), d8, dst + i);
  };
  std::size_t i = 0;
  // Two vectors a round, then one, then scalar code for the rest. With 8 lanes, 7 pixels are 28
  // bytes: 16 here, 8 in the next loop and 4, one pixel, in ScalarNormal.
  for (; i + 2 * lanes <= bytes; i += 2 * lanes) {
    step(i);
    step(i + lanes);
  }
  for (; i + lanes <= bytes; i += lanes) step(i);
  ScalarNormal<kOrder>(src + i, bd + i, dst + i, (bytes - i) / 4, g);
}
#endif

using DU = hn::ScalableTag<uint32_t>;
using DF = hn::Rebind<float, DU>;
using DI = hn::Rebind<int32_t, DU>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;

struct RGB {
  VF r, g, b;
};

// Gives 0..255, not 0..1: Composite folds the division by 255 into its own factors.
HWY_INLINE VF Channel(VU v, int shift) {
  const DF df;
  const DI di;
  const DU du;
  return hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRightSame(v, shift), hn::Set(du, 0xFF))));
}

// Adding a half before the truncating conversion rounds to nearest: 0.5 becomes 128. The clamp
// catches 1.0, which reaches 255.5, and small float errors at either end that would spill into
// neighbouring channels.
HWY_INLINE VU Byte(VF v, int shift) {
  const DF df;
  const DI di;
  const DU du;
  const VF scaled =
      hn::Min(hn::Max(hn::MulAdd(v, hn::Set(df, 255.0f), hn::Set(df, 0.5f)), hn::Zero(df)), hn::Set(df, 255.0f));
  return hn::ShiftLeftSame(hn::BitCast(du, hn::ConvertTo(di, scaled)), shift);
}

// The weights add up to 1, so adding d to every channel raises the result by exactly d; SetLum
// depends on that.
HWY_INLINE VF Lum(const RGB& c) {
  const DF df;
  return hn::MulAdd(c.r, hn::Set(df, 0.3f), hn::MulAdd(c.g, hn::Set(df, 0.59f), hn::Mul(c.b, hn::Set(df, 0.11f))));
}
HWY_INLINE VF Max3(const RGB& c) { return hn::Max(hn::Max(c.r, c.g), c.b); }
HWY_INLINE VF Min3(const RGB& c) { return hn::Min(hn::Min(c.r, c.g), c.b); }

// Pulls the channels towards their luminosity until the one out of range reaches 0 or 1, which
// leaves the luminosity as it was. For (1.5, 0.5, 0.5), l is 0.8 and kh is 0.2 / 0.7: red becomes
// 1, the others about 0.714.
HWY_INLINE RGB ClipColor(RGB c) {
  const DF df;
  const VF l = Lum(c), n = Min3(c), x = Max3(c), one = hn::Set(df, 1.0f);
  const auto low = hn::Lt(n, hn::Zero(df));
  // For a grey, both divisors can be zero; the masks then drop the quotient, because with l in
  // 0..1 a minimum below 0 or a maximum above 1 means the divisor is positive. Input channels lie
  // at most 1 apart, so the two masks do not hold together.
  const VF kl = hn::Div(l, hn::Sub(l, n));
  const auto high = hn::Gt(x, one);
  const VF kh = hn::Div(hn::Sub(one, l), hn::Sub(x, l));
  for (VF* v : {&c.r, &c.g, &c.b}) {
    *v = hn::IfThenElse(low, hn::MulAdd(hn::Sub(*v, l), kl, l), *v);
    *v = hn::IfThenElse(high, hn::MulAdd(hn::Sub(*v, l), kh, l), *v);
  }
  return c;
}

HWY_INLINE RGB SetLum(RGB c, VF l) {
  const VF d = hn::Sub(l, Lum(c));
  return ClipColor({hn::Add(c.r, d), hn::Add(c.g, d), hn::Add(c.b, d)});
}

HWY_INLINE VF Sat(const RGB& c) { return hn::Sub(Max3(c), Min3(c)); }

// The largest channel becomes s, the smallest 0, the middle one keeps its place between them.
HWY_INLINE RGB SetSat(RGB c, VF s) {
  const VF mx = Max3(c), mn = Min3(c);
  const auto spread = hn::Gt(mx, mn);
  // Infinite or NaN for a grey, where the mask selects 0 instead. For (0.2, 0.6, 1.0) and s = 0.4,
  // k is 0.5 and the result (0, 0.2, 0.4).
  const VF k = hn::Div(s, hn::Sub(mx, mn));
  for (VF* v : {&c.r, &c.g, &c.b}) *v = hn::IfThenElseZero(spread, hn::Mul(hn::Sub(*v, mn), k));
  return c;
}

template <CGBlendMode kMode>
HWY_INLINE VF Separable(VF b, VF s) {
  const DF df;
  const VF one = hn::Set(df, 1.0f), half = hn::Set(df, 0.5f), zero = hn::Zero(df);
  auto screen = [](VF x, VF y) { return hn::Sub(hn::Add(x, y), hn::Mul(x, y)); };
  // The halves meet at y = 0.5, where both give x. Overlay passes its arguments swapped, so that
  // the backdrop chooses the half.
  auto hardLight = [&](VF x, VF y) {  // x backdrop, y source
    const VF y2 = hn::Add(y, y);
    return hn::IfThenElse(hn::Le(y, half), hn::Mul(x, y2), screen(x, hn::Sub(y2, one)));
  };
  if constexpr (kMode == kCGBlendModeMultiply) return hn::Mul(b, s);
  if constexpr (kMode == kCGBlendModeScreen) return screen(b, s);
  if constexpr (kMode == kCGBlendModeOverlay) return hardLight(s, b);
  if constexpr (kMode == kCGBlendModeDarken) return hn::Min(b, s);
  if constexpr (kMode == kCGBlendModeLighten) return hn::Max(b, s);
  if constexpr (kMode == kCGBlendModeColorDodge) {
    // Divides by zero at s = 1, but the comparisons override that quotient. The test for a black
    // backdrop is outermost, so black stays black even under s = 1. Otherwise b = 0.25 and s = 0.5
    // give 0.5.
    const VF q = hn::Div(b, hn::Sub(one, s));
    return hn::IfThenElse(hn::Le(b, zero), zero, hn::IfThenElse(hn::Ge(b, hn::Sub(one, s)), one, q));
  }
  if constexpr (kMode == kCGBlendModeColorBurn) {
    // The mirror of dodge: a white backdrop stays white even at s = 0, and any other becomes 0
    // there, so the division by zero never shows. b = 0.75 and s = 0.5 give 0.5.
    const VF q = hn::Sub(one, hn::Div(hn::Sub(one, b), s));
    return hn::IfThenElse(hn::Ge(b, one), one, hn::IfThenElse(hn::Ge(hn::Sub(one, b), s), zero, q));
  }
  if constexpr (kMode == kCGBlendModeSoftLight) {
    // The polynomial and the square root both give 0.5 at b = 0.25, so the curve has no step.
    const VF d = hn::IfThenElse(
        hn::Le(b, hn::Set(df, 0.25f)),
        hn::Mul(hn::MulAdd(hn::MulAdd(hn::Set(df, 16.0f), b, hn::Set(df, -12.0f)), b, hn::Set(df, 4.0f)), b),
        hn::Sqrt(b));
    const VF s2 = hn::Add(s, s);
    const VF darker = hn::Sub(b, hn::Mul(hn::Mul(hn::Sub(one, s2), b), hn::Sub(one, b)));
    const VF lighter = hn::MulAdd(hn::Sub(s2, one), hn::Sub(d, b), b);
    // At s = 0.5 both branches return b: a mid-grey layer changes nothing.
    return hn::IfThenElse(hn::Le(s, half), darker, lighter);
  }
  if constexpr (kMode == kCGBlendModeHardLight) return hardLight(b, s);
  if constexpr (kMode == kCGBlendModeDifference) return hn::Abs(hn::Sub(b, s));
  if constexpr (kMode == kCGBlendModeExclusion) return hn::Sub(hn::Add(b, s), hn::Mul(hn::Add(b, b), s));
  return s;
}

template <CGBlendMode kMode>
HWY_INLINE RGB Mix(const RGB& b, const RGB& s) {
  // These four modes need all three channels at once. SetLum comes last because SetSat shifts the
  // luminosity. Hue keeps the backdrop's saturation and luminosity, Saturation its hue and
  // luminosity, Color its luminosity alone; Luminosity takes only that from the layer.
  if constexpr (kMode == kCGBlendModeHue) return SetLum(SetSat(s, Sat(b)), Lum(b));
  if constexpr (kMode == kCGBlendModeSaturation) return SetLum(SetSat(b, Sat(s)), Lum(b));
  if constexpr (kMode == kCGBlendModeColor) return SetLum(s, Lum(b));
  if constexpr (kMode == kCGBlendModeLuminosity) return SetLum(b, Lum(s));
  return {Separable<kMode>(b.r, s.r), Separable<kMode>(b.g, s.g), Separable<kMode>(b.b, s.b)};
}

// Bit positions of alpha, red, green and blue in a pixel read as a 32-bit lane.
struct Shifts {
  int a, r, g, b;
};
// Byte n of a pixel sits at bit 8n of a lane on a little-endian machine. Every order but kARGB
// gets the R, G, B, A positions.
constexpr Shifts ShiftsOf(PixelOrder order) {
  return order == PixelOrder::kARGB ? Shifts{0, 8, 16, 24} : Shifts{24, 0, 8, 16};
}

// The layer vs (A, R, G, B) over the backdrop vb in its order, the result in that order.
template <CGBlendMode kMode, PixelOrder kOrder>
HWY_INLINE VU Composite(VU vs, VU vb, VF g) {
  constexpr Shifts kS = ShiftsOf(PixelOrder::kARGB), kB = ShiftsOf(kOrder);
  const DF df;
  const VF k = hn::Set(df, 1.0f / 255.0f), one = hn::Set(df, 1.0f), zero = hn::Zero(df);
  // One factor for byte range and layer opacity, so as and ps below are already scaled by g and
  // stay premultiplied alike.
  const VF gk = hn::Mul(g, k);
  const VF as = hn::Mul(Channel(vs, kS.a), gk), ab = hn::Mul(Channel(vb, kB.a), k);
  const RGB ps{hn::Mul(Channel(vs, kS.r), gk), hn::Mul(Channel(vs, kS.g), gk), hn::Mul(Channel(vs, kS.b), gk)};
  const RGB pb{hn::Mul(Channel(vb, kB.r), k), hn::Mul(Channel(vb, kB.g), k), hn::Mul(Channel(vb, kB.b), k)};
  // A zero alpha gets a zero reciprocal, so the colour becomes black rather than NaN.
  const VF rs = hn::IfThenElseZero(hn::Gt(as, zero), hn::Div(one, as));
  const VF rb = hn::IfThenElseZero(hn::Gt(ab, zero), hn::Div(one, ab));
  // Rounding, or a colour byte above its alpha, could push the quotient past 1, outside the range
  // the formulas expect.
  const RGB cs{hn::Min(hn::Mul(ps.r, rs), one), hn::Min(hn::Mul(ps.g, rs), one), hn::Min(hn::Mul(ps.b, rs), one)};
  const RGB cb{hn::Min(hn::Mul(pb.r, rb), one), hn::Min(hn::Mul(pb.g, rb), one), hn::Min(hn::Mul(pb.b, rb), one)};
  const RGB mixed = Mix<kMode>(cb, cs);
  const VF keepS = hn::Sub(one, ab), keepB = hn::Sub(one, as), both = hn::Mul(as, ab);
  // s and b come in premultiplied, so only the mixed colour still needs the alphas. White at as =
  // 0.5 multiplied onto opaque 0.5 gives 0 + 0.25 + 0.25 = 0.5, the backdrop unchanged.
  auto out = [&](VF s, VF b, VF m) { return hn::MulAdd(s, keepS, hn::MulAdd(b, keepB, hn::Mul(m, both))); };
  const VF ao = hn::Sub(hn::Add(as, ab), both);
  return hn::Or(hn::Or(Byte(ao, kB.a), Byte(out(ps.r, pb.r, mixed.r), kB.r)),
                hn::Or(Byte(out(ps.g, pb.g, mixed.g), kB.g), Byte(out(ps.b, pb.b, mixed.b), kB.b)));
}

template <CGBlendMode kMode, PixelOrder kOrder>
void BlendMode(const uint8_t* src, const uint8_t* bd, uint8_t* dst, std::size_t pixels, uint32_t alpha255) {
  const DU du;
  const DF df;
  const VF g = hn::Set(df, float(alpha255) / 255.0f);
  // The layer's alpha is the low byte in either backdrop order.
  const VU alphaMask = hn::Set(du, 0xFF);
  const std::size_t n = hn::Lanes(du);
  auto step = [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
    const VU vs = hn::LoadU(du, reinterpret_cast<const uint32_t*>(s));
    const VU vb = hn::LoadU(du, reinterpret_cast<const uint32_t*>(b));
    // Transparent parts of the layer leave the backdrop as it is.
    const bool clear = hn::AllTrue(du, hn::Eq(hn::And(vs, alphaMask), hn::Zero(du)));
    // Both inputs are loaded before the store, so dst may be the backdrop itself; the tail below
    // relies on this.
    hn::StoreU(clear ? vb : Composite<kMode, kOrder>(vs, vb, g), du, reinterpret_cast<uint32_t*>(d));
  };
  std::size_t p = 0;
  for (; p + n <= pixels; p += n) step(src + p * 4, bd + p * 4, dst + p * 4);
  if (p < pixels) {
    // The last pixels go through the same code in a whole vector's worth of scratch.
    HWY_ALIGN uint32_t s[hn::MaxLanes(du)] = {}, b[hn::MaxLanes(du)] = {};
    // Only the real pixels are copied in and out, so nothing beyond the row is touched. The zero
    // lanes after them count as transparent, leaving the shortcut in step to the real ones.
    const std::size_t bytes = (pixels - p) * 4;
    std::memcpy(s, src + p * 4, bytes);
    std::memcpy(b, bd + p * 4, bytes);
    step(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(b), reinterpret_cast<uint8_t*>(b));
    std::memcpy(dst + p * 4, b, bytes);
  }
}

using Kernel = void (*)(const uint8_t* src, const uint8_t* bd, uint8_t* dst, std::size_t pixels, uint32_t alpha255);

// Indexed by the blend mode.
template <PixelOrder kOrder>
constexpr Kernel kKernels[] = {
    BlendNormal<kOrder>,
    BlendMode<kCGBlendModeMultiply, kOrder>,
    BlendMode<kCGBlendModeScreen, kOrder>,
    BlendMode<kCGBlendModeOverlay, kOrder>,
    BlendMode<kCGBlendModeDarken, kOrder>,
    BlendMode<kCGBlendModeLighten, kOrder>,
    BlendMode<kCGBlendModeColorDodge, kOrder>,
    BlendMode<kCGBlendModeColorBurn, kOrder>,
    BlendMode<kCGBlendModeSoftLight, kOrder>,
    BlendMode<kCGBlendModeHardLight, kOrder>,
    BlendMode<kCGBlendModeDifference, kOrder>,
    BlendMode<kCGBlendModeExclusion, kOrder>,
    BlendMode<kCGBlendModeHue, kOrder>,
    BlendMode<kCGBlendModeSaturation, kOrder>,
    BlendMode<kCGBlendModeColor, kOrder>,
    BlendMode<kCGBlendModeLuminosity, kOrder>,
};
// Checks the number of entries, not their order: a kernel must stand at the index equal to its
// mode's value.
static_assert(std::size(kKernels<PixelOrder::kARGB>) == kCGBlendModeLuminosity + 1);

void Blend(CGBlendMode mode, PixelOrder order, uint32_t alpha255, const uint8_t* src, const uint8_t* bd, uint8_t* dst,
           std::size_t pixels) {
  (order == PixelOrder::kARGB ? kKernels<PixelOrder::kARGB> : kKernels<PixelOrder::kRGBA>)[mode](src, bd, dst, pixels,
                                                                                                 alpha255);
}

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plat {
HWY_EXPORT(Blend);

void BlendRow(int32_t mode, uint32_t alpha255, const uint8_t* src, const uint8_t* backdrop, uint8_t* dst,
              std::size_t pixels, PixelOrder order) {
  if (pixels == 0) return;
  // Skips the copy when blending in place, as memcpy may not be given overlapping ranges.
  if (alpha255 == 0) {
    if (dst != backdrop) std::memcpy(dst, backdrop, pixels * 4);
    return;
  }
  // An unknown mode blends as normal, which also keeps the index inside the kernel table.
  const bool known = mode >= kCGBlendModeNormal && mode <= kCGBlendModeLuminosity;
  const CGBlendMode m = known ? CGBlendMode(mode) : kCGBlendModeNormal;
  if (order != PixelOrder::kRGBAStraight)
    return HWY_DYNAMIC_DISPATCH(Blend)(m, order, alpha255, src, backdrop, dst, pixels);
  // Opaque runs of straight pixels are their own premultiplied form; the others are
  // premultiplied for the blend and taken back with the backdrop as the original, in chunks
  // that stay in the cache.
  constexpr std::size_t kChunk = 256;
  // A row of 600 pixels goes as 256, 256 and 88, each chunk choosing its own path.
  for (std::size_t p = 0; p < pixels; p += kChunk) {
    const std::size_t n = std::min(kChunk, pixels - p);
    const uint8_t *s = src + p * 4, *b = backdrop + p * 4;
    uint8_t* d = dst + p * 4;
    // Over an opaque backdrop the result is opaque too, whatever the layer's alpha, so it needs no
    // conversion back.
    if (RowIsOpaque(b, n)) {
      HWY_DYNAMIC_DISPATCH(Blend)(m, PixelOrder::kRGBA, alpha255, s, b, d, n);
      continue;
    }
    alignas(64) uint8_t premultiplied[kChunk * 4], blended[kChunk * 4];
    PremultiplyRow(b, premultiplied, n);
    HWY_DYNAMIC_DISPATCH(Blend)(m, PixelOrder::kARGB, alpha255, s, premultiplied, blended, n);
    // The blend went to scratch, so b still holds the original pixels even when dst is the
    // backdrop. Without them, colour 100 at alpha 1 would premultiply to 0 and come back as 0
    // where the layer is transparent.
    UnpremultiplyRow(blended, b, d, n);
  }
}

}  // namespace plat
#endif
