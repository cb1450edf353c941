// The callback table a host serves: lent frame buffers and who ends them, filter settings,
// unimplemented slots, and the blit.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "app/hosting/Blit.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "platform/bundle/Bundle.h"
#include "tests/support/SyntheticSource.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {
namespace {

// Plays the part of an effect calling its host: frames go from a synthetic source through a
// HostSession into lent buffers, and come back by cookie through the callback table. The session
// is passed to the callbacks that need it and keeps the count of loans and the text of the last
// error, which the tests read after the calls. Further tests check the order of source reads when
// reading ahead, compare Blit with a plain formula, and load a bundle whose module must be
// rejected.
class HostSessionTest : public ::testing::Test {
 protected:
  plat::HYPluginResult Get(int32_t frame, plat::GWorldPtr* out, plat::HYFrameCookie* cookie, int16_t w = 32,
                           int16_t h = 16) {
    int16_t volume = -1;
    // The status is returned, not asserted, so the same helper serves the tests that expect a
    // refusal.
    return procs.GetFrame(&session, frame, out, w, h, plat::kDVHighQuality, &volume, cookie);
  }
  // Members are built in declaration order and the session is constructed from the source, so the
  // source must stay above it.
  SyntheticSource source{32, 16, 10};
  HostSession session{source};
  plat::HYProcs procs = MakeHostProcs();
};

uint32_t PixelOf(plat::GWorldPtr gw, int x = 0, int y = 0) {
  // Rows are stepped by rowBytes, which may exceed the visible width, and x counts whole 32-bit
  // pixels.
  return reinterpret_cast<const uint32_t*>(gw->pixMap.baseAddr + y * gw->pixMap.rowBytes)[x];
}

TEST_F(HostSessionTest, LentFramesAreSafeReleasedOnlyOrReleasedThenDisposed) {
  // Render path: release only, many times; one buffer serves them all.
  plat::GWorldPtr first = nullptr;
  for (int32_t i = 0; i < 10; ++i) {
    plat::GWorldPtr gw = nullptr;
    plat::HYFrameCookie cookie = nullptr;
    ASSERT_EQ(Get(i, &gw, &cookie), plat::kPluginOK);
    // The last pixel of the 32x16 buffer is read, so a frame filled only in part would show.
    EXPECT_EQ(PixelOf(gw, 31, 15), SyntheticSource::FrameColor(i));
    if (!first) first = gw;
    EXPECT_EQ(gw, first);
    EXPECT_EQ(session.lentFrames(), 1);
    EXPECT_EQ(procs.ReleaseFrame(&session, cookie), plat::kPluginOK);
    EXPECT_EQ(session.lentFrames(), 0);
  }
  // Dialog path: release, then the effect disposes the buffer itself; again, and at other sizes.
  for (int16_t w : {int16_t{32}, int16_t{32}, int16_t{48}}) {
    plat::GWorldPtr gw = nullptr;
    plat::HYFrameCookie cookie = nullptr;
    ASSERT_EQ(Get(3, &gw, &cookie, w, 24), plat::kPluginOK);
    EXPECT_EQ(gw->pixMap.bounds, (plat::Rect{0, 0, 24, w}));
    EXPECT_EQ(procs.ReleaseFrame(&session, cookie), plat::kPluginOK);
    plat::DisposeGWorld(gw);
    // Still 0 after the dispose: a buffer already released is not counted back a second time.
    EXPECT_EQ(session.lentFrames(), 0);
  }
  // Two lent at once are two buffers; disposing without a release also gives one back.
  plat::GWorldPtr a = nullptr, b = nullptr;
  plat::HYFrameCookie ca = nullptr, cb = nullptr;
  ASSERT_EQ(Get(1, &a, &ca), plat::kPluginOK);
  ASSERT_EQ(Get(2, &b, &cb), plat::kPluginOK);
  EXPECT_NE(a, b);
  EXPECT_EQ(PixelOf(a), SyntheticSource::FrameColor(1));
  EXPECT_EQ(session.lentFrames(), 2);
  // The buffer is disposed directly, not through the table, yet the session must notice: the count
  // falls from 2 to 1. The other buffer stays lent on purpose until the fixture is destroyed.
  plat::DisposeGWorld(a);
  EXPECT_EQ(session.lentFrames(), 1);
  // The session's end frees every buffer (ASan checks that nothing leaks or is freed twice).
}

// Frames made in memory, read from any thread; one frame cannot be had.
class RecordingSource final : public FrameSource {
 public:
  explicit RecordingSource(int32_t failing) : failing_(failing) {}
  int32_t FrameCount() const override { return inner_.FrameCount(); }
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) override {
    // Held for the whole read, so reads from different threads cannot overlap and the list keeps
    // their true order.
    const std::lock_guard lock(mutex_);
    // Recorded before the failure is thrown, so failed reads show up in the list too.
    read_.push_back(index);
    if (index == failing_) throw std::runtime_error("frame " + std::to_string(index) + " is damaged");
    inner_.ReadFrame(index, into, quality);
  }
  std::vector<int32_t> read() {
    const std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  SyntheticSource inner_{32, 16, 12};
  const int32_t failing_;
  std::mutex mutex_;
  std::vector<int32_t> read_;
};

TEST(HostSessionReadAhead, FramesInOrderAreReadOneAheadAndOthersAsAsked) {
  RecordingSource source(9);
  HostSession session(source);
  plat::HYProcs procs = MakeHostProcs();
  // The source has 12 frames but the end given is 11, so it is this limit, not the clip's length,
  // that keeps frame 11 from being read.
  session.ReadAhead(11);
  auto get = [&](int32_t frame, int16_t w = 32) {
    plat::GWorldPtr gw = nullptr;
    plat::HYFrameCookie cookie = nullptr;
    int16_t volume = 0;
    const plat::HYPluginResult r = procs.GetFrame(&session, frame, &gw, w, 16, plat::kDVHighQuality, &volume, &cookie);
    // The pixel must be read before the release, after which the buffer may be lent again. A
    // failed fetch leaves no buffer and gives 0.
    const uint32_t pixel = gw ? PixelOf(gw, w - 1, 15) : 0;
    EXPECT_EQ(procs.ReleaseFrame(&session, cookie), plat::kPluginOK);
    return std::pair{r, pixel};
  };
  for (int32_t i : {0, 1, 2, 3, 6, 7, 7, 8})  // in order, a jump, the same frame again
    EXPECT_EQ(get(i), std::pair(plat::HYPluginResult(plat::kPluginOK), SyntheticSource::FrameColor(i))) << i;
  EXPECT_EQ(get(4, 24).second, SyntheticSource::FrameColor(4));  // another size is read as asked
  EXPECT_EQ(get(5, 24).second, SyntheticSource::FrameColor(5));
  // A reading ahead that failed is the failure of the frame's own call.
  EXPECT_EQ(get(8).first, plat::kPluginOK);
  // The source's exception arrives as a result code, with its text kept in lastError.
  EXPECT_EQ(get(9).first, plat::kPluginFailed);
  EXPECT_EQ(session.lastError(), "frame 9 is damaged");
  EXPECT_EQ(get(10).second, SyntheticSource::FrameColor(10));
  session.ReadAhead(0);
  // Frame 11 lies past the end given: it is never read ahead.
  const std::vector<int32_t> expected{0, 1, 2, 3, 4, 6, 7, 8, 7, 8, 9, 4, 5, 6, 8, 9, 10};
  EXPECT_EQ(source.read(), expected);
  EXPECT_EQ(session.lentFrames(), 0);
}

TEST_F(HostSessionTest, FramesTheClipLacksAreRefused) {
  // Both start non-null, so the null checks below prove that a refused call clears its outputs.
  plat::GWorldPtr gw = reinterpret_cast<plat::GWorldPtr>(1);
  plat::HYFrameCookie cookie = &gw;
  EXPECT_EQ(Get(10, &gw, &cookie), plat::kPluginCantGetNeededFrame);
  EXPECT_EQ(gw, nullptr);
  EXPECT_EQ(cookie, nullptr);
  EXPECT_NE(session.lastError().find("no frame 10"), std::string::npos);
  EXPECT_EQ(Get(-1, &gw, &cookie), plat::kPluginCantGetNeededFrame);
  EXPECT_EQ(Get(0, &gw, &cookie, 0, 10), plat::kPluginBadParams);
  EXPECT_EQ(procs.ReleaseFrame(&session, nullptr), plat::kPluginOK);  // the driver's release after no fetch
  int unrelated = 0;
  // A pointer the session did not hand out as a cookie is refused, here and in MixAudio.
  EXPECT_EQ(procs.ReleaseFrame(&session, &unrelated), plat::kPluginBadParams);
  EXPECT_EQ(procs.MixAudio(&session, &unrelated, 256), plat::kPluginBadParams);
  EXPECT_EQ(procs.GetFrame(nullptr, 0, &gw, 8, 8, 1, nullptr, &cookie), plat::kPluginBadParams);
}

TEST_F(HostSessionTest, AudioAndFilterSettingsGoThroughTheSession) {
  std::vector<std::pair<int32_t, int32_t>> mixed;
  session.mixAudio = [&](int32_t frame, int32_t level) {
    mixed.emplace_back(frame, level);
    return plat::HYPluginResult(plat::kPluginOK);
  };
  plat::GWorldPtr gw = nullptr;
  plat::HYFrameCookie cookie = nullptr;
  ASSERT_EQ(Get(7, &gw, &cookie), plat::kPluginOK);
  // The effect passes only the cookie; the session finds the frame number 7 from it, so sound must
  // be mixed before the frame is released.
  EXPECT_EQ(procs.MixAudio(&session, cookie, 256), plat::kPluginOK);
  EXPECT_EQ(mixed, (std::vector<std::pair<int32_t, int32_t>>{{7, 256}}));
  // An exception from the sound handler must not pass through the callback; it turns into a
  // failure code and a message.
  session.mixAudio = [](int32_t, int32_t) -> plat::HYPluginResult { throw std::runtime_error("sound broke"); };
  EXPECT_EQ(procs.MixAudio(&session, cookie, 256), plat::kPluginFailed);
  EXPECT_EQ(session.lastError(), "sound broke");
  procs.ReleaseFrame(&session, cookie);

  session.filterInfo = {{0.1f, 0.2f, 0.3f}, 12, -4};
  plat::HYPluginFilterInfo* info = nullptr;
  ASSERT_EQ(procs.GetFilterInfo(&session, &info), plat::kPluginOK);
  EXPECT_EQ(info->fadeInFrames, 12);
  EXPECT_EQ(info->fadeOutFrames, -4);
  EXPECT_EQ(info->sliderValues[2], 0.3f);
  EXPECT_EQ(procs.ReleaseFilterInfo(&session, info), plat::kPluginOK);
}

TEST_F(HostSessionTest, SlotsTheEffectDoesNotUseAreUnimplemented) {
  // These slots share one type without parameters, so they can be called in a loop.
  for (plat::HYUnusedProc slot : {procs.ptocstr, procs.GetLocalizedString, procs.GetAudioFrame, procs.GetMovieInfo,
                                  procs.FillRect, procs.DrawText, procs.GetTransitionInfo, procs.CGStringWidth})
    EXPECT_EQ(slot(), plat::kPluginUnimplemented);
  plat::Ptr p = procs.NewPtrClear(100);
  ASSERT_NE(p, nullptr);
  // The last of the 100 bytes is checked, so clearing must reach the end of the block.
  EXPECT_EQ(p[99], 0);
  procs.DisposePtr(p);
}

// The blit against the formula, pixel by pixel, over odd widths, offsets, clipping and scaling.
struct BlitCase {
  // Rectangles run top, left, bottom, right: {0, 0, 37, 41} is 41 wide and 37 high.
  plat::Rect src, dst;
  int16_t opacity;
};

TEST(BlitTest, MixesByOpacityWithinBothPixelMaps) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  auto make = [&](int16_t w, int16_t h) {
    plat::GWorldPtr gw = nullptr;
    const plat::Rect r{0, 0, h, w};
    EXPECT_EQ(plat::NewGWorld(&gw, 32, &r, nullptr, nullptr, 0), plat::noErr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) gw->pixMap.baseAddr[y * gw->pixMap.rowBytes + x] = uint8_t(random());
    return gw;
  };
  auto byte = [](plat::GWorldPtr gw, int x, int y, int c) {
    return int(gw->pixMap.baseAddr[y * gw->pixMap.rowBytes + x * 4 + c]);
  };
  // The destination starting at -5, -7 is cut off at the top and left, so its pixel 0,0 comes from
  // source column 7, row 5. The 10x10 source is stretched to 20 wide and 30 high. Opacities -3 and
  // 300 must act like 0 and 255.
  for (const BlitCase& c :
       {BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 127}, BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 1},
        BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 254}, BlitCase{{3, 5, 20, 18}, {10, 30, 27, 43}, 77},
        BlitCase{{0, 0, 37, 41}, {-5, -7, 32, 34}, 200}, BlitCase{{0, 0, 10, 10}, {0, 0, 30, 20}, 128},
        BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 0}, BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 255},
        BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, -3}, BlitCase{{0, 0, 37, 41}, {0, 0, 37, 41}, 300}}) {
    SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << ", dst left " << c.dst.left << " top " << c.dst.top);
    plat::GWorldPtr src = make(41, 37), dst = make(45, 40), before = make(45, 40);
    // Copied before the blit, row by row, because the old pixels are needed both for mixing and to
    // show that nothing outside changed.
    for (int y = 0; y < 40; ++y)
      std::memcpy(before->pixMap.baseAddr + y * before->pixMap.rowBytes,
                  dst->pixMap.baseAddr + y * dst->pixMap.rowBytes, 45 * 4);
    ASSERT_EQ(Blit(&src->pixMap, &dst->pixMap, &c.src, &c.dst, c.opacity), plat::kPluginOK);
    const int a = std::clamp<int>(c.opacity, 0, 255);
    const int sw = c.src.right - c.src.left, sh = c.src.bottom - c.src.top;
    const int dw = c.dst.right - c.dst.left, dh = c.dst.bottom - c.dst.top;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 45; ++x) {
        const bool inside = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
        // The nearest source pixel by whole-number division: with 10 columns stretched to 20,
        // column 5 reads 5 * 10 / 20 = 2. Outside, 0 is only a valid index whose value goes
        // unused.
        const int sx = inside ? c.src.left + (x - c.dst.left) * sw / dw : 0;
        const int sy = inside ? c.src.top + (y - c.dst.top) * sh / dh : 0;
        for (int ch = 0; ch < 4; ++ch) {
          const int old = byte(before, x, y, ch);
          // Adding 127 rounds to the nearest: source 200 over old 100 at 128 gives (25600 + 12700
          // + 127) / 255 = 150.
          const int want = inside ? (byte(src, sx, sy, ch) * a + old * (255 - a) + 127) / 255 : old;
          ASSERT_NEAR(byte(dst, x, y, ch), want, 1) << x << "," << y << " channel " << ch;
          // A difference of 1 is allowed only for true mixing. At opacity 0 or 255, and outside
          // the rectangle, the bytes must match exactly.
          if (a == 0 || a == 255 || !inside) {
            ASSERT_EQ(byte(dst, x, y, ch), want);
          }
        }
      }
    for (plat::GWorldPtr gw : {src, dst, before}) plat::DisposeGWorld(gw);
  }
}

}  // namespace
}  // namespace vorlent::test

