#include <gtest/gtest.h>

#include <cstring>

#include "plugin/engine/DataHandling.h"
#include "plugin/engine/relRects.h"

namespace tamrik {
namespace {

TEST(RelRects, ConvertToPixelsOfAnyFrame) {
  const Rect ntsc{0, 0, 480, 720};
  relRect whole;
  InitRelRect(whole);
  EXPECT_EQ(Rel2Rect(whole, ntsc), ntsc);
  EXPECT_EQ(Rel2Rect({0.25, 0.75, 0.25, 0.75}, ntsc), (Rect{120, 180, 360, 540}));
  // Trunc cuts toward zero on both sides of the frame's origin.
  EXPECT_EQ(Rel2Rect({-0.0029, 0.0029, -0.0029, 0.0029}, Rect{0, 0, 1000, 1000}), (Rect{-2, -2, 2, 2}));
  // Far beyond the frame: the coordinates stop at the ends of their range instead of wrapping
  // back into the picture.
  EXPECT_EQ(Rel2Rect({-100, 100, -100, 100}, ntsc), (Rect{-32768, -32768, 32767, 32767}));
  // A frame wider than a 16-bit coordinate can count: its width is not wrapped either way.
  const Rect wide{-20000, -20000, 20000, 20000};
  EXPECT_EQ(Rel2Rect({0.25, 0.75, 0.25, 0.75}, wide), (Rect{-10000, -10000, 10000, 10000}));
  EXPECT_EQ(Rect2Rel(Rect{-10000, 0, 10000, 20000}, wide), (relRect{0.5, 1, 0.25, 0.75}));
  // The rectangle a picture is drawn into has no such stop.
  EXPECT_EQ(Rel2PixelRect({-10, 11, -0.5, 100}, Rect{0, 0, 100, 4000}), (PixelRect{-50, -40000, 10000, 44000}));
  EXPECT_EQ(Rel2PixelRect({0.25, 0.75, 0.25, 0.75}, ntsc), PixelRect(Rel2Rect({0.25, 0.75, 0.25, 0.75}, ntsc)));
}

TEST(RelRects, ConvertBackRelativeToTheFrame) {
  const Rect frame{0, 0, 10, 22};
  const relRect rel = Rect2Rel(Rect{0, 15, 10, 22}, frame);
  EXPECT_EQ(rel.left, 15.0 / 22.0);
  EXPECT_EQ(Rel2Rect(rel, frame).left, 14) << "22 * (15/22) is just below 15";

  const Rect moved{100, 50, 580, 770};
  const relRect a = Rect2Rel(Rect{220, 230, 460, 590}, moved);
  const relRect b = Rect2Rel(Rect{120, 180, 360, 540}, Rect{0, 0, 480, 720});
  EXPECT_EQ(a, b);

  // A frame without width or height gives finite fractions, not infinities.
  const relRect flat = Rect2Rel(Rect{0, 5, 0, 10}, Rect{0, 0, 0, 20});
  EXPECT_EQ(flat.left, 0.25);
  EXPECT_EQ(flat.top, 0.0);
  EXPECT_EQ(flat.bottom, 0.0);
}

TEST(Defaults, ResetSetsEverythingButTheEndColourAndMaybeThePicture) {
  pluginDataRec config;
  std::memset(static_cast<void*>(&config), 0x5A, sizeof config);
  const RGBColor endColor = config.frameEndColor;
  const auto image = reinterpret_cast<CGImageRef>(0x1234);
  config.theOriginalImage = config.theRendered = image;

  ResetConfig(&config, false);
  EXPECT_EQ(config.theOriginalImage, image);
  EXPECT_EQ(config.theRendered, image);
  EXPECT_EQ(config.startRel, (relRect{0, 1, 0, 1}));
  EXPECT_EQ(config.endRel, (relRect{0, 1, 0, 1}));
  const int16_t sliders[6] = {10, 50, 0, 0, 0, 0};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(config.sliders[i], sliders[i - 1]) << i;
    EXPECT_EQ(config.colors[i], (RGBColor{0, 0, 0})) << i;
  }
  EXPECT_EQ(config.frameStartColor, (RGBColor{65535, 0, 0}));
  EXPECT_EQ(config.frameEndColor, endColor);
  EXPECT_EQ(config.mediaType, 1);
  EXPECT_FALSE(config.keepProps);
  EXPECT_EQ(config.blendMode, 1);

  ResetConfig(&config, true);
  EXPECT_EQ(config.theOriginalImage, nullptr);
  EXPECT_EQ(config.theRendered, nullptr);
  EXPECT_EQ(config.frameEndColor, endColor);
}

TEST(Defaults, CurrentRectIsTheStartRectOfTheWorkspaceConfiguration) {
  pluginDataRec config{};
  ResetConfig(&config, true);
  gConfigWorkSpace.theConfig = &config;
  const relRect r{0.1, 0.9, -0.2, 1.3};
  PutCurrentRel(r);
  EXPECT_EQ(GetCurrentRel(), r);
  EXPECT_EQ(config.startRel, r);
  EXPECT_EQ(config.endRel, (relRect{0, 1, 0, 1}));
  gConfigWorkSpace.theConfig = nullptr;
}

}  // namespace
}  // namespace tamrik
