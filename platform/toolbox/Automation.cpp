// The queue of scripted user actions and answers, and what the choosers and alerts were asked.
#include <deque>

#include "platform/toolbox/ToolboxPrivate.h"

namespace plat::automation {
namespace {

// The queue holds actions and answers together in one order. The vectors are logs that grow until
// Clear. `origin` is stamped on what is queued next, while `lastOrigin` belongs to the entry taken
// last.
struct State {
  std::deque<Action> queue;
  std::vector<AlertSeen> alerts;
  std::vector<std::string> colorPrompts, fileTitles;
  std::vector<std::filesystem::path> documents, filesChosen;
  std::vector<uint32_t> commands;
  std::string origin, lastOrigin;
  bool strict = false;
};

// Built on first use, so a call made while other static objects are being initialised finds it
// ready.
State& TheState() {
  static State state;
  return state;
}

// The origin is fixed at the moment of queueing; a later SetOrigin does not relabel entries
// already waiting.
void Queue(Action action) {
  action.origin = TheState().origin;
  TheState().queue.push_back(std::move(action));
}

// The queue must not be empty: both callers look at its front first. The origin is kept here so
// that LastOrigin can still name the action once it has left the queue.
Action Taken(std::deque<Action>& queue) {
  Action action = std::move(queue.front());
  queue.pop_front();
  TheState().lastOrigin = action.origin;
  return action;
}

Action ControlAction(Action::Kind kind, OSType signature, int32_t number) {
  Action action{kind};
  action.signature = signature;
  action.number = number;
  return action;
}

}  // namespace

void Click(OSType signature, int32_t number, uint32_t modifiers) {
  Action action = ControlAction(Action::Kind::Click, signature, number);
  action.modifiers = modifiers;
  Queue(std::move(action));
}

// Shares the Click kind, but names the button by its command instead of by signature and number.
void PressButton(uint32_t command) {
  Action action{Action::Kind::Click};
  action.command = command;
  Queue(std::move(action));
}

void Drag(OSType signature, int32_t number, std::vector<MouseStep> steps) {
  Action action = ControlAction(Action::Kind::Drag, signature, number);
  // Read before the steps are moved away on the next line. The action as a whole carries the
  // modifiers of the press, and each step keeps its own.
  if (!steps.empty()) action.modifiers = steps.front().modifiers;
  action.steps = std::move(steps);
  Queue(std::move(action));
}

void DragInControl(OSType signature, int32_t number, std::vector<ControlStep> steps) {
  Action action = ControlAction(Action::Kind::Drag, signature, number);
  if (!steps.empty()) action.modifiers = steps.front().modifiers;
  action.controlSteps = std::move(steps);
  Queue(std::move(action));
}

void MoveSlider(OSType signature, int32_t number, std::vector<int32_t> values) {
  Action action = ControlAction(Action::Kind::Slider, signature, number);
  action.values = std::move(values);
  Queue(std::move(action));
}

void ChoosePopupItem(OSType signature, int32_t number, int32_t item) {
  Action action = ControlAction(Action::Kind::Popup, signature, number);
  action.item = item;
  Queue(std::move(action));
}

void ToggleCheckbox(OSType signature, int32_t number) {
  Queue(ControlAction(Action::Kind::Checkbox, signature, number));
}

void SendCommand(uint32_t commandID) {
  Action action{Action::Kind::Command};
  action.command = commandID;
  Queue(std::move(action));
}

void WriteWindowPNG(std::filesystem::path file) {
  Action action{Action::Kind::Picture};
  action.file = std::move(file);
  Queue(std::move(action));
}

// An empty choice is queued as well: it cancels the chooser, whereas an empty queue would let the
// chooser show its dialog when not headless.
void AnswerColor(std::optional<RGBColor> chosen) {
  Action action{Action::Kind::Color};
  action.color = chosen;
  Queue(std::move(action));
}

void AnswerFile(std::optional<std::filesystem::path> chosen) {
  Action action{Action::Kind::File};
  action.file = std::move(chosen);
  Queue(std::move(action));
}

void AnswerAlert(int16_t item) {
  Action action{Action::Kind::Alert};
  action.alertItem = item;
  Queue(std::move(action));
}

bool Pending() { return !TheState().queue.empty(); }
// Resets everything, not just the queue: the logs, both origins and strict mode go too, so a
// script that wants strict mode has to set it again afterwards.
void Clear() { TheState() = State{}; }

void SetOrigin(std::string origin) { TheState().origin = std::move(origin); }
void SetStrict(bool strict) { TheState().strict = strict; }
bool Strict() { return TheState().strict; }
std::string LastOrigin() { return TheState().lastOrigin; }
// An empty result means either that nothing is waiting or that the entry in front was queued
// without an origin.
std::string NextOrigin() { return TheState().queue.empty() ? std::string() : TheState().queue.front().origin; }

// These accessors return the live logs: they grow with later records and are emptied by Clear, so
// copy one to compare it across either.
const std::vector<AlertSeen>& AlertsSeen() { return TheState().alerts; }
const std::vector<std::string>& ColorPromptsSeen() { return TheState().colorPrompts; }
const std::vector<std::string>& FileTitlesSeen() { return TheState().fileTitles; }
const std::vector<std::filesystem::path>& DocumentsOpened() { return TheState().documents; }
const std::vector<std::filesystem::path>& FilesChosen() { return TheState().filesChosen; }
const std::vector<uint32_t>& CommandsSent() { return TheState().commands; }

// Looks at the front entry and no further. An answer waiting there holds back the user actions
// behind it until a chooser or alert takes it.
std::optional<Action> TakeUserAction() {
  auto& queue = TheState().queue;
  if (queue.empty() || !queue.front().IsUserAction()) return std::nullopt;
  return Taken(queue);
}

// A mismatch leaves the queue as it is. With a Color answer in front, an alert asking for Alert
// gets nothing, and the Color answer stays for the next colour chooser.
std::optional<Action> TakeAnswer(Action::Kind kind) {
  auto& queue = TheState().queue;
  if (queue.empty() || queue.front().kind != kind) return std::nullopt;
  return Taken(queue);
}

void RecordAlert(AlertSeen seen) { TheState().alerts.push_back(std::move(seen)); }
void RecordColorPrompt(std::string prompt) { TheState().colorPrompts.push_back(std::move(prompt)); }
void RecordFileTitle(std::string title) { TheState().fileTitles.push_back(std::move(title)); }
void RecordDocument(std::filesystem::path file) { TheState().documents.push_back(std::move(file)); }
void RecordFileChosen(std::filesystem::path file) { TheState().filesChosen.push_back(std::move(file)); }
void RecordCommand(uint32_t command) { TheState().commands.push_back(command); }

}  // namespace plat::automation