namespace vorlent::test {
namespace {

// A bundle whose module loads but is no effect (the frei0r filter exports no entry point): it
// must not stay registered, where it would stand in for the next bundle of its identifier.
TEST(PluginModuleTest, ABundleWhoseModuleFailsIsNotRegistered) {
  const TempDir dir;
  const std::filesystem::path bundle = dir.path() / "broken.bundle";
  // Starting from a copy of the real bundle leaves the module as the thing that is wrong.
  std::filesystem::copy(VORLENT_BUNDLE_DIR, bundle, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(VORLENT_BINARY_DIR "/frei0r/vorlent.so", bundle / "filter.so");
  // Replaces the description with one under its own identifier, so the lookup at the end cannot
  // find the real bundle. The temporary stream is closed at the end of the statement, before the
  // module is loaded.
  std::ofstream(bundle / "Info")
      << "identifier = org.example.broken\nexecutable = filter.so\nresources = tamrik.rsrc\n";
  try {
    const PluginModule module(bundle);
    ADD_FAILURE() << "a module without an entry point was taken";
  } catch (const std::runtime_error& e) {
    // The reason is checked as well, so a failure to find or open the module would not pass for
    // the expected one.
    EXPECT_NE(std::string(e.what()).find("exports no entry point"), std::string::npos) << e.what();
  }
  EXPECT_EQ(plat::BundleWithIdentifier("org.example.broken"), nullptr);
}

}  // namespace
}  // namespace vorlent::test
