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
  std::string partition;
  bool dryRun = false;  // print the batch scripts, submit nothing
  bool noWait = false;
  bool overwrite = false;
  bool quiet = false;
};

int RunFarm(const FarmOptions& options, std::ostream& out);

}  // namespace vorlent
