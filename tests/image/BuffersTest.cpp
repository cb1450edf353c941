// Offscreen buffers: allocation, copies, pen drawing and the current port.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/image/TestPixels.h"

namespace {

using namespace vorlent::test;
using namespace plat;

TEST(Buffers, NewBuffersAreClearedAlignedAndAtTheOrigin) {
  for (int round = 0; round < 2; ++round) {  // the second one may come from the pool
    GWorldPtr w = nullptr;
    const Rect r{10, 20, 110, 220};
    ASSERT_EQ(NewGWorld(&w, 32, &r, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(w->portRect, (Rect{0, 0, 100, 200}));
    EXPECT_EQ(w->pixMap.rowBytes % 64, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w->pixMap.baseAddr) % 64, 0u);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 800; ++x) ASSERT_EQ(w->pixMap.baseAddr[y * w->pixMap.rowBytes + x], 0);
    std::memset(w->pixMap.baseAddr, 0x5A, std::size_t(w->pixMap.rowBytes) * 100);
    DisposeGWorld(w);
  }
}

TEST(Buffers, RefusesBadDepthsAndHugeSizes) {
  GWorldPtr w = reinterpret_cast<GWorldPtr>(1);
  const Rect small{0, 0, 2, 2}, huge{0, 0, 32767, 32767};
  EXPECT_EQ(NewGWorld(&w, 16, &small, nullptr, nullptr, 0), paramErr);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(NewGWorld(&w, 32, &huge, nullptr, nullptr, 0), memFullErr);
  EXPECT_EQ(w, nullptr);
}

TEST(Buffers, CopyBitsCopiesSameSizeAndScalesByWholePixels) {
  Buffer src(4, 2), same(4, 2), big(8, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, Pixel{255, uint8_t(x * 10), uint8_t(y * 10), 7});
  const Rect s{0, 0, 2, 4}, d{0, 0, 4, 8};
  CopyBits(&src.world->pixMap, &same.world->pixMap, &s, &s, srcCopy, nullptr);
  CopyBits(&src.world->pixMap, &big.world->pixMap, &s, &d, srcCopy, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(same.Get(x, y), src.Get(x, y));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(big.Get(x, y), src.Get(x / 2, y / 2)) << x << "," << y;
  // An offset same-size copy takes only what both hold.
  Buffer shifted(4, 2);
  const Rect moved{1, 2, 3, 6};
  CopyBits(&src.world->pixMap, &shifted.world->pixMap, &s, &moved, srcCopy, nullptr);
  EXPECT_EQ(shifted.Get(2, 1), src.Get(0, 0));
  EXPECT_EQ(shifted.Get(1, 1), (Pixel{0, 0, 0, 0}));
}

// Shrinking averages what each destination pixel covers; the cases are one row or column.
TEST(Buffers, CopyBitsShrinksByAveragingEverySourcePixel) {
  struct Case {
    const char* what;
    std::vector<uint8_t> source;  // red values along x
    int16_t destWidth;
    std::vector<uint8_t> expected;  // red values along x
  } cases[] = {
      {"fine stripes shrunk 4 times are their average", {0, 255, 0, 255, 0, 255, 0, 255}, 2, {128, 128}},
      {"3 into 2: one and a half pixels each", {0, 90, 180}, 2, {30, 150}},
      {"7 into 3: coverage weights", {70, 0, 0, 0, 0, 0, 140}, 3, {30, 0, 60}},
      {"into one pixel: the mean, rounded", {1, 2}, 1, {2}},
  };
  for (const Case& c : cases) {
    const auto w = int16_t(c.source.size());
    Buffer src(w, 3), dst(c.destWidth, 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) src.Set(x, y, Pixel{255, c.source[std::size_t(x)], uint8_t(y * 100), 9});
    const Rect s{0, 0, 3, w}, d{0, 0, 1, c.destWidth};
    CopyBits(&src.world->pixMap, &dst.world->pixMap, &s, &d, srcCopy, nullptr);
    for (int x = 0; x < c.destWidth; ++x)
      EXPECT_EQ(dst.Get(x, 0), (Pixel{255, c.expected[std::size_t(x)], 100, 9})) << c.what << ", pixel " << x;
  }
}

TEST(Buffers, CopyBitsAveragesOneAxisWhileRepeatingTheOtherAndOrsInOrMode) {
  Buffer src(4, 2), dst(2, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, Pixel{255, uint8_t(x < 2 ? 10 : 50), uint8_t(y ? 200 : 0), 0});
  const Rect s{0, 0, 2, 4}, d{0, 0, 4, 2};
  CopyBits(&src.world->pixMap, &dst.world->pixMap, &s, &d, srcCopy, nullptr);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(dst.Get(0, y), (Pixel{255, 10, uint8_t(y < 2 ? 0 : 200), 0})) << y;
    EXPECT_EQ(dst.Get(1, y), (Pixel{255, 50, uint8_t(y < 2 ? 0 : 200), 0})) << y;
  }
  dst.Fill(Pixel{0, 0x0F, 0, 0x01});
  CopyBits(&src.world->pixMap, &dst.world->pixMap, &s, &d, srcOr, nullptr);
  EXPECT_EQ(dst.Get(1, 3), (Pixel{255, 50 | 0x0F, 200, 0x01}));
}

// Coverage weights that do not reduce to small numbers are rounded to a fixed total, which
// must still add up exactly: a flat source stays flat.
TEST(Buffers, CopyBitsKeepsAFlatSourceFlatAtAnyRatio) {
  Buffer src(4099, 5), dst(3, 2);
  src.Fill(Pixel{255, 255, 1, 77});
  const Rect s{0, 0, 5, 4099}, d{0, 0, 2, 3};
  CopyBits(&src.world->pixMap, &dst.world->pixMap, &s, &d, srcCopy, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.Get(x, y), (Pixel{255, 255, 1, 77})) << x << "," << y;
}

// The pen is solid, so in the OR modes too it paints the fore colour: black drawn in OR mode
// shows, as the rings of the preview's handles need.
TEST(Buffers, PenDrawingStaysInTheClipAndPaintsTheForeColourInEveryMode) {
  Buffer b(10, 10);
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(b.world, nullptr);
  const RGBColor red{0xFFFF, 0, 0x1234}, blue{0, 0, 0xFFFF}, black{0, 0, 0};
  const Rect clip{0, 0, 10, 5}, all{0, 0, 10, 10};
  ClipRect(&clip);
  RGBForeColor(&red);
  PaintRect(&all);
  EXPECT_EQ(b.Get(4, 4), (Pixel{255, 255, 0, 0x12}));
  EXPECT_EQ(b.Get(5, 4), (Pixel{0, 0, 0, 0}));
  ClipRect(&all);
  PenMode(patOr);
  RGBForeColor(&blue);
  PaintRect(&all);
  EXPECT_EQ(b.Get(4, 4), (Pixel{255, 0, 0, 0xFF}));
  PenMode(srcOr);
  RGBForeColor(&black);
  FrameRect(&all);
  EXPECT_EQ(b.Get(0, 4), (Pixel{255, 0, 0, 0}));
  PenNormal();
  InvertRect(&all);
  EXPECT_EQ(b.Get(4, 4), (Pixel{255, 255, 255, 0}));
  RGBForeColor(&blue);
  FrameRect(&clip);
  EXPECT_EQ(b.Get(0, 5), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(b.Get(2, 5), (Pixel{255, 255, 255, 0}));
  SetGWorld(savedPort, savedDevice);
}

}  // namespace
