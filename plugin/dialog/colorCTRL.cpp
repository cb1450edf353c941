/*
 * Draws a colour swatch as a custom control and lets a click change the colour through the
 * system's picker. The control's 32-bit value is the only store of the colour: drawing unpacks it
 * and a successful choice packs the new one into it. One handler serves the three registered event
 * kinds, and registration fills the two file-level references that unregistration clears.
 */
#include "plugin/dialog/colorCTRL.h"

#include "plugin/dialog/CarbonMacros.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

using namespace plat;

ToolboxObjectClassRef lgColorBoxClassRef = nullptr;
EventHandlerUPP lgMyHandlerUPP = nullptr;

// The picker's request: movable, modal, colour-managed, in a dialog of its own, at `where`.
constexpr uint32_t cPickerFlags = 0x93;

void Draw(ControlRef theControl) {
  const SavedGWorld saved;
  SetPortWindowPort(GetControlOwner(theControl));
  const Rect bounds = GetControlBox(theControl);
  if (GetControlHilite(theControl) >= kControlDisabledPart)
    EraseRect(&bounds);  // inactive or disabled: no colour, no frame
  else
    ColorBoxDraw(bounds, LongInt2RGBColor(GetControl32BitValue(theControl)));
}

void ChooseColor(ControlRef theControl) {
  RGBColor theColor = LongInt2RGBColor(GetControl32BitValue(theControl));
  // The same variable is input and output, which works because UseColorPicker copies the input
  // into its request before it writes a result. Packing keeps only the high byte of each
  // component, so a chosen 0x12FF is stored as 0x12.
  if (UseColorPicker(Point{0, 0}, "Please choose color:", theColor, theColor))
    SetControl32BitValue(theControl, RGBColor2LongInt(theColor));
}

}  // namespace

void RegisterColorBox() {
  RegisterControlClass(cColorCtrlID, {kEventControlDraw, kEventControlHitTest, kEventControlHit},
                       ColorBoxControlHandler, lgColorBoxClassRef, lgMyHandlerUPP);
}

void UnregisterColorBox() { UnregisterControlClass(lgColorBoxClassRef, lgMyHandlerUPP); }

OSStatus ColorBoxControlHandler(EventHandlerCallRef, EventRef theEvent, void*) {
  ControlRef theControl = GetEventParameter(theEvent, kParamControl).value_or(nullptr);
  if (!theControl) return eventNotHandledErr;
  switch (GetEventKind(theEvent)) {
    case kEventControlHit:
      ChooseColor(theControl);
      return eventNotHandledErr;  // the standard handling sends the box's command
    case kEventControlHitTest:
      AnswerBoxHitTest(theEvent, theControl);
      return noErr;
    case kEventControlDraw:
      Draw(theControl);
      return noErr;
    default:
      return eventNotHandledErr;
  }
}

void ColorBoxDraw(const Rect& theRect, const RGBColor& theColor) {
  const RGBColor black{0, 0, 0};
  RGBForeColor(&theColor);
  // Filled before framed, since the frame is drawn on the pixels just inside the rectangle and the
  // fill would cover it.
  PaintRect(&theRect);
  RGBForeColor(&black);
  FrameRect(&theRect);
}

bool UseColorPicker(Point where, const Str255& prompt, const RGBColor& inColor, RGBColor& outColor) {
  NColorPickerInfo info;
  info.theColor.color = inColor;
  info.flags = cPickerFlags;
  info.placeWhere = 0;
  info.dialogOrigin = where;
  info.pickerType = 0;
  info.prompt = prompt;
  info.newColorChosen = false;
  // Both tests are needed: a picker that the user cancels can still return noErr, and only
  // newColorChosen tells that a colour was picked.
  if (NPickColor(&info) != noErr || !info.newColorChosen) return false;
  outColor = info.theColor.color;
  return true;
}

}  // namespace tamrik
