// The picture rectangle's geometry in the preview, and the preview's pixels.
#include "plugin/dialog/dlgUtils.h"

#include <gtest/gtest.h>

#include "plugin/engine/DataHandling.h"
#include "tests/dialog/PreviewWindow.h"

namespace vorlent::test {
namespace {

using plat::optionKey;
using plat::Point;
using plat::shiftKey;
using Rect = plat::Rect;

// Rect is top, left, bottom, right; Point is v, h.
constexpr Rect kRect{10, 20, 110, 220};

// Sets up a default configuration and a workspace that points to it, without a window.
// KeepImageProps takes only a rectangle, so keepProps and the picture have to reach it through
// this shared state.
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    tamrik::ResetConfig(&config_, true);
    tamrik::gConfigWorkSpace = {};
    tamrik::gConfigWorkSpace.theConfig = &config_;
  }
  // The images go first, then the global workspace is emptied so that it doesn't keep a pointer to
  // config_ after the fixture is gone.
  void TearDown() override {
    tamrik::ReleaseConfigImages(&config_);
    tamrik::gConfigWorkSpace = {};
  }
  // Releases the previous picture before storing the new one, so it can be called repeatedly in a
  // loop. The configuration owns the new picture and TearDown releases it.
  void KeepPicture(int width, int height) {
    tamrik::ReleaseConfigImages(&config_);
    config_.theOriginalImage = SolidImage(width, height, Pixel{255, 1, 2, 3});
    config_.keepProps = true;
  }
  tamrik::pluginDataRec config_{};
};

