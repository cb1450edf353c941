/*
 * Hands an alert to the installed presenter, or to standard error when none is installed, and ends
 * the process on request. The presenter sits in one function-local static, built on first use, so
 * it can be set before main starts.
 */
#include "platform/alert/Alert.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace plat {
namespace {

AlertPresenter& Presenter() {
  static AlertPresenter presenter;
  return presenter;
}

}  // namespace

// No one can answer on a console, so the default button is the answer.
int16_t PresentAlertOnConsole(const StandardAlert& alert) {
  const char* kind = alert.type == AlertType::Stop ? "error" : alert.type == AlertType::Caution ? "warning" : "note";
  std::fprintf(stderr, "%s: %s\n", kind, alert.headline.c_str());
  if (!alert.text.empty()) std::fprintf(stderr, "  %s\n", alert.text.c_str());
  std::fflush(stderr);
  return kAlertStdAlertOKButton;
}

int16_t RunStandardAlert(const StandardAlert& alert) {
  return Presenter() ? Presenter()(alert) : PresentAlertOnConsole(alert);
}

void SetAlertPresenter(AlertPresenter presenter) { Presenter() = std::move(presenter); }

// std::_Exit runs no exit handlers or destructors and need not flush, so the open streams are
// flushed first.
void ExitToShell(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace plat
