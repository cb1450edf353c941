// Inside the buffer layer: what the buffer, drawing and copying code share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gfx/Gfx.h"

namespace plat::gfx {

// The first pixel of row y (in the pixel map's own coordinates) as 32-bit words.
inline uint32_t* Row(const PixMap& pm, int32_t y) {
  return reinterpret_cast<uint32_t*>(pm.baseAddr + std::ptrdiff_t(y - pm.bounds.top) * pm.rowBytes);
}
inline uint8_t* PixelBytes(const PixMap& pm, int32_t x, int32_t y) {
  return pm.baseAddr + std::ptrdiff_t(y - pm.bounds.top) * pm.rowBytes + std::ptrdiff_t(x - pm.bounds.left) * 4;
}

}  // namespace plat::gfx
