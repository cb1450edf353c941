// A picture transformed into buffer space once, then reused for every frame that draws it the
// same way: resampling a rotated picture costs far more than blending it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/ImageData.h"

namespace plat {

struct Layer {
  int32_t left = 0, top = 0, width = 0, height = 0;  // box in buffer pixels
  std::ptrdiff_t rowBytes = 0;
  std::unique_ptr<uint8_t[], void (*)(void*)> pixels{nullptr, nullptr};  // premultiplied A, R, G, B
  // The runs of columns holding colour (alpha not 0), row after row; row y's are
  // spans[rowSpans[y]] to spans[rowSpans[y + 1]]. Gaps too short to be worth a second run stay
  // inside one.
  std::vector<std::pair<int32_t, int32_t>> spans;
  std::vector<uint32_t> rowSpans;
  std::shared_ptr<const void> viewed;  // set when pixels are the image's own, which it keeps alive
};

// The image resampled by `toBuffer` (image pixel space to buffer pixel space, y down), clipped
// to a buffer of bufferWidth x bufferHeight, every channel scaled by alpha255 / 255; nil when
// nothing of it lands in the buffer.
std::shared_ptr<const Layer> PreparedLayer(const CGImage& image, const CGAffineTransform& toBuffer, int32_t bufferWidth,
                                           int32_t bufferHeight, uint32_t alpha255);

}  // namespace plat
