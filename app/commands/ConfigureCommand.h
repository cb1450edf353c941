// `vorlent configure` and the look of `vorlent render`: the effect's settings with their picture,
// set up in a preferences folder of the run's own, the effect's dialog opened on a frame of the
// clip where a picture is to be chosen or the user asked for it.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/ClipTime.h"
#include "app/commands/DialogScript.h"
#include "app/looks/LookRequest.h"
#include "app/looks/SavedLook.h"

namespace vorlent {

struct DialogOptions {
  std::filesystem::path bundle, clip;
  ClipTime from;                   // the effect's first frame in the clip
  std::optional<ClipTime> frames;  // default: to the clip's end
  bool render = false;            // before a render: the user's look is saved only with --save
  bool configure = false;         // open the dialog for the user (render --configure)
  bool save = false;              // render --save
  bool tolerateChangedPicture = false;
  std::optional<std::filesystem::path> script, prefs;
  std::filesystem::path output;  // the run's, which no preset may take the place of
  looks::LookRequest look;
  bool quiet = false;
  std::optional<std::pair<int, int>> frameSize;  // the run's frames, when not the clip's size
};

// The options of the look (--preset, --picture, --rect ... --place), --script and --prefs on a command.
void AddDialogOptions(CLI::App& command, DialogOptions& options);

// What a render's look came from, and how to save it once the render has succeeded.
struct LookOutcome {
  std::string origin;
  std::function<void()> save;  // empty: nothing to save
};

// Writes the look into the run's own folder, points the effect at it and opens the dialog
// where a picture is to be chosen or the user asked for it. Throws std::runtime_error with a
// one-line reason (looks::ValueError for values that do not fit).
LookOutcome OpenLook(const DialogOptions& options, const looks::RunFolder& run, std::ostream& out);

// `vorlent configure`: the dialog on the look; OK saves it as the user's. Prints the saved
// settings unless quiet.
int RunDialog(const DialogOptions& options, std::ostream& out);

}  // namespace vorlent
