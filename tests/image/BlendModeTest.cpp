// Every blend mode drawn through a context against the PDF formulas in double precision, over
// a table of backdrop and source colours (premultiplied), opaque and half-transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/image/BlendReference.h"
#include "tests/image/TestPixels.h"

namespace {

using namespace vorlent::test;

// Backdrop and image are each one flat colour of the same 4 by 4 size, so the single pixel read
// back stands for the whole draw. It is read only after the context has ended. Pixels hold alpha
// first, then the three colours.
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

// The colours are premultiplied, so none exceeds its alpha. Opaque black and white reach the
// formulas' special cases for 0 and 1.
const Pixel kBackdrops[] = {{255, 200, 100, 30}, {255, 0, 128, 255}, {255, 255, 255, 255},
                            {255, 0, 0, 0},      {128, 100, 50, 10}, {255, 90, 160, 40}};
// The grey entry has no saturation, which takes the early return in SetSat.
const Pixel kSources[] = {{255, 50, 180, 220}, {128, 100, 20, 60},   {255, 255, 255, 255},
                          {255, 0, 0, 0},      {200, 128, 128, 128}, {255, 230, 20, 130}};

TEST(BlendModes, EveryModeFollowsThePdfFormulas) {
  for (int mode = 0; mode < 16; ++mode)
    for (const Pixel& b : kBackdrops)
      for (const Pixel& s : kSources)
        for (double g : {1.0, 0.5}) {
          // A difference of 1 per channel, alpha included, leaves room for kernels that round
          // differently from the double precision reference.
          const Pixel want = Expected(mode, b, s, g), got = Drawn(mode, b, s, g);
          for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1)
                << "mode " << mode << " channel " << c << " backdrop " << int(b[1]) << "," << int(b[2]) << ","
                << int(b[3]) << "/" << int(b[0]) << " source " << int(s[1]) << "," << int(s[2]) << "," << int(s[3])
                << "/" << int(s[0]) << " alpha " << g;
        }
}

// Compares two draws exactly, without the reference. The source is translucent and g is 0.7, so
// backdrop and source both show in the result.
TEST(BlendModes, UnknownModesDrawAsNormal) {
  const Pixel b{255, 10, 200, 90}, s{160, 150, 20, 60};
  for (int mode : {-1, 16, 1000}) EXPECT_EQ(Drawn(mode, b, s, 0.7), Drawn(0, b, s, 0.7)) << mode;
}

// The source is opaque, so at full alpha normal mode must replace the backdrop exactly, with no
// tolerance.
TEST(BlendModes, AlphaZeroDrawsNothingAndAlphaOneIsOpaque) {
  const Pixel b{255, 10, 200, 90}, s{255, 150, 20, 60};
  EXPECT_EQ(Drawn(0, b, s, 0.0), b);
  EXPECT_EQ(Drawn(0, b, s, 1.0), s);
  EXPECT_EQ(Drawn(1, b, s, 0.0), b);
}

}  // namespace
