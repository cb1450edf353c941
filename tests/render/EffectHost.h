// A host for driving the real effect module call by call over frames made in memory, with the
// callbacks' traffic recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/hosting/Blit.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "platform/memory/Memory.h"
#include "plugin/host/iMovieGlue.h"
#include "tests/support/SyntheticSource.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {

// What the effect asked of the host, in call order. Tests reset it after Begin when they want the
// traffic of one frame call alone.
struct Traffic {
  std::vector<int32_t> framesAsked;
  std::vector<plat::HYQuality> qualities;
  std::vector<int16_t> blitOpacities;
  std::vector<std::pair<int32_t, int32_t>> mixes;  // frame, level
  int releases = 0;
};
// Global because the callbacks are plain function pointers: their lambdas can capture nothing, so
// they have no way to reach the fixture.
inline Traffic gTraffic;

class EffectHost : public ::testing::Test {
 protected:
  static constexpr int16_t kWidth = 64, kHeight = 48;

  void SetUp() override {
    gTraffic = {};
    procs_ = MakeHostProcs();
    // The wrappers note the call and then forward it to the real session, so recording doesn't
    // change what the effect gets back.
    procs_.GetFrame = [](void* instance, int32_t frame, plat::GWorldPtr* out, int16_t w, int16_t h, plat::HYQuality q,
                         int16_t* volume, plat::HYFrameCookie* cookie) {
      gTraffic.framesAsked.push_back(frame);
      gTraffic.qualities.push_back(q);
      return static_cast<HostSession*>(instance)->GetFrame(frame, out, w, h, q, volume, cookie);
    };
    procs_.ReleaseFrame = [](void* instance, plat::HYFrameCookie cookie) {
      ++gTraffic.releases;
      return static_cast<HostSession*>(instance)->ReleaseFrame(cookie);
    };
    procs_.Blit = [](const plat::PixMap* s, plat::PixMap* d, const plat::Rect* sr, const plat::Rect* dr, int16_t o) {
      gTraffic.blitOpacities.push_back(o);
      return Blit(s, d, sr, dr, o);
    };
    // Stands in for mixing: it records the clip frame and level and reports success.
    session_.mixAudio = [](int32_t frame, int32_t level) {
      gTraffic.mixes.emplace_back(frame, level);
      return plat::HYPluginResult(plat::kPluginOK);
    };
    // params_ refers to procs_ by address, so a test can swap a callback after SetUp and the
    // effect will use the new one.
    params_ = MakeParams(&procs_, &session_);
    // Rect runs top, left, bottom, right, hence height before width.
    const plat::Rect bounds{0, 0, kHeight, kWidth};
    ASSERT_EQ(plat::NewGWorld(&output_, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
    params_.frame = output_;
    params_.frameRect = bounds;
  }

  void TearDown() override { plat::DisposeGWorld(output_); }

  // Loaded on first use and kept for the rest of the process, so state inside the module carries
  // over from one test to the next.
  static const PluginModule& Plugin() {
    static const PluginModule module(VORLENT_BUNDLE_DIR);
    return module;
  }

  plat::HYPluginResult Call(plat::HYPluginSelector selector) { return Plugin().Call(selector, params_); }

  plat::HYPluginResult Begin(int32_t frameCount, int32_t fadeIn = 0, int32_t fadeOut = 0, int32_t startFrame = 0) {
    // The fades go to the session in params_.instance, not to session_ directly, so a test that
    // points the parameters at another session gets them there.
    static_cast<HostSession*>(params_.instance)->filterInfo = {{0.25f, 0.5f, 0.75f}, fadeIn, fadeOut};
    params_.frameCount = frameCount;
    params_.startFrame = startFrame;
    return Call(plat::kPlugInitialize);
  }

  // The number counts from the start of the effect; the clip frame fetched is startFrame +
  // renderFrame, so start 4 and frame 3 ask for 7.
  plat::HYPluginResult Frame(int32_t renderFrame) {
    params_.renderFrame = renderFrame;
    return Call(plat::kPlugDoFrame);
  }

  // Usable only while clientData holds a record, that is after a Begin that left one and before
  // the terminate call.
  tamrik::EffectData& Run() { return *static_cast<tamrik::EffectData*>(params_.clientData); }

  uint32_t OutputPixel(int x = 0, int y = 0) const {
    // rowBytes is a byte count, so the row is found on the byte address first and x then counts
    // whole pixels.
    return reinterpret_cast<const uint32_t*>(output_->pixMap.baseAddr + y * output_->pixMap.rowBytes)[x];
  }

  // The effect keeps its settings file in the preferences folder: one of our own per test.
  TempPrefs prefs_;
  // Frames 0 to 99 exist. The session is built from this source and so has to be declared after
  // it.
  SyntheticSource source_{kWidth, kHeight, 100};
  HostSession session_{source_};
  plat::HYProcs procs_{};
  plat::HYPluginParams params_{};
  plat::GWorldPtr output_ = nullptr;
};

}  // namespace vorlent::test
