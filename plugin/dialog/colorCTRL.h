// The colour box: a custom control class showing the colour packed in its value (0x00RRGGBB,
// the high bytes of the components) framed in black. A click opens the colour chooser and
// passes on, so the dialog gets the box's command whether or not a colour was chosen.
#pragma once

#include "platform/text/Str255.h"
#include "platform/toolbox/Toolbox.h"

namespace tamrik {

constexpr const char* cColorCtrlID = "com.zenq.plurava.color";

void RegisterColorBox();
void UnregisterColorBox();
plat::OSStatus ColorBoxControlHandler(plat::EventHandlerCallRef myHandler, plat::EventRef theEvent, void* userData);
// The swatch into the current port; the fore colour is left black.
void ColorBoxDraw(const plat::Rect& theRect, const plat::RGBColor& theColor);
// True when the user chose a colour, which is then in outColor; otherwise outColor is left alone.
bool UseColorPicker(plat::Point where, const plat::Str255& prompt, const plat::RGBColor& inColor,
                    plat::RGBColor& outColor);

}  // namespace tamrik
