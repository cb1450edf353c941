// The clip preview: a custom control class that shows the rendered preview frame with the
// picture rectangle's outline and handles, and lets the user move the rectangle or drag its
// corners. Every step of a drag stores the rectangle, renders the frame again and redraws.
#pragma once

#include "platform/toolbox/Toolbox.h"

namespace tamrik {

constexpr const char* cClipCtrlID = "com.zenq.plurava.clip";

void RegisterClipCtrl();
void UnregisterClipCtrl();
plat::OSStatus ClipCtrlControlHandler(plat::EventHandlerCallRef myHandler, plat::EventRef theEvent, void* userData);

}  // namespace tamrik
