// The process's one band pool: every band once from many callers at once, a failure on either
// side of the call reported without leaving helpers inside it, the cap on threads, and the CPU
// quota read from cgroup files laid out as the kernel mounts them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/BandPool.h"

namespace plat::test {
namespace {

TEST(BandPool, EveryRowOnceFromManyCallersAtOnceAndFromInsideABand) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int rows : {1, 63, 64, 65, 1081 + t}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(rows));
        ForBands(rows, 2, [&](int first, int end) {
          if (first % 2) ++wrong;
          // A band that splits its own work again must not wait on helpers that wait on it.
          ForBands(end - first, 1, [&](int a, int b) {
            for (int r = first + a; r < first + b; ++r) ++seen[std::size_t(r)];
          });
        });
        for (auto& s : seen) wrong += s != 1;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0);
}

// A band that throws, on the caller's thread or a helper's: the exception reaches the caller,
// nothing terminates, and when the call returns no band is still running.
TEST(BandPool, AFailureOnEitherSideReachesTheCallerWithNoBandLeftRunning) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool onCaller : {true, false}) {
    if (!onCaller && BandThreads() < 2) continue;
    std::atomic<int> running{0};
    std::atomic<bool> thrown{false};
    auto band = [&](int) {
      ++running;
      const bool here = std::this_thread::get_id() == caller;
      if (here == onCaller && !thrown.exchange(true)) {
        --running;
        throw std::runtime_error("band failed");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // others still busy when it throws
      --running;
    };
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {  // a helper may find no band to take
      thrown = false;
      try {
        RunBands(64, band);
      } catch (const std::runtime_error&) {
        caught = true;
      }
      EXPECT_EQ(running.load(), 0) << "a band ran on past the call";
    }
    EXPECT_TRUE(caught) << (onCaller ? "caller's" : "helper's") << " failure";
  }
}

TEST(BandPool, AThreadCapIsKept) {
  for (const int cap : {1, 2}) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    RunBands(
        200,
        [&](int) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          const std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        },
        cap);
    EXPECT_LE(int(threads.size()), cap);
    if (cap == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
  EXPECT_GE(BandThreads(), 1);
  EXPECT_LE(BandThreads(), int(UsableCpus()));
}

class CgroupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("bandpool-cgroup-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Put(const std::string& file, const std::string& text) {
    const auto path = root_ / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  std::string root() const { return root_.string(); }
  std::filesystem::path root_;
};

TEST_F(CgroupFiles, TheTightestQuotaAlongThePathRoundedUp) {
  Put("job/cpu.max", "max 100000");
  Put("job/step/cpu.max", "250000 100000");  // 2.5 CPUs
  Put("job/step/task/cpu.max", "max 100000");
  EXPECT_EQ(CgroupCpuLimit("0::/job/step/task\n", root()), 3u);
  Put("job/cpu.max", "100000 100000");  // a parent's quota binds its children
  EXPECT_EQ(CgroupCpuLimit("0::/job/step/task\n", root()), 1u);
}

TEST_F(CgroupFiles, NoQuotaGivesNoLimit) {
  Put("free/cpu.max", "max 100000");
  EXPECT_EQ(CgroupCpuLimit("0::/free\n", root()), std::nullopt);
  EXPECT_EQ(CgroupCpuLimit("0::/nowhere\n", root()), std::nullopt);  // no cpu controller there
  EXPECT_EQ(CgroupCpuLimit("", root()), std::nullopt);
}

TEST_F(CgroupFiles, VersionOneCfsQuota) {
  Put("cpu,cpuacct/slurm/job7/cpu.cfs_quota_us", "400000");
  Put("cpu,cpuacct/slurm/job7/cpu.cfs_period_us", "100000");
  Put("cpu,cpuacct/slurm/cpu.cfs_quota_us", "-1");
  Put("cpu,cpuacct/slurm/cpu.cfs_period_us", "100000");
  const std::string self = "12:memory:/slurm/job7\n4:cpu,cpuacct:/slurm/job7\n1:name=systemd:/x\n";
  EXPECT_EQ(CgroupCpuLimit(self, root()), 4u);
}

}  // namespace
}  // namespace plat::test
