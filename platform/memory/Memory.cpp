#include "platform/memory/Memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

// Each block is preceded by a header that records its size, so GetPtrSize needs no table.
struct alignas(std::max_align_t) BlockHeader {
  uint32_t size;
};

BlockHeader* HeaderOf(Ptr block) { return reinterpret_cast<BlockHeader*>(block) - 1; }

}  // namespace

Ptr NewPtrClear(uint32_t size) {
  void* raw = std::calloc(1, sizeof(BlockHeader) + std::size_t(size));
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  return reinterpret_cast<Ptr>(header + 1);
}

Ptr NewPtr(uint32_t size) { return NewPtrClear(size); }

void DisposePtr(Ptr block) {
  if (block) std::free(HeaderOf(block));
}

uint32_t GetPtrSize(Ptr block) { return block ? HeaderOf(block)->size : 0; }

}  // namespace plat
