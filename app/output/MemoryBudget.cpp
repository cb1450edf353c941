#include "app/output/MemoryBudget.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlent {
namespace {

constexpr int64_t kMB = 1 << 20;
// Threads of the render beside the encoder's: decoder, reader, writer, colour bands, progress.
constexpr int kOtherThreads = 16;
constexpr int64_t kStackBytes = 8 * kMB;
constexpr int kArenas = 2;
constexpr int64_t kArenaBytes = 64 * kMB;
// Frames the decoder holds: its four frame threads and the references they decode from.
constexpr int kDecodedFrames = 8;
// Frames an encoder holds beside its threads' and its lookahead's: references and B-frames.
constexpr int kEncoderFrames = 6;

std::optional<int64_t> ReadNumber(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  try {
    return std::stoll(word);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A line "name value" of a cgroup's memory.stat.
std::optional<int64_t> StatField(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key == name) return value;
  return std::nullopt;
}

// A field of /proc/self/status or /proc/meminfo, in bytes.
std::optional<int64_t> KilobyteField(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      std::istringstream fields(line.substr(name.size() + 1));
      int64_t kb = 0;
      if (fields >> kb) return kb * 1024;
    }
  return std::nullopt;
}

struct Room {
  MemoryRoom& room;
  void Hard(std::optional<int64_t> left, const std::string& limit) {
    if (!left) return;
    if (!room.hard || *left < *room.hard) {
      room.hard = std::max<int64_t>(*left, 0);
      room.hardLimit = limit;
    }
    Soft(left);
  }
  void Soft(std::optional<int64_t> left) {
    if (left && (!room.soft || *left < *room.soft)) room.soft = std::max<int64_t>(*left, 0);
  }
};

std::optional<int64_t> RlimitRoom(int resource, const char* used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return int64_t(limit.rlim_cur) - KilobyteField("/proc/self/status", used).value_or(0);
}

// The cgroup (v2) the process is in, and those above it, up to the root that is mounted.
void CgroupRoom(Room& room) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "0::") != 0) continue;
    const std::filesystem::path root = "/sys/fs/cgroup";
    for (std::filesystem::path dir = root / std::filesystem::path(line.substr(3)).relative_path();;
         dir = dir.parent_path()) {
      std::optional<int64_t> current = ReadNumber(dir / "memory.current");
      if (current) {
        // Its page cache is given back under pressure: not counted as used.
        *current -= std::min(*current, StatField(dir / "memory.stat", "file").value_or(0));
        if (const auto max = ReadNumber(dir / "memory.max")) room.Hard(*max - *current, "its cgroup's memory.max");
        if (const auto high = ReadNumber(dir / "memory.high")) room.Soft(*high - *current);
      }
      if (dir == root || !dir.has_relative_path() || dir.string().size() <= root.string().size()) break;
    }
  }
}

int64_t EncoderFrameBytes(const FrameBytes& f) {
  // The encoder's own copy of a frame with its padding, its quarter-size copies for motion
  // search and its per-block records: about three and a half times the frame.
  return f.encoded * 7 / 2;
}

}  // namespace

MemoryRoom ProcessRoom() {
  MemoryRoom result;
  Room room{result};
  CgroupRoom(room);
  const auto address = RlimitRoom(RLIMIT_AS, "VmSize"), data = RlimitRoom(RLIMIT_DATA, "VmData");
  room.Hard(address, "its address space (ulimit -v)");
  room.Hard(data, "its data size (ulimit -d)");
  result.addressLimited = address || data;
  if (const auto available = KilobyteField("/proc/meminfo", "MemAvailable")) {
    room.Hard(*available, "the memory this machine has free");
    room.Soft(*available / 2);
  }
  return result;
}

void KeepArenasFew(const MemoryRoom& room) {
  if (room.addressLimited) mallopt(M_ARENA_MAX, kArenas);
}

int DefaultEncoderThreads(int cores) { return std::max(1, cores * 3 / 2); }

int PresetLookahead(const std::string& preset, bool fastest) {
  if (preset.empty()) return fastest ? 0 : 40;
  static const std::pair<const char*, int> kPresets[] = {
      {"ultrafast", 0}, {"superfast", 0}, {"veryfast", 10}, {"faster", 20}, {"fast", 30},
      {"medium", 40},   {"slow", 50},     {"slower", 60},   {"veryslow", 60}, {"placebo", 60}};
  for (const auto& [name, frames] : kPresets)
    if (preset == name) return frames;
  return 40;
}

int64_t PipelineBytes(const FrameBytes& f, const Pipeline& p, int threads, int lookahead) {
  const int encoderThreads = p.encoderThreads > 0 ? p.encoderThreads : threads;
  const int ahead = p.lookahead >= 0 ? p.lookahead : lookahead;
  // Lent to the effect, drawn into, the effect's scratch frame, and the one read ahead.
  const int64_t argb = (3 + (p.readAhead ? 1 : 0)) * f.argb;
  // Queued, being converted, and being encoded.
  const int64_t queued = (p.writerDepth + 2) * f.encoded;
  const int64_t encoder = (encoderThreads + ahead + kEncoderFrames) * EncoderFrameBytes(f);
  const int64_t stacks = (encoderThreads + kOtherThreads) * kStackBytes;
  return kDecodedFrames * f.decoded + argb + queued + encoder + stacks + kArenas * kArenaBytes;
}

PipelinePlan PlanPipeline(const FrameBytes& f, const MemoryRoom& room, int threads, int lookahead) {
  PipelinePlan plan;
  Pipeline& p = plan.pipeline;
  const int64_t soft = room.soft.value_or(INT64_MAX), hard = room.hard.value_or(INT64_MAX);
  auto bytes = [&] { return PipelineBytes(f, p, threads, lookahead); };
  auto over = [&] { return bytes() > soft; };
  // Each step makes the pipeline shorter, least costly to speed and quality first.
  int t = threads, ahead = lookahead;
  auto set = [&] {
    p.encoderThreads = t == threads ? 0 : t;
    p.lookahead = ahead == lookahead ? -1 : ahead;
  };
  while (over() && t > std::min(threads, 4)) --t, set();
  while (over() && ahead > std::min(lookahead, 10)) ahead = std::max(ahead - 10, std::min(lookahead, 10)), set();
  while (over() && p.writerDepth > 1) --p.writerDepth;
  while (over() && t > 1) --t, set();
  while (over() && ahead > 0) ahead = std::max(ahead - 5, 0), set();
  if (over()) p.readAhead = false;
  plan.needed = bytes();
  plan.fits = plan.needed <= hard;
  return plan;
}

std::string MemoryRefusal(const PipelinePlan& plan, const MemoryRoom& room, int width, int height) {
  auto mb = [](int64_t b) { return std::to_string((b + kMB - 1) / kMB); };
  return "needs about " + mb(plan.needed) + " MB for " + std::to_string(width) + "x" + std::to_string(height) +
         " frames in flight; this process may use " + mb(room.hard.value_or(0)) + " MB (" + room.hardLimit +
         "): raise the limit, or render a smaller --size";
}

}  // namespace vorlent
