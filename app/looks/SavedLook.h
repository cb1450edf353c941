// The user's look: the effect's settings file, and beside it in the same folder the host's own
// file naming the picture chosen for them, with a digest to notice when the picture changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/looks/Look.h"
#include "plugin/persistence/SettingsFile.h"

namespace vorlent::looks {

std::filesystem::path LookFile(const std::filesystem::path& folder);

struct SavedLook {
  Look look;           // its picture is absolute
  std::string digest;  // of the picture when the look was saved
  std::string saved;   // when and by which command, as a sentence
};

// Saves the look in the folder as one step: the look file and, with a record, the effect's
// settings file beside it, both or neither. On failure (std::runtime_error saying why) the
// look on disk is the one before.
void SaveLook(const std::filesystem::path& folder, const Look& look, const std::optional<tamrik::configSaveRec>& record,
              const std::string& command);
// Nothing when the folder holds no look file; throws ValueError when it is damaged.
std::optional<SavedLook> ReadSavedLook(const std::filesystem::path& folder);

// A preferences folder of a run's own in $TMPDIR (or /tmp), removed with everything in it when
// the run ends. Its name carries the run's process and host, so that the folders of runs that
// were killed are removed by the next run.
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vorlent::looks
