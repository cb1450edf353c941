// `vorlent join`: the segments of one render run (`vorlent render --segment K/N`) into the file
// a one-piece render writes. The video packets are copied, timed by their frame's place in the
// whole run; the sound, kept as samples in the segments, is encoded once.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace vorlent {

struct JoinOptions {
  std::vector<std::filesystem::path> segments;
  std::filesystem::path output;
  std::string format;  // the muxer by name; default: by the output's extension
  bool overwrite = false;
  bool quiet = false;
};

// Returns the exit status; throws std::runtime_error with a one-line reason naming the segment
// at fault, having left no output behind.
int RunJoin(const JoinOptions& options, std::ostream& out);

}  // namespace vorlent
