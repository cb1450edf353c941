// Kernels over rows of 32-bit pixels, vectorised for every SIMD target and picked at run time:
// copying, mixing two rows at an opacity, and the conversions between straight R, G, B, A
// (frei0r frames, decoded picture files) and the buffers' premultiplied A, R, G, B.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Non-overlapping copy of `bytes` bytes. Frames are larger than the caches, so long rows that
// start on a cache line are written with streaming stores: the destination is never read back.
void CopyRow(const uint8_t* from, uint8_t* to, std::size_t bytes);

// to = from · opacity / 255 + to · (255 − opacity) / 255 for each of `bytes` bytes, rounded;
// opacity 0..255.
void MixRow(const uint8_t* from, uint8_t* to, std::size_t bytes, uint32_t opacity);

// Straight R, G, B, A to premultiplied A, R, G, B; `argb` may be `rgba` itself.
void PremultiplyRow(const uint8_t* rgba, uint8_t* argb, std::size_t pixels);

// Whether every pixel of an R, G, B, A row has alpha 255 (straight and premultiplied are then
// the same).
bool RowIsOpaque(const uint8_t* rgba, std::size_t pixels);

// Premultiplied A, R, G, B back to straight R, G, B, A. A pixel of `original` (straight
// R, G, B, A) that premultiplies to the very pixel of `argb` is written as it is instead, so
// what premultiplying lost of pixels nothing changed comes back bit for bit. `rgba` may be
// `original` itself.
void UnpremultiplyRow(const uint8_t* argb, const uint8_t* original, uint8_t* rgba, std::size_t pixels);

}  // namespace plat
