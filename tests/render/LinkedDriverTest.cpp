// The frame driver's parts that no selector reaches before the dialog: the scrubber's frame
// fetch and the clip position it remembers for the dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/render/LinkedEffect.h"
#include "tests/support/SyntheticSource.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {
namespace {

// Counted in a global because the GetFrame callback is a captureless function pointer. SetUp puts
// it back to zero for each test.
int gGetFrameCalls = 0;

class LinkedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gGetFrameCalls = 0;
    procs_.GetFrame = [](void* instance, int32_t frame, plat::GWorldPtr* out, int16_t w, int16_t h, plat::HYQuality q,
                         int16_t* volume, plat::HYFrameCookie* cookie) {
      ++gGetFrameCalls;
      return static_cast<HostSession*>(instance)->GetFrame(frame, out, w, h, q, volume, cookie);
    };
    // 30 lines of 40 pixels, half the source's 80 x 60 each way, so the fetch has to deliver at
    // the preview's size.
    const plat::Rect bounds{0, 0, 30, 40};
    ASSERT_EQ(plat::NewGWorld(&preview_, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  }
  void TearDown() override { plat::DisposeGWorld(preview_); }
  uint32_t PreviewPixel() const { return reinterpret_cast<const uint32_t*>(preview_->pixMap.baseAddr)[0]; }

  vorlent::test::TempPrefs prefs_;
  SyntheticSource source_{80, 60, 50};
  // Members are built in declaration order: the session needs source_, and params_ needs both
  // procs_ and session_.
  HostSession session_{source_};
  plat::HYProcs procs_ = MakeHostProcs();
  plat::HYPluginParams params_ = MakeParams(&procs_, &session_);
  plat::GWorldPtr preview_ = nullptr;
};

// With startFrame 10, offset 5 + dispose must show clip frame 15 + dispose. Adding the flag to the
// offset gives neighbouring rounds different frames, so a preview left over from the round before
// would not pass. The flag comes first and last to show that a fetch still works after a disposing
// one.
TEST_F(LinkedDriverTest, ScrubberFetchCopiesTheFrameAndMayDisposeIt) {
  params_.startFrame = 10;
  for (int32_t dispose : {tamrik::cUseDisposeGWinSlider, 0, tamrik::cUseDisposeGWinSlider}) {
    EXPECT_EQ(tamrik::GetFrameIntoGW(preview_, &params_, 5 + dispose, dispose), plat::kPluginOK);
    EXPECT_EQ(PreviewPixel(), SyntheticSource::FrameColor(15 + dispose));
    EXPECT_EQ(session_.lentFrames(), 0);  // released either way; disposing is safe too
  }
  EXPECT_EQ(source_.lastQuality(), plat::kDVHighQuality);
  params_.proxyOnly = 1;  // a 30-line preview in proxy mode comes at low quality
  EXPECT_EQ(tamrik::GetFrameIntoGW(preview_, &params_, 0, 1), plat::kPluginOK);
  EXPECT_EQ(source_.lastQuality(), plat::kDVLowQuality);
}

TEST_F(LinkedDriverTest, ScrubberFetchBeforeTheClipOrPastItAsksNothingOrReportsTheHost) {
  params_.startFrame = 3;
  // Offset -4 from start 3 is clip frame -1, which is turned down with -1 before the host is
  // called.
  EXPECT_EQ(tamrik::GetFrameIntoGW(preview_, &params_, -4, 1), -1);
  EXPECT_EQ(gGetFrameCalls, 0);
  // 3 + 47 is frame 50, one past the last of the 50 frames. Here the host is asked, its error
  // comes back unchanged and the preview stays untouched.
  EXPECT_EQ(tamrik::GetFrameIntoGW(preview_, &params_, 47, 1), plat::kPluginCantGetNeededFrame);
  EXPECT_EQ(PreviewPixel(), 0u);
}

TEST_F(LinkedDriverTest, FrameCallsRememberTheEffectsPlaceInTheClip) {
  // The linked code is used instead of the module because the test reads the driver's globals,
  // which have to be the same copy that the calls update.
  const EffectCall effect = LinkedEffect();
  const plat::Rect bounds{0, 0, 60, 80};
  plat::GWorldPtr frame = nullptr;
  ASSERT_EQ(plat::NewGWorld(&frame, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  params_.frame = frame;
  params_.frameRect = bounds;
  params_.startFrame = -7;  // even a frame before the clip's start updates them
  params_.frameCount = 21;
  ASSERT_EQ(effect(plat::kPlugInitialize, params_), plat::kPluginOK);
  EXPECT_EQ(effect(plat::kPlugDoFrame, params_), plat::kPluginOK);
  EXPECT_EQ(tamrik::gMostRecentStartFrame, -7);
  EXPECT_EQ(tamrik::gMostRecentFrameCount, 21);
  // renderFrame is still 0, so the clip frame is -7: nothing is fetched, yet the frame call
  // succeeds and the position is remembered.
  EXPECT_EQ(gGetFrameCalls, 0);
  EXPECT_EQ(effect(plat::kPlugTerminate, params_), plat::kPluginOK);
  plat::DisposeGWorld(frame);
}

}  // namespace
}  // namespace vorlent::test
