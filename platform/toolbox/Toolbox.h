// The windowing toolbox on Qt: windows built from window descriptions (Qt Designer .ui files in
// a bundle's nib folders), controls found by signature and number, command and control events,
// custom control classes, application-modal loops, mouse tracking, and the choosers.
//
// In a window description, a widget is a control when it carries the dynamic properties
// "signature" (four characters), "number" (integer) and/or "command" (four characters, blanks
// kept). Sliders, labels (static text), combo boxes (pop-up menus), checkboxes and push buttons
// are the standard kinds; a widget with "classID" is a custom control of that class, which may
// also give "minimum", "maximum" and "value".
//
// Each window has a port, an offscreen buffer of the window's size that custom controls draw
// into in window-local coordinates and that their widgets show. The host program owns the Qt
// application object; when a window is first needed and there is none, the toolbox makes one.
// Everything runs on the thread of the Qt application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/gfx/Gfx.h"
#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxTypes.h"

namespace plat {

// --- Application ---------------------------------------------------------------------------

// Makes the Qt application object when none exists yet. Safe to call again.
void EnsureToolboxApplication();
// True when the windows have no user in front of them (the offscreen platform): modal loops and
// choosers are then answered only from the automation queue.
bool ToolboxIsHeadless();

// --- Nib windows ---------------------------------------------------------------------------

// The nib NAME is the folder Resources/NAME.nib of the bundle; fnfErr when missing.
OSStatus CreateNibReferenceWithCFBundle(const Bundle* bundle, std::string_view nibName, IBNibRef* outNib);
// The window NAME is NAME.ui in the nib folder. The window is created hidden; its custom controls
// receive their owning-window-changed event. kNibWindowNotFoundErr or kNibWindowUnreadableErr.
OSStatus CreateWindowFromNib(IBNibRef nib, std::string_view windowName, WindowRef* outWindow);
void DisposeNibReference(IBNibRef nib);

// --- Windows -------------------------------------------------------------------------------

void DisposeWindow(WindowRef window);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
bool IsWindowVisible(WindowRef window);
void BringToFront(WindowRef window);
void SelectWindow(WindowRef window);
// The window's port; nil for nil.
CGrafPtr GetWindowPort(WindowRef window);
// Makes the window's port current; nil leaves the current port as it is.
void SetPortWindowPort(WindowRef window);
Rect* GetWindowPortBounds(WindowRef window, Rect* out);
// The window of a port, when it is one.
WindowRef GetWindowFromPort(CGrafPtr port);
// Writes what the window shows (its widgets and its port) to a PNG file; false on failure.
bool RenderWindowToPNG(WindowRef window, const std::filesystem::path& file);

// Runs an application-modal loop for the window until QuitAppModalLoopForWindow ends it.
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);

// --- Events --------------------------------------------------------------------------------

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc);
void DisposeEventHandlerUPP(EventHandlerUPP upp);

// An event made by its user (to send a handler something by hand); ReleaseEvent frees it.
EventRef CreateEvent(uint32_t eventClass, uint32_t eventKind);
void ReleaseEvent(EventRef event);
uint32_t GetEventClass(EventRef event);
uint32_t GetEventKind(EventRef event);
// Copies a parameter out; eventParameterNotFoundErr when the event has none of that name, or of
// another type than desiredType; the copy is cut at bufferSize.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, std::size_t bufferSize, std::size_t* outActualSize,
                           void* outData);
OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, std::size_t size,
                           const void* data);
// Typed forms: the value, or nothing when the event has no parameter of that name, type and size.
template <typename T>
std::optional<T> GetEventParameter(EventRef event, EventParam<T> param) {
  T value{};
  std::size_t size = 0;
  if (GetEventParameter(event, param.name, param.type, nullptr, sizeof(T), &size, &value) != noErr || size != sizeof(T))
    return std::nullopt;
  return value;
}
template <typename T>
OSStatus SetEventParameter(EventRef event, EventParam<T> param, const T& value) {
  return SetEventParameter(event, param.name, param.type, sizeof(T), &value);
}

// Handlers of a window are called latest installed first; one that returns eventNotHandledErr
// passes the event on, as CallNextEventHandler does explicitly. Removed with the window.
OSStatus InstallWindowEventHandler(WindowRef window, EventHandlerUPP handler, uint32_t numTypes,
                                   const EventTypeSpec* types, void* userData, EventHandlerRef* outRef);
// Handlers for commands that no window handled.
OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, uint32_t numTypes, const EventTypeSpec* types,
                                        void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);
// The result of the handlers after the calling one, or of the standard handling.
OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event);

// Sends a command event to the window's handlers, then to the application's; the result is the
// first handled one, or eventNotHandledErr when the standard handling was left to do nothing.
OSStatus SendWindowCommand(WindowRef window, const HICommand& command);

// --- Custom control classes ----------------------------------------------------------------

// Controls whose window description names classID get their events from this handler. A second
// registration of a class identifier that is registered fails with errBadClassID.
OSStatus RegisterToolboxObjectClass(std::string_view classID, ToolboxObjectClassRef baseClass, uint32_t numEvents,
                                    const EventTypeSpec* events, EventHandlerUPP handler, void* userData,
                                    ToolboxObjectClassRef* outClassRef);
