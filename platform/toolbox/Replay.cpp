// Replaying scripted user actions on the controls of the window whose modal loop takes them.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/alert/Alert.h"
#include "platform/toolbox/ToolboxPrivate.h"

namespace plat::automation {
namespace {

// Carries out one scripted user action on a window. Perform handles commands and pictures
// directly; for other actions it finds the control, turns down a missing, hidden or disabled one,
// and calls PerformOn with the scripted modifier keys in force. PerformOn works Qt widgets through
// their own calls and custom controls through ReplayClick. What cannot be done goes to Refuse,
// which reports it on stderr and, in strict mode, calls ExitToShell.
void Refuse(WindowRef window, const Action& action, const std::string& what, const char* why) {
  const std::string origin = action.origin.empty() ? "toolbox" : action.origin;
  std::fprintf(stderr, "%s: scripted action on %s of window \"%s\" not done: %s\n", origin.c_str(), what.c_str(),
               window->name.c_str(), why);
  if (Strict()) ExitToShell(2);
}

void Refuse(WindowRef window, const Action& action, const char* why) {
  Refuse(window, action, "control \"" + FourCCText(action.signature) + "\" " + std::to_string(action.number), why);
}

// Positions given in a control, in the window's coordinates.
std::vector<MouseStep> InWindow(const OpaqueControlRef& control, const std::vector<ControlStep>& steps) {
  const QRect rect = ControlRect(control);
  auto along = [](double fraction, int size) {
    // Keeps the position on a pixel of the control: fraction 1.0 of size 100 gives 100, clamped to
    // 99. The inner max keeps the upper bound at 0 for an empty control.
    return std::clamp(int(std::lround(fraction * size)), 0, std::max(size - 1, 0));
  };
  std::vector<MouseStep> out;
  for (const ControlStep& step : steps) {
    // The step's offsets are added after the clamp, so a position can lie outside the control:
    // fraction 1.0 of width 100 with h 5 lands 104 from the left edge.
    const QPoint at = rect.topLeft() + QPoint(along(step.fractionH, rect.width()) + step.h,
                                              along(step.fractionV, rect.height()) + step.v);
    out.push_back({ToPoint(at), step.modifiers});
  }
  return out;
}

// When several push buttons send the same command, the first in the window's list is taken.
ControlRef PushButtonSending(WindowRef window, uint32_t command) {
  for (auto& c : window->controls)
    if (c->kind == ControlKind::PushButton && c->command == command) return c.get();
  return nullptr;
}

void PerformOn(WindowRef window, ControlRef control, const Action& action) {
  switch (action.kind) {
    case Action::Kind::Click:
      if (control->kind == ControlKind::Custom) {
        // A single step makes press and release fall on the same point, the control's centre.
        ReplayClick(control, {{ToPoint(ControlRect(*control).center()), action.modifiers}});
      } else if (auto* button = qobject_cast<QAbstractButton*>(control->widget.data())) {
        button->click();
      } else {
        Refuse(window, action, "a click needs a button or a custom control");
      }
      break;
    case Action::Kind::Drag:
      // Positions given in the control win over window positions when an action has both.
      if (control->kind != ControlKind::Custom || (action.steps.empty() && action.controlSteps.empty()))
        Refuse(window, action, "a drag needs a custom control and at least one mouse position");
      else
        ReplayClick(control, action.controlSteps.empty() ? action.steps : InWindow(*control, action.controlSteps));
      break;
    case Action::Kind::Slider: {
      auto* slider = qobject_cast<QAbstractSlider*>(control->widget.data());
      if (!slider) {
        Refuse(window, action, "it is not a slider");
        break;
      }
      // Holding the slider down makes Qt treat the values as a drag, with sliderPressed before
      // them and sliderReleased after.
      slider->setSliderDown(true);
      for (int32_t value : action.values) slider->setValue(value);
      slider->setSliderDown(false);
      break;
    }
    case Action::Kind::Popup: {
      auto* popup = qobject_cast<QComboBox*>(control->widget.data());
      // Items count from 1 and Qt's indexes from 0, so item 3 becomes index 2 and item 0 is
      // refused.
      if (!popup || action.item < 1 || action.item > popup->count()) {
        Refuse(window, action, "it is not a pop-up menu with that item");
        break;
      }
      popup->setCurrentIndex(action.item - 1);
      // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by
      // hand, even when the item was already current.
      emit popup->activated(action.item - 1);
      break;
    }
    case Action::Kind::Checkbox:
      // The kind is tested because a push button's widget may be a QAbstractButton too.
      if (control->kind != ControlKind::Checkbox)
        Refuse(window, action, "it is not a checkbox");
      else
        qobject_cast<QAbstractButton*>(control->widget.data())->click();
      break;
    default:
      break;
  }
}

}  // namespace

void Perform(WindowRef window, const Action& action) {
  if (action.kind == Action::Kind::Command) {
    HICommand command;
    command.commandID = action.command;
    SendWindowCommand(window, command);
    return;
  }
  if (action.kind == Action::Kind::Picture) {
    // A picture action must carry a file, as it is dereferenced without a test.
    if (!RenderWindowToPNG(window, *action.file))
      Refuse(window, action, "the picture " + action.file->string(), "it cannot be written");
    return;
  }
  ControlRef control = nullptr;
  const ControlID id{action.signature, action.number};
  // A click with a nonzero command names its button by that command; signature and number are then
  // not used.
  if (action.kind == Action::Kind::Click && action.command) {
    control = PushButtonSending(window, action.command);
    if (!control)
      return Refuse(window, action, "the push button that sends \"" + FourCCText(action.command) + "\"",
                    "the window has none");
  } else if (GetControlByID(window, &id, &control) != noErr) {
    return Refuse(window, action, "the window has no such control");
  }
  if (!IsControlVisible(control)) return Refuse(window, action, "the control is hidden");
  // The comparison covers 254, disabled, and 255, inactive.
  if (GetControlHilite(control) >= kControlDisabledPart) return Refuse(window, action, "the control is disabled");
  // Handlers that ask for the modifier keys during the action get the scripted ones; clearing them
  // afterwards brings back the keyboard's.
  SetScriptedModifiers(action.modifiers);
  PerformOn(window, control, action);
  SetScriptedModifiers(std::nullopt);
}

}  // namespace plat::automation
