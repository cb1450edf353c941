// Controls on Qt widgets: their kinds, identities, values and ranges, texts, visibility,
// highlight, commands, actions and references.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

OSType FourCCOf(const QVariant& property) { return FourCC(property.toString().toLatin1().toStdString()); }

// Each of these casts gives null when the widget is of another class, so SetControlData and
// GetControlText use them as type tests too. Code that has already switched on the control's kind
// relies on the matching cast and does not check it.
QAbstractSlider* SliderOf(const OpaqueControlRef& c) { return qobject_cast<QAbstractSlider*>(c.widget.data()); }
QComboBox* PopupOf(const OpaqueControlRef& c) { return qobject_cast<QComboBox*>(c.widget.data()); }
QAbstractButton* ButtonOf(const OpaqueControlRef& c) { return qobject_cast<QAbstractButton*>(c.widget.data()); }
QLabel* LabelOf(const OpaqueControlRef& c) { return qobject_cast<QLabel*>(c.widget.data()); }

// A changed value shows at once.
void ValueChanged(ControlRef control) { Draw1Control(control); }

}  // namespace

QPoint WindowLocal(const OpaqueControlRef& control, QPoint widgetPoint) {
  return control.widget->mapTo(control.owner->widget.get(), widgetPoint);
}

QRect ControlRect(const OpaqueControlRef& control) {
  return QRect(WindowLocal(control, QPoint(0, 0)), control.widget->size());
}

// A command of 0 means the control has none, and nothing is sent. The command is read at the time
// of sending, so a change through SetControlCommandID applies to signals connected earlier.
void SendControlCommand(const OpaqueControlRef& control) {
  if (!control.command) return;
  HICommand command;
  command.attributes = kHICommandFromControl;
  command.commandID = control.command;
  SendWindowCommand(control.owner, command);
}

uint32_t ModifiersFromQt(Qt::KeyboardModifiers modifiers) {
  uint32_t word = 0;
  if (modifiers & Qt::ShiftModifier) word |= shiftKey;
  if (modifiers & Qt::AltModifier) word |= optionKey;
  if (modifiers & Qt::ControlModifier) word |= controlKey;
  if (modifiers & Qt::MetaModifier) word |= cmdKey;
  return word;
}

// Returns null in two cases: silently for a widget without signature, command or classID, which is
// mere decoration or layout to the toolbox, and with a message for one that has an identity but no
// known widget class. A classID wins over the widget's class, so even a slider with one becomes a
// custom control.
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
    // A missing value property reads as 0 and is then brought into range: with a minimum of 5 the
    // control starts at 5. The description must not give a minimum above the maximum, which
    // std::clamp requires.
    control->value = std::clamp(widget->property("value").toInt(), control->minimum, control->maximum);
  } else if (qobject_cast<QAbstractSlider*>(widget)) {
    control->kind = ControlKind::Slider;
  } else if (qobject_cast<QComboBox*>(widget)) {
    control->kind = ControlKind::Popup;
  } else if (qobject_cast<QCheckBox*>(widget)) {
    // Tested before QAbstractButton, from which QCheckBox derives; in the other order every
    // checkbox would become a push button.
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
  // Starts the highlight in step with the widget, since HiliteControl does nothing when the part
  // it is given equals the stored one.
  if (!widget->isEnabled()) control->hilite = kControlDisabledPart;
  return control;
}

// The handlers capture the control's address, so the control must stay where it is and outlive any
// signal its widget can still emit. They look up the action and command when a signal arrives, not
// when it is connected.
void ConnectControl(OpaqueControlRef& c) {
  ControlRef control = &c;
  switch (c.kind) {
    case ControlKind::Slider: {
      QAbstractSlider* slider = SliderOf(c);
      slider->setTracking(true);
      // Values set by code come with their signals blocked, so these are the user's.
      QObject::connect(slider, &QAbstractSlider::valueChanged, [control](int) {
        if (control->action) control->action(control, 129);
        // While the thumb is held, the command waits for sliderReleased. Dragging from 10 through
        // 20 to 30 runs the action for each change but sends one command, at the release; a change
        // by key or wheel sends it at once.
        if (!SliderOf(*control)->isSliderDown()) SendControlCommand(*control);
      });
      QObject::connect(slider, &QAbstractSlider::sliderReleased, [control] { SendControlCommand(*control); });
      break;
    }
    case ControlKind::Popup:
      // `activated` reports the user's choice even when the same item is chosen again, and
      // setCurrentIndex does not emit it.
      QObject::connect(PopupOf(c), &QComboBox::activated, [control](int) { SendControlCommand(*control); });
      break;
    case ControlKind::Checkbox:
    case ControlKind::PushButton:
      // `clicked` is not emitted by setDown or setCheckState, so highlighting a button or setting
      // a checkbox from code sends no command.
      QObject::connect(ButtonOf(c), &QAbstractButton::clicked, [control](bool) { SendControlCommand(*control); });
      break;
    case ControlKind::Custom:
      AttachCustomControl(control);
      break;
    case ControlKind::StaticText:
      break;
  }
}

// --- Control operations --------------------------------------------------------------------

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
  if (outControl) *outControl = nullptr;
  if (!window || !id || !outControl) return paramErr;
  for (auto& control : window->controls) {
    // A control with signature 0 is not found by ID, even when the caller asks for signature 0. If
    // two controls share an ID, the first in the window's list is returned.
    if (control->identity.signature == id->signature && control->identity.id == id->id && control->identity.signature) {
      *outControl = control.get();
      return noErr;
    }
  }
  return errUnknownControl;
}

