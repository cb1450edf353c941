// The row kernels of the YUV <-> ARGB conversions, vectorised for every SIMD target and picked
// at run time, and their coefficients for a matrix, bit depth and range. Fixed point with 16
// fraction bits in 32-bit lanes: the products of 16-bit samples and 16-bit fractions need
// them, and every target gives the same codes. In the platform so that every front-end (the
// host program, the engine's drawing on YUV frames) converts with the one copy of each.
#pragma once

#include <cstdint>

namespace plat {

constexpr int kYuvFraction = 16;

// YUV to R, G, B: r = y * Y + bias + rv * (V - c); g = ... - gu * (U - c) - gv * (V - c); ...
struct Decoding {
  int32_t y, bias, rv, gu, gv, bu, cOffset;
};

// R, G, B to YUV, for a sum of `n` pixels' channels where n is 1 << shift.
struct Encoding {
  int32_t yr, yg, yb, yBias;
  int32_t ur, ug, ub, vr, vg, vb, cBias;  // cBias for one pixel; sums add their shift
};

// A YUV matrix by its red and blue weights.
struct YuvWeights {
  double kr, kb;
};
inline constexpr YuvWeights kBT601{0.299, 0.114}, kBT709{0.2126, 0.0722}, kBT2020{0.2627, 0.0593};

// The coefficients for samples of `bits` bits (8 to 16) in limited or full range; encoding
// makes 8-bit codes. Every coefficient is within 1/65536 of its exact value, so the sums round
// to the same code as the exact formulas.
Decoding DecodingFor(YuvWeights w, int bits, bool fullRange);
Encoding EncodingFor(YuvWeights w, bool fullRange);

// One row of A, R, G, B pixels (memory order) from planar YUV of 8 bits (uint8_t) or more
// (uint16_t); `halved` when chroma covers two columns, the last one alone on an odd width.
void DecodeRow8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int width, bool halved,
                const Decoding& c);
void DecodeRow16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint32_t* out, int width, bool halved,
                 const Decoding& c);

// Two rows over one row of chroma (4:2:0), the chroma's terms worked out once for both: the
// pixels of DecodeRow8 (DecodeRow16) on each row, for less work.
void DecodeRowPair8(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                    uint32_t* out1, int width, bool halved, const Decoding& c);
void DecodeRowPair16(const uint16_t* y0, const uint16_t* y1, const uint16_t* u, const uint16_t* v, uint32_t* out0,
                     uint32_t* out1, int width, bool halved, const Decoding& c);

// One row of 8-bit luma from A, R, G, B pixels.
void EncodeLumaRow(const uint32_t* in, uint8_t* out, int width, const Encoding& e);

// One row of 8-bit chroma from the sum of rows `a` and `b` (a row with itself where chroma
// is not halved vertically); `halved` sums pairs of columns, an odd width's last one twice.
void EncodeChromaRow(const uint32_t* a, const uint32_t* b, uint8_t* u, uint8_t* v, int width, bool halved,
                     const Encoding& e);

// Packed 4:2:2 pixels, two to four bytes (Y0 U Y1 V when `lumaFirst`, else U Y0 V Y1), to
// planes of luma (two bytes a pair) and chroma, and back; packing leaves the last pair's Y1 as
// it was when `oddWidth` (a padding byte).
void UnpackPairsRow(const uint8_t* packed, int pairs, bool lumaFirst, uint8_t* y, uint8_t* u, uint8_t* v);
void PackPairsRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs, bool lumaFirst, bool oddWidth,
                  uint8_t* packed);

// Interleaved chroma (U V U V ..., as in NV12) to two planes, and back.
void SplitChromaRow(const uint8_t* uv, int n, uint8_t* u, uint8_t* v);
void JoinChromaRow(const uint8_t* u, const uint8_t* v, int n, uint8_t* uv);

}  // namespace plat
