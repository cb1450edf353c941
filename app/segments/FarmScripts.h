// The batch jobs of a farm run: the sbatch options and the /bin/sh scripts of the segments'
// job array and of the join, with every value the user gave quoted as one word.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/segments/FarmCommand.h"

namespace vorlent {

// The files of a run in its segments folder.
std::string SegmentName(int32_t k);
std::string LogName(int32_t k);
inline constexpr const char* kJoinLog = "join.log";
inline constexpr const char* kLockName = "farm.lock";  // held by the farm that waits

// A word for /bin/sh, taken as it is; a command line of such words.
std::string Quoted(const std::string& word);
std::string Command(const std::vector<std::string>& words);

struct FarmJobs {
  // sbatch's options, for the segments given ("0-5", "2") and for the join after `after`
  // (empty: the farm submits it itself once every segment has been rendered).
  std::vector<std::string> RenderOptions(const std::string& tasks, const std::vector<std::string>& excludeNodes) const;
  std::vector<std::string> JoinOptions(const std::string& after) const;

  const FarmOptions* options = nullptr;
  std::filesystem::path work;  // the segments folder
  int32_t cpus = 1;            // each segment's
  std::string renderScript, joinScript;
};

// The options after -- with the files they name made absolute: the segments run in a folder
// of their own, where a name relative to here finds nothing.
std::vector<std::string> WithAbsoluteFiles(std::vector<std::string> args);

// The jobs of a run of `program` (this one) with its bundle, the output made absolute.
FarmJobs MakeJobs(const FarmOptions& options, const std::string& program, const std::string& bundle,
                  const std::filesystem::path& clip, const std::filesystem::path& output,
                  const std::filesystem::path& work, int32_t cpus);

}  // namespace vorlent
