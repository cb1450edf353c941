/*
 * Lets dialog code address controls by signature and number instead of by reference, and wraps the
 * registering of custom control classes and the opening of nib windows. The helpers that take such
 * an identity look the control up anew on each call and keep no state, so a control that isn't
 * found turns them into a no-op or a zero. Opening a window is stricter: a failure goes to
 * Terminate or ExitToShell instead of coming back as an error code.
 */
#include "plugin/dialog/CarbonMacros.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/alert/Alert.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/engine/PluginDefines.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

Str255 CommandID2Str(uint32_t commandID) { return Str255(plat::FourCCText(commandID)); }

// The lookup's status is dropped; callers test the reference, which starts as null, instead.
ControlRef SimpleGetControlByID(WindowPtr theWindow, uint32_t theSig, int16_t theID) {
  const plat::ControlID id{theSig, int32_t(theID)};
  ControlRef control = nullptr;
  plat::GetControlByID(theWindow, &id, &control);
  return control;
}

Rect GetControlBox(ControlRef theControl) {
  Rect bounds;
  plat::GetControlBounds(theControl, &bounds);
  return bounds;
}

void SimpleSetControlText(WindowPtr theWindow, uint32_t theSig, int16_t theID, const Str255& theText) {
  ControlRef control = SimpleGetControlByID(theWindow, theSig, theID);
  if (!control) return;
  // Byte 0 of a Str255 is its length, so the text starts one byte in.
  plat::SetControlData(control, 0, plat::kControlStaticTextTextTag, theText.length(), theText.bytes.data() + 1);
  plat::Draw1Control(control);
}

void SimpleShowControl(WindowPtr theWindow, uint32_t theSig, int16_t theID) {
  if (ControlRef control = SimpleGetControlByID(theWindow, theSig, theID)) plat::ShowControl(control);
}

void SimpleHideControl(WindowPtr theWindow, uint32_t theSig, int16_t theID) {
  if (ControlRef control = SimpleGetControlByID(theWindow, theSig, theID)) plat::HideControl(control);
}

// A missing control reads as 0, which callers can't tell from a control whose value is 0.
int32_t SimpleGetControlValueByID(WindowPtr theWindow, uint32_t theSig, int16_t theID) {
  ControlRef control = SimpleGetControlByID(theWindow, theSig, theID);
  return control ? plat::GetControl32BitValue(control) : 0;
}

void SimpleSetControlValueByID(WindowPtr theWindow, uint32_t theSig, int16_t theID, int32_t theVal) {
  if (ControlRef control = SimpleGetControlByID(theWindow, theSig, theID)) plat::SetControl32BitValue(control, theVal);
}

// Kinds left out of theKinds fall to the toolbox's standard handling; a class without the track
// kind, for instance, gets the standard press tracking. The caller keeps both out values for
// UnregisterControlClass.
void RegisterControlClass(const char* theClassID, std::initializer_list<uint32_t> theKinds,
                          plat::EventHandlerProcPtr theHandler, plat::ToolboxObjectClassRef& outClass,
                          plat::EventHandlerUPP& outHandlerUPP) {
  std::vector<plat::EventTypeSpec> events;
  for (uint32_t kind : theKinds) events.push_back({plat::kEventClassControl, kind});
  outHandlerUPP = plat::NewEventHandlerUPP(theHandler);
  plat::RegisterToolboxObjectClass(theClassID, nullptr, uint32_t(events.size()), events.data(), outHandlerUPP, nullptr,
                                   &outClass);
}

// The class goes before the handler it was registered with. Nulling the class reference makes a
// repeated call skip the unregistering.
void UnregisterControlClass(plat::ToolboxObjectClassRef& theClass, plat::EventHandlerUPP& theHandlerUPP) {
  if (theClass) plat::UnregisterToolboxObjectClass(theClass);
  theClass = nullptr;
  plat::DisposeEventHandlerUPP(theHandlerUPP);
  theHandlerUPP = nullptr;
}

// Part 1 means inside the bounds and 0 is kControlNoPart, which ends a press without a hit.
// Standard tracking asks again on each drag and on the release, so letting go outside the box
// cancels the click.
void AnswerBoxHitTest(plat::EventRef theEvent, ControlRef theControl) {
  const Rect bounds = GetControlBox(theControl);
  const plat::Point where = plat::GetEventParameter(theEvent, plat::kParamMouseLocation).value_or(plat::Point{});
  plat::SetEventParameter(theEvent, plat::kParamControlPart,
                          plat::ControlPartCode(plat::PtInRect(where, &bounds) ? 1 : 0));
}

WindowPtr OpenNibWindowFromCFBundle(const char* theIdentifier, const char* theNib, const char* theWindow) {
  Assert(theIdentifier, Str255("Cannot allocate CFSTR for ") + (theIdentifier ? theIdentifier : ""));
  // A string_view can't be built from a null pointer, so the check above has to come first.
  const std::string_view identifier(theIdentifier);
  const plat::Bundle* bundle = plat::BundleWithIdentifier(identifier);
  // A host that did not register the plug-in's bundle leaves it to be found beside the module.
  if (!bundle && identifier == cMyBundleID) bundle = &MyBundle();
  Assert(bundle, Str255("Cannot allocate bundle for ID = ") + identifier);

  const std::string_view nibName = theNib && *theNib ? std::string_view(theNib) : std::string_view("tamrik");
  plat::IBNibRef nib = nullptr;
  if (const OSStatus err = plat::CreateNibReferenceWithCFBundle(bundle, nibName, &nib); err != plat::noErr) {
    Terminate("OpenNibWindow Failed", Str255("Unable to CreateNibReferenceWithCFBundle for \"") + identifier + "/" +
                                          nibName + "\" as it returned errcode #" + Num2Text(err).view() + ".");
  }
  // A null name becomes an empty one, which CreateWindowFromNib refuses with
  // kNibWindowNotFoundErr.
  const std::string_view windowName = theWindow ? std::string_view(theWindow) : std::string_view();
  WindowPtr window = nullptr;
  if (const OSStatus err = plat::CreateWindowFromNib(nib, windowName, &window); err != plat::noErr) {
    std::fprintf(stderr, "tamrik: no window \"%.*s\" in nib \"%.*s\" of %.*s (error %d)\n", int(windowName.size()),
                 windowName.data(), int(nibName.size()), nibName.data(), int(identifier.size()), identifier.data(),
                 int(err));
    // An error whose low byte is 0 must not end the host with the status of success.
    const int status = err & 0xFF;
    // For example, -10962 gives status 46, while -256 would give 0 and so becomes 1.
    plat::ExitToShell(status ? status : 1);
  }
  // The nib was needed only for its folder while the window was being built; the window itself
  // passes to the caller.
  plat::DisposeNibReference(nib);
  return window;
}

}  // namespace tamrik
