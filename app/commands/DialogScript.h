// User actions for the effect's dialog, headless: read from a script file, one action a line,
// or the picture chosen for a look given on the command line. They go to the toolbox's queue of scripted
// actions, each marked with where it came from, so that a refused action names its line.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent {

// Queues choosing the picture through the dialog's picture command, then OK when `ok`.
void QueuePicture(const std::filesystem::path& picture, bool ok);

// Parses the whole script, then queues its actions; a line that cannot be parsed throws
// looks::ValueError naming FILE:LINE, with nothing queued (std::runtime_error: no such file).
void QueueScript(const std::filesystem::path& script);

}  // namespace vorlent