WindowRef GetControlOwner(ControlRef control) { return control ? control->owner : nullptr; }

// Returns outBounds itself, set to an empty rectangle for a null control. Bottom and right lie
// just past the last pixel: top 10 and height 20 give bottom 30, where QRect::bottom() would say
// 29. That is why they are computed from the size.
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

void SetControlReference(ControlRef control, SRefCon data) {
  if (control) control->reference = data;
}

SRefCon GetControlReference(ControlRef control) { return control ? control->reference : nullptr; }

// Pop-up items count from 1, so Qt's index 0 reads as 1 and "nothing selected" (-1) reads as 0. A
// checkbox gives 0, 1 or, when partially checked, 2. The kinds without a value in their widget use
// the one stored in the control.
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

// Brings the value into the control's range first, then returns without redrawing if nothing would
// change. Setting 5 on a two-state checkbox gives 1, which checks it.
void SetControl32BitValue(ControlRef control, int32_t value) {
  if (!control) return;
  const int32_t clamped = std::clamp(value, GetControl32BitMinimum(control), GetControl32BitMaximum(control));
  if (clamped == GetControl32BitValue(control)) return;
  // Keeps the handlers of ConnectControl from taking this for a change by the user, which would
  // run the action and send the command.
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
      // An empty menu still reports 1, so the maximum does not fall below the minimum of 1 and the
      // clamp in SetControl32BitValue stays valid.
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
  // Narrowing a slider's range can move its value, and the resulting valueChanged would otherwise
  // look like the user's doing.
  const QSignalBlocker block(control->widget.data());
  if (control->kind == ControlKind::Slider) {
    SliderOf(*control)->setRange(minimum, std::max(minimum, maximum));
  } else if (control->kind == ControlKind::Custom || control->kind == ControlKind::StaticText ||
             control->kind == ControlKind::PushButton) {
    // Pop-up menus and checkboxes reach neither branch: their range follows from the item count
    // and the tristate setting, so setting it has no effect.
    control->minimum = minimum;
    control->maximum = std::max(minimum, maximum);
    control->value = std::clamp(control->value, control->minimum, control->maximum);
  }
  if (GetControl32BitValue(control) != before) ValueChanged(control);
}

}  // namespace

// The new bound wins over the old one opposite: with a range of 0 to 10, a minimum of 15 gives 15
// to 15 and moves the value to 15.
void SetControl32BitMinimum(ControlRef control, int32_t value) {
  SetRange(control, value, std::max(value, GetControl32BitMaximum(control)));
}

// The mirror case: with a range of 0 to 10, a maximum of -5 gives -5 to -5.
void SetControl32BitMaximum(ControlRef control, int32_t value) {
  SetRange(control, std::min(value, GetControl32BitMinimum(control)), value);
}

// The text is `size` bytes in the system script and needs no terminator; size 0 with null data
// clears it. Labels and buttons accept it, other widgets give errUnknownControl.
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

// The size reported is that of the whole text, while the copy stops at bufferSize: a text of 12
// bytes and a buffer of 8 copy 8 and report 12. No terminator is written, and the text itself is
// cut at 255 by Str255.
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
  // isVisibleTo asks whether the control would show if its window did, so this works before the
  // window is on screen.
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
  // Parts from kControlDisabledPart up disable the widget. Lower ones enable it, and on a button a
  // part above 0 also gives the pressed look, without a click.
  control->widget->setEnabled(part < kControlDisabledPart);
  if (QAbstractButton* button = ButtonOf(*control)) button->setDown(part > 0 && part < kControlDisabledPart);
  Draw1Control(control);
}

void EnableControl(ControlRef control) { HiliteControl(control, kControlNoPart); }
void DisableControl(ControlRef control) { HiliteControl(control, kControlDisabledPart); }

// Undoes DeactivateControl only: a control whose highlight is kControlDisabledPart stays disabled.
void ActivateControl(ControlRef control) {
  if (!control || control->hilite != kControlInactivePart) return;
  control->hilite = kControlNoPart;
  control->widget->setEnabled(true);
  OpaqueEventRef event = ControlEvent(control, kEventControlActivate);
  // The state is already updated when the event goes out, so a handler sees the new highlight. A
  // handler that takes the event is left to do its own drawing; otherwise the control is redrawn
  // here.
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

// The UPP is the procedure pointer itself; nothing is allocated, so disposing of it has nothing to
// release.
ControlActionUPP NewControlActionUPP(ControlActionProcPtr proc) { return proc; }
void DisposeControlActionUPP(ControlActionUPP) {}
void SetControlAction(ControlRef control, ControlActionUPP action) {
  if (control) control->action = action;
}

// A custom control gets its draw event even while its window is off screen, because
// IsControlVisible disregards whether the window itself is shown. The repaint needs the widget
// really on screen, and it happens at once, where update() would wait for the event loop.
void Draw1Control(ControlRef control) {
  if (!control || !IsControlVisible(control)) return;
  if (control->kind == ControlKind::Custom) {
    OpaqueEventRef event = ControlEvent(control, kEventControlDraw);
    SendControlEvent(control, &event);
  }
  if (control->widget->isVisible()) control->widget->repaint();
}

}  // namespace plat
