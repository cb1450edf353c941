// MLT's slice threads (a frei0r filter's `threads` property) hand one instance horizontal strips
// of a frame at once, each as if it were a whole frame of the strip's height, with nothing to say
// which strip it is or how high the frame is. A picture placed relative to the frame cannot be
// drawn on such strips: the filter tells when it is given them, and lets them pass through.
#pragma once

#include <cstdint>

namespace vorlent_frei0r {

// Whether MLT cuts frames into strips `height` high for a threads property of `threads` (below
// 0: none set) in a pool of `poolSize` threads. MLT takes min(threads, pool) (all of the pool
// for 0) and lowers it until it divides the frame's height; a whole frame thus has no divisor
// between 2 and that count, and a height with one is a strip. A height without one is taken
// as a whole frame (a strip of such a height is of a frame some thousands of lines high).
bool MltCutsIntoStrips(double threads, int32_t height, int poolSize);

// The size of MLT's slice pool in this process; 0 outside MLT.
int MltSlicePoolSize();

}  // namespace vorlent_frei0r
