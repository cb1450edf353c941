#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/yuv/YuvRows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/yuv/YuvRows.h"

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;
using DU = hn::RebindToUnsigned<DI>;

// Rows run in whole blocks; the last, partial block goes through zero-padded buffers of one
// block, so every pixel takes the same arithmetic.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(int32_t);

template <class T>
void Put(T* to, const T* from, std::size_t n) {
  std::memcpy(to, from, n * sizeof(T));
}

// Lanes of `v` repeated in pairs: the first half of `v` for `upper` false, the second for true.
HWY_INLINE VI Doubled(VI v, bool upper) {
  const DI d;
  const auto base = hn::Iota(d, upper ? int32_t(hn::Lanes(d)) : 0);
  return hn::TableLookupLanes(v, hn::IndicesFromVec(d, hn::ShiftRight<1>(base)));
}

// Shifted out of the fraction and clamped to 0..255.
HWY_INLINE VI Code(VI v, int shift) {
  const DI d;
  return hn::Min(hn::Max(hn::ShiftRightSame(v, shift), hn::Zero(d)), hn::Set(d, 255));
}

#if HWY_TARGET == HWY_AVX2
// A sum's upper 16 bits are its code before clamping (any 32-bit value shifted right by 16 fits
// in 16 bits): red's and green's go into one vector of 16-bit lanes, blue's and an opaque alpha
// into another; the saturating pack clamps them to 0..255, four pixels to each 128-bit block as
// R, G pairs then B, A pairs, which one shuffle puts in pixel order.
HWY_INLINE void StoreArgb(VI l, VI r, VI g, VI b, uint32_t* out) {
  const __m256i red = hn::Add(l, r).raw, green = hn::Add(l, g).raw, blue = hn::Add(l, b).raw;
  const __m256i redGreen = _mm256_blend_epi16(_mm256_srli_epi32(red, kYuvFraction), green, 0xAA);
  const __m256i blueAlpha = _mm256_or_si256(_mm256_srli_epi32(blue, kYuvFraction), _mm256_set1_epi32(0x00FF0000));
  const __m256i bytes = _mm256_packus_epi16(redGreen, blueAlpha);
  const __m256i order = _mm256_setr_epi8(9, 0, 1, 8, 11, 2, 3, 10, 13, 4, 5, 12, 15, 6, 7, 14,  //
                                         9, 0, 1, 8, 11, 2, 3, 10, 13, 4, 5, 12, 15, 6, 7, 14);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(bytes, order));
}
#else
HWY_INLINE void StoreArgb(VI l, VI r, VI g, VI b, uint32_t* out) {
  const DI d;
  const VI argb = hn::Or(hn::Or(hn::Set(d, 0xFF), hn::ShiftLeft<8>(Code(hn::Add(l, r), kYuvFraction))),
                         hn::Or(hn::ShiftLeft<16>(Code(hn::Add(l, g), kYuvFraction)),
                                hn::ShiftLeft<24>(Code(hn::Add(l, b), kYuvFraction))));
  hn::StoreU(hn::BitCast(DU(), argb), DU(), out);
}
#endif

template <class T>
HWY_INLINE VI Samples(const T* p) {
  const DI d;
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<T, DI>(), p));
}

// One block: Lanes pixels, or twice as many when chroma is halved, of row `y`, and of row `y1`
// too when given: two rows over one row of chroma (4:2:0) share its terms, worked out once.
template <class T>
HWY_INLINE void DecodeBlock(const T* y, const T* y1, const T* u, const T* v, uint32_t* out, uint32_t* out1,
                            bool halved, const Decoding& c) {
  const DI d;
  const std::size_t n = hn::Lanes(d);
  const VI off = hn::Set(d, c.cOffset);
  const VI cu = hn::Sub(Samples(u), off), cv = hn::Sub(Samples(v), off);
  const VI r = hn::Mul(hn::Set(d, c.rv), cv);
  const VI g = hn::Neg(hn::Add(hn::Mul(hn::Set(d, c.gu), cu), hn::Mul(hn::Set(d, c.gv), cv)));
  const VI b = hn::Mul(hn::Set(d, c.bu), cu);
  const VI ys = hn::Set(d, c.y), bias = hn::Set(d, c.bias);
  auto luma = [&](const T* at) { return hn::Add(hn::Mul(Samples(at), ys), bias); };
  if (!halved) {
    StoreArgb(luma(y), r, g, b, out);
    if (y1) StoreArgb(luma(y1), r, g, b, out1);
    return;
  }
  const VI rl = Doubled(r, false), gl = Doubled(g, false), bl = Doubled(b, false);
  const VI rh = Doubled(r, true), gh = Doubled(g, true), bh = Doubled(b, true);
  StoreArgb(luma(y), rl, gl, bl, out);
  StoreArgb(luma(y + n), rh, gh, bh, out + n);
  if (!y1) return;
  StoreArgb(luma(y1), rl, gl, bl, out1);
  StoreArgb(luma(y1 + n), rh, gh, bh, out1 + n);
}

