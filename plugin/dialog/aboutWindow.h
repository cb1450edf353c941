// The about window: the effect's name and version, shown modally over the dialog.
#pragma once

#include <cstdint>

#include "platform/toolbox/ToolboxTypes.h"

namespace tamrik {

// Shows the window and returns when the user has closed it.
void ShowAbout();
// The window's command handler: "ok  " and "not!" close it; anything else is not handled.
plat::OSStatus AboutDialogHandler(plat::EventHandlerCallRef nextHandler, plat::EventRef theEvent, void* userData);

}  // namespace tamrik
