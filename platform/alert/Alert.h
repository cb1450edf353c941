// Standard alerts and ending the host process. The console presenter writes to standard error;
// a windowed layer (the toolbox) may install a presenter of its own behind the same calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat {

enum class AlertType : int16_t { Stop = 0, Note = 1, Caution = 2 };

constexpr int16_t kAlertStdAlertOKButton = 1;
constexpr int16_t kAlertStdAlertCancelButton = 2;

struct StandardAlert {
  AlertType type = AlertType::Stop;
  std::string headline;  // UTF-8
  std::string text;      // UTF-8
  std::string defaultText = "OK";
  std::optional<std::string> cancelText;  // no cancel button when empty
};

// Runs the alert modally and reports the button pressed (1 default, 2 cancel).
using AlertPresenter = std::function<int16_t(const StandardAlert&)>;

int16_t RunStandardAlert(const StandardAlert& alert);
// The default presenter: writes the alert to standard error and answers with the default button.
int16_t PresentAlertOnConsole(const StandardAlert& alert);
// Installs a presenter; an empty one puts the console presenter back.
void SetAlertPresenter(AlertPresenter presenter);

// Ends the host process at once with a failure status; nothing is saved or cleaned up.
[[noreturn]] void ExitToShell(int status = 1);

}  // namespace plat
