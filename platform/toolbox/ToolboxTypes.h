// Records and codes of the windowing toolbox: references to windows, controls, events and
// handlers (opaque to their users), control identities, commands, event classes and kinds,
// parameter names and types, part codes, modifier bits and mouse tracking results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi/Types.h"

namespace plat {

struct OpaqueWindowPtr;
using WindowPtr = OpaqueWindowPtr*;
using WindowRef = WindowPtr;

struct OpaqueControlRef;
using ControlRef = OpaqueControlRef*;

struct OpaqueEventRef;
using EventRef = OpaqueEventRef*;
struct OpaqueEventHandlerCallRef;
using EventHandlerCallRef = OpaqueEventHandlerCallRef*;
struct OpaqueEventHandlerRef;
using EventHandlerRef = OpaqueEventHandlerRef*;
struct OpaqueToolboxObjectClassRef;
using ToolboxObjectClassRef = OpaqueToolboxObjectClassRef*;
struct OpaqueNibRef;
using IBNibRef = OpaqueNibRef*;

// A control's identity in its window: four-character signature and number.
struct ControlID {
  OSType signature = 0;
  int32_t id = 0;
};

// What a control carries for its user besides its value: pointer-sized, never looked at.
using SRefCon = void*;

using ControlPartCode = int16_t;
constexpr ControlPartCode kControlNoPart = 0;
constexpr ControlPartCode kControlDisabledPart = 254;
constexpr ControlPartCode kControlInactivePart = 255;

// A command as it travels in a command event.
struct HICommand {
  uint32_t attributes = 0;
  uint32_t commandID = 0;
  struct {
    void* menuRef = nullptr;
    uint16_t menuItemIndex = 0;
  } menu;
};
constexpr uint32_t kHICommandFromControl = 1u << 2;
constexpr uint32_t kHICommandOK = FourCC("ok  ");
constexpr uint32_t kHICommandCancel = FourCC("not!");

struct EventTypeSpec {
  uint32_t eventClass = 0;
  uint32_t eventKind = 0;
};

constexpr uint32_t kEventClassCommand = FourCC("cmds");
constexpr uint32_t kEventCommandProcess = 1;

constexpr uint32_t kEventClassControl = FourCC("cntl");
constexpr uint32_t kEventControlHit = 1;
constexpr uint32_t kEventControlHitTest = 3;
constexpr uint32_t kEventControlDraw = 4;
constexpr uint32_t kEventControlActivate = 9;
constexpr uint32_t kEventControlDeactivate = 10;
constexpr uint32_t kEventControlTrack = 51;
constexpr uint32_t kEventControlOwningWindowChanged = 159;

using EventParamName = OSType;
using EventParamType = OSType;
constexpr EventParamName kEventParamDirectObject = FourCC("----");
constexpr EventParamName kEventParamMouseLocation = FourCC("mouL");
constexpr EventParamName kEventParamKeyModifiers = FourCC("kmod");
constexpr EventParamName kEventParamControlPart = FourCC("cprt");
constexpr EventParamName kEventParamControlOriginalOwningWindow = FourCC("miow");
constexpr EventParamName kEventParamControlCurrentOwningWindow = FourCC("mcow");

constexpr EventParamType typeHICommand = FourCC("hcmd");
constexpr EventParamType typeControlRef = FourCC("ctrl");
constexpr EventParamType typeWindowRef = FourCC("wind");
constexpr EventParamType typeQDPoint = FourCC("QDpt");
constexpr EventParamType typeUInt32 = FourCC("magn");
constexpr EventParamType typeControlPartCode = FourCC("cprt");

// A parameter's name and type together with the C++ type its bytes hold, for typed reads and
// writes (GetEventParameter and SetEventParameter of Toolbox.h).
template <typename T>
struct EventParam {
  EventParamName name;
  EventParamType type;
};
inline constexpr EventParam<ControlRef> kParamControl{kEventParamDirectObject, typeControlRef};
inline constexpr EventParam<HICommand> kParamCommand{kEventParamDirectObject, typeHICommand};
inline constexpr EventParam<Point> kParamMouseLocation{kEventParamMouseLocation, typeQDPoint};
inline constexpr EventParam<uint32_t> kParamKeyModifiers{kEventParamKeyModifiers, typeUInt32};
inline constexpr EventParam<ControlPartCode> kParamControlPart{kEventParamControlPart, typeControlPartCode};
inline constexpr EventParam<WindowRef> kParamOriginalOwningWindow{kEventParamControlOriginalOwningWindow,
                                                                  typeWindowRef};
inline constexpr EventParam<WindowRef> kParamCurrentOwningWindow{kEventParamControlCurrentOwningWindow, typeWindowRef};

constexpr OSStatus eventParameterNotFoundErr = -9870;
constexpr OSStatus errUnknownControl = -30584;
constexpr OSStatus errWindowNotModal = -5697;
constexpr OSStatus errBadClassID = -5691;

// Why a window could not be made from its nib (a missing nib is fnfErr).
constexpr OSStatus kNibWindowUnreadableErr = -10961;
constexpr OSStatus kNibWindowNotFoundErr = -10962;

// Modifier keys of the 32-bit modifier word.
constexpr uint32_t shiftKey = 0x0200;
constexpr uint32_t optionKey = 0x0800;
constexpr uint32_t controlKey = 0x1000;
constexpr uint32_t cmdKey = 0x0100;

// Control data tags.
constexpr ResType kControlStaticTextTextTag = FourCC("text");
constexpr ResType kControlEditTextTextTag = FourCC("text");

using MouseTrackingResult = uint16_t;
constexpr MouseTrackingResult kMouseTrackingMouseDown = 1;
constexpr MouseTrackingResult kMouseTrackingMouseUp = 2;
constexpr MouseTrackingResult kMouseTrackingMouseDragged = 5;
constexpr MouseTrackingResult kMouseTrackingKeyModifiersChanged = 6;

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void*);
using EventHandlerUPP = EventHandlerProcPtr;
using ControlActionProcPtr = void (*)(ControlRef, ControlPartCode);
using ControlActionUPP = ControlActionProcPtr;

}  // namespace plat
