// Controls: their kinds on Qt widgets, values, texts, visibility and highlight, the events of
// custom controls, the click of a custom control with its mouse tracking, and the automation
// of user actions on controls.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

OSType FourCCOf(const QVariant& property) {
  const QByteArray text = property.toString().toLatin1();
  if (text.size() != 4) return 0;
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
         OSType(uint8_t(text[3]));
}

std::string FourCCText(OSType code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

Point ToPoint(QPoint p) { return Point{int16_t(p.y()), int16_t(p.x())}; }
QPoint ToQPoint(Point p) { return QPoint(p.h, p.v); }

QAbstractSlider* SliderOf(const OpaqueControlRef& c) { return qobject_cast<QAbstractSlider*>(c.widget.data()); }
QComboBox* PopupOf(const OpaqueControlRef& c) { return qobject_cast<QComboBox*>(c.widget.data()); }
QAbstractButton* ButtonOf(const OpaqueControlRef& c) { return qobject_cast<QAbstractButton*>(c.widget.data()); }
QLabel* LabelOf(const OpaqueControlRef& c) { return qobject_cast<QLabel*>(c.widget.data()); }

void SendControlCommand(const OpaqueControlRef& control) {
  if (!control.command) return;
  HICommand command;
  command.attributes = kHICommandFromControl;
  command.commandID = control.command;
  SendWindowCommand(control.owner, command);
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
          if (mouse->button() == Qt::LeftButton && !TrackingInProgress())
            ClickCustomControl(control_, where, modifiers);
        } else if (TrackingInProgress()) {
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

OpaqueEventRef ControlEvent(ControlRef control, uint32_t kind) {
  OpaqueEventRef event;
  event.eventClass = kEventClassControl;
  event.eventKind = kind;
  event.Set(kEventParamDirectObject, typeControlRef, control);
  return event;
}

// What happens to a control event that the control's class left unhandled.
OSStatus StandardControlHandling(ControlRef control, EventRef event);

// A changed value shows at once.
void ValueChanged(ControlRef control) { Draw1Control(control); }

// --- Mouse tracking ------------------------------------------------------------------------

struct TrackStep {
  Point where;
  MouseTrackingResult result;
  uint32_t modifiers;
};

struct Tracking {
  bool active = false;
  ControlRef control = nullptr;  // the one being clicked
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

// Held modifier keys outside tracking, for GetCurrentKeyModifiers.
uint32_t& HeldModifiers() {
  static uint32_t held = 0;
  return held;
}

ControlPartCode HitTest(ControlRef control, Point where, uint32_t modifiers) {
  OpaqueEventRef event = ControlEvent(control, kEventControlHitTest);
  event.Set(kEventParamMouseLocation, typeQDPoint, where);
  event.Set(kEventParamKeyModifiers, typeUInt32, modifiers);
  SendControlEvent(control, &event);
  return event.Get<ControlPartCode>(kEventParamControlPart, typeControlPartCode).value_or(kControlNoPart);
}

// The press of a custom control: hit test, track, then the hit that sends the command.
void RunClick(ControlRef control, Point where, uint32_t modifiers) {
  if (GetControlHilite(control) >= kControlDisabledPart || !IsControlVisible(control)) return;
  const ControlPartCode part = HitTest(control, where, modifiers);
  if (part == kControlNoPart) return;
  OpaqueEventRef track = ControlEvent(control, kEventControlTrack);
  track.Set(kEventParamMouseLocation, typeQDPoint, where);
  track.Set(kEventParamKeyModifiers, typeUInt32, modifiers);
  track.Set(kEventParamControlPart, typeControlPartCode, part);
  SendControlEvent(control, &track);
  const ControlPartCode hitPart =
      track.Get<ControlPartCode>(kEventParamControlPart, typeControlPartCode).value_or(kControlNoPart);
  if (hitPart == kControlNoPart) return;
  OpaqueEventRef hit = ControlEvent(control, kEventControlHit);
  hit.Set(kEventParamControlPart, typeControlPartCode, hitPart);
  hit.Set(kEventParamKeyModifiers, typeUInt32, modifiers);
  SendControlEvent(control, &hit);
}

// Without a track handler: the part under the mouse is shown pressed until the release, and the
// part under the release is the one hit.
OSStatus StandardTrack(ControlRef control, EventRef event, uint32_t modifiers) {
  ControlPartCode part = event->Get<ControlPartCode>(kEventParamControlPart, typeControlPartCode).value_or(0);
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
  event->Set(kEventParamControlPart, typeControlPartCode, part);
  return noErr;
}

OSStatus StandardControlHandling(ControlRef control, EventRef event) {
  switch (event->eventKind) {
    case kEventControlHitTest: {
      const Point where = event->Get<Point>(kEventParamMouseLocation, typeQDPoint).value_or(Point{});
      const ControlPartCode part = ControlRect(*control).contains(ToQPoint(where)) ? 1 : kControlNoPart;
      event->Set(kEventParamControlPart, typeControlPartCode, part);
      return noErr;
    }
    case kEventControlTrack:
      return StandardTrack(control, event, event->Get<uint32_t>(kEventParamKeyModifiers, typeUInt32).value_or(0));
    case kEventControlHit:
      SendControlCommand(*control);
      return noErr;
    default:
      return eventNotHandledErr;
  }
}

}  // namespace

QPoint WindowLocal(const OpaqueControlRef& control, QPoint widgetPoint) {
  return control.widget->mapTo(control.owner->widget.get(), widgetPoint);
}

QRect ControlRect(const OpaqueControlRef& control) {
  return QRect(WindowLocal(control, QPoint(0, 0)), control.widget->size());
}

uint32_t ModifiersFromQt(Qt::KeyboardModifiers modifiers) {
  uint32_t word = 0;
  if (modifiers & Qt::ShiftModifier) word |= shiftKey;
  if (modifiers & Qt::AltModifier) word |= optionKey;
  if (modifiers & Qt::ControlModifier) word |= controlKey;
  if (modifiers & Qt::MetaModifier) word |= cmdKey;
  return word;
}

std::unique_ptr<OpaqueControlRef> MakeControl(WindowRef owner, QWidget* widget) {
  const OSType signature = FourCCOf(widget->property("signature"));
  const OSType command = FourCCOf(widget->property("command"));
  const std::string classID = widget->property("classID").toString().toStdString();
  if (!signature && !command && classID.empty()) return nullptr;

  auto control = std::make_unique<OpaqueControlRef>();
  control->owner = owner;
  control->widget = widget;
  control->identity = ControlID{signature, widget->property("number").toInt()};
  control->command = command;
  control->classID = classID;
  if (!classID.empty()) {
    control->kind = ControlKind::Custom;
    // The window description may give a custom control its range and value.
    control->minimum = widget->property("minimum").isValid() ? widget->property("minimum").toInt() : INT32_MIN;
    control->maximum = widget->property("maximum").isValid() ? widget->property("maximum").toInt() : INT32_MAX;
    control->value = std::clamp(widget->property("value").toInt(), control->minimum, control->maximum);
  } else if (qobject_cast<QAbstractSlider*>(widget)) {
    control->kind = ControlKind::Slider;
  } else if (qobject_cast<QComboBox*>(widget)) {
    control->kind = ControlKind::Popup;
  } else if (qobject_cast<QCheckBox*>(widget)) {
    control->kind = ControlKind::Checkbox;
  } else if (qobject_cast<QAbstractButton*>(widget)) {
    control->kind = ControlKind::PushButton;
  } else if (qobject_cast<QLabel*>(widget)) {
    control->kind = ControlKind::StaticText;
  } else {
    std::fprintf(stderr, "toolbox: widget \"%s\" of window \"%s\" is of no control kind and has no classID\n",
                 widget->objectName().toLocal8Bit().constData(), owner->name.c_str());
    return nullptr;
  }
  if (!widget->isEnabled()) control->hilite = kControlDisabledPart;
  return control;
}

void ConnectControl(OpaqueControlRef& c) {
  ControlRef control = &c;
  switch (c.kind) {
    case ControlKind::Slider: {
      QAbstractSlider* slider = SliderOf(c);
      slider->setTracking(true);
      // Values set by code come with their signals blocked, so these are the user's.
      QObject::connect(slider, &QAbstractSlider::valueChanged, [control](int) {
        if (control->action) control->action(control, 129);
        if (!SliderOf(*control)->isSliderDown()) SendControlCommand(*control);
      });
      QObject::connect(slider, &QAbstractSlider::sliderReleased, [control] { SendControlCommand(*control); });
      break;
    }
    case ControlKind::Popup:
      QObject::connect(PopupOf(c), &QComboBox::activated, [control](int) { SendControlCommand(*control); });
      break;
    case ControlKind::Checkbox:
    case ControlKind::PushButton:
      QObject::connect(ButtonOf(c), &QAbstractButton::clicked, [control](bool) { SendControlCommand(*control); });
      break;
    case ControlKind::Custom:
      c.widget->setAttribute(Qt::WA_OpaquePaintEvent);
      c.widget->installEventFilter(new CustomControlFilter(control, c.widget));  // goes with the widget
      break;
    case ControlKind::StaticText:
      break;
  }
}

OSStatus SendControlEvent(ControlRef control, EventRef event) {
  // A control draws into its own window, whatever port its handler makes current.
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(control->owner->port, nullptr);
  const OSStatus result =
      DispatchEvent(control->kind == ControlKind::Custom ? ClassHandlers(control->classID) : HandlerList{}, event,
                    [control](EventRef e) { return StandardControlHandling(control, e); });
  SetGWorld(savedPort, savedDevice);
  if (control->widget) control->widget->update();
  return result;
}

void SendOwningWindowChanged(ControlRef control) {
  OpaqueEventRef event = ControlEvent(control, kEventControlOwningWindowChanged);
  event.Set(kEventParamControlOriginalOwningWindow, typeWindowRef, WindowRef{nullptr});
  event.Set(kEventParamControlCurrentOwningWindow, typeWindowRef, control->owner);
  SendControlEvent(control, &event);
}

void ClickCustomControl(ControlRef control, Point where, uint32_t modifiers) {
  Tracking& t = TheTracking();
  t.active = true;
  t.control = control;
  t.last = where;
  t.modifiers = modifiers;
  RunClick(control, where, modifiers);
  t = Tracking{};
}

void ReportMouse(Point where, MouseTrackingResult result, uint32_t modifiers) {
  Tracking& t = TheTracking();
  if (!t.active || t.scripted) return;
  t.pending.push_back({where, result, modifiers});
  if (t.waiting) t.waiting->quit();
}

bool TrackingInProgress() { return TheTracking().active; }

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

uint32_t GetCurrentKeyModifiers() { return TrackingInProgress() ? TheTracking().modifiers : HeldModifiers(); }

// --- Control operations --------------------------------------------------------------------

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
  if (outControl) *outControl = nullptr;
  if (!window || !id || !outControl) return paramErr;
  for (auto& control : window->controls) {
    if (control->identity.signature == id->signature && control->identity.id == id->id && control->identity.signature) {
      *outControl = control.get();
      return noErr;
    }
  }
  return errUnknownControl;
}

WindowRef GetControlOwner(ControlRef control) { return control ? control->owner : nullptr; }

Rect* GetControlBounds(ControlRef control, Rect* outBounds) {
  if (!outBounds) return nullptr;
  *outBounds = Rect{};
  if (control) {
    const QRect r = ControlRect(*control);
    *outBounds =
        Rect{int16_t(r.top()), int16_t(r.left()), int16_t(r.top() + r.height()), int16_t(r.left() + r.width())};
  }
  return outBounds;
}

OSStatus GetControlID(ControlRef control, ControlID* outID) {
  if (!control || !outID) return paramErr;
  *outID = control->identity;
  return noErr;
}

int32_t GetControl32BitValue(ControlRef control) {
  if (!control) return 0;
  switch (control->kind) {
    case ControlKind::Slider:
      return SliderOf(*control)->value();
    case ControlKind::Popup:
      return PopupOf(*control)->currentIndex() + 1;
    case ControlKind::Checkbox: {
      const Qt::CheckState state = qobject_cast<QCheckBox*>(control->widget.data())->checkState();
      return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
    }
    default:
      return control->value;
  }
}

void SetControl32BitValue(ControlRef control, int32_t value) {
  if (!control) return;
  const int32_t clamped = std::clamp(value, GetControl32BitMinimum(control), GetControl32BitMaximum(control));
  if (clamped == GetControl32BitValue(control)) return;
  const QSignalBlocker block(control->widget.data());
  switch (control->kind) {
    case ControlKind::Slider:
      SliderOf(*control)->setValue(clamped);
      break;
    case ControlKind::Popup:
      PopupOf(*control)->setCurrentIndex(clamped - 1);
      break;
    case ControlKind::Checkbox:
      qobject_cast<QCheckBox*>(control->widget.data())
          ->setCheckState(clamped == 2 ? Qt::PartiallyChecked
                          : clamped    ? Qt::Checked
                                       : Qt::Unchecked);
      break;
    default:
      control->value = clamped;
      break;
  }
  ValueChanged(control);
}

int32_t GetControl32BitMinimum(ControlRef control) {
  if (!control) return 0;
  switch (control->kind) {
    case ControlKind::Slider:
      return SliderOf(*control)->minimum();
    case ControlKind::Popup:
      return 1;
    case ControlKind::Checkbox:
      return 0;
    default:
      return control->minimum;
  }
}

int32_t GetControl32BitMaximum(ControlRef control) {
  if (!control) return 0;
  switch (control->kind) {
    case ControlKind::Slider:
      return SliderOf(*control)->maximum();
    case ControlKind::Popup:
      return std::max(1, PopupOf(*control)->count());
    case ControlKind::Checkbox:
      return qobject_cast<QCheckBox*>(control->widget.data())->isTristate() ? 2 : 1;
    default:
      return control->maximum;
  }
}

namespace {

// A new range keeps the value inside it.
void SetRange(ControlRef control, int32_t minimum, int32_t maximum) {
  if (!control) return;
  const int32_t before = GetControl32BitValue(control);
  const QSignalBlocker block(control->widget.data());
  if (control->kind == ControlKind::Slider) {
    SliderOf(*control)->setRange(minimum, std::max(minimum, maximum));
  } else if (control->kind == ControlKind::Custom || control->kind == ControlKind::StaticText ||
             control->kind == ControlKind::PushButton) {
    control->minimum = minimum;
    control->maximum = std::max(minimum, maximum);
    control->value = std::clamp(control->value, control->minimum, control->maximum);
  }
  if (GetControl32BitValue(control) != before) ValueChanged(control);
}

}  // namespace

void SetControl32BitMinimum(ControlRef control, int32_t value) {
  SetRange(control, value, std::max(value, GetControl32BitMaximum(control)));
}

void SetControl32BitMaximum(ControlRef control, int32_t value) {
  SetRange(control, std::min(value, GetControl32BitMinimum(control)), value);
}

OSStatus SetControlData(ControlRef control, ControlPartCode, ResType tag, std::size_t size, const void* data) {
  if (!control || (size && !data)) return paramErr;
  if (tag != kControlStaticTextTextTag) return errUnknownControl;
  const QString text = QString::fromStdString(SystemTextToUtf8(std::string_view(static_cast<const char*>(data), size)));
  if (QLabel* label = LabelOf(*control))
    label->setText(text);
  else if (QAbstractButton* button = ButtonOf(*control))
    button->setText(text);
  else
    return errUnknownControl;
  return noErr;
}

Str255 GetControlText(ControlRef control) {
  if (!control) return {};
  QString text;
  if (QLabel* label = LabelOf(*control))
    text = label->text();
  else if (QAbstractButton* button = ButtonOf(*control))
    text = button->text();
  return Str255(Utf8ToSystemText(text.toStdString()));
}

OSStatus GetControlData(ControlRef control, ControlPartCode, ResType tag, std::size_t bufferSize, void* outData,
                        std::size_t* outActualSize) {
  if (!control) return paramErr;
  if (tag != kControlStaticTextTextTag || (!LabelOf(*control) && !ButtonOf(*control))) return errUnknownControl;
  const Str255 text = GetControlText(control);
  if (outActualSize) *outActualSize = text.length();
  if (outData) std::memcpy(outData, text.view().data(), std::min<std::size_t>(bufferSize, text.length()));
  return noErr;
}

void ShowControl(ControlRef control) {
  if (!control || control->widget->isVisibleTo(control->owner->widget.get())) return;
  control->widget->show();
  Draw1Control(control);
}

void HideControl(ControlRef control) {
  if (control) control->widget->hide();
}

bool IsControlVisible(ControlRef control) {
  return control && control->widget->isVisibleTo(control->owner->widget.get());
}

ControlPartCode GetControlHilite(ControlRef control) { return control ? control->hilite : kControlNoPart; }

void HiliteControl(ControlRef control, ControlPartCode part) {
  if (!control || control->hilite == part) return;
  control->hilite = part;
  control->widget->setEnabled(part < kControlDisabledPart);
  if (QAbstractButton* button = ButtonOf(*control)) button->setDown(part > 0 && part < kControlDisabledPart);
  Draw1Control(control);
}

void EnableControl(ControlRef control) { HiliteControl(control, kControlNoPart); }
void DisableControl(ControlRef control) { HiliteControl(control, kControlDisabledPart); }

void ActivateControl(ControlRef control) {
  if (!control || control->hilite != kControlInactivePart) return;
  control->hilite = kControlNoPart;
  control->widget->setEnabled(true);
  OpaqueEventRef event = ControlEvent(control, kEventControlActivate);
  if (SendControlEvent(control, &event) == eventNotHandledErr) Draw1Control(control);
}

void DeactivateControl(ControlRef control) {
  if (!control || control->hilite == kControlInactivePart) return;
  control->hilite = kControlInactivePart;
  control->widget->setEnabled(false);
  OpaqueEventRef event = ControlEvent(control, kEventControlDeactivate);
  if (SendControlEvent(control, &event) == eventNotHandledErr) Draw1Control(control);
}

uint32_t GetControlCommandID(ControlRef control) { return control ? control->command : 0; }
void SetControlCommandID(ControlRef control, uint32_t command) {
  if (control) control->command = command;
}

ControlActionUPP NewControlActionUPP(ControlActionProcPtr proc) { return proc; }
void DisposeControlActionUPP(ControlActionUPP) {}
void SetControlAction(ControlRef control, ControlActionUPP action) {
  if (control) control->action = action;
}

void Draw1Control(ControlRef control) {
  if (!control || !IsControlVisible(control)) return;
  if (control->kind == ControlKind::Custom) {
    OpaqueEventRef event = ControlEvent(control, kEventControlDraw);
    SendControlEvent(control, &event);
  }
  if (control->widget->isVisible()) control->widget->repaint();
}

// --- Automation ----------------------------------------------------------------------------

namespace automation {
namespace {

void Refuse(WindowRef window, const Action& action, const char* why) {
  std::fprintf(stderr, "toolbox: scripted action on control \"%s\" %d of window \"%s\" not done: %s\n",
               FourCCText(action.signature).c_str(), int(action.number), window->name.c_str(), why);
}

void ScriptedClick(ControlRef control, std::vector<MouseStep> steps) {
  Tracking& t = TheTracking();
  t.active = true;
  t.control = control;
  t.scripted = true;
  t.last = steps.front().where;
  t.modifiers = steps.front().modifiers;
  for (std::size_t i = 1; i < steps.size(); ++i)
    t.pending.push_back({steps[i].where, kMouseTrackingMouseDragged, steps[i].modifiers});
  if (t.pending.empty())
    t.pending.push_back({steps.front().where, kMouseTrackingMouseUp, t.modifiers});
  else
    t.pending.back().result = kMouseTrackingMouseUp;
  RunClick(control, steps.front().where, steps.front().modifiers);
  t = Tracking{};
}

}  // namespace

void Perform(WindowRef window, const Action& action) {
  if (action.kind == Action::Kind::Command) {
    HICommand command;
    command.commandID = action.command;
    SendWindowCommand(window, command);
    return;
  }
  ControlRef control = nullptr;
  const ControlID id{action.signature, action.number};
  if (action.kind == Action::Kind::Click && action.command) {
    for (auto& c : window->controls)
      if (c->kind == ControlKind::PushButton && c->command == action.command && !control) control = c.get();
    if (!control) {
      std::fprintf(stderr, "toolbox: no push button of window \"%s\" sends \"%s\"\n", window->name.c_str(),
                   FourCCText(action.command).c_str());
      return;
    }
  } else if (GetControlByID(window, &id, &control) != noErr) {
    return Refuse(window, action, "the window has no such control");
  }
  if (!IsControlVisible(control)) return Refuse(window, action, "the control is hidden");
  if (GetControlHilite(control) >= kControlDisabledPart) return Refuse(window, action, "the control is disabled");
  HeldModifiers() = action.modifiers;
  switch (action.kind) {
    case Action::Kind::Click:
      if (control->kind == ControlKind::Custom) {
        const QPoint centre = ControlRect(*control).center();
        ScriptedClick(control, {{ToPoint(centre), action.modifiers}});
      } else if (QAbstractButton* button = ButtonOf(*control)) {
        button->click();
      } else {
        Refuse(window, action, "a click needs a button or a custom control");
      }
      break;
    case Action::Kind::Drag:
      if (control->kind != ControlKind::Custom || action.steps.empty())
        Refuse(window, action, "a drag needs a custom control and at least one mouse position");
      else
        ScriptedClick(control, action.steps);
      break;
    case Action::Kind::Slider: {
      QAbstractSlider* slider = SliderOf(*control);
      if (!slider) {
        Refuse(window, action, "it is not a slider");
        break;
      }
      slider->setSliderDown(true);
      for (int32_t value : action.values) slider->setValue(value);
      slider->setSliderDown(false);
      break;
    }
    case Action::Kind::Popup: {
      QComboBox* popup = PopupOf(*control);
      if (!popup || action.item < 1 || action.item > popup->count()) {
        Refuse(window, action, "it is not a pop-up menu with that item");
        break;
      }
      popup->setCurrentIndex(action.item - 1);
      emit popup->activated(action.item - 1);
      break;
    }
    case Action::Kind::Checkbox:
      if (control->kind != ControlKind::Checkbox)
        Refuse(window, action, "it is not a checkbox");
      else
        ButtonOf(*control)->click();
      break;
    default:
      break;
  }
  HeldModifiers() = 0;
}

}  // namespace automation

}  // namespace plat
