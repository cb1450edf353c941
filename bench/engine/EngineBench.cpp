#include <benchmark/benchmark.h>

#include <map>

#include "bench/engine/BenchSetup.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/util/commonprocs.h"

namespace {

const plat::Rect kHD{0, 0, 1080, 1920};

// The frame half of the effect on HD frames in one blend mode: the compositing call only, on
// frames in memory (no decoding, no conversions, no output).
void BM_CompositingOnly(benchmark::State& state, const char* mode) {
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, vorlent_bench::MakePicture(), mode);
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  for (auto _ : state) {
    tamrik::DoPixelEffect(source, dest, &config, 0, 1);
    benchmark::DoNotOptimize(dest->pixMap.baseAddr[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
  vorlent_bench::ReleaseConfig(config);
}
BENCHMARK_CAPTURE(BM_CompositingOnly, normal, "normal")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositingOnly, multiply, "multiply")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositingOnly, hue, "hue")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositingOnly, soft_light, "soft-light")->Unit(benchmark::kMillisecond);

// The dialog's preview render of an HD frame.
void BM_PreviewCompositingOnly(benchmark::State& state) {
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, vorlent_bench::MakePicture(), "normal");
  tamrik::gConfigWorkSpace.theConfig = &config;
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  for (auto _ : state) {
    tamrik::CallPixelEffect(source, dest);
    benchmark::DoNotOptimize(dest->pixMap.baseAddr[0]);
  }
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
  tamrik::gConfigWorkSpace.theConfig = nullptr;
  vorlent_bench::ReleaseConfig(config);
}
BENCHMARK(BM_PreviewCompositingOnly)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The floor on this machine: the plain copy of an HD frame that every effect call includes.
void BM_FrameCopy(benchmark::State& state) {
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  for (auto _ : state) {
    tamrik::Source2Target(source, dest);
    benchmark::DoNotOptimize(dest->pixMap.baseAddr[0]);
  }
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

// A change of the rotation slider: the picture is transformed again, then drawn (a large one
// from its reduction, made at the first step).
void BM_CompositingOnlyNewAngle(benchmark::State& state) {
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, vorlent_bench::MakePicture(int(state.range(0)), int(state.range(1))), "normal");
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  int16_t angle = 0;
  for (auto _ : state) {
    config.sliders[tamrik::cRotationSlider] = int16_t(++angle % 100);
    tamrik::DoPixelEffect(source, dest, &config, 0, 1);
  }
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
  vorlent_bench::ReleaseConfig(config);
}
BENCHMARK(BM_CompositingOnlyNewAngle)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

// A border slider step in the dialog: the bordered picture is rebuilt from the picture already
// in memory (no file decoding), transformed into the rectangle and drawn on an HD frame.
void BM_SliderStepRebuild_NoDecode(benchmark::State& state) {
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, vorlent_bench::MakePicture(int(state.range(0)), int(state.range(1))), "normal");
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  int16_t border = 0;
  for (auto _ : state) {
    config.sliders[tamrik::cBorderSlider] = int16_t(1 + ++border % 20);
    tamrik::RenderLineArt(&config);
    tamrik::DoPixelEffect(source, dest, &config, 0, 1);
    benchmark::DoNotOptimize(dest->pixMap.baseAddr[0]);
  }
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
  vorlent_bench::ReleaseConfig(config);
}
BENCHMARK(BM_SliderStepRebuild_NoDecode)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

// The first frame with a newly chosen picture (already decoded): the bordered picture is made
// and drawn once. first_extra_peak_MB is how far the process's resident memory rose above what
// it held before (the picture included) while doing so.
void BM_FirstFrameNewPicture_NoDecode(benchmark::State& state) {
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(kHD), dest = tamrik::AllocateRectGWorld(kHD);
  vorlent_bench::FillFrame(source);
  // Measured on the first frame of this size in the process only: later ones find buffers of
  // their size kept for reuse.
  static std::map<int64_t, double> firstExtraMB;
  const int64_t size = state.range(0) * state.range(1);
  for (auto _ : state) {
    state.PauseTiming();
    tamrik::pluginDataRec config{};
    tamrik::ResetConfig(&config, true);
    plat::CGImageRef picture = vorlent_bench::MakePicture(int(state.range(0)), int(state.range(1)));
    const double before = vorlent_bench::StartPeak();
    state.ResumeTiming();
    vorlent_bench::SetUpConfig(config, picture, "normal");
    tamrik::DoPixelEffect(source, dest, &config, 0, 1);
    state.PauseTiming();
    firstExtraMB.try_emplace(size, vorlent_bench::PeakMegabytes() - before);
    vorlent_bench::ReleaseConfig(config);
    state.ResumeTiming();
  }
  state.counters["first_extra_peak_MB"] = firstExtraMB[size];
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
}
BENCHMARK(BM_FirstFrameNewPicture_NoDecode)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
