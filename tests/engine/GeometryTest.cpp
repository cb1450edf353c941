// Rectangle geometry and the buffer operations built on the platform's buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/engine/CGglue.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"
#include "tests/image/TestPixels.h"

namespace {

using namespace tamrik;
using plat::Rect;

// Edges run top, left, bottom, right, so {0, 0, 480, 640} is 480 high and 640 wide. newSize is the
// rectangle to adjust or, for CalcProportionalRectForFrame, the frame.
struct PropsCase {
  Rect original, newSize, expected;
};

// Top, left and right stay and only bottom moves: in the first case a width of 320 against 640
// halves the 480 height, so bottom is 10 + 240 = 250.
TEST(Geometry, KeepPropsWithFixedHorizontal) {
  const PropsCase cases[] = {
      {{0, 0, 480, 640}, {10, 20, 110, 340}, {10, 20, 250, 340}},
      {{0, 0, 2, 3}, {0, 0, 9, 4}, {0, 0, 3, 4}},      // 2.67 rounds to 3
      {{0, 0, 2, 4}, {0, 0, 9, 5}, {0, 0, 3, 5}},      // 2.5 rounds up
      {{0, 0, 2, 4}, {0, 60, 9, 0}, {0, 60, -29, 0}},  // -30 + 0.5 cut toward zero
      {{0, 0, 5, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},      // no reference width: unchanged
      {{0, 0, 0, 5}, {1, 2, 30, 40}, {1, 2, 1, 40}},   // no reference height: height 0
  };
  for (const auto& c : cases) EXPECT_EQ(KeepPropsWithFixedHorizontal(c.original, c.newSize), c.expected);
}

// The mirror case, where right follows from the height: 240 * 640 / 480 = 320, plus left 20, gives
// 340.
TEST(Geometry, KeepPropsWithFixedVertical) {
  const PropsCase cases[] = {
      {{0, 0, 480, 640}, {10, 20, 250, 0}, {10, 20, 250, 340}},
      {{0, 0, 0, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}},                // no reference height: unchanged
      {{0, 0, 5, 0}, {1, 2, 30, 40}, {1, 2, 30, 2}},             // no reference width: width 0
      {{0, 0, 100, 30000}, {0, 0, 200, 0}, {0, 0, 200, 32767}},  // stops at the coordinate range
  };
  for (const auto& c : cases) EXPECT_EQ(KeepPropsWithFixedVertical(c.original, c.newSize), c.expected);
}

// A picture wider than high takes the frame's full width, even if its height then passes the
// frame: 720 * 300 / 400 = 540 against 480. Others, squares included, take the frame's height.
TEST(Geometry, CalcProportionalRectForFrame) {
  const PropsCase cases[] = {
      {{0, 0, 300, 400}, {0, 0, 480, 720}, {0, 0, 540, 720}},  // wider than high, not a fit
      {{0, 0, 300, 300}, {0, 0, 480, 720}, {0, 0, 480, 480}},
      {{0, 0, 400, 300}, {0, 0, 480, 480}, {0, 0, 480, 360}},
      {{0, 0, 300, 400}, {0, 0, 480, 480}, {0, 0, 360, 480}},
  };
  for (const auto& c : cases) EXPECT_EQ(CalcProportionalRectForFrame(c.original, c.newSize), c.expected);
}

TEST(Geometry, CenterRectInRect) {
  Rect r{0, 0, 100, 200};
  CenterRectInRect(r, Rect{0, 0, 480, 720});
  EXPECT_EQ(r, (Rect{190, 260, 290, 460}));
  Rect odd{0, 0, 10, 11};
  CenterRectInRect(odd, Rect{0, 0, 10, 101});
  EXPECT_EQ(odd.left, 45);
  // The target's centre is 10, so the rectangle moves by 2. Rounding -5 / 2 down to -3 would give
  // 13 instead.
  Rect inverted{0, 10, 0, 5};  // width -5: its centre is at 10 + (-5 div 2) = 8
  CenterRectInRect(inverted, Rect{0, 0, 0, 20});
  EXPECT_EQ(inverted.left, 12);
}

// The y origin is the frame height less the rectangle's bottom edge: 480 - 60 = 420.
TEST(Geometry, DrawingRectangleHasItsOriginBottomLeft) {
  const plat::CGRect r = QDRectToGCRect(Rect{10, 20, 60, 120}, Rect{0, 0, 480, 720});
  EXPECT_EQ(r, plat::CGRectMake(20, 420, 100, 50));
}

TEST(Buffers, AllocateRectGWorldMovesBoundsToTheOrigin) {
  plat::GrafPtr gw = AllocateRectGWorld(Rect{100, 50, 340, 370});
  // Stops here on null, before the port is read and disposed of.
  ASSERT_NE(gw, nullptr);
  EXPECT_EQ(GetPortRect(gw), (Rect{0, 0, 240, 320}));
  plat::DisposeGWorld(gw);
}

TEST(Buffers, Source2TargetStretchesTheWholeSource) {
  vorlent::test::Buffer small(320, 240), big(720, 480);
  // Four flat quadrants meet at x 160, y 120, which stretch to 360, 240. The samples beside that
  // seam would differ if neighbouring colours were blended there.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) small.Set(x, y, {255, uint8_t(x < 160 ? 200 : 10), uint8_t(y < 120 ? 50 : 150), 0});
  Source2Target(small.world, big.world);
  EXPECT_EQ(big.Get(0, 0), small.Get(0, 0));
  EXPECT_EQ(big.Get(719, 479), small.Get(319, 239));
  EXPECT_EQ(big.Get(359, 239), small.Get(159, 119));
  EXPECT_EQ(big.Get(361, 241), small.Get(160, 120));
  Source2Target(nullptr, big.world);  // ignored
  Source2Target(small.world, nullptr);
}

TEST(Geometry, APictureReachesPastTheFrameAsFarAsItsRectangleGoes) {
  // A 4000-pixel frame and a picture from ten frames left of it to eleven right, its left half
  // red and its right half blue: the halves meet at pixel 2000. With its edges stopped at
  // ±32767, the picture would be centred on pixel 0 and the frame all blue.
  const int w = 4000, h = 2;
  const Rect frame{0, 0, h, w};
  const PixelRect reach = Rel2PixelRect({-10, 11, 0, 1}, frame);
  EXPECT_EQ(reach, (PixelRect{0, -40000, 2, 44000}));
  plat::CGImageRef picture = vorlent::test::MakeImage(200, 1, [](int x, int) {
    return x < 100 ? vorlent::test::Pixel{255, 255, 0, 0} : vorlent::test::Pixel{255, 0, 0, 255};
  });
  std::vector<uint8_t> px(std::size_t(w) * h * 4, 0);
  plat::CGContextRef context = plat::CGBitmapContextCreate(
      px.data(), std::size_t(w), std::size_t(h), 8, std::size_t(w) * 4, nullptr, plat::kCGImageAlphaPremultipliedFirst);
  DrawPlaced(context, frame, picture, Placement{reach, 0, 1, 1}, nullptr);
  plat::CGContextRelease(context);
  plat::CGImageRelease(picture);
  for (const int x : {0, 1000, 1500}) EXPECT_GT(px[std::size_t(x) * 4 + 1], px[std::size_t(x) * 4 + 3]) << x;
  for (const int x : {2500, 3000, 3999}) EXPECT_GT(px[std::size_t(x) * 4 + 3], px[std::size_t(x) * 4 + 1]) << x;
}

}  // namespace
