// The bordered picture and the frame half of the effect, checked on pixels.
#include <gtest/gtest.h>

#include "plugin/engine/CGglue.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/util/commonprocs.h"
#include "tests/image/TestPixels.h"

namespace {

using namespace tamrik;
using vorlent::test::Buffer;
using vorlent::test::Pixel;

// Pixels are alpha, red, green, blue, with the colours already multiplied by alpha.
const Pixel kGreen{255, 0, 255, 0}, kRed{255, 255, 0, 0}, kBlue{255, 0, 0, 255}, kClear{0, 0, 0, 0};

// Steps by the image's own row length, which may be more than four bytes per pixel. It checks
// nothing, so the image must exist and the point must lie inside it.
Pixel ImagePixel(plat::CGImageRef image, int x, int y) {
  const uint8_t* p = plat::CGImageGetPixels(image) + y * std::ptrdiff_t(plat::CGImageGetBytesPerRow(image)) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Each test starts from the default configuration, prepares a picture with UsePicture and then
// looks either at config.theRendered or at a frame drawn from it. The border is painted during
// preparation, so its slider and colour must be set before UsePicture or followed by another
// RenderLineArt. Opacity, blend mode and rotation are read at each draw and can change in between.
class Compositor : public ::testing::Test {
 protected:
  pluginDataRec config{};
  void SetUp() override { ResetConfig(&config, true); }
  void TearDown() override { ReleaseConfigImages(&config); }
  // Takes over the caller's reference and releases the picture held before, so callers don't
  // release what they pass. A null picture is allowed and leaves nothing prepared.
  void UsePicture(plat::CGImageRef image) {
    plat::CGImageRelease(config.theOriginalImage);
    config.theOriginalImage = image;
    RenderLineArt(&config);
  }
};

TEST_F(Compositor, BorderIsAPercentOfAQuarterOfTheShorterSide) {
  struct Case {
    int w, h;
    int16_t slider;
    int border;
  };
  // A quarter of the shorter side times the slider's percentage, cut to whole pixels: 480 / 4 =
  // 120, and 10 percent of that is 12. A side of 3 gives less than one pixel and so no border, 200
  // percent of 25 gives 50, and a negative slider counts as none.
  const Case cases[] = {{640, 480, 10, 12},  {640, 480, 0, 0}, {3, 1000, 100, 0},
                        {100, 100, 200, 50}, {20, 3, 10, 0},   {64, 40, -50, 0}};
  config.colors[cBorderColor] = plat::RGBColor{0xFF12, 0x34FF, 0x0080};  // painted with the upper bytes
  for (const Case& c : cases) {
    config.sliders[cBorderSlider] = c.slider;
    UsePicture(vorlent::test::SolidImage(c.w, c.h, kGreen));
    ASSERT_NE(config.theRendered, nullptr);
    EXPECT_EQ(plat::CGImageGetWidth(config.theRendered), std::size_t(c.w));
    const Pixel border{255, 0xFF, 0x34, 0x00};
    const int midY = c.h / 2, midX = c.w / 2;
    // Checks the innermost border pixel on all four sides. Without a border the index would be -1.
    if (c.border > 0) {
      EXPECT_EQ(ImagePixel(config.theRendered, c.border - 1, midY), border) << c.w << "x" << c.h;
      EXPECT_EQ(ImagePixel(config.theRendered, c.w - c.border, midY), border);
      EXPECT_EQ(ImagePixel(config.theRendered, midX, c.border - 1), border);
      EXPECT_EQ(ImagePixel(config.theRendered, midX, c.h - c.border), border);
    }
    // A border of 50 on a 100 by 100 picture meets in the middle and leaves no picture showing.
    const Pixel inside = c.border * 2 >= std::min(c.w, c.h) ? border : kGreen;
    EXPECT_EQ(ImagePixel(config.theRendered, std::min(c.border, midX), midY), inside) << c.w << "x" << c.h;
    EXPECT_EQ(ImagePixel(config.theRendered, 0, 0), c.border > 0 ? border : kGreen);
  }
}

TEST_F(Compositor, TransparentPartsOfThePictureStayTransparent) {
  // 20 percent of 40 / 4 is a border of 2 pixels, so row 0 is border and row 20 is picture.
  config.sliders[cBorderSlider] = 20;
  UsePicture(vorlent::test::MakeImage(40, 40, [](int x, int) { return x < 20 ? kClear : Pixel{128, 64, 0, 0}; }));
  EXPECT_EQ(ImagePixel(config.theRendered, 10, 20), kClear);
  EXPECT_EQ(ImagePixel(config.theRendered, 30, 20), (Pixel{128, 64, 0, 0}));
  EXPECT_EQ(ImagePixel(config.theRendered, 10, 0), (Pixel{255, 0, 0, 0}));  // the black border is opaque
}

TEST_F(Compositor, NoPictureLeavesNoPreparedPictureAndFramesPassThrough) {
  UsePicture(vorlent::test::SolidImage(8, 8, kGreen));
  ASSERT_NE(config.theRendered, nullptr);
  UsePicture(nullptr);  // releases the old prepared picture
  EXPECT_EQ(config.theRendered, nullptr);
  // The sizes differ, so the frame must also be scaled: both far corners of the larger buffer have
  // to be filled.
  Buffer source(32, 24), dest(64, 48);
  source.Fill(kBlue);
  DoPixelEffect(source.world, dest.world, &config, 0, 10);
  EXPECT_EQ(dest.Get(0, 0), kBlue);
  EXPECT_EQ(dest.Get(63, 47), kBlue);
}

// Draws a uniform picture over a uniform frame and returns the frame's centre.
Pixel CentreAfter(pluginDataRec& config, Pixel frame) {
  // With the default rectangle the picture covers the whole frame, so the centre pixel stands for
  // the result.
  Buffer source(64, 48), dest(64, 48);
  source.Fill(frame);
  DoPixelEffect(source.world, dest.world, &config, 0, 1);
  return dest.Get(32, 24);
}

TEST_F(Compositor, OpacityAndBlendModeActAtDrawTime) {
  config.sliders[cBorderSlider] = 0;
  UsePicture(vorlent::test::SolidImage(16, 16, Pixel{255, 200, 100, 0}));
  const Pixel frame{255, 0, 50, 200};
  const Pixel half = CentreAfter(config, frame);  // the defaults: whole frame at 50 percent
  // Half of each: 200 and 0 give 100, 100 and 50 give 75, 0 and 200 give 100. The tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(half[1], 100, 1);
  EXPECT_NEAR(half[2], 75, 1);
  EXPECT_NEAR(half[3], 100, 1);
  // The slider changes without a new UsePicture, so the prepared picture must not have the opacity
  // in it.
  config.sliders[cOpacitySlider] = 0;
  EXPECT_EQ(CentreAfter(config, frame), frame);
  config.sliders[cOpacitySlider] = -1;  // negative: fully opaque
  EXPECT_EQ(CentreAfter(config, frame), (Pixel{255, 200, 100, 0}));
  config.sliders[cOpacitySlider] = 100;
  config.blendMode = 2;  // multiply
  // Multiplying gives 255 * 200 / 255 = 200, 128 * 100 / 255 = about 50, and 0 for blue.
  const Pixel multiplied = CentreAfter(config, Pixel{255, 255, 128, 200});
  EXPECT_EQ(multiplied[1], 200);
  EXPECT_NEAR(multiplied[2], 50, 1);
  EXPECT_EQ(multiplied[3], 0);
}

TEST_F(Compositor, RotationSliderTurnsCounterClockwiseInPercentOfATurn) {
  config.sliders[cBorderSlider] = 0;
  config.sliders[cOpacitySlider] = 100;
  // The target runs from 20 to 60 both ways, so quarter turns cover the same pixels and only the
  // colours move.
  config.startRel = relRect{0.25, 0.75, 0.25, 0.75};  // a square in a square frame
  UsePicture(vorlent::test::MakeImage(20, 20, [](int x, int) { return x < 10 ? kRed : kBlue; }));
  struct Case {
    int16_t slider;
    Pixel top, left;
  };
  // The two sample points together tell the directions apart. A quarter turn counter-clockwise
  // brings the blue right half to the top and the red left half to the bottom; -25 does the
  // reverse. A half turn makes both points blue, and a full turn is the same as none.
  const Case cases[] = {{0, kRed, kRed}, {25, kBlue, kRed}, {-25, kRed, kBlue}, {100, kRed, kRed}, {50, kBlue, kBlue}};
  for (const Case& c : cases) {
    config.sliders[cRotationSlider] = c.slider;
    Buffer source(80, 80), dest(80, 80);
    source.Fill(kGreen);
    DoPixelEffect(source.world, dest.world, &config, 0, 1);
    EXPECT_EQ(dest.Get(30, 25), c.top) << c.slider;   // upper half, left of the centre
    EXPECT_EQ(dest.Get(25, 50), c.left) << c.slider;  // left half, below the centre
    EXPECT_EQ(dest.Get(5, 5), kGreen);
  }
}

TEST_F(Compositor, OnePassFrameEqualsCopyThenDraw) {
  config.sliders[cBorderSlider] = 15;
  config.sliders[cRotationSlider] = 13;
  config.sliders[cOpacitySlider] = 70;
  config.startRel = relRect{-0.1, 0.6, 0.2, 1.3};  // partly outside the frame
  UsePicture(vorlent::test::MakeImage(50, 30, [](int x, int y) {
    return Pixel{uint8_t(x * 5), uint8_t(x * 5 * y / 30), uint8_t(x * 2), uint8_t(x)};
  }));
  for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{9}, int16_t{13}}) {
    config.blendMode = mode;
    Buffer source(97, 61), onePass(97, 61), twoSteps(97, 61);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) source.Set(x, y, {255, uint8_t(x * 2), uint8_t(y * 4), uint8_t(x + y)});
    onePass.Fill(kBlue);
    DoPixelEffect(source.world, onePass.world, &config, 0, 1);
    const Rect target = Rel2Rect(config.startRel, GetPortRect(twoSteps.world));
    Source2Target(source.world, twoSteps.world);
    DrawCGImageInQDRectWithAlpha(twoSteps.world, config.theRendered, target, float(0.13 * 2 * 3.14159265358979323846),
                                 false, 0.7, int16_t(mode - 1));
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) ASSERT_EQ(onePass.Get(x, y), twoSteps.Get(x, y)) << mode << ": " << x << "," << y;
  }
}

