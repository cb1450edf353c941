#include "plugin/dialog/clipCTRL.h"

#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/dlgUtils.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

using namespace plat;

ToolboxObjectClassRef lgClipCtrlClassRef1 = nullptr;
EventHandlerUPP lgMyHandlerUPP = nullptr;

// Into the control's own window: the workspace may still name the window of an earlier
// opening while a new one is being built.
void DrawPreview(ControlRef theControl) {
  if (GetControlHilite(theControl) >= kControlDisabledPart) return;  // inactive or disabled
  const SavedGWorld saved;
  const Rect bounds = GetControlBox(theControl), box = PreviewBox(theControl);
  if (box != bounds) {  // the bars beside a clip of another shape than the window's
    SetPortWindowPort(GetControlOwner(theControl));
    const RGBColor black{0, 0, 0};
    RGBForeColor(&black);
    PaintRect(&bounds);
  }
  DrawFrameContents(GetControlOwner(theControl), box);
}

ControlPartCode HitTest(ControlRef theControl, Point theLoc) {
  const Rect bounds = PreviewBox(theControl);
  if (!PtInRect(theLoc, &bounds)) return cHitNothing;
  return IsHandleHit(Rel2Rect(GetCurrentRel(), bounds), theLoc);
}

// One accepted step: stored, rendered, shown.
void StoreAndShow(WindowPtr theWindow, const Rect& testRect, const Rect& bounds) {
  PutCurrentRel(Rect2Rel(testRect, bounds));
  CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);
  DrawFrameContents(theWindow, bounds);
}

// Corner drags start again from the rectangle at mouse-down with the whole movement since;
// moves add up the steps. Only drags inside the bounds count; the keys of the press hold.
void Track(ControlRef theControl, Point mouseDown, uint32_t modifiers) {
  const SavedGWorld saved;
  WindowPtr theWindow = GetControlOwner(theControl);
  SetPortWindowPort(theWindow);
  const Rect bounds = PreviewBox(theControl);
  ClipRect(&bounds);

  const relRect origRel = GetCurrentRel();
  const Rect origRect = Rel2Rect(origRel, bounds);
  Rect testRect = origRect;
  const int16_t whatPart = IsHandleHit(testRect, mouseDown);
  Point last = mouseDown;
  MouseTrackingResult result = kMouseTrackingMouseDown;
  while (result != kMouseTrackingMouseUp) {
    Point newLoc;
    TrackMouseLocation(nullptr, &newLoc, &result);
    if (result != kMouseTrackingMouseDragged || !PtInRect(newLoc, &bounds)) continue;
    if (whatPart >= cHitTopLeft && whatPart <= cHitBottomRight) {
      testRect = origRect;
      DragCorner(whatPart, testRect, mouseDown, newLoc, modifiers, bounds, origRel);
    } else if (whatPart == cHitInside) {
      DragRect(testRect, last, newLoc, modifiers);
      last = newLoc;
    } else {
      continue;
    }
    StoreAndShow(theWindow, testRect, bounds);
  }
  const Rect whole = GetPortRect(GetWindowPort(theWindow));
  ClipRect(&whole);
}

}  // namespace

void RegisterClipCtrl() {
  RegisterControlClass(cClipCtrlID,
                       {kEventControlDraw, kEventControlHitTest, kEventControlHit, kEventControlActivate,
                        kEventControlOwningWindowChanged, kEventControlTrack},
                       ClipCtrlControlHandler, lgClipCtrlClassRef1, lgMyHandlerUPP);
}

void UnregisterClipCtrl() { UnregisterControlClass(lgClipCtrlClassRef1, lgMyHandlerUPP); }

OSStatus ClipCtrlControlHandler(EventHandlerCallRef, EventRef theEvent, void*) {
  ControlRef theControl = GetEventParameter(theEvent, kParamControl).value_or(nullptr);
  if (!theControl) return eventNotHandledErr;
  switch (GetEventKind(theEvent)) {
    case kEventControlHit:
      GetControl32BitValue(theControl);  // the value only makes the preview redraw
      return noErr;
    case kEventControlHitTest:
      SetEventParameter(theEvent, kParamControlPart,
                        HitTest(theControl, GetEventParameter(theEvent, kParamMouseLocation).value_or(Point{})));
      return noErr;
    case kEventControlDraw:
    case kEventControlActivate:
    case kEventControlOwningWindowChanged:
      DrawPreview(theControl);
      return noErr;
    case kEventControlTrack:
      Track(theControl, GetEventParameter(theEvent, kParamMouseLocation).value_or(Point{}),
            GetEventParameter(theEvent, kParamKeyModifiers).value_or(0u));
      return noErr;
    default:
      return eventNotHandledErr;
  }
}

}  // namespace tamrik
