// Render runs through the effect's frame path (fetch, compositor, fade blit, release):
//  - over frames made in memory, at NTSC and HD, with and without a fade: no decoding, no
//    conversions, no encoding;
//  - over the frames of a real HD clip decoded once up front, with the host's conversions from
//    the clip's YUV to ARGB and back: no decoding, no encoding;
//  - the conversion of those frames to ARGB alone, on the one thread a render gives it.
// The picture is the comparison chain's: 640x480 with a 10% border, in the centred half of the
// frame, turned 36 degrees, at 50% opacity.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/media/ClipDemuxer.h"
#include "app/colour/ColourConversion.h"
#include "tests/render/LinkedEffect.h"
#include "tests/support/SyntheticSource.h"

namespace vorlent::bench {
namespace {

using test::LinkedEffect;
using test::SolidPicture;
using test::SyntheticSource;

constexpr int32_t kRunFrames = 60;

// The effect set up once per process, with the picture on its configuration.
const EffectCall& Effect() {
  static const EffectCall effect = [] {
    static const std::string prefs =
        std::filesystem::temp_directory_path() / ("vorlent-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(prefs);
    setenv("XDG_CONFIG_HOME", prefs.c_str(), 1);
    EffectCall call = LinkedEffect();
    SyntheticSource none(8, 8, 1);
    HostSession session(none);
    plat::HYProcs procs = MakeHostProcs();
    plat::HYPluginParams params = MakeParams(&procs, &session);
    call(plat::kPlugGetInfo, params);
    tamrik::pluginDataRec& config = *tamrik::gPluginData;
    config.startRel = tamrik::relRect{0.25, 0.75, 0.25, 0.75};
    config.sliders[tamrik::cOpacitySlider] = 50;
    config.sliders[tamrik::cRotationSlider] = 10;
    config.theRendered = SolidPicture(0xFF3060C0u, 640, 480);
    if (!config.theRendered) std::abort();
    std::filesystem::remove_all(prefs);
    return call;
  }();
  return effect;
}

void RenderRunsNoDecodeNoConversionsNoEncode(benchmark::State& state) {
  const auto width = int16_t(state.range(0)), height = int16_t(state.range(1));
  const bool fade = state.range(2) != 0;
  const EffectCall& effect = Effect();
  SyntheticSource frames(width, height, kRunFrames);
  HostSession session(frames);
  // A fade over the whole run puts every frame into a fade zone.
  session.filterInfo = {{}, fade ? kRunFrames / 2 : 0, fade ? kRunFrames / 2 : 0};
  const RunSettings settings{0, kRunFrames, width, height, false};
  for (auto _ : state) {
    const RunOutcome outcome = RenderRun(effect, session, settings, [](const plat::PixMap& f, int32_t) {
      benchmark::DoNotOptimize(f.baseAddr[0]);
      return true;
    });
    if (outcome.result != plat::kPluginOK) state.SkipWithError("the run failed");
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kRunFrames, benchmark::Counter::kIsRate);
  if (fade) state.SetLabel("fade");
}
BENCHMARK(RenderRunsNoDecodeNoConversionsNoEncode)
    ->ArgNames({"w", "h", "fade"})
    ->Args({720, 480, 0})
    ->Args({720, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The frames of a clip, decoded once, served through the host's conversion to ARGB.
class DecodedClip final : public FrameSource {
 public:
  explicit DecodedClip(const std::filesystem::path& path) {
    ClipDemuxer demuxer(path);
    const int best = av_find_best_stream(demuxer.format(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0) throw std::runtime_error(path.string() + ": no video");
    StreamDecoder decoder(demuxer, best);
    for (av::Frame f = av::NewFrame(); decoder.Receive(f.get()); f = av::NewFrame()) frames_.push_back(std::move(f));
    if (frames_.empty()) throw std::runtime_error(path.string() + ": no frames");
  }
  int32_t FrameCount() const override { return int32_t(frames_.size()); }
  int Width() const override { return frames_[0]->width; }
  int Height() const override { return frames_[0]->height; }
  void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) override {
    converter_.Convert(*frames_[std::size_t(index)], into, quality == plat::kDVLowQuality);
  }
  void SetConversionThreads(int threads) { converter_.SetThreads(threads); }

 private:
  std::vector<av::Frame> frames_;
  ToArgb converter_;
};

// 30 frames of HD test picture, untagged (so BT.709 by its height), made with ffmpeg.
const std::filesystem::path& HdClip() {
  static const std::filesystem::path clip = [] {
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("vorlent-bench-" + std::to_string(getpid()) + ".mp4");
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -frames:v 30 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
        p.string();
    if (std::system(command.c_str()) != 0) std::abort();
    std::atexit([] { std::filesystem::remove(HdClip()); });
    return p;
  }();
  return clip;
}

// Per frame: YUV to ARGB, the effect's frame call, ARGB back to YUV. The conversions run on
// the band pool; the CPU time is the whole process's, so CPU time per frame is the cost on
// one core.
void RenderPathWithConversionsNoDecodeNoEncode(benchmark::State& state) {
  const EffectCall& effect = Effect();
  DecodedClip frames(HdClip());
  HostSession session(frames);
  const auto width = int16_t(frames.Width()), height = int16_t(frames.Height());
  const RunSettings settings{0, frames.FrameCount(), width, height, false};
  FromArgb back(width, height, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG);
  const av::Frame yuv = av::NewFrame();
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = width;
  yuv->height = height;
  if (av_frame_get_buffer(yuv.get(), 0) < 0) std::abort();
  for (auto _ : state) {
    const RunOutcome outcome = RenderRun(effect, session, settings, [&](const plat::PixMap& f, int32_t) {
      back.Convert(f, *yuv);
      benchmark::DoNotOptimize(yuv->data[0][0]);
      return true;
    });
    if (outcome.result != plat::kPluginOK) state.SkipWithError("the run failed");
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()) * frames.FrameCount(), benchmark::Counter::kIsRate);
  state.counters["frames"] = frames.FrameCount();
}
BENCHMARK(RenderPathWithConversionsNoDecodeNoEncode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Each decoded HD frame into an ARGB frame of its size, on one thread as in a render: what the
// host spends on a frame before the effect sees it, without the decoding.
void HdFramesToArgbOnOneThreadNoDecodeNoEffect(benchmark::State& state) {
  DecodedClip frames(HdClip());
  frames.SetConversionThreads(kRenderConversionThreads);
  const int width = frames.Width(), height = frames.Height();
  std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
  plat::PixMap map;
  map.baseAddr = pixels.data();
  map.rowBytes = width * 4;
  map.bounds = plat::Rect{0, 0, int16_t(height), int16_t(width)};
  int32_t next = 0;
  for (auto _ : state) {
    frames.ReadFrame(next, map, plat::kDVHighQuality);
    benchmark::DoNotOptimize(pixels[0]);
    next = (next + 1) % frames.FrameCount();
  }
}
BENCHMARK(HdFramesToArgbOnOneThreadNoDecodeNoEffect)->Unit(benchmark::kMillisecond);

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory over 10,000 NTSC frames: after 1,000 and at the end.
void ResidentMemoryOverALongRun(benchmark::State& state) {
  const EffectCall& effect = Effect();
  constexpr int32_t kFrames = 10000;
  SyntheticSource frames(720, 480, kFrames);
  HostSession session(frames);
  session.filterInfo = {{}, 500, 500};
  long early = 0, late = 0;
  for (auto _ : state) {
    const RunOutcome outcome =
        RenderRun(effect, session, {0, kFrames, 720, 480, false}, [&](const plat::PixMap&, int32_t i) {
          if (i == 1000) early = ResidentKb();
          return true;
        });
    late = ResidentKb();
    if (outcome.result != plat::kPluginOK) state.SkipWithError("the run failed");
  }
  state.counters["rss_kb_at_1000"] = double(early);
  state.counters["rss_kb_at_10000"] = double(late);
  state.counters["growth_kb"] = double(late - early);
}
BENCHMARK(ResidentMemoryOverALongRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlent::bench

BENCHMARK_MAIN();
