// Control helpers: controls found by their signature and number in a window, their values,
// texts, bounds and visibility; command identifiers as four-character texts; and the opener of
// windows described in a bundle's nib files.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/abi/Types.h"
#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxTypes.h"

namespace tamrik {

using plat::ControlRef;
using plat::Rect;
using plat::Str255;
using plat::WindowPtr;

// The four characters of a command, most significant byte first, as a text of length 4.
Str255 CommandID2Str(uint32_t commandID);

// A window without the control is no error: nil, 0, or nothing happens.
ControlRef SimpleGetControlByID(WindowPtr theWindow, uint32_t theSig, int16_t theID);
Rect GetControlBox(ControlRef theControl);
void SimpleSetControlText(WindowPtr theWindow, uint32_t theSig, int16_t theID, const Str255& theText);
void SimpleShowControl(WindowPtr theWindow, uint32_t theSig, int16_t theID);
void SimpleHideControl(WindowPtr theWindow, uint32_t theSig, int16_t theID);
int32_t SimpleGetControlValueByID(WindowPtr theWindow, uint32_t theSig, int16_t theID);
void SimpleSetControlValueByID(WindowPtr theWindow, uint32_t theSig, int16_t theID, int32_t theVal);

// Custom control classes: a registration for control events of the given kinds, in that order,
// and its undoing, which clears both references.
void RegisterControlClass(const char* theClassID, std::initializer_list<uint32_t> theKinds,
                          plat::EventHandlerProcPtr theHandler, plat::ToolboxObjectClassRef& outClass,
                          plat::EventHandlerUPP& outHandlerUPP);
void UnregisterControlClass(plat::ToolboxObjectClassRef& theClass, plat::EventHandlerUPP& theHandlerUPP);
// Answers a hit test of a box-like control: part 1 where the event's mouse lies in its bounds
// (their right and bottom edges outside), else 0.
void AnswerBoxHitTest(plat::EventRef theEvent, ControlRef theControl);

// The window theWindow of the nib theNib ("tamrik" when empty) in the bundle theIdentifier,
// created hidden. A nib that cannot be opened ends the host with an alert; a window missing
// from the nib ends it with the error's low 8 bits as exit status.
WindowPtr OpenNibWindowFromCFBundle(const char* theIdentifier, const char* theNib, const char* theWindow);

}  // namespace tamrik
