// Runs melt for the tests that render through it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlent::test {

// Renders with melt, `env` set, the producer and filters of `args` as raw R, G, B, A frames into
// `out`, until it holds at least `bytes`. On a loaded machine melt now and then ends with status 0, or stalls, before its
// consumer wrote a frame (seen without our filter too); a few tries tell that race from a filter
// that breaks the render, which fails every time. Any other failing status is reported at once.
inline void RunMelt(const std::string& env, const std::string& args, const std::filesystem::path& out,
                    std::uintmax_t bytes) {
  namespace fs = std::filesystem;
  const std::string cmd = env + " timeout 300 melt -quiet " + args + " -consumer avformat:'" + out.string() +
                          "' f=rawvideo pix_fmt=rgba real_time=0 >/dev/null 2>&1";
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::error_code ignored;
    fs::remove(out, ignored);
    const int raw = std::system(cmd.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (fs::exists(out) && fs::file_size(out) >= bytes) {
      EXPECT_EQ(status, 0) << cmd;
      return;
    }
    if (status != 0 && status != 124) {  // 124: timeout ended a stalled run
      ADD_FAILURE() << "status " << status << ": " << cmd;
      return;
    }
  }
  ADD_FAILURE() << "melt wrote less than " << bytes << " bytes in every try: " << cmd;
}

}  // namespace vorlent::test