TEST_F(Compositor, RetainedBackupKeepsItsPicturesWhenTheConfigurationChangesThem) {
  config.sliders[cBorderSlider] = 0;
  config.sliders[cOpacitySlider] = 100;
  UsePicture(vorlent::test::SolidImage(4, 4, kRed));
  pluginDataRec backup = config;  // as the dialog does before it edits
  // The assignment copies only the pointers. Without its own references the backup would be left
  // pointing to released images after the next UsePicture.
  RetainConfigImages(&backup);
  UsePicture(vorlent::test::SolidImage(4, 4, kBlue));  // releases the red picture and its prepared form
  config.sliders[cBorderSlider] = 50;
  RenderLineArt(&config);

  // Must come before the assignment below, which overwrites the pointers and would leak the edited
  // images.
  ReleaseConfigImages(&config);  // Cancel: the backup goes back, with its references
  EXPECT_EQ(config.theOriginalImage, nullptr);
  EXPECT_EQ(config.theRendered, nullptr);
  // The backup's references pass to config and are released once, in TearDown. The backup itself
  // must not be released as well.
  config = backup;
  Buffer source(8, 8), dest(8, 8);
  source.Fill(kGreen);
  DoPixelEffect(source.world, dest.world, &config, 0, 1);
  EXPECT_EQ(dest.Get(4, 4), kRed);
  RenderLineArt(&config);  // the original is still alive to be prepared again
  EXPECT_EQ(ImagePixel(config.theRendered, 2, 2), kRed);
}

