// Per-row compositing of a prepared premultiplied layer (memory order A, R, G, B) onto a
// backdrop row in memory order A, R, G, B or R, G, B, A, with a global alpha and one of the PDF
// blend modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The backdrop's and the result's byte order in memory, premultiplied; or R, G, B, A straight,
// where every pixel the layer leaves alone stays bit for bit.
enum class PixelOrder : uint8_t { kARGB, kRGBA, kRGBAStraight };

// dst = src blended over backdrop, for `pixels` pixels; dst may be backdrop itself.
// alpha255 is the global alpha (0..255); mode a CGBlendMode, other values draw as normal.
void BlendRow(int32_t mode, uint32_t alpha255, const uint8_t* src, const uint8_t* backdrop, uint8_t* dst,
              std::size_t pixels, PixelOrder order = PixelOrder::kARGB);

}  // namespace plat
