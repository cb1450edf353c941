// Renders under a real cgroup memory limit, in a child group of the test's own (v1's memory
// controller or v2, whichever the machine mounts): the kernel kills what goes over it, so a
// render must fit itself within it or refuse before it starts.
#include <unistd.h>

#include <optional>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

constexpr int64_t kMB = 1 << 20;

// The folder of this process's memory cgroup, and whether it is v1's.
std::optional<std::pair<fs::path, bool>> OwnMemoryGroup() {
  std::ifstream in("/proc/self/cgroup");
  std::optional<std::pair<fs::path, bool>> v2;
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find(':'), b = line.find(':', a + 1);
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    const fs::path group = fs::path(line.substr(b + 1)).relative_path();
    if (controllers.find(",memory,") != std::string::npos && fs::exists("/sys/fs/cgroup/memory" / group))
      return std::pair{"/sys/fs/cgroup/memory" / group, true};
    if (controllers == ",," && ReadText("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos)
      v2 = std::pair{"/sys/fs/cgroup" / group, false};
  }
  return v2;
}

class MemoryLimitTest : public MediaTest {
 protected:
  void TearDown() override {
    if (!group_.empty()) rmdir(group_.c_str());
  }
  // A child group limited to `bytes`; empty with the reason in `why` where none can be made.
  bool MakeGroup(int64_t bytes, std::string& why) {
    if (geteuid() != 0) return why = "making a cgroup needs root", false;
    const auto own = OwnMemoryGroup();
    if (!own) return why = "no cgroup memory controller is mounted", false;
    const auto [parent, v1] = *own;
    const fs::path child = parent / ("vorlent-test-" + std::to_string(getpid()));
    if (!v1) std::ofstream(parent / "cgroup.subtree_control") << "+memory";  // fails where the group holds processes
    if (mkdir(child.c_str(), 0755) != 0) return why = "cannot make " + child.string() + ": " + std::strerror(errno), false;
    group_ = child;
    std::ofstream(child / (v1 ? "memory.limit_in_bytes" : "memory.max")) << bytes;
    if (!fs::exists(child / (v1 ? "memory.limit_in_bytes" : "memory.max")) ||
        ReadText(child / (v1 ? "memory.limit_in_bytes" : "memory.max")) != std::to_string(bytes) + "\n")
      return why = child.string() + " takes no memory limit (the controller is not enabled for it)", false;
    return true;
  }
  // vorlent with these arguments, run in the group.
  Result InGroup(const std::string& args) {
    return Shell("sh -c 'echo $$ > " + (group_ / "cgroup.procs").string() + " && exec " +
                     std::string(VORLENT_BINARY_DIR) + "/vorlent " + args + "'",
                 dir_);
  }
  fs::path group_;
};

TEST_F(MemoryLimitTest, A4kRenderUnderACgroupLimitIsShrunkOrRefusedNeverKilled) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory is not in the render's budget";
#endif
  std::string why;
  if (!MakeGroup(1536 * kMB, why)) GTEST_SKIP() << why;
  const fs::path clip = Make("4k.mp4",
                             "-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                             "-c:v libx264 -preset ultrafast -c:a aac");
  // The encoder's own pipeline, frames in a larger pixel format than the clip's, an encoder that
  // holds more frames.
  for (const std::string options : {"", "--pix-fmt yuv444p10le", "--codec libx265"}) {
    SCOPED_TRACE(options);
    const fs::path out = dir_ / "out.mkv";
    fs::remove(out);
    const Result r = InGroup("render -q -y " + clip.string() + " -o " + out.string() + " " + options);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit status " << r.status << " (over 128: a signal)\n" << r.err;
    if (r.status == 0) {
      EXPECT_EQ(Probe(out, "v", "stream=nb_read_frames"), "50");
    } else {
      EXPECT_EQ(r.err.rfind("vorlent: needs about ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(" MB for 3840x2160 frames in flight; this process may use "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace vorlent::test
