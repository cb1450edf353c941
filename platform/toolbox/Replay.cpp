// Replaying scripted user actions on the controls of the window whose modal loop takes them.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <cstdio>

#include "platform/toolbox/ToolboxPrivate.h"

namespace plat::automation {
namespace {

void Refuse(WindowRef window, const Action& action, const char* why) {
  std::fprintf(stderr, "toolbox: scripted action on control \"%s\" %d of window \"%s\" not done: %s\n",
               FourCCText(action.signature).c_str(), int(action.number), window->name.c_str(), why);
}

ControlRef PushButtonSending(WindowRef window, uint32_t command) {
  for (auto& c : window->controls)
    if (c->kind == ControlKind::PushButton && c->command == command) return c.get();
  return nullptr;
}

void PerformOn(WindowRef window, ControlRef control, const Action& action) {
  switch (action.kind) {
    case Action::Kind::Click:
      if (control->kind == ControlKind::Custom) {
        ReplayClick(control, {{ToPoint(ControlRect(*control).center()), action.modifiers}});
      } else if (auto* button = qobject_cast<QAbstractButton*>(control->widget.data())) {
        button->click();
      } else {
        Refuse(window, action, "a click needs a button or a custom control");
      }
      break;
    case Action::Kind::Drag:
      if (control->kind != ControlKind::Custom || action.steps.empty())
        Refuse(window, action, "a drag needs a custom control and at least one mouse position");
      else
        ReplayClick(control, action.steps);
      break;
    case Action::Kind::Slider: {
      auto* slider = qobject_cast<QAbstractSlider*>(control->widget.data());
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
      auto* popup = qobject_cast<QComboBox*>(control->widget.data());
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
  ControlRef control = nullptr;
  const ControlID id{action.signature, action.number};
  if (action.kind == Action::Kind::Click && action.command) {
    control = PushButtonSending(window, action.command);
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
  SetScriptedModifiers(action.modifiers);
  PerformOn(window, control, action);
  SetScriptedModifiers(std::nullopt);
}

}  // namespace plat::automation
