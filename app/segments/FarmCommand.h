// `vorlent farm`: a render as N segments on a Slurm cluster, one job array, and their join as a
// job that runs when every segment has succeeded (and is cancelled when one fails).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace vorlent {

struct FarmOptions {
  std::filesystem::path bundle, clip, output;
  std::vector<std::string> renderArgs;  // passed on to every `vorlent render --segment`
  int32_t segments = 1;
  int32_t cpusPerSegment = 0;  // 0: a node's CPUs shared by the segments that fall to it
  bool exclusive = false;      // each segment a node of its own
  std::string partition;
  bool dryRun = false;  // print the batch scripts, submit nothing
  bool noWait = false;
  bool overwrite = false;
  bool quiet = false;
};

// The options after -- are checked first by this program's render with --check, as each
// segment will take them; then the jobs are submitted and, unless noWait, waited for.
// A folder of segments an earlier run left beside the output is taken up again: each segment
// whose record is this run's and whose content checks is kept, the others render again.
int RunFarm(const FarmOptions& options, std::ostream& out);

// Farm's own files in the segments folder beside the output, removed (and the folder, once
// empty), unless a farm run is using it.
int CleanFarm(const std::filesystem::path& output, std::ostream& out);

}  // namespace vorlent
