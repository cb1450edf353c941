// How many frames a render keeps in flight for the memory it may use, and what the process
// may use under the limits it reads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

#include "app/output/MemoryBudget.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace vorlent {
namespace {

constexpr int64_t kMB = 1 << 20;
constexpr int kThreads = 22;
constexpr EncoderHolds kX264{40, 0, 6};

FrameBytes FramesOf(int w, int h) {
  // The cast comes first so that the whole product is 64-bit. 7680x4320 gives 49,766,400 bytes
  // here and 132,710,400 at four bytes a pixel.
  const int64_t yuv = int64_t(w) * h * 3 / 2;
  return {yuv, int64_t(w) * h * 4, yuv};
}

MemoryRoom Room(int64_t softMB, int64_t hardMB) { return {hardMB * kMB, softMB * kMB, "a test limit", {}, {}}; }

int64_t Bytes(const FrameBytes& f, const Pipeline& p) { return PipelineFootprint(f, p, kThreads, kX264).touched; }

TEST(MemoryBudget, HdKeepsTheEncodersOwnPipelineWhereMemoryIsAmple) {
  for (const MemoryRoom& room : {MemoryRoom{}, Room(8000, 16000)}) {
    const PipelinePlan plan = PlanPipeline(FramesOf(1920, 1080), room, kThreads, kX264);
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
  for (const int64_t soft : {full / kMB + 1, int64_t(8000), int64_t(4000), int64_t(2500), (shortest + kMB - 1) / kMB}) {
    SCOPED_TRACE(soft);
    const PipelinePlan plan = PlanPipeline(f, Room(soft, 100000), kThreads, kX264);
    ASSERT_TRUE(plan.fits);
    const int64_t bytes = Bytes(f, plan.pipeline);
    EXPECT_LE(bytes, soft * kMB);
    EXPECT_LE(bytes, previous);
    const int threads = plan.pipeline.encoderThreads ? plan.pipeline.encoderThreads : kThreads;
    EXPECT_LE(threads, previousThreads);
    previous = bytes;
    previousThreads = threads;
  }
  EXPECT_EQ(previousThreads, 1);
  // Below the shortest pipeline's needs, that one still runs within the hard limit.
  const PipelinePlan tight = PlanPipeline(f, Room(100, 100000), kThreads, kX264);
  EXPECT_TRUE(tight.fits);
  EXPECT_FALSE(tight.pipeline.readAhead);
  EXPECT_EQ(tight.needed.touched, shortest);
}

TEST(MemoryBudget, RefusesWhatEvenTheShortestPipelineExceedsAndSaysBoth) {
  const PipelinePlan plan = PlanPipeline(FramesOf(7680, 4320), Room(500, 1000), kThreads, kX264);
  EXPECT_FALSE(plan.fits);
  EXPECT_GT(plan.needed.touched, 1000 * kMB);
  const std::string text = MemoryRefusal(plan, Room(500, 1000), 7680, 4320);
  EXPECT_NE(text.find("needs about " + std::to_string((plan.needed.touched + kMB - 1) / kMB) +
                      " MB for 7680x4320 frames in flight; this process may use 1000 MB (a test limit)"),
            std::string::npos)
      << text;
}

// Stacks and malloc arenas reserve far more than they touch: a cgroup or the machine's free
// memory counts what is touched, an address limit what is reserved.
TEST(MemoryBudget, StacksAndArenasCountAsTouchedUnderMemoryLimitsAndWholeUnderAddressLimits) {
  const FrameBytes f = FramesOf(720, 480);
  const Footprint shortest = PipelineFootprint(f, Pipeline{1, 0, 1, false}, kThreads, kX264);
  EXPECT_LT(shortest.touched, 100 * kMB);
  EXPECT_GT(shortest.reserved, 250 * kMB);
  EXPECT_TRUE(PlanPipeline(f, Room(150, 150), kThreads, kX264).fits);
  MemoryRoom address;
  address.address = 150 * kMB;
  address.addressLimit = "its address space (ulimit -v)";
  const PipelinePlan plan = PlanPipeline(f, address, kThreads, kX264);
  EXPECT_FALSE(plan.fits);
  EXPECT_NE(MemoryRefusal(plan, address, 720, 480).find("may reserve 150 MB (its address space (ulimit -v))"),
            std::string::npos);
}

TEST(MemoryBudget, EachEncodersLookaheadIsKnownAndCutToTheLeastItTakes) {
  struct Case {
    const char* encoder;
    const char* preset;
    bool fastest;
    int lookahead, least;
    const char* option;  // where a cut to 0 shows, and as what
    const char* cut;
  };
  for (const Case& c : {
           Case{"libx264", "", false, 40, 0, "rc-lookahead", "0"},
           Case{"libx264", "", true, 0, 0, nullptr, nullptr},
           Case{"libx264", "veryfast", false, 10, 0, nullptr, nullptr},
           Case{"libx264", "veryslow", false, 60, 0, nullptr, nullptr},
           Case{"libx265", "", false, 20, 5, "x265-params", "rc-lookahead=5"},
           Case{"libx265", "slower", false, 40, 5, nullptr, nullptr},
           Case{"libvpx-vp9", "", false, 25, 0, "lag-in-frames", "0"},
           Case{"libaom-av1", "", false, 35, 0, "lag-in-frames", "0"},
           Case{"libsvtav1", "", false, 40, 0, "svtav1-params", "lookahead=0"},
           Case{"librav1e", "", false, 40, 1, "rav1e-params", "rdo_lookahead_frames=1"},
           Case{"mpeg4", "", false, 0, 0, nullptr, nullptr},
       }) {
    SCOPED_TRACE(std::string(c.encoder) + " " + c.preset);
    const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
    if (!codec) continue;  // not in this FFmpeg
    const EncoderHolds holds = EncoderHoldsFor(codec, c.preset, c.fastest);
    EXPECT_EQ(holds.lookahead, c.lookahead);
    EXPECT_EQ(holds.leastLookahead, c.least);
    if (!c.option) continue;
    // The cut reaches the encoder's own setting.
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    ASSERT_NE(enc, nullptr);
    enc->width = enc->height = 64;
    enc->time_base = {1, 25};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    CutLookahead(codec, enc, 0);
    uint8_t* text = nullptr;
    ASSERT_GE(av_opt_get(enc->priv_data, c.option, 0, &text), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), c.cut);
    av_free(text);
    if (c.least > 0) {  // a cut to 0 would be refused
      EXPECT_EQ(avcodec_open2(enc, codec, nullptr), 0);
    }
    avcodec_free_context(&enc);
  }
}

// A cgroup tree as the kernel shows it, in a scratch folder: mountinfo, the process's groups and
// each group's files.
class CgroupTree : public ::testing::Test {
 protected:
  void Mount(const std::string& type, const std::string& options, const std::string& point) {
    std::ofstream(dir_ / "mountinfo", std::ios::app)
        << "40 36 0:36 / " << (dir_ / point).string() << " rw,relatime - " << type << " " << type << " " << options
        << "\n";
  }
  void Group(const std::string& line) { std::ofstream(dir_ / "cgroup", std::ios::app) << line << "\n"; }
  void File(const std::string& path, const std::string& text) {
    std::filesystem::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path) << text;
  }
  MemoryRoom Room() { return ProcessRoom(dir_ / "mountinfo", dir_ / "cgroup"); }

