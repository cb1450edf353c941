#include "plugin/dialog/pictCTRL.h"

#include "plugin/dialog/CarbonMacros.h"
#include "plugin/engine/CGglue.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

using namespace plat;

ToolboxObjectClassRef lgPictureControlClassRef = nullptr;
EventHandlerUPP lgMyHandlerUPP = nullptr;

// The picture's frame can be larger than the box (it keeps the picture's proportions at the
// box's width or height), so it is drawn through a port over the box's pixels alone.
void DrawPicture(CGrafPtr thePort, CGImageRef theImage, const Rect& bounds) {
  Rect frame = CalcProportionalImageForFrame(theImage, bounds);
  CenterRectInRect(frame, bounds);
  const PixMap& pm = thePort->pixMap;
  const Rect box{0, 0, int16_t(bounds.bottom - bounds.top), int16_t(bounds.right - bounds.left)};
  GWorldPtr boxPort = NewGWorldFromPtr(pm.baseAddr + std::ptrdiff_t(bounds.top - pm.bounds.top) * pm.rowBytes +
                                           std::ptrdiff_t(bounds.left - pm.bounds.left) * 4,
                                       pm.rowBytes, box);
  if (!boxPort) return;
  OffsetRect(&frame, int16_t(-bounds.left), int16_t(-bounds.top));
  DrawCGImageInQDRect(boxPort, theImage, frame, 0, false);
  DisposeGWorld(boxPort);
}

void Draw(ControlRef theControl) {
  const SavedGWorld saved;
  WindowPtr theWindow = GetControlOwner(theControl);
  CGrafPtr thePort = GetWindowPort(theWindow);
  if (!thePort) return;
  SetPortWindowPort(theWindow);
  const Rect bounds = GetControlBox(theControl);
  const ControlPartCode hilite = GetControlHilite(theControl);
  if (hilite >= kControlDisabledPart) return;  // inactive or disabled: nothing at all

  const RGBColor white{65535, 65535, 65535}, black{0, 0, 0};
  RGBBackColor(&white);
  EraseRect(&bounds);
  auto theImage = static_cast<CGImageRef>(GetControlReference(theControl));
  if (GetControl32BitValue(theControl) != 0 && theImage) DrawPicture(thePort, theImage, bounds);
  RGBForeColor(&black);
  FrameRect(&bounds);
  if (hilite > 0) InvertRect(&bounds);  // being pressed
}

}  // namespace

void RegisterPictureControl() {
  RegisterControlClass(cImageCtrlID, {kEventControlDraw, kEventControlHitTest, kEventControlHit}, PictureControlHandler,
                       lgPictureControlClassRef, lgMyHandlerUPP);
}

void UnregisterPictureControl() { UnregisterControlClass(lgPictureControlClassRef, lgMyHandlerUPP); }

OSStatus PictureControlHandler(EventHandlerCallRef, EventRef theEvent, void*) {
  ControlRef theControl = GetEventParameter(theEvent, kParamControl).value_or(nullptr);
  if (!theControl) return eventNotHandledErr;
  switch (GetEventKind(theEvent)) {
    case kEventControlHit:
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

int32_t PictureToken(CGImageRef theImage) {
  // Different pictures mostly get different tokens; SetPictureControlImage redraws either way.
  return theImage ? int32_t((reinterpret_cast<uintptr_t>(theImage) >> 4) & 0x7FFFFFFF) | 1 : 0;
}

void SetPictureControlImage(ControlRef theBox, CGImageRef theImage) {
  if (!theBox) return;
  SetControlReference(theBox, theImage);
  const int32_t token = PictureToken(theImage);
  if (GetControl32BitValue(theBox) == token)
    Draw1Control(theBox);
  else
    SetControl32BitValue(theBox, token);  // the new value redraws
}

}  // namespace tamrik