template <class T>
void DecodeRow(const T* y, const T* y1, const T* u, const T* v, uint32_t* out, uint32_t* out1, int width,
               bool halved, const Decoding& c) {
  const std::size_t chromaLanes = hn::Lanes(DI()), block = chromaLanes << (halved ? 1 : 0);
  const std::size_t pixels = std::size_t(width), chroma = halved ? (pixels + 1) / 2 : pixels;
  std::size_t x = 0, i = 0;
  for (; x + block <= pixels; x += block, i += chromaLanes)
    DecodeBlock(y + x, y1 ? y1 + x : nullptr, u + i, v + i, out + x, out1 ? out1 + x : nullptr, halved, c);
  if (x == pixels) return;
  T ys[2 * kMaxLanes] = {}, ys1[2 * kMaxLanes] = {}, us[kMaxLanes] = {}, vs[kMaxLanes] = {};
  uint32_t outs[2 * kMaxLanes], outs1[2 * kMaxLanes];
  Put(ys, y + x, pixels - x);
  if (y1) Put(ys1, y1 + x, pixels - x);
  Put(us, u + i, chroma - i);
  Put(vs, v + i, chroma - i);
  DecodeBlock<T>(ys, y1 ? ys1 : nullptr, us, vs, outs, outs1, halved, c);
  Put(out + x, outs, pixels - x);
  if (y1) Put(out1 + x, outs1, pixels - x);
}

void Decode8(const uint8_t* y, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out, uint32_t* out1,
             int width, bool halved, const Decoding& c) {
  DecodeRow(y, y1, u, v, out, out1, width, halved, c);
}

void Decode16(const uint16_t* y, const uint16_t* y1, const uint16_t* u, const uint16_t* v, uint32_t* out,
              uint32_t* out1, int width, bool halved, const Decoding& c) {
  DecodeRow(y, y1, u, v, out, out1, width, halved, c);
}

HWY_INLINE VI Byte(VI p, int shift) {
  const DI d;
  return hn::And(hn::ShiftRightSame(p, shift), hn::Set(d, 0xFF));
}

HWY_INLINE VI Pixels(const uint32_t* p) {
  const DU du;
  return hn::BitCast(DI(), hn::LoadU(du, p));
}

HWY_INLINE void StoreCodes(VI v, uint8_t* out) {
  const hn::Rebind<uint8_t, DI> d8;
  hn::StoreU(hn::DemoteTo(d8, v), d8, out);
}

HWY_INLINE void LumaBlock(const uint32_t* in, uint8_t* out, const Encoding& e) {
  const DI d;
  const VI p = Pixels(in);
  const VI sum = hn::Add(hn::Add(hn::Mul(hn::Set(d, e.yr), Byte(p, 8)), hn::Mul(hn::Set(d, e.yg), Byte(p, 16))),
                         hn::Add(hn::Mul(hn::Set(d, e.yb), Byte(p, 24)), hn::Set(d, e.yBias)));
  StoreCodes(Code(sum, kYuvFraction), out);
}

