// Custom controls: their events, the press with its hit test, track and hit, the standard
// handling of what a class leaves unhandled, and mouse tracking from the window system's mouse
// events or from the steps of a replayed drag.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>

#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

struct TrackStep {
  Point where;
  MouseTrackingResult result;
  uint32_t modifiers;
};

struct Tracking {
  bool active = false;
  ControlRef control = nullptr;  // the one being pressed
  Point last;
  uint32_t modifiers = 0;
  std::deque<TrackStep> pending;  // real mouse events, or the scripted steps of a drag
  bool scripted = false;
  QEventLoop* waiting = nullptr;
};

Tracking& TheTracking() {
  static Tracking tracking;
  return tracking;
}

std::optional<uint32_t>& ScriptedModifiers() {
  static std::optional<uint32_t> modifiers;
  return modifiers;
}

ControlPartCode HitTest(ControlRef control, Point where, uint32_t modifiers) {
  OpaqueEventRef event = ControlEvent(control, kEventControlHitTest);
  SetEventParameter(&event, kParamMouseLocation, where);
  SetEventParameter(&event, kParamKeyModifiers, modifiers);
  SendControlEvent(control, &event);
  return GetEventParameter(&event, kParamControlPart).value_or(kControlNoPart);
}

// The press of a custom control: hit test, track, then the hit that sends the command.
void RunClick(ControlRef control, Point where, uint32_t modifiers) {
  if (GetControlHilite(control) >= kControlDisabledPart || !IsControlVisible(control)) return;
  const ControlPartCode part = HitTest(control, where, modifiers);
  if (part == kControlNoPart) return;
  OpaqueEventRef track = ControlEvent(control, kEventControlTrack);
  SetEventParameter(&track, kParamMouseLocation, where);
  SetEventParameter(&track, kParamKeyModifiers, modifiers);
  SetEventParameter(&track, kParamControlPart, part);
  SendControlEvent(control, &track);
  const ControlPartCode hitPart = GetEventParameter(&track, kParamControlPart).value_or(kControlNoPart);
  if (hitPart == kControlNoPart) return;
  OpaqueEventRef hit = ControlEvent(control, kEventControlHit);
  SetEventParameter(&hit, kParamControlPart, hitPart);
  SetEventParameter(&hit, kParamKeyModifiers, modifiers);
  SendControlEvent(control, &hit);
}

// Runs one press with the tracking state set up for it, and clears that state afterwards.
void Press(ControlRef control, Point where, uint32_t modifiers, bool scripted, std::deque<TrackStep> steps) {
  Tracking& t = TheTracking();
  t.active = true;
  t.control = control;
  t.last = where;
  t.modifiers = modifiers;
  t.scripted = scripted;
  t.pending = std::move(steps);
  RunClick(control, where, modifiers);
  t = Tracking{};
}

void ReportMouse(Point where, MouseTrackingResult result, uint32_t modifiers) {
  Tracking& t = TheTracking();
  if (!t.active || t.scripted) return;
  t.pending.push_back({where, result, modifiers});
  if (t.waiting) t.waiting->quit();
}

// Without a track handler: the part under the mouse is shown pressed until the release, and the
// part under the release is the one hit.
OSStatus StandardTrack(ControlRef control, EventRef event) {
  const uint32_t modifiers = GetEventParameter(event, kParamKeyModifiers).value_or(0);
  ControlPartCode part = GetEventParameter(event, kParamControlPart).value_or(kControlNoPart);
  HiliteControl(control, part);
  Point where;
  MouseTrackingResult result = kMouseTrackingMouseDragged;
  while (result != kMouseTrackingMouseUp) {
    TrackMouseLocation(nullptr, &where, &result);
    if (result == kMouseTrackingMouseDragged || result == kMouseTrackingMouseUp) {
      part = HitTest(control, where, modifiers);
      if (result == kMouseTrackingMouseDragged) HiliteControl(control, part);
    }
  }
  HiliteControl(control, kControlNoPart);
  SetEventParameter(event, kParamControlPart, part);
  return noErr;
}

// What happens to a control event that the control's class left unhandled.
OSStatus StandardControlHandling(ControlRef control, EventRef event) {
  switch (event->eventKind) {
    case kEventControlHitTest: {
      const Point where = GetEventParameter(event, kParamMouseLocation).value_or(Point{});
      const ControlPartCode part = ControlRect(*control).contains(ToQPoint(where)) ? 1 : kControlNoPart;
      SetEventParameter(event, kParamControlPart, part);
      return noErr;
    }
    case kEventControlTrack:
      return StandardTrack(control, event);
    case kEventControlHit:
      SendControlCommand(*control);
      return noErr;
    default:
      return eventNotHandledErr;
  }
}

