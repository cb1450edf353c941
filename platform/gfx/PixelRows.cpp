#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/gfx/PixelRows.cpp"
#include "hwy/cache_control.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/Div255.h"
#include "platform/gfx/PixelRows.h"

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void StreamRow(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  const hn::ScalableTag<uint8_t> d;
  const std::size_t n = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + n <= bytes; i += n) hn::Stream(hn::LoadU(d, from + i), d, to + i);
  hwy::FlushStream();
  std::memcpy(to + i, from + i, bytes - i);
}

// 16-bit lanes: a product of two bytes plus another fits.
void Mix(const uint8_t* from, uint8_t* to, std::size_t bytes, uint32_t opacity) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const std::size_t n = hn::Lanes(d16);
  const auto keep = hn::Set(d16, uint16_t(opacity)), give = hn::Set(d16, uint16_t(255 - opacity));
  std::size_t i = 0;
  for (; i + n <= bytes; i += n) {
    const auto s = hn::PromoteTo(d16, hn::LoadU(d8, from + i));
    const auto d = hn::PromoteTo(d16, hn::LoadU(d8, to + i));
    // At most 255: the demotion never saturates.
    const auto mixed = Div255(d16, hn::Add(hn::Mul(s, keep), hn::Mul(d, give)));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<decltype(d16)>(), mixed)), d8, to + i);
  }
  for (; i < bytes; ++i) to[i] = uint8_t(plat::Div255(from[i] * opacity + to[i] * (255 - opacity)));
}

using DU = hn::ScalableTag<uint32_t>;
using VU = hn::Vec<DU>;

HWY_INLINE VU Byte(VU v, int shift) {
  const DU du;
  return hn::And(hn::ShiftRightSame(v, shift), hn::Set(du, 0xFF));
}

// Pixels as 32-bit lanes read from memory: R, G, B, A is r | g << 8 | b << 16 | a << 24,
// A, R, G, B is a | r << 8 | g << 16 | b << 24.
HWY_INLINE VU Premultiply(VU rgba) {
  const DU du;
  const VU a = hn::ShiftRight<24>(rgba);
  const VU r = Div255(du, hn::Mul(Byte(rgba, 0), a)), g = Div255(du, hn::Mul(Byte(rgba, 8), a)),
           b = Div255(du, hn::Mul(Byte(rgba, 16), a));
  return hn::Or(hn::Or(a, hn::ShiftLeft<8>(r)), hn::Or(hn::ShiftLeft<16>(g), hn::ShiftLeft<24>(b)));
}

// c · 255 / a rounded half up, at most 255; a single division is exact enough for that.
HWY_INLINE VU Unpremultiply(VU argb) {
  const DU du;
  const hn::Rebind<float, DU> df;
  const hn::RebindToSigned<DU> di;
  const VU a = Byte(argb, 0);
  const auto fa = hn::ConvertTo(df, hn::BitCast(di, hn::Max(a, hn::Set(du, 1))));  // alpha 0 is zeroed below
  const auto top = hn::Set(df, 255.0f), half = hn::Set(df, 0.5f);
  auto channel = [&](int shift) HWY_ATTR {
    const auto c = hn::ConvertTo(df, hn::BitCast(di, Byte(argb, shift)));
    const auto q = hn::Min(hn::Floor(hn::Add(hn::Div(hn::Mul(c, top), fa), half)), top);
    return hn::BitCast(du, hn::ConvertTo(di, q));
  };
  const VU straight = hn::Or(hn::Or(channel(8), hn::ShiftLeft<8>(channel(16))),
                             hn::Or(hn::ShiftLeft<16>(channel(24)), hn::ShiftLeft<24>(a)));
  return hn::IfThenZeroElse(hn::Eq(a, hn::Zero(du)), straight);
}

// Runs `step` (pixel offset, pixel count) over whole vectors of pixels, then over the tail;
// the step loads with Load and stores with Store, which take the tail from scratch.
template <class Step>
HWY_INLINE void ForPixels(std::size_t pixels, Step step) {
  const DU du;
  const std::size_t n = hn::Lanes(du);
  std::size_t p = 0;
  for (; p + n <= pixels; p += n) step(p, n);
  if (p < pixels) step(p, pixels - p);
}