void EncodeLuma(const uint32_t* in, uint8_t* out, int width, const Encoding& e) {
  const std::size_t n = hn::Lanes(DI()), pixels = std::size_t(width);
  std::size_t x = 0;
  for (; x + n <= pixels; x += n) LumaBlock(in + x, out + x, e);
  if (x == pixels) return;
  uint32_t ins[kMaxLanes] = {};
  uint8_t outs[kMaxLanes];
  Put(ins, in + x, pixels - x);
  LumaBlock(ins, outs, e);
  Put(out + x, outs, pixels - x);
}

// Red and blue of the pixels of two rows summed, in the two 16-bit halves of each lane.
HWY_INLINE VI RedBlue(VI a, VI b) {
  const DI d;
  const VI mask = hn::Set(d, 0x00FF00FF);
  return hn::Add(hn::And(hn::ShiftRight<8>(a), mask), hn::And(hn::ShiftRight<8>(b), mask));
}

HWY_INLINE VI Green(VI a, VI b) { return hn::Add(Byte(a, 16), Byte(b, 16)); }

// Adjacent lanes of lo then hi added in pairs.
HWY_INLINE VI Pairs(VI hi, VI lo) {
#if HWY_TARGET == HWY_SCALAR
  return hn::Add(hi, lo);  // one lane each
#else
  const DI d;
  return hn::Add(hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo));
#endif
}

// One block: Lanes chroma codes, from twice as many columns when halved.
HWY_INLINE void ChromaBlock(const uint32_t* a, const uint32_t* b, uint8_t* u, uint8_t* v, bool halved,
                            const Encoding& e) {
  const DI d;
  const std::size_t n = hn::Lanes(d);
  const VI a0 = Pixels(a), b0 = Pixels(b);
  VI rb = RedBlue(a0, b0), g = Green(a0, b0);
  if (halved) {
    const VI a1 = Pixels(a + n), b1 = Pixels(b + n);
    rb = Pairs(RedBlue(a1, b1), rb);
    g = Pairs(Green(a1, b1), g);
  }
  const VI r = hn::And(rb, hn::Set(d, 0xFFFF)), bl = hn::ShiftRight<16>(rb);
  const int shift = halved ? 2 : 1;  // four pixels summed, or two
  const VI bias = hn::Set(d, (e.cBias + (1 << (kYuvFraction - 1))) * (1 << shift));
  auto code = [&](int32_t cr, int32_t cg, int32_t cb) {
    const VI sum = hn::Add(hn::Add(hn::Mul(hn::Set(d, cr), r), hn::Mul(hn::Set(d, cg), g)),
                           hn::Add(hn::Mul(hn::Set(d, cb), bl), bias));
    return Code(sum, kYuvFraction + shift);
  };
  StoreCodes(code(e.ur, e.ug, e.ub), u);
  StoreCodes(code(e.vr, e.vg, e.vb), v);
}

void EncodeChroma(const uint32_t* a, const uint32_t* b, uint8_t* u, uint8_t* v, int width, bool halved,
                  const Encoding& e) {
  const std::size_t codes = hn::Lanes(DI()), block = codes << (halved ? 1 : 0);
  const std::size_t pixels = std::size_t(width), chroma = halved ? (pixels + 1) / 2 : pixels;
  std::size_t x = 0, i = 0;
  for (; x + block <= pixels; x += block, i += codes) ChromaBlock(a + x, b + x, u + i, v + i, halved, e);
  if (x == pixels) return;
  uint32_t as[2 * kMaxLanes] = {}, bs[2 * kMaxLanes] = {};
  uint8_t us[kMaxLanes], vs[kMaxLanes];
  Put(as, a + x, pixels - x);
  Put(bs, b + x, pixels - x);
  if (halved && pixels % 2) {  // an odd width's last column counts twice
    as[pixels - x] = as[pixels - x - 1];
    bs[pixels - x] = bs[pixels - x - 1];
  }
  ChromaBlock(as, bs, us, vs, halved, e);
  Put(u + i, us, chroma - i);
  Put(v + i, vs, chroma - i);
}

using D8 = hn::ScalableTag<uint8_t>;