// Custom controls show the window's port and take their clicks through the toolbox.
class CustomControlFilter : public QObject {
 public:
  CustomControlFilter(ControlRef control, QObject* parent) : QObject(parent), control_(control) {}

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Paint:
        PaintFromPort(*control_->owner, *control_->widget, ControlRect(*control_));
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Point where = ToPoint(WindowLocal(*control_, mouse->position().toPoint()));
        const uint32_t modifiers = ModifiersFromQt(mouse->modifiers());
        if (event->type() == QEvent::MouseButtonPress) {
          if (mouse->button() == Qt::LeftButton && !TheTracking().active) Press(control_, where, modifiers, false, {});
        } else if (TheTracking().active) {
          ReportMouse(where, event->type() == QEvent::MouseMove ? kMouseTrackingMouseDragged : kMouseTrackingMouseUp,
                      modifiers);
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  ControlRef control_;
};

}  // namespace

OpaqueEventRef ControlEvent(ControlRef control, uint32_t kind) {
  OpaqueEventRef event;
  event.eventClass = kEventClassControl;
  event.eventKind = kind;
  SetEventParameter(&event, kParamControl, control);
  return event;
}

OSStatus SendControlEvent(ControlRef control, EventRef event) {
  OSStatus result;
  {
    // A control draws into its own window, whatever port its handler makes current.
    const SavedGWorld saved;
    SetGWorld(control->owner->port, nullptr);
    result = DispatchEvent(control->kind == ControlKind::Custom ? ClassHandlers(control->classID) : HandlerList{},
                           event, [control](EventRef e) { return StandardControlHandling(control, e); });
  }
  if (control->widget) control->widget->update();
  return result;
}

void SendOwningWindowChanged(ControlRef control) {
  OpaqueEventRef event = ControlEvent(control, kEventControlOwningWindowChanged);
  SetEventParameter(&event, kParamOriginalOwningWindow, WindowRef{nullptr});
  SetEventParameter(&event, kParamCurrentOwningWindow, control->owner);
  SendControlEvent(control, &event);
}

void AttachCustomControl(ControlRef control) {
  control->widget->setAttribute(Qt::WA_OpaquePaintEvent);
  control->widget->installEventFilter(new CustomControlFilter(control, control->widget));  // goes with the widget
}

void ReplayClick(ControlRef control, const std::vector<automation::MouseStep>& steps) {
  std::deque<TrackStep> pending;
  for (std::size_t i = 1; i < steps.size(); ++i)
    pending.push_back({steps[i].where, kMouseTrackingMouseDragged, steps[i].modifiers});
  if (pending.empty())
    pending.push_back({steps.front().where, kMouseTrackingMouseUp, steps.front().modifiers});
  else
    pending.back().result = kMouseTrackingMouseUp;
  Press(control, steps.front().where, steps.front().modifiers, true, std::move(pending));
}

void SetScriptedModifiers(std::optional<uint32_t> modifiers) { ScriptedModifiers() = modifiers; }

OSStatus TrackMouseLocation(GrafPtr, Point* outPoint, MouseTrackingResult* outResult) {
  Tracking& t = TheTracking();
  MouseTrackingResult result = kMouseTrackingMouseUp;
  if (t.active) {
    // A track handler draws into the port while it tracks; what it drew shows at once.
    for (auto& c : t.control->owner->controls)
      if (c->kind == ControlKind::Custom && c->widget->isVisible()) c->widget->repaint();
    if (t.pending.empty() && !t.scripted) {
      // Mouse events that already wait; posted ones too, which a nested processEvents leaves alone.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      if (t.pending.empty() && !ToolboxIsHeadless()) {
        QEventLoop wait;
        t.waiting = &wait;
        wait.exec();
        t.waiting = nullptr;
      }
    }
    if (!t.pending.empty()) {
      TrackStep& step = t.pending.front();
      if (step.modifiers != t.modifiers) {
        // A change of the keys comes as its own result, before the move that carries it.
        t.modifiers = step.modifiers;
        result = kMouseTrackingKeyModifiersChanged;
      } else {
        t.last = step.where;
        result = step.result;
        t.pending.pop_front();
      }
    }
  }
  if (outPoint) *outPoint = t.last;
  if (outResult) *outResult = result;
  return noErr;
}

uint32_t GetCurrentKeyModifiers() {
  const Tracking& t = TheTracking();
  if (t.active && t.scripted) return t.modifiers;
  if (ScriptedModifiers()) return *ScriptedModifiers();
  EnsureToolboxApplication();
  return ModifiersFromQt(QGuiApplication::queryKeyboardModifiers());
}

}  // namespace plat
