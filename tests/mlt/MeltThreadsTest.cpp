// MLT's own vorlent filter under melt's threads: slice threads (the threads property) and
// frame-threaded consumers (real_time -N) give the frames one thread gives, byte for byte, on
// frames held as R, G, B, A and as yuv420p (where a strip's rows may split a chroma row's pair).
// A consumer that may drop frames (real_time above 0) repeats a frame it was late for and, on a
// loaded machine, ends many frames early (or writes none: tried again); its frames are each one
// of the one thread's, in order.
// melt 7.12's avformat consumer itself crashes now and then with real_time=2 when a filter takes
// its time (half the runs with MLT's own box_blur, and more on a loaded machine; every time with
// -profile dv_pal, so the profile here is the clip's): such runs are tried again, up to 40 times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/frei0r/MeltRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 720, kH = 576, kFrames = 12;
const std::string kMltEnv = std::string("MLT_REPOSITORY=") + VORLENT_MLT_REPOSITORY + " MLT_DATA=" + VORLENT_MLT_DATA;

class MeltThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(MeltThreads, EveryThreadingDrawsTheFramesOneThreadDraws) {
  const std::string pixelFormat = GetParam();
  const std::size_t kFrame = std::size_t(kW) * kH * (pixelFormat == "rgba" ? 8 : 3) / 2;
  if (std::string_view(VORLENT_HOST_ENV).size() > 0) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  vorlent::test::TempDir tmp;
  const fs::path clip = tmp.path() / "clip.mp4";
  ASSERT_EQ(
      std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=720x576:r=25 -frames:v " +
                   std::to_string(kFrames) + " -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'")
                      .c_str()),
      0);
  const std::string picture = (fs::path(VORLENT_SOURCE_DIR) / "resources" / "sample-picture.png").string();
  // Moving, turning and fading: every row band of every frame differs.
  const std::string filter = "-filter vorlent:'" + picture +
                             "' rect='0=-50 40 400 300;11~=420 250 360 300' rotation='0=0;11=75' opacity='0=0.4;11=1'";
  constexpr int kShown = 2;  // written by a consumer that may drop frames, at least
  auto render = [&](const std::string& options, const std::string& realTime) {
    const fs::path out = tmp.path() / "out.rgba";
    const std::string consumer =
        "-consumer avformat:'" + out.string() + "' f=rawvideo pix_fmt=" + pixelFormat + " real_time=" + realTime;
    const std::string cmd =
        kMltEnv + " timeout 300 melt -quiet '" + clip.string() + "' " + options + " " + consumer + " >/dev/null 2>&1";
    const std::size_t least = (realTime[0] == '-' ? kFrames : kShown) * kFrame;
    int status = -1;
    std::vector<uint8_t> bytes;
    for (int attempt = 0; attempt < (realTime[0] == '-' ? 1 : 40) && (status != 0 || bytes.size() < least); ++attempt) {
      status = std::system(cmd.c_str());
      bytes = vorlent::test::FileBytes(out);
    }
    EXPECT_EQ(status, 0) << cmd;
    EXPECT_GE(bytes.size(), least) << cmd;
    bytes.resize(realTime[0] == '-' ? kFrames * kFrame : bytes.size() / kFrame * kFrame);
    return bytes;
  };
  // Whether each frame of `frames` is one of `one`'s, in order, each at most once after the first.
  auto inOrder = [&](const std::vector<uint8_t>& frames, const std::vector<uint8_t>& one) {
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames.size() / kFrame; ++f) {
      const auto frame = frames.begin() + std::ptrdiff_t(f * kFrame);
      auto is = [&](std::size_t k) {
        return std::equal(frame, frame + std::ptrdiff_t(kFrame), one.begin() + std::ptrdiff_t(k * kFrame));
      };
      if (next > 0 && is(next - 1)) continue;  // repeated where it dropped one
      while (next < kFrames && !is(next)) ++next;
      if (next++ == kFrames) return false;
    }
    return true;
  };
  const auto unfiltered = render("", "-1");
  const auto one = render(filter + " threads=1", "-1");
  for (int f = 0; f < kFrames; ++f)
    EXPECT_FALSE(std::equal(one.begin() + f * std::ptrdiff_t(kFrame), one.begin() + (f + 1) * std::ptrdiff_t(kFrame),
                            unfiltered.begin() + f * std::ptrdiff_t(kFrame)))
        << "no picture on frame " << f;
  for (const char* threads : {"1", "4", "7"})
    for (const char* realTime : {"-4", "-1", "2"})
      if (realTime[0] == '-')
        EXPECT_TRUE(render(filter + " threads=" + threads, realTime) == one)
            << "threads=" << threads << " real_time=" << realTime;
      else
        EXPECT_TRUE(inOrder(render(filter + " threads=" + threads, realTime), one))
            << "threads=" << threads << " real_time=" << realTime;
  EXPECT_TRUE(render(filter, "-4") == one) << "all of MLT's threads";
}

INSTANTIATE_TEST_SUITE_P(Formats, MeltThreads, ::testing::Values("rgba", "yuv420p"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
