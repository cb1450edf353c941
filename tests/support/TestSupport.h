// Helpers shared by the effect's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace vorlent::test {

// A fresh folder in the system's temporary folder ($TMPDIR, else /tmp), removed at the end of
// the test. Tests write nowhere else.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlent-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::filesystem::filesystem_error("mkdtemp", tmpl, std::error_code(errno, std::generic_category()));
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole of a file, or nothing when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh preferences folder for the effect's settings file, for the rest of the test.
class TempPrefs : public TempDir {
 public:
  TempPrefs() { setenv("XDG_CONFIG_HOME", path().c_str(), 1); }
};

// Runs body in a child process, so that it starts from the module's load-time state and leaves
// none behind; the child's failed expectations fail the test.
inline void InFreshProcess(const std::function<void()>& body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace vorlent::test
