// Render runs of the real effect module: begin and end, the fades, quality, audio and the
// placeholder, over frames made in memory.
#include <gtest/gtest.h>

#include "tests/render/EffectHost.h"

namespace vorlent::test {
namespace {

using RenderRunTest = EffectHost;

// One begin: the clip length and fades the host passes in, and the fades the run's record must
// hold afterwards.
struct FadeClamp {
  int32_t frameCount, fadeIn, fadeOut, wantIn, wantOut;
};

// With only one fade set, it is capped at the whole length: 30 over 20 frames becomes 20. With
// both set, each is capped at half the length rounded down, even if their sum would fit: 10 and 40
// over 61 frames give 10 and 30. A negative fade is kept as it is but still counts as set, so -5
// and 40 over 10 frames give -5 and 5.
TEST_F(RenderRunTest, BeginClampsFadesAndTakesTheSettings) {
  for (const FadeClamp& c : {FadeClamp{50, 30, 30, 25, 25}, FadeClamp{20, 30, 0, 20, 0}, FadeClamp{61, 10, 40, 10, 30},
                             FadeClamp{20, 0, 30, 0, 20}, FadeClamp{51, 40, 40, 25, 25}, FadeClamp{10, -5, 0, -5, 0},
                             FadeClamp{10, -5, 40, -5, 5}}) {
    SCOPED_TRACE(testing::Message() << c.frameCount << " frames, fades " << c.fadeIn << "/" << c.fadeOut);
    ASSERT_EQ(Begin(c.frameCount, c.fadeIn, c.fadeOut), plat::kPluginOK);
    EXPECT_EQ(Run().fadeInFrames, c.wantIn);
    EXPECT_EQ(Run().fadeOutFrames, c.wantOut);
    EXPECT_EQ(Run().effectSourceCount, 1);
    // The third of the slider values that Begin puts in the filter info.
    EXPECT_EQ(Run().sliderValues[2], 0.75f);
    EXPECT_EQ(Run().effectGWorld, nullptr);
    ASSERT_NE(Run().pluginData, nullptr);
    EXPECT_EQ(Run().pluginData->sliders[tamrik::cOpacitySlider], 50);  // a copy of the defaults
    // Ending the run in each round makes the next begin start without a record.
    EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  }
}

// A host may bring its own zeroed record in clientData. Begin fills that one instead of allocating
// another, and the end sets the pointer to null, so own must not be used after the first
// terminate.
TEST_F(RenderRunTest, BeginReusesAGivenRecordAndEndClearsIt) {
  tamrik::EffectData* own = reinterpret_cast<tamrik::EffectData*>(plat::NewPtrClear(sizeof(tamrik::EffectData)));
  params_.clientData = own;
  ASSERT_EQ(Begin(10, 3, 0), plat::kPluginOK);
  EXPECT_EQ(params_.clientData, own);
  EXPECT_EQ(own->fadeInFrames, 3);
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  EXPECT_EQ(params_.clientData, nullptr);
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);  // a second end touches nothing
}

// The record is already in clientData when the filter info is asked for, and it stays there with
// its fades at zero. A caller therefore still has to end the run after this failure.
TEST_F(RenderRunTest, FailingFilterInfoIsTheBeginResultAndKeepsTheRecord) {
  procs_.GetFilterInfo = [](void*, plat::HYPluginFilterInfo**) {
    return plat::HYPluginResult(plat::kPluginTryAgainLater);
  };
  EXPECT_EQ(Begin(10, 3, 3), plat::kPluginTryAgainLater);
  ASSERT_NE(params_.clientData, nullptr);
  EXPECT_EQ(Run().fadeInFrames, 0);
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  EXPECT_EQ(params_.clientData, nullptr);
}

// No begin has filled clientData, so the call is refused before the host is asked for a frame.
TEST_F(RenderRunTest, FrameWithoutARunIsRefused) {
  EXPECT_EQ(Frame(0), plat::kPluginBadParams);
  EXPECT_TRUE(gTraffic.framesAsked.empty());
}

// One frame call inside a 100-frame run and the opacity its fade blit must carry.
struct FadeCase {
  int32_t fadeIn, fadeOut, renderFrame;
  int opacity;  // -1: no fade blit
};

// The untouched frame fades away over the effect at the start and comes back at the end. Fade-in
// 10 gives 255 * (1 - 5 / 10) = 127 at frame 5, with the fraction dropped. Fade-out 10 begins
// after frame 90, so frame 90 has no blit, frame 91 gets 255 * 1 / 10 = 25 and frame 99 gets 229.
TEST_F(RenderRunTest, FadeZonesBlitTheUntouchedFrameAtTheirOpacity) {
  for (const FadeCase& c :
       {FadeCase{10, 0, 0, 255}, FadeCase{10, 0, 5, 127}, FadeCase{10, 0, 9, 25}, FadeCase{10, 0, 10, -1},
        FadeCase{0, 10, 90, -1}, FadeCase{0, 10, 91, 25}, FadeCase{0, 10, 99, 229}, FadeCase{0, 0, 0, -1},
        FadeCase{10, 0, 150, -1}, FadeCase{0, -5, 99, -1}}) {
    SCOPED_TRACE(testing::Message() << "fades " << c.fadeIn << "/" << c.fadeOut << ", frame " << c.renderFrame);
    ASSERT_EQ(Begin(100, c.fadeIn, c.fadeOut), plat::kPluginOK);
    // Cleared after Begin so that only the frame call's own blits are compared.
    gTraffic = {};
    const plat::HYPluginResult r = Frame(c.renderFrame);
    // The source has 100 frames, so the case with frame 150 can only end in the host's refusal.
    if (c.renderFrame < source_.FrameCount()) {
      EXPECT_EQ(r, plat::kPluginOK);
      if (c.opacity < 0)
        EXPECT_TRUE(gTraffic.blitOpacities.empty());
      else
        EXPECT_EQ(gTraffic.blitOpacities, std::vector<int16_t>{int16_t(c.opacity)});
    } else {
      EXPECT_EQ(r, plat::kPluginCantGetNeededFrame);
    }
    ASSERT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  }
}

TEST_F(RenderRunTest, FadeOpacityStaysInRangePastTheRunsEnd) {
  // Frames past the run's end lie in the fade-out zone: with no fade-out the opacity divides
  // by zero, with a negative one it goes beyond 255.
  SyntheticSource longer(kWidth, kHeight, 300);
  // The fixture's clip stops at frame 99, and a failed fetch would end the call before any fade
  // blit. The longer source lets frames 150 and 200 arrive.
  HostSession session(longer);
  params_.instance = &session;
  // Without a fade-out, frame 200 must come out at full opacity. With fade-out -3 the zone starts
  // past frame 103, and the ramp at frame 150, 255 * (150 - 103) / -3, is far below zero, so 0 is
  // expected.
  for (const FadeCase& c : {FadeCase{10, 0, 200, 255}, FadeCase{10, -3, 150, 0}, FadeCase{0, -3, 150, 0}}) {
    SCOPED_TRACE(testing::Message() << "fades " << c.fadeIn << "/" << c.fadeOut << ", frame " << c.renderFrame);
    ASSERT_EQ(Begin(100, c.fadeIn, c.fadeOut), plat::kPluginOK);
    gTraffic = {};
    EXPECT_EQ(Frame(c.renderFrame), plat::kPluginOK);
    EXPECT_EQ(gTraffic.blitOpacities, std::vector<int16_t>{int16_t(c.opacity)});
    ASSERT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  }
}

// One output height with proxy mode on or off, and the quality the effect must ask for.
struct QualityCase {
  bool proxy;
  int16_t height;
  plat::HYQuality quality;
};

// The limit applies only in proxy mode and is exclusive: 259 lines ask for low quality, 260 for
// high. Without proxy even 240 lines ask for high.
TEST_F(RenderRunTest, ProxyAsksLowQualityUnder260LinesAndMixesNoAudio) {
  for (const QualityCase& c :
       {QualityCase{true, 240, plat::kDVLowQuality}, QualityCase{true, 259, plat::kDVLowQuality},
        QualityCase{true, 260, plat::kDVHighQuality}, QualityCase{false, 240, plat::kDVHighQuality}}) {
    SCOPED_TRACE(testing::Message() << "proxy " << c.proxy << ", height " << c.height);
    plat::GWorldPtr frame = nullptr;
    const plat::Rect bounds{0, 0, c.height, 320};
    ASSERT_EQ(plat::NewGWorld(&frame, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
    // Only the parameters point at this buffer; output_ keeps the fixture's own, which TearDown
    // still disposes.
    params_.frame = frame;
    params_.frameRect = bounds;
    params_.proxyOnly = c.proxy;
    ASSERT_EQ(Begin(20, 0, 0, 4), plat::kPluginOK);
    gTraffic = {};
    EXPECT_EQ(Frame(3), plat::kPluginOK);
    EXPECT_EQ(gTraffic.qualities, std::vector<plat::HYQuality>{c.quality});
    EXPECT_EQ(source_.lastQuality(), c.quality);
    if (c.proxy)
      EXPECT_TRUE(gTraffic.mixes.empty());
    else
      EXPECT_EQ(gTraffic.mixes, (std::vector<std::pair<int32_t, int32_t>>{{7, 256}}));
    Call(plat::kPlugTerminate);
    plat::DisposeGWorld(frame);
  }
}

TEST_F(RenderRunTest, FramesPassThroughUnchangedWithoutAPicture) {
  // The frame lies at an offset inside a larger output buffer, and the clip is fetched at its size.
  plat::GWorldPtr big = nullptr;
  const plat::Rect bounds{0, 0, 100, 100};
  ASSERT_EQ(plat::NewGWorld(&big, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  params_.frame = big;
  // Top 10, left 20, so the 64 x 48 frame covers rows 10 to 57 and columns 20 to 83 of the buffer.
  params_.frameRect = plat::Rect{10, 20, int16_t(10 + kHeight), int16_t(20 + kWidth)};
  ASSERT_EQ(Begin(30, 5, 5, 10), plat::kPluginOK);
  // Frames 0 and 2 lie in the fade-in, 12 in neither fade and 27 in the fade-out. Without a
  // picture both sides of the mix are the same frame, so its colour must come through exactly in
  // every zone.
  for (int32_t i : {0, 2, 12, 27}) {
    ASSERT_EQ(Frame(i), plat::kPluginOK);
    auto px = [&](int x, int y) {
      return reinterpret_cast<uint32_t*>(big->pixMap.baseAddr + y * big->pixMap.rowBytes)[x];
    };
    EXPECT_EQ(px(20, 10), SyntheticSource::FrameColor(10 + i));
    EXPECT_EQ(px(20 + kWidth - 1, 10 + kHeight - 1), SyntheticSource::FrameColor(10 + i));
    EXPECT_EQ(px(19, 10), 0u);  // outside frameRect nothing is written
    EXPECT_EQ(px(20, 10 + kHeight), 0u);
  }
  EXPECT_EQ(session_.lentFrames(), 0);
  Call(plat::kPlugTerminate);
  plat::DisposeGWorld(big);
}

// Start -5 plus frame 2 is clip frame -3, before the clip begins. The call still succeeds and
// makes its one release, but the output keeps its initial zeros.
TEST_F(RenderRunTest, NegativeFrameFetchesNothingButReleases) {
  ASSERT_EQ(Begin(10, 0, 0, -5), plat::kPluginOK);
  EXPECT_EQ(Frame(2), plat::kPluginOK);
  EXPECT_TRUE(gTraffic.framesAsked.empty());
  EXPECT_EQ(gTraffic.releases, 1);
  EXPECT_EQ(OutputPixel(), 0u);
  Call(plat::kPlugTerminate);
}

TEST_F(RenderRunTest, MissingFrameIsReportedAndNothingDrawn) {
  // Start 95 makes frame 4 the clip's last, number 99, and frame 5 the first one missing.
  ASSERT_EQ(Begin(10, 0, 0, 95), plat::kPluginOK);
  EXPECT_EQ(Frame(4), plat::kPluginOK);
  EXPECT_EQ(Frame(5), plat::kPluginCantGetNeededFrame);  // frame 100 of 100
  // The failed call leaves the earlier picture in the output and mixes no audio, so only frame 99
  // has been mixed.
  EXPECT_EQ(OutputPixel(), SyntheticSource::FrameColor(99));
  EXPECT_EQ(gTraffic.mixes.size(), 1u);
  Call(plat::kPlugTerminate);
}

// Frame 1 is inside the five-frame fade-in, so it needs the blit and returns the blit's own error.
// The fetched frame must be released even then, or the host would keep it on loan.
TEST_F(RenderRunTest, FailingBlitIsTheFrameResultAndSkipsAudio) {
  procs_.Blit = [](const plat::PixMap*, plat::PixMap*, const plat::Rect*, const plat::Rect*, int16_t) {
    return plat::HYPluginResult(plat::kPluginOutOfDiskSpace);
  };
  ASSERT_EQ(Begin(10, 5, 0), plat::kPluginOK);
  EXPECT_EQ(Frame(1), plat::kPluginOutOfDiskSpace);
  EXPECT_TRUE(gTraffic.mixes.empty());
  EXPECT_EQ(gTraffic.releases, 1);
  EXPECT_EQ(Frame(6), plat::kPluginOK);  // outside the zone no blit is made
  Call(plat::kPlugTerminate);
}

// The placeholder does a begin, one frame and an end in a single call: start 20 plus offset 7
// fetches clip frame 27. Afterwards the host's parameters look untouched, with no record and
// renderFrame 0.
TEST_F(RenderRunTest, PlaceholderShowsFrameBestThumbOffset) {
  params_.startFrame = 20;
  params_.frameCount = 30;
  params_.getInfo.bestThumbOffset = 7;
  session_.filterInfo = {{}, 10, 10};
  EXPECT_EQ(Call(plat::kPlugFilePlaceHolder), plat::kPluginOK);
  EXPECT_EQ(gTraffic.framesAsked, std::vector<int32_t>{27});
  EXPECT_EQ(OutputPixel(), SyntheticSource::FrameColor(27));
  EXPECT_EQ(params_.clientData, nullptr);
  EXPECT_EQ(params_.renderFrame, 0);
  EXPECT_EQ(session_.lentFrames(), 0);
}

// The placeholder works on a record of its own. If it used or cleared the one in clientData, the
// host's run would lose its fades and the next frame call would be refused.
TEST_F(RenderRunTest, PlaceholderDuringARunLeavesTheRunsRecordAlone) {
  ASSERT_EQ(Begin(30, 4, 0), plat::kPluginOK);
  void* record = params_.clientData;
  params_.getInfo.bestThumbOffset = 3;
  EXPECT_EQ(Call(plat::kPlugFilePlaceHolder), plat::kPluginOK);
  EXPECT_EQ(params_.clientData, record);
  EXPECT_EQ(Run().fadeInFrames, 4);
  EXPECT_EQ(Frame(12), plat::kPluginOK);
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
}

// The offset isn't limited to frameCount: the host is asked for the frame, and its refusal becomes
// the result after the temporary record is gone.
TEST_F(RenderRunTest, PlaceholderOfAFrameTheClipLacksReportsIt) {
  params_.frameCount = 10;
  params_.getInfo.bestThumbOffset = 1000000;
  EXPECT_EQ(Call(plat::kPlugFilePlaceHolder), plat::kPluginCantGetNeededFrame);
  EXPECT_EQ(params_.clientData, nullptr);
  EXPECT_EQ(session_.lentFrames(), 0);
}

// The begin's record is freed all the same (the sanitizer build checks that it does not leak).
TEST_F(RenderRunTest, PlaceholderWithAFailingBeginSkipsTheFrame) {
  // A failed begin must stop the placeholder before the fetch and give its own error as the
  // result.
  procs_.GetFilterInfo = [](void*, plat::HYPluginFilterInfo**) { return plat::HYPluginResult(plat::kPluginFailed); };
  params_.frameCount = 10;
  EXPECT_EQ(Call(plat::kPlugFilePlaceHolder), plat::kPluginFailed);
  EXPECT_TRUE(gTraffic.framesAsked.empty());
  EXPECT_EQ(params_.clientData, nullptr);
}

}  // namespace
}  // namespace vorlent::test

namespace vorlent::test {
namespace {

TEST_F(RenderRunTest, LongRunLeavesNothingBehind) {
  // Under the sanitizers this shows that nothing per frame leaks or is freed twice.
  SyntheticSource clip(352, 240, 1500);
  // This run has its own clip and session, so the fixture's source and its counters stay out of
  // it.
  HostSession session(clip);
  session.filterInfo = {{}, 100, 100};
  RunSettings settings{0, 1500, 352, 240, false};
  uint32_t last = 0;
  const RunOutcome outcome = RenderRun(CallOf(Plugin()), session, settings, [&](const plat::PixMap& frame, int32_t) {
    // Overwritten on each frame, so after the run it holds the last one, which must be frame 1499.
    last = reinterpret_cast<const uint32_t*>(frame.baseAddr)[0];
    return true;
  });
  EXPECT_EQ(outcome.result, plat::kPluginOK);
  EXPECT_EQ(outcome.framesRendered, 1500);
  EXPECT_EQ(last, SyntheticSource::FrameColor(1499));
  EXPECT_EQ(session.lentFrames(), 0);
  // One read per frame, even inside the two 100-frame fades: the untouched copy must come from the
  // frame already fetched.
  EXPECT_EQ(clip.framesRead(), 1500);
}

}  // namespace
}  // namespace vorlent::test

namespace vorlent::test {
namespace {

// An allocator that fails on its Nth call from now on (and on none when N is 0), for the
// host's block slots and the platform's pixel buffers alike.
int gCallsLeft = 0;
// Set to 2, the first call counts down to 1 and succeeds, the second reaches 0 and fails, and
// later calls succeed again because 0 means off. Each setting therefore causes a single failure.
bool FailOnNth(std::size_t) { return gCallsLeft == 0 || --gCallsLeft != 0; }
plat::Ptr FailingNewPtrClear(uint32_t size) { return FailOnNth(size) ? plat::NewPtrClear(size) : nullptr; }

class FailingAllocatorTest : public EffectHost {
 protected:
  void SetUp() override {
    EffectHost::SetUp();
    // This has to run before the failing allocator goes in. Otherwise the configuration's block
    // would be counted too, and the first allocation of Begin would no longer be the run's record.
    ASSERT_EQ(Call(plat::kPlugGetInfo), plat::kPluginOK);  // the plug-in-wide configuration exists
    procs_.NewPtrClear = &FailingNewPtrClear;
  }
  void TearDown() override {
    // The gate is shared by the whole process, so it is removed before the base class cleans up
    // and before another test allocates.
    plat::SetAllocationGate(nullptr);
    gCallsLeft = 0;
    EffectHost::TearDown();
  }
};

// When the second allocation fails, the record from the first must be given back as well.
// clientData ends up null, so there is no run to terminate and a frame call is refused.
TEST_F(FailingAllocatorTest, BeginWithoutMemoryReportsItAndKeepsNothing) {
  for (const int nth : {1, 2}) {  // the run's record, then its copy of the configuration
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    gCallsLeft = nth;
    EXPECT_EQ(Begin(10, 3, 3), plat::kPluginOutOfMemory);
    EXPECT_EQ(params_.clientData, nullptr);
    // Turns the countdown off even if Begin made fewer allocations than expected and left it
    // armed.
    gCallsLeft = 0;
    EXPECT_EQ(Frame(0), plat::kPluginBadParams);
  }
}

// The effect's scratch buffer is needed when the host's frame is not the fetched frame's size at
// the origin; inside a fade zone the untouched copy is one more. Whichever buffer fails, the
// frame is reported, never the previous frame's pixels passed off as this one.
TEST_F(FailingAllocatorTest, FrameWithoutABufferIsReportedNotDrawnFromThePreviousFrame) {
  // TearDown disposes whatever output_ holds, so the old buffer goes now and the replacement is
  // freed there.
  plat::DisposeGWorld(output_);
  const plat::Rect bigger{0, 0, kHeight + 12, kWidth + 16};
  ASSERT_EQ(plat::NewGWorld(&output_, 32, &bigger, nullptr, nullptr, 0), plat::noErr);
  params_.frame = output_;
  // The frame sits 8 pixels in and 6 lines down in an 80 x 60 output, which makes the scratch
  // buffer necessary.
  params_.frameRect = {6, 8, 6 + kHeight, 8 + kWidth};
  ASSERT_EQ(Begin(20, 10, 0), plat::kPluginOK);
  int failures = 0;
  // Each round fails a later allocation. Once nth exceeds the number the frame call makes, nothing
  // fails and the frame must be drawn correctly, so both branches below are valid.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(testing::Message() << "pixel allocation " << nth << " of the frame call fails");
    ASSERT_EQ(Frame(0), plat::kPluginOK);  // the output holds frame 0 when frame 3 comes
    gCallsLeft = nth;
    // The gate is open only to Frame(3), so the preparing Frame(0) can always get its pixel
    // buffers.
    plat::SetAllocationGate(&FailOnNth);
    const plat::HYPluginResult result = Frame(3);
    plat::SetAllocationGate(nullptr);
    if (result == plat::kPluginOK) {
      // The centre of the frame within the larger output, at x 40 and y 30. Frame 0's colour here
      // would mean a stale picture was reported as success.
      EXPECT_EQ(OutputPixel(8 + kWidth / 2, 6 + kHeight / 2), SyntheticSource::FrameColor(3));
    } else {
      ++failures;
      EXPECT_EQ(result, plat::kPluginOutOfMemory);
    }
  }
  EXPECT_GE(failures, 2);  // the untouched copy and the scratch
  EXPECT_EQ(session_.lentFrames(), 0);
  // The last round may leave the countdown armed, and the block allocator uses the same counter.
  gCallsLeft = 0;
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
}

// Blocks handed out and not yet returned through the host's slots. A null block is not counted
// when freed, as nothing was handed out for it.
int gLiveBlocks = 0;
plat::Ptr CountedBlock(uint32_t size) {
  ++gLiveBlocks;
  return static_cast<plat::Ptr>(std::calloc(1, size));
}
void FreeCountedBlock(plat::Ptr block) {
  if (block) --gLiveBlocks;
  std::free(block);
}

// A second begin without an end finds the old record in clientData. It must reuse that record and
// dispose the configuration copy hanging from it, or each begin would leave one more block behind.
TEST_F(RenderRunTest, BeginOnARecordNotEndedGivesBackTheEarlierCopy) {
  // Creates the lasting plug-in-wide configuration with the normal allocator, so it doesn't show
  // up in the count.
  ASSERT_EQ(Call(plat::kPlugGetInfo), plat::kPluginOK);
  procs_.NewPtrClear = &CountedBlock;
  // Both slots change together, since a block from calloc has to go back through free.
  procs_.DisposePtr = &FreeCountedBlock;
  gLiveBlocks = 0;
  for (int run = 0; run < 3; ++run) ASSERT_EQ(Begin(10, 0, 0), plat::kPluginOK);  // no end between them
  EXPECT_EQ(gLiveBlocks, 2);                                                      // one record and one copy
  EXPECT_EQ(Call(plat::kPlugTerminate), plat::kPluginOK);
  EXPECT_EQ(gLiveBlocks, 0);
}

}  // namespace
}  // namespace vorlent::test
