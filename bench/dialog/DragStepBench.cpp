// One step of a drag in the clip preview, through the real control on the bundle's window, as
// the user's mouse makes it: the move, the stored rectangle, the effect rendered on the
// media-size frame (a 640x480 picture turned 36 degrees at 50% opacity), the scaled copy into
// the preview with its outline and handles, and the preview shown. NTSC, PAL and HD media;
// headless, so what the window system does with the shown pixels is left out. Each iteration
// replays a drag of kSteps moves; the time given is per move. Pin it to one core to measure
// one core: taskset -c 2 build/bench/drag_step_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/clipCTRL.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/host/configBridge.h"
#include "plugin/util/commonprocs.h"
#include "tests/render/LinkedEffect.h"

namespace vorlent::bench {
namespace {

constexpr int kSteps = 40;

plat::OSStatus EndOnDone(plat::EventHandlerCallRef, plat::EventRef event, void* window) {
  const auto command = plat::GetEventParameter(event, plat::kParamCommand);
  if (!command || command->commandID != plat::FourCC("done")) return plat::eventNotHandledErr;
  plat::QuitAppModalLoopForWindow(static_cast<plat::WindowRef>(window));
  return plat::noErr;
}

void DragStep(benchmark::State& state, int16_t media, const char* windowName) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  plat::RegisterBundle(*plat::Bundle::Open(VORLENT_BUNDLE_DIR));
  tamrik::pluginDataRec config{};
  tamrik::ResetConfig(&config, true);
  config.mediaType = media;
  config.startRel = tamrik::relRect{0.25, 0.75, 0.25, 0.75};
  config.sliders[tamrik::cRotationSlider] = 10;  // 36 degrees; opacity stays at its 50%
  config.theOriginalImage = test::SolidPicture(0xFF3060C0u, 640, 480);
  tamrik::RenderLineArt(&config);
  const plat::Rect frame = tamrik::MediaFrameRect(media);
  plat::GWorldPtr clip = tamrik::AllocateRectGWorld(frame), preview = tamrik::AllocateRectGWorld(frame);
  for (int y = 0; y < frame.bottom; ++y)
    for (int x = 0; x < frame.right * 4; ++x)
      clip->pixMap.baseAddr[y * clip->pixMap.rowBytes + x] = uint8_t(x % 4 == 0 ? 255 : (x * 7 + y * 3) & 0xFF);
  auto& ws = tamrik::gConfigWorkSpace;
  ws.theConfig = &config;
  ws.sourceClip = clip;
  ws.theFXClip = preview;
  ws.activeRel = 1;
  tamrik::RegisterClipCtrl();
  plat::WindowRef window = tamrik::OpenNibWindowFromCFBundle(tamrik::cMyBundleID, "tamrik", windowName);
  ws.theWindow = window;
  ws.theFrameCtrl = tamrik::SimpleGetControlByID(window, plat::FourCC("Clip"), 1);
  const plat::EventTypeSpec commands{plat::kEventClassCommand, plat::kEventCommandProcess};
  plat::InstallWindowEventHandler(window, EndOnDone, 1, &commands, window, nullptr);
  plat::ShowWindow(window);

  // Back and forth by a few pixels inside the picture rectangle, in the control's coordinates.
  std::vector<plat::automation::ControlStep> steps;
  for (int i = 0; i <= kSteps; ++i) steps.push_back({int16_t(i % 2 ? 3 : 0), int16_t(i % 2 ? 2 : 0), 0.5, 0.5, 0});
  steps.push_back(steps.back());  // the release, where the last move went
  for (auto _ : state) {
    config.startRel = tamrik::relRect{0.25, 0.75, 0.25, 0.75};
    plat::automation::DragInControl(plat::FourCC("Clip"), 1, steps);
    plat::automation::SendCommand(plat::FourCC("done"));
    const auto start = std::chrono::steady_clock::now();
    plat::RunAppModalLoopForWindow(window);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kSteps);
  }
  plat::DisposeWindow(window);
  tamrik::UnregisterClipCtrl();
  ws = {};
  tamrik::ReleaseConfigImages(&config);
  plat::DisposeGWorld(clip);
  plat::DisposeGWorld(preview);
}

void DragStepNTSC(benchmark::State& state) { DragStep(state, tamrik::cMediaNTSC, "configNTSC"); }
void DragStepPAL(benchmark::State& state) { DragStep(state, tamrik::cMediaPAL, "configPAL"); }
void DragStepHD(benchmark::State& state) { DragStep(state, tamrik::cMediaHD, "configHD"); }
BENCHMARK(DragStepNTSC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);
BENCHMARK(DragStepPAL)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);
BENCHMARK(DragStepHD)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);

}  // namespace
}  // namespace vorlent::bench

BENCHMARK_MAIN();