void UnpackPairs(const uint8_t* p, int pairs, bool lumaFirst, uint8_t* y, uint8_t* u, uint8_t* v) {
  const D8 d;
  const std::size_t n = hn::Lanes(d), all = std::size_t(pairs);
  std::size_t i = 0;
  for (; i + n <= all; i += n) {
    hn::Vec<D8> y0, y1, us, vs;
    if (lumaFirst)
      hn::LoadInterleaved4(d, p + 4 * i, y0, us, y1, vs);
    else
      hn::LoadInterleaved4(d, p + 4 * i, us, y0, vs, y1);
    hn::StoreInterleaved2(y0, y1, d, y + 2 * i);
    hn::StoreU(us, d, u + i);
    hn::StoreU(vs, d, v + i);
  }
  const int y0 = lumaFirst ? 0 : 1, c = lumaFirst ? 1 : 0;
  for (; i < all; ++i) {
    const uint8_t* q = p + 4 * i;
    y[2 * i] = q[y0], y[2 * i + 1] = q[y0 + 2], u[i] = q[c], v[i] = q[c + 2];
  }
}

void PackPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs, bool lumaFirst, bool oddWidth,
               uint8_t* p) {
  const D8 d;
  const std::size_t n = hn::Lanes(d), whole = std::size_t(pairs) - (oddWidth ? 1 : 0);
  std::size_t i = 0;
  for (; i + n <= whole; i += n) {
    hn::Vec<D8> y0, y1;
    hn::LoadInterleaved2(d, y + 2 * i, y0, y1);
    const auto us = hn::LoadU(d, u + i), vs = hn::LoadU(d, v + i);
    if (lumaFirst)
      hn::StoreInterleaved4(y0, us, y1, vs, d, p + 4 * i);
    else
      hn::StoreInterleaved4(us, y0, vs, y1, d, p + 4 * i);
  }
  const int y0 = lumaFirst ? 0 : 1, c = lumaFirst ? 1 : 0;
  for (; i < std::size_t(pairs); ++i) {
    uint8_t* q = p + 4 * i;
    q[y0] = y[2 * i], q[c] = u[i], q[c + 2] = v[i];
    if (i < whole) q[y0 + 2] = y[2 * i + 1];
  }
}

void SplitChroma(const uint8_t* uv, int count, uint8_t* u, uint8_t* v) {
  const D8 d;
  const std::size_t n = hn::Lanes(d), all = std::size_t(count);
  std::size_t i = 0;
  for (; i + n <= all; i += n) {
    hn::Vec<D8> us, vs;
    hn::LoadInterleaved2(d, uv + 2 * i, us, vs);
    hn::StoreU(us, d, u + i);
    hn::StoreU(vs, d, v + i);
  }
  for (; i < all; ++i) u[i] = uv[2 * i], v[i] = uv[2 * i + 1];
}

