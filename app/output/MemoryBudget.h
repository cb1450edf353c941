// How many frames a render keeps in flight, bounded by the memory the process may use: the
// decoder's, the frames lent to the effect and read ahead, the writer's queue and the
// encoder's own threads and lookahead. Large frames get a shorter pipeline; a pipeline that
// cannot be had even at its shortest is refused before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/output/EncoderChoice.h"

namespace vorlent {

// Bytes of one frame at each stage.
struct FrameBytes {
  int64_t decoded = 0;  // a clip frame as the decoder holds it
  int64_t argb = 0;     // a frame the effect reads or draws
  int64_t encoded = 0;  // a frame in the encoder's pixel format
};

struct Pipeline {
  int encoderThreads = 0;  // 0: the encoder's own choice
  int lookahead = -1;      // frames the encoder looks ahead; -1: its preset's
  int writerDepth = 3;     // frames queued for the writer thread
  bool readAhead = true;   // the next clip frame is read while the effect draws this one
};

// What the process may still take, in bytes. Memory it touches: `hard` is a limit it would fail
// or be killed at, `soft` what it should keep within (half the memory the machine has free, a
// cgroup's memory.high). Address space it reserves, touched or not: `address`, under RLIMIT_AS
// or RLIMIT_DATA.
struct MemoryRoom {
  std::optional<int64_t> hard, soft;
  std::string hardLimit;  // which limit set `hard`, for the user
  std::optional<int64_t> address;
  std::string addressLimit;
};

// The room left under the process's cgroup limits (v2 memory.max and memory.high, v1
// memory.limit_in_bytes, of its group and those above it), RLIMIT_AS and RLIMIT_DATA, and
// MemAvailable, for this process now. `mounts` and `groups` are /proc/self/mountinfo and
// /proc/self/cgroup.
MemoryRoom ProcessRoom(const std::filesystem::path& mounts = "/proc/self/mountinfo",
                       const std::filesystem::path& groups = "/proc/self/cgroup");
// Under an address limit: each thread's own malloc arena reserves 64 MB of it, so threads
// made from now on share two.
void KeepArenasFew(const MemoryRoom& room);

// What the frames and threads of a pipeline take: the memory they touch, and the address space
// they reserve (thread stacks and malloc arenas whole). The encoder's defaults are `threads`
// and what it `holds` where the pipeline leaves them to it.
struct Footprint {
  int64_t touched = 0, reserved = 0;
};
Footprint PipelineFootprint(const FrameBytes& frames, const Pipeline& p, int threads, const EncoderHolds& holds);

struct PipelinePlan {
  Pipeline pipeline;
  Footprint needed;  // of the pipeline chosen: the shortest, where none fits the soft room
  bool fits = true;  // false: even the shortest exceeds a hard limit
};

// The longest pipeline that fits: the encoder's defaults (`threads`, its lookahead) when they
// fit, else fewer encoder threads, less lookahead (down to the least the encoder takes), a
// shorter queue, no reading ahead, in that order.
PipelinePlan PlanPipeline(const FrameBytes& frames, const MemoryRoom& room, int threads, const EncoderHolds& holds);

// The threads the encoder takes by default on `cores` cores.
int DefaultEncoderThreads(int cores);

// "needs about N MB for WxH frames in flight; this process may use M MB (limit)".
std::string MemoryRefusal(const PipelinePlan& plan, const MemoryRoom& room, int width, int height);

}  // namespace vorlent