TEST_F(Compositor, DialogEntryUsesTheWorkspace) {
  config.sliders[cBorderSlider] = 0;
  config.sliders[cOpacitySlider] = 100;
  config.startRel = relRect{0.5, 1, 0, 1};
  UsePicture(vorlent::test::SolidImage(4, 4, kRed));
  gConfigWorkSpace.theConfig = &config;
  Buffer source(40, 20), dest(40, 20);
  source.Fill(kGreen);
  // This entry takes no configuration and finds it through gConfigWorkSpace.theConfig. The picture
  // fills the right half, so column 10 keeps the frame and column 30 is red.
  CallPixelEffect(source.world, dest.world);
  EXPECT_EQ(dest.Get(10, 10), kGreen);
  EXPECT_EQ(dest.Get(30, 10), kRed);
  // The workspace is global and outlives the fixture, so the pointer to its config is taken out
  // again.
  gConfigWorkSpace.theConfig = nullptr;
}

TEST(Glue, ClearFirstLeavesExactlyThePictureOtherwiseItIsCombined) {
  const Pixel halfRed{128, 128, 0, 0};
  plat::CGImageRef image = vorlent::test::SolidImage(10, 10, halfRed);
  for (bool clearFirst : {true, false}) {
    Buffer b(30, 30);
    b.Fill(kGreen);
    DrawCGImageInQDRect(b.world, image, plat::Rect{10, 10, 20, 20}, 0, clearFirst);
    // Drawn over green, half red keeps its 128 and lets through 255 * 127 / 255 = 127 of the
    // green. Clearing first removes the green inside the rectangle only, and the alpha stays 128.
    EXPECT_EQ(b.Get(15, 15), clearFirst ? halfRed : (Pixel{255, 128, 127, 0})) << clearFirst;
    EXPECT_EQ(b.Get(5, 5), kGreen);
  }
  Buffer b(30, 30);
  DrawCGImageInQDRect(b.world, nullptr, plat::Rect{0, 0, 30, 30}, 0, true);  // nil draws nothing
  EXPECT_EQ(b.Get(15, 15), kClear);
  plat::CGImageRelease(image);
}

TEST(Glue, BufferSnapshotAndProportionalImage) {
  Buffer b(30, 20);
  b.Fill(kRed);
  plat::CGImageRef image = GWorld2CGImage(b.world);
  // Repainting the buffer after the snapshot shows that the image holds its own copy of the
  // pixels.
  b.Fill(kBlue);
  int32_t w, h;
  GetImageDims(image, w, h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(ImagePixel(image, 29, 19), kRed);
  // 30 by 20 has the same 3 to 2 shape as 720 by 480, so the picture fills the frame completely.
  EXPECT_EQ(CalcProportionalImageForFrame(image, plat::Rect{0, 0, 480, 720}), (plat::Rect{0, 0, 480, 720}));
  plat::CGImageRelease(image);
}

}  // namespace
