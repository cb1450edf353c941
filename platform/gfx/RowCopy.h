// Copying rows of pixels. Frames are larger than the caches, so rows that start on a cache
// line are written with streaming stores: the destination is never read back into the cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Non-overlapping copy of `bytes` bytes.
void CopyRow(const uint8_t* from, uint8_t* to, std::size_t bytes);

}  // namespace plat
