// Every blend mode against the PDF formulas, computed here independently in double precision,
// over a table of backdrop and source colours (premultiplied), opaque and half-transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/image/TestPixels.h"

namespace {

using namespace vorlent_test;
using Colour = std::array<double, 3>;

double Lum(Colour c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
Colour ClipColor(Colour c) {
  const double l = Lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (double& v : c) {
    if (n < 0) v = l + (v - l) * l / (l - n);
  }
  for (double& v : c) {
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
  }
  return c;
}
Colour SetLum(Colour c, double l) {
  const double d = l - Lum(c);
  return ClipColor({c[0] + d, c[1] + d, c[2] + d});
}
double Sat(Colour c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
Colour SetSat(Colour c, double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[std::size_t(i)] > c[std::size_t(mx)]) mx = i;
    if (c[std::size_t(i)] < c[std::size_t(mn)]) mn = i;
  }
  if (c[std::size_t(mx)] == c[std::size_t(mn)]) return {0, 0, 0};
  const int md = 3 - mx - mn;
  Colour r{};
  r[std::size_t(md)] = (c[std::size_t(md)] - c[std::size_t(mn)]) * s / (c[std::size_t(mx)] - c[std::size_t(mn)]);
  r[std::size_t(mx)] = s;
  r[std::size_t(mn)] = 0;
  return r;
}

double HardLight(double b, double s) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); }

Colour Separable(double (*f)(double, double), Colour b, Colour s) { return {f(b[0], s[0]), f(b[1], s[1]), f(b[2], s[2])}; }

Colour Blend(int mode, Colour b, Colour s) {
  switch (mode) {
    case 1: return Separable([](double x, double y) { return x * y; }, b, s);
    case 2: return Separable([](double x, double y) { return x + y - x * y; }, b, s);
    case 3: return Separable([](double x, double y) { return HardLight(y, x); }, b, s);
    case 4: return Separable([](double x, double y) { return std::min(x, y); }, b, s);
    case 5: return Separable([](double x, double y) { return std::max(x, y); }, b, s);
    case 6:
      return Separable([](double x, double y) { return x == 0 ? 0.0 : y >= 1 ? 1.0 : std::min(1.0, x / (1 - y)); }, b, s);
    case 7:
      return Separable([](double x, double y) { return x == 1 ? 1.0 : y <= 0 ? 0.0 : 1 - std::min(1.0, (1 - x) / y); },
                       b, s);
    case 8:
      return Separable(
          [](double x, double y) {
            if (y <= 0.5) return x - (1 - 2 * y) * x * (1 - x);
            const double d = x <= 0.25 ? ((16 * x - 12) * x + 4) * x : std::sqrt(x);
            return x + (2 * y - 1) * (d - x);
          },
          b, s);
    case 9: return Separable(HardLight, b, s);
    case 10: return Separable([](double x, double y) { return std::fabs(x - y); }, b, s);
    case 11: return Separable([](double x, double y) { return x + y - 2 * x * y; }, b, s);
    case 12: return SetLum(SetSat(s, Sat(b)), Lum(b));
    case 13: return SetLum(SetSat(b, Sat(s)), Lum(b));
    case 14: return SetLum(s, Lum(b));
    case 15: return SetLum(b, Lum(s));
    default: return s;
  }
}

// The composite of premultiplied 8-bit source over backdrop at global alpha g, as 8-bit.
Pixel Expected(int mode, Pixel backdrop, Pixel source, double g) {
  const double ab = backdrop[0] / 255.0, as = source[0] / 255.0 * g;
  Colour cb{}, cs{}, pb{}, ps{};
  for (std::size_t i = 0; i < 3; ++i) {
    pb[i] = backdrop[i + 1] / 255.0;
    ps[i] = source[i + 1] / 255.0 * g;
    cb[i] = ab > 0 ? pb[i] / ab : 0;
    cs[i] = as > 0 ? ps[i] / as : 0;
  }
  const Colour mixed = Blend(mode, cb, cs);
  Pixel out{};
  out[0] = uint8_t(std::lround((as + ab - as * ab) * 255));
  for (std::size_t i = 0; i < 3; ++i)
    out[i + 1] = uint8_t(std::lround(std::clamp(ps[i] * (1 - ab) + pb[i] * (1 - as) + as * ab * mixed[i], 0.0, 1.0) * 255));
  return out;
}

Pixel Drawn(int mode, Pixel backdrop, Pixel source, double g) {
  Buffer buffer(4, 4);
  buffer.Fill(backdrop);
  plat::CGImageRef image = SolidImage(4, 4, source);
  plat::CGContextRef ctx = nullptr;
  plat::QDBeginCGContext(buffer.world, &ctx);
  plat::CGContextSetAlpha(ctx, float(g));
  plat::CGContextSetBlendMode(ctx, mode);
  plat::CGContextDrawImage(ctx, plat::CGRectMake(0, 0, 4, 4), image);
  plat::QDEndCGContext(buffer.world, &ctx);
  plat::CGImageRelease(image);
  return buffer.Get(1, 2);
}

const Pixel kBackdrops[] = {{255, 200, 100, 30}, {255, 0, 128, 255}, {255, 255, 255, 255}, {255, 0, 0, 0},
                            {128, 100, 50, 10},  {255, 90, 160, 40}};
const Pixel kSources[] = {{255, 50, 180, 220}, {128, 100, 20, 60}, {255, 255, 255, 255}, {255, 0, 0, 0},
                          {200, 128, 128, 128}, {255, 230, 20, 130}};

TEST(BlendModes, EveryModeFollowsThePdfFormulas) {
  for (int mode = 0; mode < 16; ++mode)
    for (const Pixel& b : kBackdrops)
      for (const Pixel& s : kSources)
        for (double g : {1.0, 0.5}) {
          const Pixel want = Expected(mode, b, s, g), got = Drawn(mode, b, s, g);
          for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1) << "mode " << mode << " channel " << c << " backdrop " << int(b[1]) << ","
                                            << int(b[2]) << "," << int(b[3]) << "/" << int(b[0]) << " source "
                                            << int(s[1]) << "," << int(s[2]) << "," << int(s[3]) << "/" << int(s[0])
                                            << " alpha " << g;
        }
}

TEST(BlendModes, UnknownModesDrawAsNormal) {
  const Pixel b{255, 10, 200, 90}, s{160, 150, 20, 60};
  for (int mode : {-1, 16, 1000}) EXPECT_EQ(Drawn(mode, b, s, 0.7), Drawn(0, b, s, 0.7)) << mode;
}

TEST(BlendModes, AlphaZeroDrawsNothingAndAlphaOneIsOpaque) {
  const Pixel b{255, 10, 200, 90}, s{255, 150, 20, 60};
  EXPECT_EQ(Drawn(0, b, s, 0.0), b);
  EXPECT_EQ(Drawn(0, b, s, 1.0), s);
  EXPECT_EQ(Drawn(1, b, s, 0.0), b);
}

}  // namespace
