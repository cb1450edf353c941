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
// A thread's stack as reserved, and what it and the thread's share of the allocator touch.
constexpr int64_t kStackReserved = 8 * kMB;
constexpr int64_t kStackTouched = 1 * kMB;
constexpr int kArenas = 2;
constexpr int64_t kArenaBytes = 64 * kMB;
// Frames the decoder holds: its four frame threads and the references they decode from.
constexpr int kDecodedFrames = 8;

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

// A cgroup hierarchy as mounted: its root inside the hierarchy, and where it is mounted.
struct Mount {
  std::string root;
  std::filesystem::path at;
};

// The v2 hierarchy and v1's memory hierarchy, from mountinfo: "ID PARENT DEV ROOT POINT
// OPTIONS... - TYPE SOURCE SUPER-OPTIONS".
void FindMounts(const std::filesystem::path& mountinfo, std::optional<Mount>& v2, std::optional<Mount>& v1) {
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, word;
    fields >> id >> parent >> dev >> root >> point;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    if (type == "cgroup2" && !v2) v2 = Mount{root, point};
    if (type == "cgroup" && !v1 && ("," + options + ",").find(",memory,") != std::string::npos) v1 = Mount{root, point};
  }
}

// Where a group of the hierarchy lies in its mount; none where the mount does not show it.
std::optional<std::filesystem::path> GroupDir(const Mount& mount, const std::string& group) {
  std::string inside = group;
  if (mount.root != "/") {
    if (inside.compare(0, mount.root.size(), mount.root) != 0) return std::nullopt;
    inside = inside.substr(mount.root.size());
  }
  return mount.at / std::filesystem::path(inside).relative_path();
}

// The group at `dir` and each above it up to the mount's top, where a limit may sit too.
template <typename Visit>
void UpFrom(std::filesystem::path dir, const std::filesystem::path& top, Visit visit) {
  for (;; dir = dir.parent_path()) {
    visit(dir);
    if (dir == top || !dir.has_relative_path() || dir.string().size() <= top.string().size()) break;
  }
}

// v1 writes "no limit" as the largest count of pages it can hold.
std::optional<int64_t> V1Limit(const std::filesystem::path& file) {
  const auto limit = ReadNumber(file);
  return limit && *limit < (int64_t(1) << 62) ? limit : std::nullopt;
}

// The cgroups the process is in, v2 and v1's memory controller, and those above them. Their
// page cache is given back under pressure: not counted as used.
void CgroupRoom(Room& room, const std::filesystem::path& mountinfo, const std::filesystem::path& cgroups) {
  std::optional<Mount> v2, v1;
  FindMounts(mountinfo, v2, v1);
  std::ifstream in(cgroups);
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",", group = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers == ",," && v2) {
      if (const auto dir = GroupDir(*v2, group))
        UpFrom(*dir, v2->at, [&](const std::filesystem::path& d) {
          std::optional<int64_t> current = ReadNumber(d / "memory.current");
          if (!current) return;
          *current -= std::min(*current, StatField(d / "memory.stat", "file").value_or(0));
          if (const auto max = ReadNumber(d / "memory.max")) room.Hard(*max - *current, "its cgroup's memory.max");
          if (const auto high = ReadNumber(d / "memory.high")) room.Soft(*high - *current);
        });
    } else if (controllers.find(",memory,") != std::string::npos && v1) {
      if (const auto dir = GroupDir(*v1, group))
        UpFrom(*dir, v1->at, [&](const std::filesystem::path& d) {
          const auto limit = V1Limit(d / "memory.limit_in_bytes");
          std::optional<int64_t> usage = ReadNumber(d / "memory.usage_in_bytes");
          if (!limit || !usage) return;
          const auto cache = StatField(d / "memory.stat", "total_cache");
          *usage -= std::min(*usage, cache ? *cache : StatField(d / "memory.stat", "cache").value_or(0));
          room.Hard(*limit - *usage, "its cgroup's memory.limit_in_bytes");
        });
    }
  }
}

int64_t EncoderFrameBytes(const FrameBytes& f) {
  // The encoder's own copy of a frame with its padding, its quarter-size copies for motion
  // search and its per-block records: about three and a half times the frame.
  return f.encoded * 7 / 2;
}

}  // namespace

