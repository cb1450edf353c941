// How many frames a render keeps in flight for the memory it may use, and what the process
// may use under the limits it reads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

#include "app/output/MemoryBudget.h"

namespace vorlent {
namespace {

// Most tests here build frame sizes and memory limits by hand, ask PlanPipeline for a plan, and
// weigh it with PipelineBytes under the same thread and lookahead counts, so sizes are compared
// through one cost function instead of fixed totals. The last test lowers the real address space
// limit of its own process and checks what ProcessRoom reads back.
constexpr int64_t kMB = 1 << 20;
constexpr int kThreads = 22, kLookahead = 40;

FrameBytes FramesOf(int w, int h) {
  // The cast comes first so that the whole product is 64-bit. 7680x4320 gives 49,766,400 bytes
  // here and 132,710,400 at four bytes a pixel.
  const int64_t yuv = int64_t(w) * h * 3 / 2;
  return {yuv, int64_t(w) * h * 4, yuv};
}

// The arguments come soft first, but the aggregate takes the hard limit first.
MemoryRoom Room(int64_t softMB, int64_t hardMB) { return {hardMB * kMB, softMB * kMB, "a test limit", false}; }

int64_t Bytes(const FrameBytes& f, const Pipeline& p) { return PipelineBytes(f, p, kThreads, kLookahead); }

TEST(MemoryBudget, HdKeepsTheEncodersOwnPipelineWhereMemoryIsAmple) {
  for (const MemoryRoom& room : {MemoryRoom{}, Room(8000, 16000)}) {
    const PipelinePlan plan = PlanPipeline(FramesOf(1920, 1080), room, kThreads, kLookahead);
    EXPECT_TRUE(plan.fits);
    EXPECT_EQ(plan.pipeline.encoderThreads, 0);
    EXPECT_EQ(plan.pipeline.lookahead, -1);
    EXPECT_EQ(plan.pipeline.writerDepth, 3);
    EXPECT_TRUE(plan.pipeline.readAhead);
  }
}

TEST(MemoryBudget, LargeFramesGetFewerInFlightAsRoomShrinks) {
  const FrameBytes f = FramesOf(7680, 4320);
  const int64_t full = Bytes(f, Pipeline{});
  const int64_t shortest = Bytes(f, Pipeline{1, 0, 1, false});
  int64_t previous = full + 1;
  int previousThreads = kThreads + 1;
  // Must stay in falling order, since each pass is compared with the one before. The first limit
  // is rounded past the full pipeline's bytes, the last up to the whole megabyte that just holds
  // the shortest.
  for (const int64_t soft : {full / kMB + 1, int64_t(8000), int64_t(4000), int64_t(2500), (shortest + kMB - 1) / kMB}) {
    SCOPED_TRACE(soft);
    const PipelinePlan plan = PlanPipeline(f, Room(soft, 100000), kThreads, kLookahead);
    ASSERT_TRUE(plan.fits);
    const int64_t bytes = Bytes(f, plan.pipeline);
    EXPECT_LE(bytes, soft * kMB);
    EXPECT_LE(bytes, previous);
    // Zero threads leaves the count to the encoder, so it is compared as kThreads.
    const int threads = plan.pipeline.encoderThreads ? plan.pipeline.encoderThreads : kThreads;
    EXPECT_LE(threads, previousThreads);
    previous = bytes;
    previousThreads = threads;
  }
  EXPECT_EQ(previousThreads, 1);
  // Below the shortest pipeline's needs, that one still runs within the hard limit.
  const PipelinePlan tight = PlanPipeline(f, Room(100, 100000), kThreads, kLookahead);
  // Only the hard limit decides fits: the soft 100 MB is exceeded here.
  EXPECT_TRUE(tight.fits);
  EXPECT_FALSE(tight.pipeline.readAhead);
  EXPECT_EQ(tight.needed, shortest);
}

TEST(MemoryBudget, RefusesWhatEvenTheShortestPipelineExceedsAndSaysBoth) {
  const PipelinePlan plan = PlanPipeline(FramesOf(7680, 4320), Room(500, 1000), kThreads, kLookahead);
  EXPECT_FALSE(plan.fits);
  EXPECT_GT(plan.needed, 1000 * kMB);
  const std::string text = MemoryRefusal(plan, Room(500, 1000), 7680, 4320);
  // Megabytes are rounded up, so one byte over 1000 MB reads as 1001, never as the limit itself.
  EXPECT_NE(text.find("needs about " + std::to_string((plan.needed + kMB - 1) / kMB) +
                      " MB for 7680x4320 frames in flight; this process may use 1000 MB (a test limit)"),
            std::string::npos)
      << text;
}

TEST(MemoryBudget, PresetsLookahead) {
  EXPECT_EQ(PresetLookahead("", false), 40);
  EXPECT_EQ(PresetLookahead("", true), 0);
  EXPECT_EQ(PresetLookahead("veryfast", false), 10);
  EXPECT_EQ(PresetLookahead("veryslow", false), 60);
}

std::optional<int64_t> VmSize() {
  std::ifstream in("/proc/self/status");
  std::string key;
  int64_t kb = 0;
  while (in >> key)
    if (key == "VmSize:" && in >> kb) return kb * 1024;
  return std::nullopt;
}

TEST(MemoryBudget, ReadsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address and thread sanitizers reserve terabytes of address space";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const int64_t size = VmSize().value();
  // Copying keeps the hard limit, without which the soft one could not be raised again.
  rlimit lower = saved;
  lower.rlim_cur = rlim_t(size + 300 * kMB);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
  const MemoryRoom room = ProcessRoom();
  // Restored before the checks, so a failed one cannot leave later tests short of memory.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  ASSERT_TRUE(room.hard);
  EXPECT_TRUE(room.addressLimited);
  // The tolerance covers mappings made or dropped since VmSize was read.
  EXPECT_NEAR(double(*room.hard), double(300 * kMB), double(20 * kMB));
  EXPECT_EQ(room.hardLimit, "its address space (ulimit -v)");
  EXPECT_LE(*room.soft, *room.hard);
}

}  // namespace
}  // namespace vorlent
