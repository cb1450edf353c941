// Running a program to its end: spawned from PATH, fed its standard input, its standard output
// (and, when asked, its standard error) read as they come so that neither pipe fills, and its
// end awaited through signals that interrupt the wait.
#pragma once

#include <string>
#include <vector>

namespace vorlent {

struct ProcessResult {
  int status = 0;  // its exit status; 128 + N when signal N ended it
  std::string out, err;  // err only when kept
};

// Throws std::runtime_error "cannot run PROGRAM: ..." when it cannot be started. Its standard
// error is the user's unless keepErrors.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "", bool keepErrors = false);

}  // namespace vorlent