MemoryRoom ProcessRoom(const std::filesystem::path& mounts, const std::filesystem::path& groups) {
  MemoryRoom result;
  Room room{result};
  CgroupRoom(room, mounts, groups);
  for (const auto& [left, limit] : {std::pair{RlimitRoom(RLIMIT_AS, "VmSize"), "its address space (ulimit -v)"},
                                    std::pair{RlimitRoom(RLIMIT_DATA, "VmData"), "its data size (ulimit -d)"}})
    if (left && (!result.address || *left < *result.address)) {
      result.address = std::max<int64_t>(*left, 0);
      result.addressLimit = limit;
    }
  if (const auto available = KilobyteField("/proc/meminfo", "MemAvailable")) {
    room.Hard(*available, "the memory this machine has free");
    room.Soft(*available / 2);
  }
  return result;
}

void KeepArenasFew(const MemoryRoom& room) {
  if (room.address) mallopt(M_ARENA_MAX, kArenas);
}

int DefaultEncoderThreads(int cores) { return std::max(1, cores * 3 / 2); }

Footprint PipelineFootprint(const FrameBytes& f, const Pipeline& p, int threads, const EncoderHolds& holds) {
  const int encoderThreads = p.encoderThreads > 0 ? p.encoderThreads : threads;
  const int ahead = p.lookahead >= 0 ? p.lookahead : holds.lookahead;
  // Lent to the effect, drawn into, the effect's scratch frame, and the one read ahead.
  const int64_t argb = (3 + (p.readAhead ? 1 : 0)) * f.argb;
  // Queued, being converted, and being encoded.
  const int64_t queued = (p.writerDepth + 2) * f.encoded;
  const int64_t encoder = (encoderThreads + ahead + holds.frames) * EncoderFrameBytes(f);
  const int64_t frames = kDecodedFrames * f.decoded + argb + queued + encoder;
  const int64_t threadsInAll = encoderThreads + kOtherThreads;
  const int64_t touched = frames + threadsInAll * kStackTouched;
  // What the model leaves out (the encoders' own tables, the picture, the sound): an eighth more.
  return {touched + touched / 8, frames + threadsInAll * kStackReserved + kArenas * kArenaBytes};
}

PipelinePlan PlanPipeline(const FrameBytes& f, const MemoryRoom& room, int threads, const EncoderHolds& holds) {
  PipelinePlan plan;
  Pipeline& p = plan.pipeline;
  const int64_t soft = room.soft.value_or(INT64_MAX), hard = room.hard.value_or(INT64_MAX);
  const int64_t address = room.address.value_or(INT64_MAX);
  auto footprint = [&] { return PipelineFootprint(f, p, threads, holds); };
  auto over = [&] {
    const Footprint n = footprint();
    return n.touched > soft || n.reserved > address;
  };
  // Each step makes the pipeline shorter, least costly to speed and quality first.
  int t = threads, ahead = holds.lookahead;
  const int least = std::min(holds.lookahead, holds.leastLookahead);
  auto set = [&] {
    p.encoderThreads = t == threads ? 0 : t;
    p.lookahead = ahead == holds.lookahead ? -1 : ahead;
  };
  const int someAhead = std::max(std::min(holds.lookahead, 10), least);
  while (over() && t > std::min(threads, 4)) --t, set();
  while (over() && ahead > someAhead) ahead = std::max(ahead - 10, someAhead), set();
  while (over() && p.writerDepth > 1) --p.writerDepth;
  while (over() && t > 1) --t, set();
  while (over() && ahead > least) ahead = std::max(ahead - 5, least), set();
  if (over()) p.readAhead = false;
  plan.needed = footprint();
  plan.fits = plan.needed.touched <= hard && plan.needed.reserved <= address;
  return plan;
}

std::string MemoryRefusal(const PipelinePlan& plan, const MemoryRoom& room, int width, int height) {
  auto mb = [](int64_t b) { return std::to_string((b + kMB - 1) / kMB); };
  const bool address = room.address && plan.needed.reserved > *room.address;
  return "needs about " + mb(address ? plan.needed.reserved : plan.needed.touched) + " MB for " +
         std::to_string(width) + "x" + std::to_string(height) + " frames in flight; this process may " +
         (address ? "reserve " + mb(*room.address) + " MB (" + room.addressLimit
                  : "use " + mb(room.hard.value_or(0)) + " MB (" + room.hardLimit) +
         "): raise the limit, or render a smaller --size";
}

}  // namespace vorlent
