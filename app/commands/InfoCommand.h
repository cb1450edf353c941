// `vorlent info`: the effect's answer to the information request, printed readably or as JSON;
// `vorlent info CLIP`: the clip's frames and length, as frames and as times.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace vorlent {

struct InfoOptions {
  std::filesystem::path bundle;
  int selectedFrames = 0;
  bool json = false;
  std::filesystem::path clip;  // empty: the effect's information
};

// Returns the process exit status.
int RunInfo(const InfoOptions& options, std::ostream& out);

}  // namespace vorlent
