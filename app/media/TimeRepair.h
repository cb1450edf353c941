// Mending broken frame times: the pictures of a clip in the order the decoder gives them, each
// with the time it is stamped, become frames in time order. A picture stamped far from both
// neighbours, which agree with each other, is put back between them; the rest follow FFmpeg's
// rule for output that keeps each frame's time, so that a render shows what ffmpeg shows.
// Pure functions over the list of times, apart from any file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlent {

struct TimeRepair {
  static constexpr int64_t kDropped = INT64_MIN;
  std::vector<int64_t> times;  // per picture in decoding order: its mended time, or kDropped
  int64_t dropped = 0, moved = 0;
  std::vector<int32_t> putBack;  // the pictures (in decoding order) put back between neighbours
};

// FFmpeg's rule, on the frame grid that starts at the first picture: a picture 1.6 frames or
// more before the next free slot is dropped; one less than that before it takes that slot; one
// at or after it keeps its own time and the slots go on from there. (FFmpeg also rounds a kept
// picture's time to its encoder's clock of one frame; here it keeps the clip's own.)
// `ticksPerFrame` is one frame's length on the times' clock.
TimeRepair MendAsFFmpeg(const std::vector<int64_t>& decoded, double ticksPerFrame);

// A picture stamped outside the span of its neighbours, where they are about two frames apart,
// is an outlier when the clip's sound, ending at `soundEnd` on the same clock, does not side with
// its stamp: the sound does not end nearer the clip's end with the picture where it is stamped.
// Outliers are put back midway between their neighbours, and the rest mended as FFmpeg does.
TimeRepair RepairTimes(const std::vector<int64_t>& decoded, double ticksPerFrame, std::optional<int64_t> soundEnd);

}  // namespace vorlent
