// The configuration dialog: opens the window of the configuration's media type, fills it, runs
// it modally and edits the configuration in place with every command; OK saves, Cancel puts
// the configuration back as it was.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// How the last modal loop ended: -1 no ending command yet, 0 the media type changed (the
// dialog opens again), 1 OK, 2 Cancel.
extern int16_t lgItemHit;

// Precondition: the workspace is filled and the custom control classes are registered.
void DoConfig(pluginDataPtr theConfig);
void SetupDialog(WindowPtr theWindow, pluginDataPtr theConfig);
void SetupColors(WindowPtr theWindow, pluginDataPtr theConfig);
void SetupPictures(WindowPtr theWindow);
// The colours and slider values of the configuration into the open dialog, then a refresh.
void Config2Dlg(pluginDataPtr theConfig);
// The dialog window's command handler; noErr when handled, eventNotHandledErr otherwise.
OSStatus TheDialogHandler(EventHandlerCallRef nextHandler, EventRef theEvent, void* userData);

}  // namespace tamrik
