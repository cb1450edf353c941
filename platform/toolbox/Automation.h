// Scripted user actions for tests and scripted sessions. Actions wait in one queue, in order;
// the innermost modal loop takes the next user action and performs it on its window, a mouse
// tracking loop takes the steps of the drag in progress, and each chooser or alert takes the
// answer at the front of the queue. Headless, a modal loop whose queue has run dry ends the
// process with a message (no one else could end it), and a chooser or alert with no answer
// queued is cancelled or takes its default button.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/abi/Types.h"
#include "platform/toolbox/ToolboxTypes.h"

namespace plat::automation {

// One mouse position of a drag, window-local, with the modifier keys held at that moment.
struct MouseStep {
  Point where;
  uint32_t modifiers = 0;
};

// A click in the middle of a control: a push button or checkbox is pressed, a custom control
// gets the press and release at its centre.
void Click(OSType signature, int32_t number, uint32_t modifiers = 0);
// Presses the push button that sends `command` (buttons often have a command and no signature).
void PressButton(uint32_t command);
// A press at steps.front(), the moves of the following steps, and the release at the last one.
void Drag(OSType signature, int32_t number, std::vector<MouseStep> steps);
// A position inside a control: pixels from its top-left corner plus fractions of its width and
// height (a fraction of 1 stops at the last pixel inside).
struct ControlStep {
  int16_t h = 0, v = 0;
  double fractionH = 0, fractionV = 0;
  uint32_t modifiers = 0;
};
// As Drag, with positions in the control, resolved when the drag is performed.
void DragInControl(OSType signature, int32_t number, std::vector<ControlStep> steps);
// Drags a slider's thumb through the values, then lets it go.
void MoveSlider(OSType signature, int32_t number, std::vector<int32_t> values);
// Chooses item `item` (from 1) of a pop-up menu.
void ChoosePopupItem(OSType signature, int32_t number, int32_t item);
void ToggleCheckbox(OSType signature, int32_t number);
// A command as from a menu or a key equivalent, sent to the window of the modal loop.
void SendCommand(uint32_t commandID);
// Writes what the window of the modal loop shows to a PNG file.
void WriteWindowPNG(std::filesystem::path file);

// Answers for the next chooser or alert.
void AnswerColor(std::optional<RGBColor> chosen);              // nothing: cancel
void AnswerFile(std::optional<std::filesystem::path> chosen);  // nothing: cancel
void AnswerAlert(int16_t item);

bool Pending();
void Clear();

// Where the actions and answers queued from now on come from (for example "actions.txt:12"),
// named in the messages about them. Strict, an action the window cannot take ends the process
// with status 2 rather than being left out.
void SetOrigin(std::string origin);
void SetStrict(bool strict);
// The origin of the action or answer taken last, and of the one waiting at the front.
std::string LastOrigin();
std::string NextOrigin();

// What the choosers and alerts were asked, most recent last, for checking in tests.
struct AlertSeen {
  int16_t type = 0;
  std::string headline, text, defaultText;
  std::optional<std::string> cancelText;
};
const std::vector<AlertSeen>& AlertsSeen();
const std::vector<std::string>& ColorPromptsSeen();
const std::vector<std::string>& FileTitlesSeen();
// The files the open-file chooser gave, and the commands sent to windows, most recent last.
const std::vector<std::filesystem::path>& FilesChosen();
const std::vector<uint32_t>& CommandsSent();
// Documents that were to be opened with their default application while headless.
const std::vector<std::filesystem::path>& DocumentsOpened();

}  // namespace plat::automation