  // One per test: the tests may run at once.
  const std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) /
                                     ("cgroups-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
};

TEST_F(CgroupTree, V1MemoryLimitsOfTheGroupAndThoseAboveCountWithoutTheirPageCache) {
  Mount("cgroup2", "rw", "unified");  // a hybrid machine: v2 without the memory controller
  Mount("cgroup", "rw,cpu", "cpu");
  Mount("cgroup", "rw,memory", "memory");
  Group("4:memory:/slurm/job7");
  Group("1:cpu:/");
  Group("0::/");
  const std::string unlimited = "9223372036854771712";
  File("memory/slurm/job7/memory.limit_in_bytes", std::to_string(1536 * kMB));
  File("memory/slurm/job7/memory.usage_in_bytes", std::to_string(600 * kMB));
  File("memory/slurm/job7/memory.stat", "cache " + std::to_string(400 * kMB) + "\ntotal_cache " +
                                            std::to_string(500 * kMB) + "\nrss 1\n");
  File("memory/slurm/memory.limit_in_bytes", unlimited);
  File("memory/slurm/memory.usage_in_bytes", std::to_string(900 * kMB));
  File("memory/memory.limit_in_bytes", unlimited);
  File("memory/memory.usage_in_bytes", std::to_string(5000 * kMB));
  MemoryRoom room = Room();
  ASSERT_TRUE(room.hard);
  EXPECT_EQ(*room.hard, (1536 - 100) * kMB);
  EXPECT_EQ(room.hardLimit, "its cgroup's memory.limit_in_bytes");
  // A lower limit above the group binds.
  File("memory/slurm/memory.limit_in_bytes", std::to_string(1000 * kMB));
  room = Room();
  EXPECT_EQ(*room.hard, 100 * kMB);
  // Without any limit, the machine's free memory is what there is.
  File("memory/slurm/memory.limit_in_bytes", unlimited);
  File("memory/slurm/job7/memory.limit_in_bytes", unlimited);
  EXPECT_EQ(Room().hardLimit, "the memory this machine has free");
}

TEST_F(CgroupTree, V2LimitsAreReadWhereverTheHierarchyIsMounted) {
  Mount("cgroup2", "rw", "v2");
  Group("0::/user.slice/render");
  File("v2/user.slice/render/memory.current", std::to_string(300 * kMB));
  File("v2/user.slice/render/memory.stat", "anon 1\nfile " + std::to_string(200 * kMB) + "\n");
  File("v2/user.slice/render/memory.max", std::to_string(1536 * kMB));
  File("v2/user.slice/render/memory.high", std::to_string(1200 * kMB));
  File("v2/user.slice/memory.current", std::to_string(300 * kMB));
  File("v2/user.slice/memory.max", "max");
  const MemoryRoom room = Room();
  ASSERT_TRUE(room.hard && room.soft);
  EXPECT_EQ(*room.hard, (1536 - 100) * kMB);
  EXPECT_EQ(*room.soft, (1200 - 100) * kMB);
  EXPECT_EQ(room.hardLimit, "its cgroup's memory.max");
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
  rlimit lower = saved;
  lower.rlim_cur = rlim_t(size + 300 * kMB);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
  const MemoryRoom room = ProcessRoom();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  ASSERT_TRUE(room.address);
  EXPECT_NEAR(double(*room.address), double(300 * kMB), double(20 * kMB));
  EXPECT_EQ(room.addressLimit, "its address space (ulimit -v)");
}

}  // namespace
}  // namespace vorlent