OSStatus UnregisterToolboxObjectClass(ToolboxObjectClassRef classRef);

// --- Controls ------------------------------------------------------------------------------

// errUnknownControl and a nil control when the window has none with that identity.
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
WindowRef GetControlOwner(ControlRef control);
Rect* GetControlBounds(ControlRef control, Rect* outBounds);
OSStatus GetControlID(ControlRef control, ControlID* outID);
// The user's pointer-sized reference on the control (nil until set); the toolbox never uses it.
void SetControlReference(ControlRef control, SRefCon data);
SRefCon GetControlReference(ControlRef control);

// Values are clamped to the control's range. A pop-up's value is its item number from 1; a
// checkbox's 0, 1 or 2 (mixed). A custom control ranges over every 32-bit value unless its window
// description gives it the dynamic properties minimum and maximum. A changed value redraws the
// control.
int32_t GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, int32_t value);
int32_t GetControl32BitMinimum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, int32_t value);
int32_t GetControl32BitMaximum(ControlRef control);
void SetControl32BitMaximum(ControlRef control, int32_t value);

// Text under kControlStaticTextTextTag, in the system script's 8-bit encoding.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, std::size_t size, const void* data);
OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, std::size_t bufferSize, void* outData,
                        std::size_t* outActualSize);
Str255 GetControlText(ControlRef control);

void ShowControl(ControlRef control);
void HideControl(ControlRef control);
bool IsControlVisible(ControlRef control);

// 0 normal, 1 to 253 the pressed part, 254 disabled, 255 inactive.
ControlPartCode GetControlHilite(ControlRef control);
void HiliteControl(ControlRef control, ControlPartCode part);
void EnableControl(ControlRef control);
void DisableControl(ControlRef control);
void ActivateControl(ControlRef control);
void DeactivateControl(ControlRef control);

uint32_t GetControlCommandID(ControlRef control);
void SetControlCommandID(ControlRef control, uint32_t command);

// Called again and again while the user drags a slider's thumb, with the value already set.
ControlActionUPP NewControlActionUPP(ControlActionProcPtr proc);
void DisposeControlActionUPP(ControlActionUPP upp);
void SetControlAction(ControlRef control, ControlActionUPP action);

// Redraws the control at once (a custom control gets its draw event).
void Draw1Control(ControlRef control);

// --- Mouse tracking ------------------------------------------------------------------------

// Inside a track handler: waits for the next mouse move or the release and reports its location
// in the local coordinates of port (nil: the current port).
OSStatus TrackMouseLocation(GrafPtr port, Point* outPoint, MouseTrackingResult* outResult);
// The modifier keys held now: those of the scripted action or drag being replayed, otherwise
// the keyboard's.
uint32_t GetCurrentKeyModifiers();

// --- Choosers and documents ----------------------------------------------------------------

// The colour chooser's request and answer.
struct NColorPickerInfo {
  struct {
    void* profile = nullptr;
    RGBColor color;
  } theColor;
  void* dstProfile = nullptr;
  uint32_t flags = 0;
  int16_t placeWhere = 0;
  Point dialogOrigin;
  OSType pickerType = 0;
  void* eventProc = nullptr;
  void* colorProc = nullptr;
  uintptr_t colorProcData = 0;
  Str255 prompt;
  struct {
    int16_t editMenuID = 0, cutItem = 0, copyItem = 0, pasteItem = 0, clearItem = 0, undoItem = 0;
  } mInfo;
  bool newColorChosen = false;
};
// Runs the colour chooser modally; a chosen colour is in theColor.color with newColorChosen
// set, a cancel leaves both. 16-bit components in and out.
OSStatus NPickColor(NColorPickerInfo* info);

// The open-file chooser: one existing file, or nothing when the user cancels.
std::optional<std::filesystem::path> ChooseFileToOpen(std::string_view title);

// A descriptor list of file references, as the open-file chooser's reply holds its selection.
struct AEDescList {
  std::vector<std::filesystem::path> files;
};
using DescType = OSType;
constexpr DescType typeFSS = FourCC("fss ");
constexpr OSErr errAECoercionFail = -1700;
constexpr OSErr errAEDescNotFound = -1701;
constexpr OSErr userCanceledErr = -128;
OSErr AECountItems(const AEDescList* list, int32_t* outCount);
// Item `index` (from 1) as desiredType: typeFSS gives the file's FSSpec (made as the file layer
// makes them), cut at maxSize. errAEDescNotFound for no such item, errAECoercionFail for another type.
OSErr AEGetNthPtr(const AEDescList* list, int32_t index, DescType desiredType, void* outData, std::size_t maxSize,
                  std::size_t* outActualSize);

struct NavReplyRecord {
  bool validRecord = false;
  AEDescList selection;
};
// The open-file chooser for one file, titled `title`, as a reply: userCanceledErr on a cancel.
OSStatus NavChooseFile(std::string_view title, NavReplyRecord* outReply);

constexpr OSStatus kOpenDocumentFailedErr = -10810;
// Opens the document with the user's default application: fnfErr when it does not exist,
// kOpenDocumentFailedErr when no application took it. Headless, it is only recorded.
OSStatus OpenDocumentWithDefaultApplication(const std::filesystem::path& file);

}  // namespace plat