void JoinChroma(const uint8_t* u, const uint8_t* v, int count, uint8_t* uv) {
  const D8 d;
  const std::size_t n = hn::Lanes(d), all = std::size_t(count);
  std::size_t i = 0;
  for (; i + n <= all; i += n) hn::StoreInterleaved2(hn::LoadU(d, u + i), hn::LoadU(d, v + i), d, uv + 2 * i);
  for (; i < all; ++i) uv[2 * i] = u[i], uv[2 * i + 1] = v[i];
}

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plat {
namespace {

constexpr double kOne = 1 << kYuvFraction;
constexpr int32_t kHalf = 1 << (kYuvFraction - 1);

int32_t Fixed(double v) { return int32_t(std::lround(v * kOne)); }

// Where a range's codes sit for a bit depth: black and the span of luma, the centre and span
// of chroma.
struct Levels {
  double yOffset, ySpan, cOffset, cSpan;
};

Levels LevelsOf(int bits, bool fullRange) {
  const double scale = double(1 << (bits - 8)), max = double((1 << bits) - 1);
  if (fullRange) return {0, max, double(1 << (bits - 1)), max};
  return {16 * scale, 219 * scale, 128 * scale, 224 * scale};
}

}  // namespace

Decoding DecodingFor(YuvWeights w, int bits, bool fullRange) {
  const Levels l = LevelsOf(bits, fullRange);
  const double kr = w.kr, kb = w.kb, kg = 1 - kr - kb, ys = 255 / l.ySpan, cs = 255 / l.cSpan;
  const int32_t y = Fixed(ys);
  return {y,
          kHalf - int32_t(l.yOffset) * y,
          Fixed(2 * (1 - kr) * cs),
          Fixed(2 * (1 - kb) * kb / kg * cs),
          Fixed(2 * (1 - kr) * kr / kg * cs),
          Fixed(2 * (1 - kb) * cs),
          int32_t(l.cOffset)};
}

Encoding EncodingFor(YuvWeights w, bool fullRange) {
  const Levels l = LevelsOf(8, fullRange);
  const double kr = w.kr, kb = w.kb, kg = 1 - kr - kb, ys = l.ySpan / 255, cs = l.cSpan / 255;
  const double ub = 0.5, vr = 0.5, ur = -kr / (2 * (1 - kb)), ug = -kg / (2 * (1 - kb)), vg = -kg / (2 * (1 - kr)),
               vb = -kb / (2 * (1 - kr));
  return {Fixed(kr * ys), Fixed(kg * ys), Fixed(kb * ys), Fixed(l.yOffset) + kHalf, Fixed(ur * cs),  Fixed(ug * cs),
          Fixed(ub * cs), Fixed(vr * cs), Fixed(vg * cs), Fixed(vb * cs),           Fixed(l.cOffset)};
}

HWY_EXPORT(Decode8);
HWY_EXPORT(Decode16);
HWY_EXPORT(EncodeLuma);
HWY_EXPORT(EncodeChroma);
HWY_EXPORT(UnpackPairs);
HWY_EXPORT(PackPairs);
HWY_EXPORT(SplitChroma);
HWY_EXPORT(JoinChroma);

void DecodeRow8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int width, bool halved,
                const Decoding& c) {
  HWY_DYNAMIC_DISPATCH(Decode8)(y, nullptr, u, v, out, nullptr, width, halved, c);
}

void DecodeRow16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint32_t* out, int width, bool halved,
                 const Decoding& c) {
  HWY_DYNAMIC_DISPATCH(Decode16)(y, nullptr, u, v, out, nullptr, width, halved, c);
}

void DecodeRowPair8(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                    uint32_t* out1, int width, bool halved, const Decoding& c) {
  HWY_DYNAMIC_DISPATCH(Decode8)(y0, y1, u, v, out0, out1, width, halved, c);
}

void DecodeRowPair16(const uint16_t* y0, const uint16_t* y1, const uint16_t* u, const uint16_t* v, uint32_t* out0,
                     uint32_t* out1, int width, bool halved, const Decoding& c) {
  HWY_DYNAMIC_DISPATCH(Decode16)(y0, y1, u, v, out0, out1, width, halved, c);
}

void EncodeLumaRow(const uint32_t* in, uint8_t* out, int width, const Encoding& e) {
  HWY_DYNAMIC_DISPATCH(EncodeLuma)(in, out, width, e);
}

void EncodeChromaRow(const uint32_t* a, const uint32_t* b, uint8_t* u, uint8_t* v, int width, bool halved,
                     const Encoding& e) {
  HWY_DYNAMIC_DISPATCH(EncodeChroma)(a, b, u, v, width, halved, e);
}

void UnpackPairsRow(const uint8_t* packed, int pairs, bool lumaFirst, uint8_t* y, uint8_t* u, uint8_t* v) {
  HWY_DYNAMIC_DISPATCH(UnpackPairs)(packed, pairs, lumaFirst, y, u, v);
}

void PackPairsRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs, bool lumaFirst, bool oddWidth,
                  uint8_t* packed) {
  HWY_DYNAMIC_DISPATCH(PackPairs)(y, u, v, pairs, lumaFirst, oddWidth, packed);
}

void SplitChromaRow(const uint8_t* uv, int n, uint8_t* u, uint8_t* v) { HWY_DYNAMIC_DISPATCH(SplitChroma)(uv, n, u, v); }

void JoinChromaRow(const uint8_t* u, const uint8_t* v, int n, uint8_t* uv) {
  HWY_DYNAMIC_DISPATCH(JoinChroma)(u, v, n, uv);
}

}  // namespace plat
#endif