// Parts 1 to 4 are the top-left, top-right, bottom-left and bottom-right handles, 5 is the inside
// and 0 is a miss. A handle reaches from 6 pixels before its corner to 5 after it: for the corner
// at v 10, h 20, the point (4, 14) still hits and (16, 26) already counts as inside. The right
// edge itself is outside, so (50, 220) gives 0.
TEST_F(Geometry, HandleHits) {
  struct Case {
    Point at;
    int16_t part;
  } cases[] = {
      {{4, 14}, 1},    {{15, 25}, 1},  {{16, 26}, 5},  {{10, 13}, 0},  {{5, 225}, 2},
      {{109, 219}, 4}, {{50, 220}, 0}, {{115, 25}, 3}, {{60, 100}, 5}, {{200, 200}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tamrik::IsHandleHit(kRect, c.at), c.part) << c.at.h << "," << c.at.v;
  // Narrower than two handles: the squares overlap and the first in order wins.
  const Rect narrow{10, 20, 18, 28};
  EXPECT_EQ(tamrik::IsHandleHit(narrow, Point{14, 24}), 1) << "in all four squares";
  EXPECT_EQ(tamrik::IsHandleHit(narrow, Point{14, 30}), 2) << "top-right and bottom-right";
  EXPECT_EQ(tamrik::IsHandleHit(narrow, Point{20, 24}), 3) << "bottom-left and bottom-right";
  EXPECT_EQ(tamrik::IsHandleHit(narrow, Point{23, 33}), 4);
}

TEST_F(Geometry, CornerDragsWithAndWithoutModifiers) {
  // The starting rectangle as fractions of the 720 by 480 frame. Shift takes its proportions from
  // here: 200 by 100 is 2 to 1, so a drag to 220 wide gives a height of 110 and a bottom of 120.
  const tamrik::relRect origRel = tamrik::Rect2Rel(kRect, Rect{0, 0, 480, 720});
  struct Case {
    const char* what;
    int16_t handle;
    Point from, to;
    uint32_t modifiers;
    Rect expected;
  } cases[] = {
      {"bottom-right", 4, {110, 220}, {130, 240}, 0, {10, 20, 130, 240}},
      {"Option: about the centre", 4, {110, 220}, {130, 240}, optionKey, {-10, 0, 130, 240}},
      {"Shift: the width sets the height", 4, {110, 220}, {130, 240}, shiftKey, {10, 20, 120, 240}},
      {"top-left past the opposite corner", 1, {10, 20}, {200, 300}, 0, {110, 220, 200, 300}},
      {"top-right", 2, {10, 220}, {0, 250}, 0, {0, 20, 110, 250}},
      {"bottom-left with Option", 3, {110, 20}, {120, 10}, optionKey, {0, 10, 120, 230}},
      {"Shift on top-left moves the top and left, then sets the bottom",
       1,
       {10, 20},
       {0, 0},
       shiftKey,
       {0, 0, 110, 220}},
      {"no handle", 0, {10, 20}, {50, 50}, 0, kRect},
      {"the inside is no corner", 5, {10, 20}, {50, 50}, 0, kRect},
  };
  // Each case starts again from kRect, since DragCorner changes the rectangle in place. With
  // Option the opposite corner moves by the same distance the other way: 20 down and right also
  // takes top and left from 10, 20 to -10, 0. A corner dragged past its opposite yields a
  // rectangle with its sides swapped back into order.
  for (const Case& c : cases) {
    Rect r = kRect;
    tamrik::DragCorner(c.handle, r, c.from, c.to, c.modifiers, Rect{0, 0, 480, 720}, origRel);
    EXPECT_EQ(r, c.expected) << c.what;
  }
}

TEST_F(Geometry, MovesFollowTheMouseWithoutLimit) {
  Rect r = kRect;
  // Only the difference between the two points counts, here 20 down and 5 left, and the modifiers
  // change nothing.
  tamrik::DragRect(r, Point{50, 50}, Point{70, 45}, shiftKey | optionKey);
  EXPECT_EQ(r, (Rect{30, 15, 130, 215}));
  // Continues from the moved rectangle. The result may lie at negative coordinates, and its size
  // stays 100 by 200.
  tamrik::DragRect(r, Point{0, 0}, Point{-100, -300}, 0);
  EXPECT_EQ(r, (Rect{-70, -285, 30, -85}));
}

TEST_F(Geometry, PicturesProportionsComeLastAndOnlyWhenKept) {
  Rect r{10, 20, 110, 340};  // 320 wide
  tamrik::KeepImageProps(r);
  EXPECT_EQ(r, (Rect{10, 20, 110, 340})) << "nothing to keep";
  config_.keepProps = true;
  tamrik::KeepImageProps(r);
  EXPECT_EQ(r, (Rect{10, 20, 110, 340})) << "no picture";

  struct Case {
    const char* what;
    int width, height;
    Rect expected;
  } cases[] = {
      {"landscape: the width kept", 640, 480, {10, 20, 250, 340}},
      {"portrait: the height kept", 480, 640, {10, 20, 110, 95}},
      {"square: the height kept", 300, 300, {10, 20, 110, 120}},
  };
  // The top-left corner stays put and one side is recomputed. At 640 by 480 the width of 320 gives
  // a height of 320 * 480 / 640 = 240, so the bottom is 250. At 480 by 640 the height of 100 gives
  // a width of 75, so the right is 95.
  for (const Case& c : cases) {
    KeepPicture(c.width, c.height);
    Rect fitted{10, 20, 110, 340};
    tamrik::KeepImageProps(fitted);
    EXPECT_EQ(fitted, c.expected) << c.what;
  }
  // Dragging with Shift and the picture's proportions kept: the picture's win.
  KeepPicture(640, 480);
  Rect dragged = kRect;
  tamrik::DragCorner(4, dragged, Point{110, 220}, Point{130, 240}, shiftKey, Rect{0, 0, 480, 720},
                     tamrik::Rect2Rel(kRect, Rect{0, 0, 480, 720}));
  // Shift alone would give a height of 110. The picture's 4 to 3 is applied afterwards to the
  // width of 220, which gives 165 and a bottom of 175.
  EXPECT_EQ(dragged, (Rect{10, 20, 175, 240}));
}

using Preview = PreviewWindow;

// The preview control lies at (10, 10) and is 360 by 240: half the 720 by 480 frame.
TEST_F(Preview, DrawsTheShrunkFrameTheOutlineTheHandlesAndTheBorder) {
  Open();
  FillPort(kMarker);
  config_.startRel = {0.25, 0.75, 0.25, 0.75};  // pixels 100..280 by 70..190
  tamrik::DrawFrameContents(window_, Bounds(Control("Clip", 1)));

  // Each preview pixel covers two by two frame pixels: 0 and 255 average to 128, and 200 and 100
  // to 150. Picking single pixels instead would show just one of the columns.
  EXPECT_EQ(At(50, 40), (Pixel{255, 128, 150, 40})) << "fine columns and rows shrunk to their average";
  EXPECT_EQ(At(369, 249), kBlack);
  for (int x = 10; x < 370; x += 17) {
    EXPECT_EQ(At(x, 10), kBlack) << x;
    EXPECT_EQ(At(x, 249), kBlack) << x;
  }
  for (int y = 10; y < 250; y += 13) {
    EXPECT_EQ(At(10, y), kBlack) << y;
    EXPECT_EQ(At(369, y), kBlack) << y;
  }
  // One pixel outside the box at either end: the box covers columns 10 to 369 and rows 10 to 249.
  EXPECT_EQ(At(9, 9), kMarker);
  EXPECT_EQ(At(370, 250), kMarker);

  EXPECT_EQ(At(150, 70), kRed);   // top
  EXPECT_EQ(At(150, 189), kRed);  // bottom, inside the rectangle
  EXPECT_EQ(At(150, 190), (Pixel{255, 128, 150, 40}));
  EXPECT_EQ(At(279, 130), kRed);  // right
  // The three rings of the top-left handle, above the corner at (100, 70).
  EXPECT_EQ(At(100, 64), kBlack);
  // Above the corner the rings lie 6, 5 and 4 pixels away, at rows 64, 65 and 66.
  EXPECT_EQ(At(100, 65), kWhite);
  EXPECT_EQ(At(100, 66), kBlack);
  EXPECT_EQ(At(100, 67), (Pixel{255, 128, 150, 40})) << "inside the rings the frame shows";
  // The same rings round the bottom-right corner at (280, 190).
  EXPECT_EQ(At(280, 195), kBlack);
  // Below the corner the rings lie 5, 4 and 3 pixels away, so the drawn handle covers the same
  // span, 6 before to 5 after, that IsHandleHit accepts. Change the two together.
  EXPECT_EQ(At(280, 194), kWhite);
  EXPECT_EQ(At(280, 193), kBlack);
  EXPECT_EQ(At(280, 196), (Pixel{255, 128, 150, 40}));
}

TEST_F(Preview, OutlineAndHandlesAreCutAtThePreviewButItsBorderIsWhole) {
  Open();
  FillPort(kMarker);
  // The right side falls at 10 + 180 = 190 and the bottom at 130, so the last outline row is 129.
  config_.startRel = {-0.5, 0.5, 0.0, 0.5};  // left at -170, top on the preview's top edge
  tamrik::DrawFrameContents(window_, Bounds(Control("Clip", 1)));
  EXPECT_EQ(At(5, 10), kMarker) << "the outline stops at the preview";
  EXPECT_EQ(At(11, 10), kBlack) << "the border is drawn over the outline";
  EXPECT_EQ(At(100, 129), kRed) << "bottom side inside";
  // The top-right corner is at (190, 10), so its outer ring would reach row 4, which is above the
  // preview.
  EXPECT_EQ(At(190, 4), kMarker) << "the top-right handle's rings above the preview are cut";
  EXPECT_EQ(At(190, 15), kBlack) << "and show inside it";
  EXPECT_EQ(At(190, 14), kWhite);
  for (int x = 10; x < 370; x += 7) EXPECT_EQ(At(x, 10), kBlack) << x;
}

TEST_F(Preview, TheStoredRectangleIsKeptUnlessFittedToThePicture) {
  Open();
  // Off the preview's grid, and kept so: only a fit to the picture moves it.
  config_.startRel = {0.1234, 0.5678, 0.2, 0.4};
  // Writing the rectangle back through whole pixels would round these fractions, so the exact
  // comparison below shows that nothing was rewritten.
  tamrik::CalcAndKeepImageProps();
  const Rect bounds = Bounds(Control("Clip", 1));
  EXPECT_EQ(config_.startRel, (tamrik::relRect{0.1234, 0.5678, 0.2, 0.4}));
  config_.theOriginalImage = SolidImage(640, 480, Pixel{255, 9, 9, 9});
  // A picture alone isn't enough: keepProps is still off.
  tamrik::CalcAndKeepImageProps();
  EXPECT_EQ(config_.startRel, (tamrik::relRect{0.1234, 0.5678, 0.2, 0.4}));
  // Released by hand because the next assignment overwrites the pointer. The second picture is
  // left to TearDown.
  tamrik::CGImageRelease(config_.theOriginalImage);

  config_.theOriginalImage = SolidImage(640, 480, Pixel{255, 9, 9, 9});
  config_.keepProps = true;
  config_.startRel = {0.0, 0.5, 0.0, 0.1};  // 180 wide: 135 high when fitted
  tamrik::CalcAndKeepImageProps();
  // The fitted rectangle is stored as fractions, so it is turned back into preview pixels to be
  // measured: 180 * 480 / 640 = 135, where the stored height was 24.
  const Rect fitted = tamrik::Rel2Rect(config_.startRel, bounds);
  EXPECT_EQ(fitted.right - fitted.left, 180);
  EXPECT_EQ(fitted.bottom - fitted.top, 135);
}

}  // namespace
}  // namespace vorlent::test
