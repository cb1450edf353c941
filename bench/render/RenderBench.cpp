// Render runs through the whole frame path (fetch, scratch copy, compositor, output copy,
// fade blit, release) over frames made in memory, at NTSC and HD, with and without a fade.
// The picture is the comparison chain's: 640x480 with a 10% border, in the centred half of the
// frame, turned 36 degrees, at 50% opacity.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/SyntheticSource.h"
#include "tests/render/LinkedEffect.h"

namespace vorlent::bench {
namespace {

using test::LinkedEffect;
using test::SolidPicture;
using test::SyntheticSource;

constexpr int32_t kRunFrames = 60;

// The effect set up once per process, with the picture on its configuration.
const EffectCall& Effect() {
  static const EffectCall effect = [] {
    static const std::string prefs = std::filesystem::temp_directory_path() / ("vorlent-bench-" + std::to_string(getpid()));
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

void RenderRuns(benchmark::State& state) {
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
BENCHMARK(RenderRuns)
    ->ArgNames({"w", "h", "fade"})
    ->Args({720, 480, 0})
    ->Args({720, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    const RunOutcome outcome = RenderRun(effect, session, {0, kFrames, 720, 480, false}, [&](const plat::PixMap&, int32_t i) {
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
