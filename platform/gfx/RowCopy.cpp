/*
 * Compiles a streaming row copy once for each SIMD target; CopyRow picks between it and a plain
 * memcpy by the row's length and the destination's alignment.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/gfx/RowCopy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include <cstring>

#include "platform/gfx/RowCopy.h"

HWY_BEFORE_NAMESPACE();
namespace plat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void StreamRow(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  const hn::ScalableTag<uint8_t> d;
  const std::size_t n = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + n <= bytes; i += n) hn::Stream(hn::LoadU(d, from + i), d, to + i);
  // Streamed writes are weakly ordered: the flush puts them ahead of the stores that follow.
  hwy::FlushStream();
  std::memcpy(to + i, from + i, bytes - i);
}

}  // namespace HWY_NAMESPACE
}  // namespace plat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plat {
HWY_EXPORT(StreamRow);

void CopyRow(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  constexpr std::size_t kStreamFrom = 4096;  // shorter rows stay in the cache for what follows
  // Streaming stores need a vector-aligned destination; a multiple of 64 suits vectors up to 64
  // bytes, and whole-vector steps keep it so.
  if (bytes >= kStreamFrom && reinterpret_cast<uintptr_t>(to) % 64 == 0)
    HWY_DYNAMIC_DISPATCH(StreamRow)(from, to, bytes);
  else
    std::memcpy(to, from, bytes);
}

}  // namespace plat
#endif
