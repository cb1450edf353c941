// How many frames a render keeps in flight, bounded by the memory the process may use: the
// decoder's, the frames lent to the effect and read ahead, the writer's queue and the
// encoder's own threads and lookahead. Large frames get a shorter pipeline; a pipeline that
// cannot be had even at its shortest is refused before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// What the process may still take, in bytes: `hard` is a limit it would fail at, `soft` what
// it should keep within (half the memory the machine has free, a cgroup's memory.high).
struct MemoryRoom {
  std::optional<int64_t> hard, soft;
  std::string hardLimit;  // which limit set `hard`, for the user
  bool addressLimited = false;  // by RLIMIT_AS or RLIMIT_DATA, which count what is reserved, not used
};

// The room left under cgroup (v2) memory.max and memory.high, RLIMIT_AS and RLIMIT_DATA, and
// MemAvailable, for this process now.
MemoryRoom ProcessRoom();
// Under an address limit: each thread's own malloc arena reserves 64 MB of it, so threads
// made from now on share two.
void KeepArenasFew(const MemoryRoom& room);

// Bytes the frames of a pipeline take; the encoder's defaults are `threads` and `lookahead`
// where the pipeline leaves them to it.
int64_t PipelineBytes(const FrameBytes& frames, const Pipeline& p, int threads, int lookahead);

struct PipelinePlan {
  Pipeline pipeline;
  int64_t needed = 0;  // bytes of the shortest pipeline
  bool fits = true;    // false: even the shortest exceeds the hard limit
};

// The longest pipeline that fits: the encoder's defaults (`threads`, `lookahead`) when they
// fit, else fewer encoder threads, less lookahead, a shorter queue, no reading ahead, in that
// order.
PipelinePlan PlanPipeline(const FrameBytes& frames, const MemoryRoom& room, int threads, int lookahead);

// The encoder's default lookahead for a preset name ("" for its default one).
int PresetLookahead(const std::string& preset, bool fastest);
// The threads the encoder takes by default on `cores` cores.
int DefaultEncoderThreads(int cores);

// "needs about N MB for WxH frames in flight; this process may use M MB (limit)".
std::string MemoryRefusal(const PipelinePlan& plan, const MemoryRoom& room, int width, int height);

}  // namespace vorlent
