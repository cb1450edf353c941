// The effect's drawing on a host's frames in their own pixel format: YUV in the common planar,
// semi-planar and packed layouts, or packed RGB. A band of rows at a time, while it is in the
// cache, only the box of the pixels the placed picture reaches in the band (widened to whole
// chroma samples) is converted to the engine's pixels, drawn on with DrawPlaced and converted
// back; every other byte of the frame stays as it was. Inside those parts the result is bit for
// bit what converting the whole frame with the platform's YUV rows, drawing and converting back
// would give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "plugin/engine/lineEffect.h"

namespace tamrik {

enum class FrameLayout : uint8_t {
  kI420,  // Y, U, V planes; chroma halved both ways
  kNV12,  // Y plane, interleaved U, V plane; chroma halved both ways
  kYUY2,  // one plane of Y0 U Y1 V; chroma halved across
  kUYVY,  // one plane of U Y0 V Y1; chroma halved across
  kI422,  // Y, U, V planes; chroma halved across
  kI444,  // Y, U, V planes; full chroma
  kRGBA,  // one plane of R, G, B, A bytes, alpha straight
  kBGRA,  // B, G, R, A
  kARGB,  // A, R, G, B
};

enum class YuvMatrix : uint8_t { kBT601, kBT709, kBT2020 };
// The matrix of YUV that carries none, as players take it: BT.709 from 720 lines up, BT.601 below.
constexpr YuvMatrix UntaggedMatrix(int32_t height) { return height >= 720 ? YuvMatrix::kBT709 : YuvMatrix::kBT601; }

// A frame as its host holds it. Planes and strides in bytes, as many as the layout has (the
// rest ignored); matrix and range only matter for YUV.
struct FramePlanes {
  FrameLayout layout = FrameLayout::kI420;
  int32_t width = 0, height = 0;
  std::array<uint8_t*, 3> planes{};
  std::array<std::ptrdiff_t, 3> strides{};
  YuvMatrix matrix = YuvMatrix::kBT709;
  bool fullRange = false;
};

// The parts of the frame DrawPlacedOnFrame converts, one for each band of rows the picture
// reaches: the box of the pixels it reaches in the band (a transparent ground leaves it
// narrower than the picture), widened to whole chroma samples. None when it reaches no pixel.
std::vector<Rect> PlacedParts(const FramePlanes& frame, CGImageRef rendered, const Placement& placement);

// A host's own threads for a frame's bands (MLT's slice threads): calls band(0) to
// band(count - 1), each once, and returns when all have ended.
using HostBands = std::function<void(int count, const std::function<void(int band)>& band)>;

// Draws the prepared picture placed so into the frame, in bands on up to `threads` threads of
// the platform's band pool (0: as many as the work is worth; 1: the caller's only), or on the
// host's threads when it gives them. With a `source` of the frame's layout and size, the frame
// is first made its copy (every row's bytes; the padding after rows too where the strides
// agree), in the same pass: a host whose frame may not be changed draws into another for the
// cost of one copy. False, with the frame untouched, for a frame of no size, a side above
// 32767, missing planes, strides shorter than a row or a source unlike it. Throws
// std::bad_alloc when memory for a band's rows is short (the bands drawn by then stay drawn):
// C hosts catch it.
bool DrawPlacedOnFrame(const FramePlanes& frame, CGImageRef rendered, const Placement& placement, int threads = 0,
                       const HostBands& hostBands = {}, const FramePlanes* source = nullptr);

}  // namespace tamrik
