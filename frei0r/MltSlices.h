// MLT's slice threads (a frei0r filter's `threads` property) hand one instance horizontal strips
// of a frame at once, each as if it were a whole frame of the strip's height, with nothing to say
// which strip it is. A picture placed relative to the frame must then be drawn once on the whole
// frame: the strips of one frame are gathered here and the last one to arrive draws it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "filter/FilterInstance.h"

namespace vorlent_frei0r {

using vorlent_filter::FilterInstance;

// The strips MLT cuts a frame into for a threads property of `threads` (below 0: none set), in
// a pool of `poolSize` threads, given the strips' height: MLT takes min(threads, pool) (all of
// the pool for 0) and lowers it until it divides the frame's height. 1 is no slicing.
int MltSliceCount(double threads, int32_t sliceHeight, int poolSize);

// The size of MLT's slice pool in this process; 0 outside MLT.
int MltSlicePoolSize();

class SliceJoiner {
 public:
  SliceJoiner(int32_t width, int32_t sliceHeight) : width_(width), sliceHeight_(sliceHeight) {}

  // One strip of a frame MLT cut into `slices`: copied through at once, and when it completes the
  // frame, the picture drawn with the parameters of `params` over the whole frame.
  void Update(const FilterInstance& params, int slices, double time, const uint32_t* in, uint32_t* out);

 private:
  struct Strip {
    const uint32_t* in;
    uint32_t* out;
  };
  // The strips' pointers, if they tile one frame from its top: its first strip.
  std::optional<Strip> WholeFrame(int slices) const;

  int32_t width_, sliceHeight_;
  std::mutex mutex_;
  std::vector<Strip> strips_;  // of the frame being gathered
  double time_ = 0;
  int reckoned_ = 0;                       // the strips MltSliceCount gave
  int learned_ = 0;                        // the strips a frame came in, when fewer than the count reckoned
  std::unique_ptr<FilterInstance> whole_;  // draws on the whole frame
  int32_t wholeHeight_ = 0;
};

}  // namespace vorlent_frei0r
