// The PDF blend modes and their composite in double precision, written independently of the
// kernels, for the tests to compare them with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tests/image/TestPixels.h"

namespace vorlent::test {

using Colour = std::array<double, 3>;

inline double Lum(Colour c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
// Pulls the channels towards the luminosity l until they fit 0 to 1, which keeps l unchanged. For
// {1.2, 0.2, 0.2}, l is 0.5 and the result is about {1, 0.286, 0.286}. l, n and x are taken before
// any channel changes, so each channel is scaled alike.
inline Colour ClipColor(Colour c) {
  const double l = Lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (double& v : c) {
    if (n < 0) v = l + (v - l) * l / (l - n);
  }
  for (double& v : c) {
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
  }
  return c;
}
inline Colour SetLum(Colour c, double l) {
  const double d = l - Lum(c);
  return ClipColor({c[0] + d, c[1] + d, c[2] + d});
}
inline double Sat(Colour c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
// Stretches the channels so that the smallest becomes 0 and the largest s, keeping the middle
// one's relative place: {0.2, 0.8, 0.5} with s = 0.3 gives {0, 0.3, 0.15}.
inline Colour SetSat(Colour c, double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[std::size_t(i)] > c[std::size_t(mx)]) mx = i;
    if (c[std::size_t(i)] < c[std::size_t(mn)]) mn = i;
  }
  // Equal channels would divide by zero below, and mx and mn would both be 0, making md 3, past
  // the end.
  if (c[std::size_t(mx)] == c[std::size_t(mn)]) return {0, 0, 0};
  // The three indices add up to 3, so this is the one left over.
  const int md = 3 - mx - mn;
  Colour r{};
  r[std::size_t(md)] = (c[std::size_t(md)] - c[std::size_t(mn)]) * s / (c[std::size_t(mx)] - c[std::size_t(mn)]);
  r[std::size_t(mx)] = s;
  r[std::size_t(mn)] = 0;
  return r;
}

// Multiplies by 2s in the lower half and screens with 2s - 1 in the upper; both give b at s = 0.5.
inline double HardLight(double b, double s) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); }

inline Colour Separable(double (*f)(double, double), Colour b, Colour s) {
  return {f(b[0], s[0]), f(b[1], s[1]), f(b[2], s[2])};
}

// In the lambdas x is the backdrop and y the source, neither premultiplied.
inline Colour Blend(int mode, Colour b, Colour s) {
  switch (mode) {
    case 1:
      return Separable([](double x, double y) { return x * y; }, b, s);
    case 2:
      return Separable([](double x, double y) { return x + y - x * y; }, b, s);
    case 3:
      // Hard light with the arguments swapped, so the backdrop picks the branch.
      return Separable([](double x, double y) { return HardLight(y, x); }, b, s);
    case 4:
      return Separable([](double x, double y) { return std::min(x, y); }, b, s);
    case 5:
      return Separable([](double x, double y) { return std::max(x, y); }, b, s);
    case 6:
      // Tested first, so a black backdrop stays black even under a full source, where 1 - y is 0.
      return Separable([](double x, double y) { return x == 0   ? 0.0
                                                       : y >= 1 ? 1.0
                                                                : std::min(1.0, x / (1 - y)); }, b,
                       s);
    case 7:
      // Likewise a white backdrop stays white even when y is 0.
      return Separable([](double x, double y) { return x == 1   ? 1.0
                                                       : y <= 0 ? 0.0
                                                                : 1 - std::min(1.0, (1 - x) / y); },
                       b, s);
    case 8:
      return Separable(
          [](double x, double y) {
            if (y <= 0.5) return x - (1 - 2 * y) * x * (1 - x);
            // The two curves meet at x = 0.25, where both give 0.5.
            const double d = x <= 0.25 ? ((16 * x - 12) * x + 4) * x : std::sqrt(x);
            return x + (2 * y - 1) * (d - x);
          },
          b, s);
    case 9:
      return Separable(HardLight, b, s);
    case 10:
      return Separable([](double x, double y) { return std::fabs(x - y); }, b, s);
    case 11:
      return Separable([](double x, double y) { return x + y - 2 * x * y; }, b, s);
    case 12:
      // SetLum comes last because SetSat shifts the luminosity.
      return SetLum(SetSat(s, Sat(b)), Lum(b));
    case 13:
      return SetLum(SetSat(b, Sat(s)), Lum(b));
    case 14:
      return SetLum(s, Lum(b));
    case 15:
      return SetLum(b, Lum(s));
    default:
      return s;
  }
}

// The composite of premultiplied 8-bit source over backdrop at global alpha g, as 8-bit.
inline Pixel Expected(int mode, Pixel backdrop, Pixel source, double g) {
  // The global alpha scales the source's alpha here and its colours below, so their ratio cs does
  // not depend on g.
  const double ab = backdrop[0] / 255.0, as = source[0] / 255.0 * g;
  Colour cb{}, cs{}, pb{}, ps{};
  for (std::size_t i = 0; i < 3; ++i) {
    pb[i] = backdrop[i + 1] / 255.0;
    ps[i] = source[i + 1] / 255.0 * g;
    // A zero alpha has no colour to recover; the 0 used instead is later weighted by as * ab,
    // which is 0 too.
    cb[i] = ab > 0 ? pb[i] / ab : 0;
    cs[i] = as > 0 ? ps[i] / as : 0;
  }
  const Colour mixed = Blend(mode, cb, cs);
  Pixel out{};
  // Alpha is the union of both coverages, whatever the mode: 128 over 128 at g = 1 gives 191.75,
  // stored as 192.
  out[0] = uint8_t(std::lround((as + ab - as * ab) * 255));
  // Source alone, backdrop alone, and the blended colour where both cover. The clamp keeps the
  // cast to 8 bits from wrapping.
  for (std::size_t i = 0; i < 3; ++i)
    out[i + 1] =
        uint8_t(std::lround(std::clamp(ps[i] * (1 - ab) + pb[i] * (1 - as) + as * ab * mixed[i], 0.0, 1.0) * 255));
  return out;
}

}  // namespace vorlent::test
