// The conversion row kernels on every SIMD target compiled in and supported here, against a
// scalar reference of the fixed-point formulas: widths from one pixel to past three vectors of
// the widest target, 8 bits and more, chroma halved and not.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/yuv/YuvRows.h"

namespace plat::test {
namespace {

constexpr int kF = kYuvFraction;

uint32_t Clamped(int32_t v, int shift) { return uint32_t(std::clamp(v >> shift, 0, 255)); }

template <class T>
std::vector<uint32_t> DecodeReference(const std::vector<T>& y, const std::vector<T>& u, const std::vector<T>& v,
                                      bool halved, const Decoding& c) {
  std::vector<uint32_t> out(y.size());
  for (std::size_t x = 0; x < y.size(); ++x) {
    const std::size_t i = halved ? x / 2 : x;
    const int32_t cu = int32_t(u[i]) - c.cOffset, cv = int32_t(v[i]) - c.cOffset;
    const int32_t l = int32_t(y[x]) * c.y + c.bias;
    out[x] = 0xFFu | Clamped(l + c.rv * cv, kF) << 8 | Clamped(l - c.gu * cu - c.gv * cv, kF) << 16 |
             Clamped(l + c.bu * cu, kF) << 24;
  }
  return out;
}

struct Sums {
  int32_t r = 0, g = 0, b = 0;
  void Add(uint32_t p) {
    r += int32_t((p >> 8) & 0xFF);
    g += int32_t((p >> 16) & 0xFF);
    b += int32_t(p >> 24);
  }
};

uint8_t Code(int32_t cr, int32_t cg, int32_t cb, const Sums& s, int32_t bias, int shift) {
  return uint8_t(Clamped(cr * s.r + cg * s.g + cb * s.b + bias, shift));
}

std::vector<uint8_t> LumaReference(const std::vector<uint32_t>& in, const Encoding& e) {
  std::vector<uint8_t> out;
  for (const uint32_t p : in) {
    Sums s;
    s.Add(p);
    out.push_back(Code(e.yr, e.yg, e.yb, s, e.yBias, kF));
  }
  return out;
}

// U then V.
std::vector<uint8_t> ChromaReference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool halved,
                                     const Encoding& e) {
  const int shift = halved ? 2 : 1;
  const int32_t bias = (e.cBias + (1 << (kF - 1))) << shift;
  const std::size_t step = halved ? 2 : 1;
  std::vector<uint8_t> u, v;
  for (std::size_t x = 0; x < a.size(); x += step) {
    Sums s;
    for (std::size_t k = 0; k < step; ++k) {
      const std::size_t at = std::min(x + k, a.size() - 1);  // an odd width's last column twice
      s.Add(a[at]);
      s.Add(b[at]);
    }
    u.push_back(Code(e.ur, e.ug, e.ub, s, bias, kF + shift));
    v.push_back(Code(e.vr, e.vg, e.vb, s, bias, kF + shift));
  }
  u.insert(u.end(), v.begin(), v.end());
  return u;
}

std::mt19937 gRandom(12);

// Samples over the whole code range with its ends frequent, so clamping is exercised.
template <class T>
std::vector<T> Samples(std::size_t n, int bits) {
  const int max = (1 << bits) - 1;
  std::vector<T> out(n);
  for (T& s : out) {
    const uint32_t pick = gRandom() % 4;
    s = T(pick == 0 ? 0 : pick == 1 ? max : int(gRandom() % uint32_t(max + 1)));
  }
  return out;
}

std::vector<uint32_t> Pixels(std::size_t n) {
  std::vector<uint32_t> out(n);
  for (uint32_t& p : out) p = uint32_t(gRandom());
  return out;
}

// Coefficients of the sizes the matrices give: limited and full range, wide chroma factors.
Decoding DecodingFor(int bits, bool full) {
  const double scale = 65536.0 * 255 / ((1 << bits) - 1), y = full ? 1.0 : 255.0 / 219, c = full ? 1.0 : 255.0 / 224;
  const auto fixed = [&](double f) { return int32_t(scale * f); };
  const int32_t ys = fixed(y);
  return {ys,
          (1 << (kF - 1)) - (full ? 0 : 16 << (bits - 8)) * ys,
          fixed(1.5748 * c),
          fixed(0.1873 * c),
          fixed(0.4681 * c),
          fixed(1.8556 * c),
          1 << (bits - 1)};
}

const Encoding kEncodings[] = {
    {11966, 40254, 4064, 1081344, -6596, -22189, 28784, 28784, -26145, -2639, 8388608},  // BT.709 limited
    {19595, 38470, 7471, 0, -11059, -21709, 32768, 32768, -27439, -5329, 8388608},       // BT.601 full
};

// One row alone, and two rows over the same chroma as a pair.
template <class T>
void CheckDecoding(std::size_t width, int bits, bool halved, bool full, const std::string& where) {
  const std::size_t chroma = halved ? (width + 1) / 2 : width;
  const auto y = Samples<T>(width, bits), y1 = Samples<T>(width, bits);
  const auto u = Samples<T>(chroma, bits), v = Samples<T>(chroma, bits);
  const Decoding c = DecodingFor(bits, full);
  std::vector<uint32_t> got(width + 1, 0xDEADBEEF), got0 = got, got1 = got;
  if constexpr (sizeof(T) == 1) {
    DecodeRow8(y.data(), u.data(), v.data(), got.data(), int(width), halved, c);
    DecodeRowPair8(y.data(), y1.data(), u.data(), v.data(), got0.data(), got1.data(), int(width), halved, c);
  } else {
    DecodeRow16(y.data(), u.data(), v.data(), got.data(), int(width), halved, c);
    DecodeRowPair16(y.data(), y1.data(), u.data(), v.data(), got0.data(), got1.data(), int(width), halved, c);
  }
  for (auto* row : {&got, &got0, &got1}) {
    ASSERT_EQ(row->back(), 0xDEADBEEF) << where << ": wrote past the row";
    row->pop_back();
  }
  const std::string what = where + ", " + std::to_string(bits) + " bits, full " + std::to_string(full);
  ASSERT_EQ(got, DecodeReference(y, u, v, halved, c)) << what;
  ASSERT_EQ(got0, got) << what << ", first row of a pair";
  ASSERT_EQ(got1, DecodeReference(y1, u, v, halved, c)) << what << ", second row of a pair";
}

TEST(ColourRows, EveryTargetMatchesTheScalarReference) {
  const auto targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  for (const int64_t target : targets) {
    hwy::SetSupportedTargetsForTest(target);
    // Up to three vectors of the widest target's blocks (32 pixels when chroma is halved) and a tail.
    for (std::size_t width = 1; width <= 3 * 32 + 3; ++width)
      for (const bool halved : {false, true}) {
        const std::string where = std::string(hwy::TargetName(target)) + ", width " + std::to_string(width) +
                                  (halved ? ", chroma halved" : "");
        for (const bool full : {false, true}) {
          CheckDecoding<uint8_t>(width, 8, halved, full, where);
          for (const int bits : {10, 12, 16}) CheckDecoding<uint16_t>(width, bits, halved, full, where);
        }
        for (const Encoding& e : kEncodings) {
          const auto a = Pixels(width), b = Pixels(width);
          std::vector<uint8_t> luma(width + 1, 0xAB);
          EncodeLumaRow(a.data(), luma.data(), int(width), e);
          ASSERT_EQ(luma.back(), 0xAB) << where;
          luma.pop_back();
          ASSERT_EQ(luma, LumaReference(a, e)) << where;
          const std::size_t chroma = halved ? (width + 1) / 2 : width;
          std::vector<uint8_t> u(chroma + 1, 0xAB), v(chroma + 1, 0xAB);
          EncodeChromaRow(a.data(), b.data(), u.data(), v.data(), int(width), halved, e);
          ASSERT_EQ(u.back(), 0xAB) << where;
          ASSERT_EQ(v.back(), 0xAB) << where;
          u.pop_back();
          v.pop_back();
          u.insert(u.end(), v.begin(), v.end());
          ASSERT_EQ(u, ChromaReference(a, b, halved, e)) << where;
        }
      }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace plat::test
