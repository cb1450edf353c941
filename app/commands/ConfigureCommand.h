// `vorlent configure` and `vorlent render --configure`: the effect's custom button pressed on a
// frame of the clip, so that its dialog opens, on the desktop or headless from user actions.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "app/commands/DialogScript.h"

namespace vorlent {

struct DialogOptions {
  std::filesystem::path bundle, clip;
  int32_t from = 0;               // the effect's first frame in the clip
  std::optional<int32_t> frames;  // default: to the clip's end
  bool configure = false;         // open the dialog for the user (render --configure)
  std::optional<std::filesystem::path> script, prefs;
  DialogSettings settings;
  bool quiet = false;
  bool Wanted() const { return configure || script || settings.Any(); }
};

// The options of the dialog (--script, --prefs and the scripted settings) on a command.
void AddDialogOptions(CLI::App& command, DialogOptions& options);

// Points the effect at the preferences folder of --prefs, before its first call.
void UsePrefsFolder(const DialogOptions& options);

// Presses the custom button and returns when the dialog has closed; prints the saved settings
// unless quiet. Throws std::runtime_error with a one-line reason.
int RunDialog(const DialogOptions& options, std::ostream& out);

}  // namespace vorlent
