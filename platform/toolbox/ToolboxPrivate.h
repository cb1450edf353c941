// Inside the toolbox: what a window, a control, an event and a handler hold, and the helpers
// the toolbox's parts share. Not for users of the toolbox.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"

class QEventLoop;

namespace plat {

struct OpaqueEventRef {
  uint32_t eventClass = 0;
  uint32_t eventKind = 0;
  struct Param {
    EventParamType type;
    std::vector<uint8_t> bytes;
  };
  std::map<EventParamName, Param> params;
};

struct OpaqueEventHandlerRef {
  EventHandlerUPP proc = nullptr;
  std::vector<EventTypeSpec> types;
  void* userData = nullptr;
  WindowRef window = nullptr;  // nil: an application handler
  bool removed = false;

  bool Wants(const OpaqueEventRef& event) const;
};
using HandlerList = std::vector<std::shared_ptr<OpaqueEventHandlerRef>>;

// One delivery of an event along a chain of handlers, ending in the standard handling.
struct OpaqueEventHandlerCallRef {
  HandlerList chain;
  std::size_t next = 0;
  std::function<OSStatus(EventRef)> standard;
  bool standardDone = false;
};
OSStatus DispatchEvent(HandlerList chain, EventRef event, std::function<OSStatus(EventRef)> standard);
// The handler of a registered control class; empty when the class is not registered.
HandlerList ClassHandlers(std::string_view classID);

enum class ControlKind { Slider, StaticText, Popup, Checkbox, PushButton, Custom };

struct OpaqueControlRef {
  WindowRef owner = nullptr;
  QPointer<QWidget> widget;
  ControlKind kind = ControlKind::Custom;
  ControlID identity;
  uint32_t command = 0;
  std::string classID;  // custom controls
  // Kept here for the kinds whose widget has no value of its own.
  int32_t value = 0, minimum = 0, maximum = 0;
  ControlPartCode hilite = kControlNoPart;
  ControlActionUPP action = nullptr;
  SRefCon reference = nullptr;
};

struct OpaqueWindowPtr {
  std::string name;
  std::unique_ptr<QWidget> widget;
  std::unique_ptr<QObject> filter;
  GWorldPtr port = nullptr;
  std::vector<std::unique_ptr<OpaqueControlRef>> controls;
  HandlerList handlers;
  bool inModalLoop = false;
  bool quitRequested = false;
  QEventLoop* waiting = nullptr;  // the nested Qt loop of the modal loop, while it waits
  bool drawnOnce = false;
  bool disposeRequested = false;  // disposed while its modal loop ran

  ~OpaqueWindowPtr();
};

struct OpaqueNibRef {
  std::filesystem::path folder;
};

// Window-local coordinates of a widget point, and a control's bounds as a QRect.
QPoint WindowLocal(const OpaqueControlRef& control, QPoint widgetPoint);
QRect ControlRect(const OpaqueControlRef& control);
inline Point ToPoint(QPoint p) { return Point{int16_t(p.y()), int16_t(p.x())}; }
inline QPoint ToQPoint(Point p) { return QPoint(p.h, p.v); }

// Control kinds and values (Controls.cpp).
std::unique_ptr<OpaqueControlRef> MakeControl(WindowRef owner, QWidget* widget);
void ConnectControl(OpaqueControlRef& control);
// The control's command, to its window, as the standard handling of a hit sends it.
void SendControlCommand(const OpaqueControlRef& control);
// Qt's modifier keys as the toolbox's modifier word.
uint32_t ModifiersFromQt(Qt::KeyboardModifiers modifiers);

// Custom controls' events, clicks and mouse tracking (Tracking.cpp).
OpaqueEventRef ControlEvent(ControlRef control, uint32_t kind);
OSStatus SendControlEvent(ControlRef control, EventRef event);
void SendOwningWindowChanged(ControlRef control);
// Shows the window's port in the custom control's widget and takes its clicks.
void AttachCustomControl(ControlRef control);
// A press of a custom control replayed: press at steps.front(), moves, release at the last.
void ReplayClick(ControlRef control, const std::vector<automation::MouseStep>& steps);
// The modifier keys of the scripted action being performed, for GetCurrentKeyModifiers.
void SetScriptedModifiers(std::optional<uint32_t> modifiers);

// Copies the port's pixels under rect onto the widget's painter.
void PaintFromPort(const OpaqueWindowPtr& window, QWidget& widget, const QRect& windowRect);

// The automation queue (Automation.cpp).
namespace automation {
struct Action {
  enum class Kind { Click, Drag, Slider, Popup, Checkbox, Command, Picture, Color, File, Alert } kind;
  OSType signature = 0;
  int32_t number = 0;
  uint32_t modifiers = 0;
  std::vector<MouseStep> steps;
  std::vector<int32_t> values;
  int32_t item = 0;
  uint32_t command = 0;
  std::optional<RGBColor> color;
  std::optional<std::filesystem::path> file;
  int16_t alertItem = 0;
  std::vector<ControlStep> controlSteps;  // a drag's positions when given in the control
  std::string origin;
  bool IsUserAction() const { return kind < Kind::Color; }
};
// The front action when it is a user action, or when it is an answer of that kind.
std::optional<Action> TakeUserAction();
std::optional<Action> TakeAnswer(Action::Kind kind);
bool Strict();
void RecordAlert(AlertSeen seen);
void RecordColorPrompt(std::string prompt);
void RecordFileTitle(std::string title);
void RecordFileChosen(std::filesystem::path file);
void RecordCommand(uint32_t command);
void RecordDocument(std::filesystem::path file);
// Performs a user action on the window of the modal loop (Controls.cpp).
void Perform(WindowRef window, const Action& action);
}  // namespace automation

}  // namespace plat
