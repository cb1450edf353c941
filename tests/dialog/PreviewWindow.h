// A window with the clip preview, two colour boxes and the picture box, and the dialog
// workspace set up around it as the configure bridge sets it up: a configuration with its
// defaults, a known clip frame and the preview frame rendered from it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/engine/DataHandling.h"
#include "tests/image/TestPixels.h"

namespace vorlent::test {

// A colour no control draws, to see what a drawing leaves alone; and the colours they draw.
constexpr Pixel kMarker{255, 1, 2, 3};
constexpr Pixel kBlack{255, 0, 0, 0}, kWhite{255, 255, 255, 255}, kRed{255, 255, 0, 0};

class PreviewWindow : public ::testing::Test {
 protected:
  using Rect = plat::Rect;

  void SetUp() override {
    plat::RegisterBundle(*plat::Bundle::Open(PREVIEW_FIXTURE));
    tamrik::ResetConfig(&config_, true);
    commands_.clear();
    tamrik::gConfigWorkSpace = {};
    tamrik::gConfigWorkSpace.theConfig = &config_;
    tamrik::gConfigWorkSpace.sourceClip = source_.world;
    tamrik::gConfigWorkSpace.theFXClip = rendered_.world;
    tamrik::gConfigWorkSpace.activeRel = 1;
    // A frame of fine detail: columns alternating black and white, rows of two greys.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 720; ++x)
        rendered_.Set(x, y, Pixel{255, uint8_t(x % 2 ? 255 : 0), uint8_t(y % 2 ? 100 : 200), 40});
  }

  void TearDown() override {
    plat::DisposeWindow(window_);
    plat::automation::Clear();
    tamrik::gConfigWorkSpace = {};
    tamrik::ReleaseConfigImages(&config_);
  }

  // Opens the window once the classes its controls need are registered.
  void Open() {
    window_ = tamrik::OpenNibWindowFromCFBundle("org.vorlent.test.preview", "test", "preview");
    ASSERT_NE(window_, nullptr);
    tamrik::gConfigWorkSpace.theWindow = window_;
    tamrik::gConfigWorkSpace.theFrameCtrl = Control("Clip", 1);
  }

  // Runs the window's modal loop over the actions queued, and a last command that ends it.
  void RunQueued() {
    const plat::EventTypeSpec commands{plat::kEventClassCommand, plat::kEventCommandProcess};
    plat::InstallWindowEventHandler(window_, QuitOnDone, 1, &commands, window_, nullptr);
    plat::automation::SendCommand(plat::FourCC("done"));
    plat::ShowWindow(window_);
    plat::RunAppModalLoopForWindow(window_);
  }
  // Notes every command; "done" ends the loop.
  static plat::OSStatus QuitOnDone(plat::EventHandlerCallRef, plat::EventRef event, void* window) {
    const auto command = plat::GetEventParameter(event, plat::kParamCommand);
    if (!command) return plat::eventNotHandledErr;
    if (command->commandID != plat::FourCC("done")) {
      commands_.push_back(plat::FourCCText(command->commandID));
      return plat::noErr;
    }
    plat::QuitAppModalLoopForWindow(static_cast<plat::WindowRef>(window));
    return plat::noErr;
  }
  static inline std::vector<std::string> commands_;

  plat::ControlRef Control(const char (&sig)[5], int16_t number) const {
    return tamrik::SimpleGetControlByID(window_, plat::FourCC(sig), number);
  }
  Rect Bounds(plat::ControlRef control) const { return tamrik::GetControlBox(control); }

  // A pixel of the window's port.
  Pixel At(int x, int y) const {
    const plat::PixMap& pm = plat::GetWindowPort(window_)->pixMap;
    const uint8_t* p = pm.baseAddr + y * pm.rowBytes + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Paints the whole port one colour, to see what a drawing leaves alone.
  void FillPort(Pixel p) const {
    const plat::PixMap& pm = plat::GetWindowPort(window_)->pixMap;
    for (int y = 0; y < pm.bounds.bottom; ++y)
      for (int x = 0; x < pm.bounds.right; ++x) std::memcpy(pm.baseAddr + y * pm.rowBytes + x * 4, p.data(), 4);
  }

  tamrik::pluginDataRec config_{};
  Buffer source_{720, 480}, rendered_{720, 480};
  plat::WindowRef window_ = nullptr;
};

}  // namespace vorlent::test
