/*
 * Fills each requested frame with a single colour worked out from its index, so a test can tell
 * from one pixel which frame it received.
 */
#include "tests/support/SyntheticSource.h"

#include <algorithm>
#include <cstring>

namespace vorlent::test {

uint32_t SyntheticSource::FrameColor(int32_t index) {
  // Frame 5 gives FF B9 00 85, as 5 * 37 is 185. Indices below 2048 all differ.
  const uint8_t bytes[4] = {0xFF, uint8_t(index * 37), uint8_t(index >> 3), uint8_t(0x80 ^ index)};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

void SyntheticSource::ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) {
  ++framesRead_;
  lastQuality_ = quality;
  const uint32_t color = FrameColor(index);
  const int w = into.bounds.right - into.bounds.left;
  for (int y = 0; y < into.bounds.bottom - into.bounds.top; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(into.baseAddr + std::ptrdiff_t(y) * into.rowBytes);
    std::fill(row, row + w, color);
  }
}

}  // namespace vorlent::test
