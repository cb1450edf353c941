// The picture box: a custom control class showing the chosen picture fitted to its proportions,
// centred on white inside a black frame, inverted while pressed. A click passes on, so the
// dialog gets the box's command. The picture travels in the control's pointer-sized reference;
// its 32-bit value is a token that is 0 exactly when there is no picture. The box never owns
// the picture.
#pragma once

#include <cstdint>

#include "platform/image/Image.h"
#include "platform/toolbox/Toolbox.h"

namespace tamrik {

constexpr const char* cImageCtrlID = "com.zenq.plurava.imageCTRL";

void RegisterPictureControl();
void UnregisterPictureControl();
plat::OSStatus PictureControlHandler(plat::EventHandlerCallRef myHandler, plat::EventRef theEvent, void* userData);

// The value that stands for the picture: 0 for none, never 0 for one.
int32_t PictureToken(plat::CGImageRef theImage);
// Shows theImage (nil: none) in the box and redraws it.
void SetPictureControlImage(plat::ControlRef theBox, plat::CGImageRef theImage);

}  // namespace tamrik
