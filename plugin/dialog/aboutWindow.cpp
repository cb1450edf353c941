/*
 * Runs a small modal window that shows the effect's name and version. ShowAbout fills the two
 * texts while the window is still hidden, then shows it and blocks in the modal loop.
 * AboutDialogHandler is called from inside that loop and ends it, after which ShowAbout disposes
 * of the window. The handler gets the window as its user data and does not read the file-level
 * variable.
 */
#include "plugin/dialog/aboutWindow.h"

#include "platform/gfx/Gfx.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/engine/PluginDefines.h"

namespace tamrik {
namespace {

WindowPtr lgTheWindow = nullptr;

// The version from the project's one definition, and the processor the build is for.
#if defined(__x86_64__)
#define TAMRIK_PROCESSOR "x86-64"
#elif defined(__aarch64__)
#define TAMRIK_PROCESSOR "ARM64"
#elif defined(__i386__)
#define TAMRIK_PROCESSOR "i386"
#else
#define TAMRIK_PROCESSOR "other processor"
#endif
// The adjacent literals are joined at compile time, so an ARM64 build ends in " (ARM64)". This
// needs VORLENT_VERSION to be a string literal.
constexpr const char* cPlugVersion = VORLENT_VERSION " (" TAMRIK_PROCESSOR ")";

}  // namespace

void ShowAbout() {
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  lgTheWindow = OpenNibWindowFromCFBundle(cMyBundleID, "about", "about");
  if (!lgTheWindow) return;
  const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
  InstallWindowEventHandler(lgTheWindow, AboutDialogHandler, 1, &commands, lgTheWindow, nullptr);
  SimpleSetControlText(lgTheWindow, FourCC("Plug"), 1, cMyClearName);
  SimpleSetControlText(lgTheWindow, FourCC("Vers"), 1, Str255("Version ") + cPlugVersion);
  ShowWindow(lgTheWindow);
  BringToFront(lgTheWindow);
  RunAppModalLoopForWindow(lgTheWindow);
  // The handler only ends the loop, so the window still exists here and is disposed of once.
  DisposeWindow(lgTheWindow);
  lgTheWindow = nullptr;
  SetGWorld(savedPort, savedDevice);
}

OSStatus AboutDialogHandler(EventHandlerCallRef, EventRef theEvent, void* userData) {
  HICommand aCommand;
  GetEventParameter(theEvent, kEventParamDirectObject, typeHICommand, nullptr, sizeof aCommand, nullptr, &aCommand);
  const Str255 theCommandString = CommandID2Str(aCommand.commandID);
  if (theCommandString == "ok  " || theCommandString == "not!") {
    QuitAppModalLoopForWindow(static_cast<WindowPtr>(userData));
    return noErr;
  }
  return eventNotHandledErr;
}

}  // namespace tamrik