// A vector of the pixels at `from` + `p`: `count` of them, the rest zero.
HWY_INLINE VU Load(const uint8_t* from, std::size_t p, std::size_t count) {
  const DU du;
  if (count == hn::Lanes(du)) return hn::LoadU(du, reinterpret_cast<const uint32_t*>(from + p * 4));
  HWY_ALIGN uint32_t scratch[hn::MaxLanes(du)] = {};
  std::memcpy(scratch, from + p * 4, std::min(count, hn::MaxLanes(du)) * 4);
  return hn::Load(du, scratch);
}

HWY_INLINE void Store(VU v, uint8_t* to, std::size_t p, std::size_t count) {
  const DU du;
  if (count == hn::Lanes(du)) return hn::StoreU(v, du, reinterpret_cast<uint32_t*>(to + p * 4));
  HWY_ALIGN uint32_t scratch[hn::MaxLanes(du)];
  hn::Store(v, du, scratch);
  std::memcpy(to + p * 4, scratch, std::min(count, hn::MaxLanes(du)) * 4);
}

HWY_INLINE bool Opaque(VU v, int alphaShift) {
  const DU du;
  return hn::AllTrue(du, hn::Eq(Byte(v, alphaShift), hn::Set(du, 0xFF)));
}

void PremultiplyPixels(const uint8_t* rgba, uint8_t* argb, std::size_t pixels) {
  ForPixels(pixels, [&](std::size_t p, std::size_t count) HWY_ATTR {
    const VU v = Load(rgba, p, count);
    Store(Opaque(v, 24) ? hn::RotateRight<24>(v) : Premultiply(v), argb, p, count);
  });
}

bool OpaquePixels(const uint8_t* rgba, std::size_t pixels) {
  const DU du;
  const std::size_t n = hn::Lanes(du);
  VU all = hn::Set(du, 0xFFFFFFFFu);  // the bits every pixel has
  std::size_t p = 0;
  for (; p + n <= pixels; p += n) all = hn::And(all, hn::LoadU(du, reinterpret_cast<const uint32_t*>(rgba + p * 4)));
  bool opaque = hn::AllTrue(du, hn::Eq(hn::ShiftRight<24>(all), hn::Set(du, 0xFF)));
  for (; p < pixels; ++p) opaque &= rgba[p * 4 + 3] == 255;
  return opaque;
}

void UnpremultiplyPixels(const uint8_t* argb, const uint8_t* original, uint8_t* rgba, std::size_t pixels) {
  ForPixels(pixels, [&](std::size_t p, std::size_t count) HWY_ATTR {
    const VU v = Load(argb, p, count);
    // Alpha 255 keeps every colour: nothing was lost, and the original is not needed.
    if (Opaque(v, 0)) return Store(hn::RotateRight<8>(v), rgba, p, count);
    const VU o = Load(original, p, count);
    Store(hn::IfThenElse(hn::Eq(Premultiply(o), v), o, Unpremultiply(v)), rgba, p, count);
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plat {
HWY_EXPORT(StreamRow);
HWY_EXPORT(Mix);
HWY_EXPORT(PremultiplyPixels);
HWY_EXPORT(UnpremultiplyPixels);
HWY_EXPORT(OpaquePixels);

void CopyRow(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  constexpr std::size_t kStreamFrom = 4096;  // shorter rows stay in the cache for what follows
  if (bytes >= kStreamFrom && reinterpret_cast<uintptr_t>(to) % 64 == 0)
    HWY_DYNAMIC_DISPATCH(StreamRow)(from, to, bytes);
  else
    std::memcpy(to, from, bytes);
}

void MixRow(const uint8_t* from, uint8_t* to, std::size_t bytes, uint32_t opacity) {
  HWY_DYNAMIC_DISPATCH(Mix)(from, to, bytes, opacity);
}

void PremultiplyRow(const uint8_t* rgba, uint8_t* argb, std::size_t pixels) {
  HWY_DYNAMIC_DISPATCH(PremultiplyPixels)(rgba, argb, pixels);
}

bool RowIsOpaque(const uint8_t* rgba, std::size_t pixels) { return HWY_DYNAMIC_DISPATCH(OpaquePixels)(rgba, pixels); }

void UnpremultiplyRow(const uint8_t* argb, const uint8_t* original, uint8_t* rgba, std::size_t pixels) {
  HWY_DYNAMIC_DISPATCH(UnpremultiplyPixels)(argb, original, rgba, pixels);
}

}  // namespace plat
#endif
