// The dialog's live steps on HD media: a value slider step (store, text, CallPixelEffect on the
// 960x540 preview frame, the preview's redraw with its scaled copy, outline and handles), a border slider step (the
// same after rebuilding the bordered picture, for a 640x480 and a 4000x3000 picture, and for a 4000x3000 JPEG as
// the dialog reads it: reduced to its preview in vorlent configure, to a 1080p clip's frames before a render),
// and the scrubber on a 1080p H.264
// clip with 250-frame groups of pictures (one frame forward; a jump to a random frame), which
// also decodes and scales the frame. Headless, on the bundle's HD window.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/hosting/HostProcs.h"
#include "app/media/ClipSource.h"
#include "platform/imageio/ImageIO.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/clipCTRL.h"
#include "plugin/dialog/colorCTRL.h"
#include "plugin/dialog/configdlghandler.h"
#include "plugin/dialog/pictCTRL.h"
#include "plugin/dialog/sliderHandlers.h"
#include "plugin/host/configBridge.h"
#include "plugin/util/commonprocs.h"
#include "tests/render/LinkedEffect.h"
#include "tests/support/SyntheticSource.h"

namespace vorlent::bench {
namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vorlent-dialog-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    setenv("XDG_CONFIG_HOME", d.c_str(), 1);
    std::atexit(
        [] { fs::remove_all(fs::temp_directory_path() / ("vorlent-dialog-bench-" + std::to_string(getpid()))); });
    return d;
  }();
  return dir;
}

// The HD dialog window set up on a host session as the custom button sets it up, with a picture.
class Dialog {
 public:
  // Takes over the picture.
  Dialog(FrameSource& source, plat::CGImageRef picture) : session_(source) {
    Scratch();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const EffectCall effect = test::LinkedEffect();
    procs_ = MakeHostProcs();
    params_ = MakeParams(&procs_, &session_);
    effect(plat::kPlugGetInfo, params_);
    tamrik::pluginDataRec& config = *tamrik::gPluginData;
    config.mediaType = tamrik::cMediaHD;
    config.startRel = tamrik::relRect{0.25, 0.75, 0.25, 0.75};
    config.sliders[tamrik::cRotationSlider] = 10;
    config.theOriginalImage = picture;
    const plat::Rect frame = tamrik::MediaFrameRect(tamrik::cMediaHD);
    plat::HYFrameCookie cookie = nullptr;
    int16_t volume = 0;
    session_.GetFrame(0, &clip_, frame.right, frame.bottom, plat::kDVHighQuality, &volume, &cookie);
    cookie_ = cookie;
    preview_ = tamrik::AllocateRectGWorld(frame);
    auto& ws = tamrik::gConfigWorkSpace;
    tamrik::gTheConfig = &config;
    ws.theConfig = &config;
    ws.sourceClip = clip_;
    ws.theFXClip = preview_;
    ws.iMovieParams = &params_;
    ws.minFrameIndex = 0;
    ws.maxFrameIndex = source.FrameCount() - 1;
    ws.activeRel = 1;
    tamrik::RegisterColorBox();
    tamrik::RegisterClipCtrl();
    tamrik::RegisterPictureControl();
    window_ = tamrik::OpenNibWindowFromCFBundle(tamrik::cMyBundleID, "tamrik", "configHD");
    tamrik::SetupDialog(window_, &config);
    plat::ShowWindow(window_);
  }
  ~Dialog() {
    plat::DisposeWindow(window_);
    tamrik::UnregisterClipCtrl();
    tamrik::UnregisterColorBox();
    tamrik::UnregisterPictureControl();
    plat::DisposeGWorld(preview_);
    session_.ReleaseFrame(cookie_);
  }
  plat::ControlRef Control(const char (&sig)[5], int16_t n) {
    return tamrik::SimpleGetControlByID(window_, plat::FourCC(sig), n);
  }

 private:
  HostSession session_;
  plat::HYProcs procs_{};
  plat::HYPluginParams params_{};
  plat::GWorldPtr clip_ = nullptr, preview_ = nullptr;
  plat::HYFrameCookie cookie_ = nullptr;
  plat::WindowRef window_ = nullptr;
};

// A photograph of the arguments' size as a file, read as the dialog reads it for a clip of
// fitWidth x fitHeight.
plat::CGImageRef PhotoReadFor(int64_t width, int64_t height, int64_t fitWidth, int64_t fitHeight) {
  const fs::path photo = Scratch() / ("photo" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
  if (!fs::exists(photo)) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + " -frames:v 1 -q:v 3 " + photo.string();
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return plat::ReadPictureFile(photo, nullptr, {int32_t(fitWidth), int32_t(fitHeight)});
}

// Alternating values, so that every step changes the slider. Arguments: the picture's size,
// and the clip's size it is read for from a file (0 x 0: a picture made in memory).
void SliderSteps(benchmark::State& state, int16_t slot, void (*action)(plat::ControlRef, plat::ControlPartCode)) {
  test::SyntheticSource frames(960, 540, 1);
  const bool read = state.range(2) > 0;
  Dialog dialog(frames, read ? PhotoReadFor(state.range(0), state.range(1), state.range(2), state.range(3))
                             : test::SolidPicture(0xFF3060C0u, int16_t(state.range(0)), int16_t(state.range(1))));
  plat::ControlRef slider = dialog.Control("Sldr", slot);
  int32_t value = 40;
  for (auto _ : state) {
    value = value == 40 ? 60 : 40;
    plat::SetControl32BitValue(slider, value);
    action(slider, 0);
  }
}

void ValueSliderStepHD(benchmark::State& state) { SliderSteps(state, 2, tamrik::Slider2Action); }
void BorderSliderStepHD(benchmark::State& state) { SliderSteps(state, 1, tamrik::Slider1Action); }
BENCHMARK(ValueSliderStepHD)->Args({640, 480, 0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BorderSliderStepHD)
    ->Args({640, 480, 0, 0})
    ->Args({4000, 3000, 0, 0})
    ->Args({4000, 3000, 960, 576})
    ->Args({4000, 3000, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1080p H.264 with a key frame every 250 frames, made once.
const fs::path& Clip1080() {
  static const fs::path clip = [] {
    const fs::path p = Scratch() / "clip1080.mp4";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 "
        "-c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -bf 2 "
        "-pix_fmt yuv420p " +
        p.string();
    if (std::system(command.c_str()) != 0) std::abort();
    return p;
  }();
  return clip;
}

void ScrubOneFrameForward1080(benchmark::State& state) {
  ClipSource clip(Clip1080());
  Dialog dialog(clip, test::SolidPicture(0xFF3060C0u, 640, 480));
  int32_t position = 0;
  for (auto _ : state) {
    if (++position >= clip.FrameCount()) {
      state.PauseTiming();
      position = 0;
      tamrik::AccessRenderAndBlit(position);
      state.ResumeTiming();
    }
    tamrik::AccessRenderAndBlit(position);
  }
}

void ScrubJumpToRandomFrame1080(benchmark::State& state) {
  ClipSource clip(Clip1080());
  Dialog dialog(clip, test::SolidPicture(0xFF3060C0u, 640, 480));
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> frame(0, clip.FrameCount() - 1);
  for (auto _ : state) tamrik::AccessRenderAndBlit(frame(random));
}

BENCHMARK(ScrubOneFrameForward1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScrubJumpToRandomFrame1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
}  // namespace vorlent::bench

BENCHMARK_MAIN();
