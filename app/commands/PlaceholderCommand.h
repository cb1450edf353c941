// `vorlent placeholder`: the effect's placeholder frame for a clip, as a picture file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include "app/commands/ClipTime.h"

namespace vorlent {

struct PlaceholderOptions {
  std::filesystem::path bundle, clip, output;
  bool overwrite = false;
  ClipTime frame;
  bool quiet = false;
};

// Returns the exit status; throws std::runtime_error with a one-line reason on failure (a
// UsageError when the frame lies past the clip's end).
int RunPlaceholder(const PlaceholderOptions& options, std::ostream& out);

}  // namespace vorlent
