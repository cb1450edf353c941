// Render runs with a picture set on the configuration, checked on the pixels: the effect at
// full strength, the fades' mix of the untouched frame over it, and the placeholder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/render/LinkedEffect.h"
#include "tests/support/SyntheticSource.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {
namespace {

constexpr int16_t kWidth = 64, kHeight = 48;

uint8_t Channel(uint32_t pixel, int c) { return reinterpret_cast<const uint8_t*>(&pixel)[c]; }

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = SolidPicture(kPicture);
    ASSERT_NE(picture_, nullptr);
    // The first call sets the plug-in up; then the picture goes on its configuration at full opacity.
    plat::HYPluginParams info = MakeParams(&procs_, &session_);
    ASSERT_EQ(effect_(plat::kPlugGetInfo, info), plat::kPluginOK);
    tamrik::gPluginData->theRendered = picture_;
    tamrik::gPluginData->sliders[tamrik::cOpacitySlider] = 100;
  }
  void TearDown() override {
    if (tamrik::gPluginData) tamrik::gPluginData->theRendered = nullptr;
    if (picture_) plat::CGImageRelease(picture_);
  }

  // The centre pixel of each rendered frame of a run.
  std::vector<uint32_t> Render(int32_t frames, int32_t fadeIn, int32_t fadeOut) {
    session_.filterInfo = {{}, fadeIn, fadeOut};
    std::vector<uint32_t> centre;
    RunSettings settings{0, frames, kWidth, kHeight, false};
    const RunOutcome outcome = RenderRun(effect_, session_, settings, [&](const plat::PixMap& frame, int32_t) {
      centre.push_back(reinterpret_cast<const uint32_t*>(frame.baseAddr + kHeight / 2 * frame.rowBytes)[kWidth / 2]);
      return true;
    });
    EXPECT_EQ(outcome.result, plat::kPluginOK);
    return centre;
  }

  static constexpr uint32_t kPicture = 0x204080FFu;  // bytes FF 80 40 20 on little-endian
  vorlent::test::TempPrefs prefs_;
  SyntheticSource source_{kWidth, kHeight, 100};
  HostSession session_{source_};
  plat::HYProcs procs_ = MakeHostProcs();
  EffectCall effect_ = LinkedEffect();
  plat::CGImageRef picture_ = nullptr;
};

TEST_F(PictureTest, FadesMixTheUntouchedFrameOverThePictureAtTheirOpacity) {
  const std::vector<uint32_t> in = Render(100, 10, 0), out = Render(100, 0, 10);
  struct Case {
    const std::vector<uint32_t>& run;
    int frame, opacity;
  };
  for (const Case& c : {Case{in, 0, 255}, Case{in, 5, 127}, Case{in, 9, 25}, Case{in, 10, 0}, Case{in, 50, 0},
                        Case{out, 90, 0}, Case{out, 91, 25}, Case{out, 99, 229}}) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame);
    const uint32_t frame = SyntheticSource::FrameColor(c.frame);
    for (int ch = 0; ch < 4; ++ch) {
      const int want = (Channel(frame, ch) * c.opacity + Channel(kPicture, ch) * (255 - c.opacity) + 127) / 255;
      EXPECT_NEAR(Channel(c.run[std::size_t(c.frame)], ch), want, 1) << "channel " << ch;
    }
  }
}

// A host whose blocks come zero-filled from its own allocator, which the effect can neither
// size nor free: the run must neither read outside them nor take them for mismatched.
int gForeignBlocks = 0;
plat::Ptr CallocBlock(uint32_t size) {
  ++gForeignBlocks;
  return static_cast<plat::Ptr>(std::calloc(1, size));
}
void FreeBlock(plat::Ptr block) {
  if (block) --gForeignBlocks;
  std::free(block);
}

class ForeignBlocksTest : public PictureTest {
 protected:
  ForeignBlocksTest() {
    procs_.NewPtr = procs_.NewPtrClear = &CallocBlock;
    procs_.DisposePtr = &FreeBlock;
  }
};

TEST_F(ForeignBlocksTest, RunWithTheHostsOwnAllocatorDrawsThePicture) {
  ASSERT_EQ(gForeignBlocks, 1);  // the plug-in-wide configuration, for the process's life
  for (const uint32_t pixel : Render(3, 0, 0)) EXPECT_EQ(pixel, kPicture);
  EXPECT_EQ(gForeignBlocks, 1);  // the run's record and copy went back to the host
}

TEST_F(PictureTest, PlaceholderShowsThePictureOverItsFrame) {
  plat::GWorldPtr frame = nullptr;
  const plat::Rect bounds{0, 0, kHeight, kWidth};
  ASSERT_EQ(plat::NewGWorld(&frame, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  plat::HYPluginParams params = MakeParams(&procs_, &session_);
  params.frame = frame;
  params.frameRect = bounds;
  params.frameCount = 50;
  params.getInfo.bestThumbOffset = 12;
  session_.filterInfo = {{}, 20, 20};  // a placeholder draws frame 12 inside the fade-in
  ASSERT_EQ(effect_(plat::kPlugFilePlaceHolder, params), plat::kPluginOK);
  const uint32_t centre =
      reinterpret_cast<const uint32_t*>(frame->pixMap.baseAddr + kHeight / 2 * frame->pixMap.rowBytes)[kWidth / 2];
  const int opacity = int(255 * (1 - 12.0 / 20));
  for (int ch = 0; ch < 4; ++ch)
    EXPECT_NEAR(
        Channel(centre, ch),
        (Channel(SyntheticSource::FrameColor(12), ch) * opacity + Channel(kPicture, ch) * (255 - opacity) + 127) / 255,
        1);
  plat::DisposeGWorld(frame);
}

}  // namespace
}  // namespace vorlent::test
