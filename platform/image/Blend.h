// Per-row compositing of a prepared premultiplied layer onto a backdrop row, all in memory
// order A, R, G, B, with a global alpha and one of the PDF blend modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// dst = src blended over backdrop, for `pixels` pixels; dst may be backdrop itself.
// alpha255 is the global alpha (0..255); mode a CGBlendMode, other values draw as normal.
void BlendRow(int32_t mode, uint32_t alpha255, const uint8_t* src, const uint8_t* backdrop, uint8_t* dst,
              std::size_t pixels);

}  // namespace plat
