// A program for the real-display test: the clip preview in the test window on whatever display
// and platform the environment names. It prints "ready" when the window shows; Escape ends it,
// and it then prints the stored rectangle in window pixels and the modifier keys held.
#include <cstdio>

#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/clipCTRL.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/util/commonprocs.h"

namespace {

using namespace plat;

OSStatus EndOnCancel(EventHandlerCallRef, EventRef event, void* window) {
  const auto command = GetEventParameter(event, kParamCommand);
  if (!command || command->commandID != kHICommandCancel) return eventNotHandledErr;
  const Rect r = tamrik::Rel2Rect(tamrik::gConfigWorkSpace.theConfig->startRel,
                                  tamrik::GetControlBox(tamrik::gConfigWorkSpace.theFrameCtrl));
  std::printf("rect %d %d %d %d modifiers %u\n", r.top, r.left, r.bottom, r.right, GetCurrentKeyModifiers());
  std::fflush(stdout);  // an exit that skips stdio's buffers (a sanitizer's report) must not lose it
  QuitAppModalLoopForWindow(static_cast<WindowRef>(window));
  return noErr;
}

}  // namespace

int main() {
  EnsureToolboxApplication();
  RegisterBundle(*Bundle::Open(PREVIEW_FIXTURE));
  tamrik::pluginDataRec config{};
  tamrik::ResetConfig(&config, true);
  config.startRel = {0.25, 0.75, 0.25, 0.75};
  const Rect frame{0, 0, 480, 720};
  GWorldPtr source = tamrik::AllocateRectGWorld(frame), rendered = tamrik::AllocateRectGWorld(frame);
  tamrik::gConfigWorkSpace.theConfig = &config;
  tamrik::gConfigWorkSpace.sourceClip = source;
  tamrik::gConfigWorkSpace.theFXClip = rendered;
  tamrik::gConfigWorkSpace.activeRel = 1;
  tamrik::RegisterClipCtrl();
  WindowRef window = tamrik::OpenNibWindowFromCFBundle("org.vorlent.test.preview", "test", "preview");
  tamrik::gConfigWorkSpace.theWindow = window;
  tamrik::gConfigWorkSpace.theFrameCtrl = tamrik::SimpleGetControlByID(window, FourCC("Clip"), 1);
  const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
  InstallWindowEventHandler(window, EndOnCancel, 1, &commands, window, nullptr);
  ShowWindow(window);
  std::printf("ready\n");
  std::fflush(stdout);
  RunAppModalLoopForWindow(window);
  DisposeWindow(window);
  tamrik::UnregisterClipCtrl();
  DisposeGWorld(source);
  DisposeGWorld(rendered);
  return 0;
}
