#include "platform/memory/Memory.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

// The platform's own blocks by address. A host may hand the effect blocks from its own
// allocator; knowing ours by address means such a block is never read outside its bounds
// (a size header in front of it would be) and never freed here.
struct Blocks {
  std::mutex mutex;
  std::unordered_map<const void*, uint32_t> sizes;
};

Blocks& OwnBlocks() {
  static Blocks* blocks = new Blocks;  // never destroyed: blocks may be freed during exit
  return *blocks;
}

std::atomic<AllocationGate> gGate{nullptr};

}  // namespace

void SetAllocationGate(AllocationGate gate) { gGate.store(gate); }

bool AllocationAllowed(std::size_t size) {
  const AllocationGate gate = gGate.load(std::memory_order_relaxed);
  return !gate || gate(size);
}

Ptr NewPtrClear(uint32_t size) {
  if (!AllocationAllowed(size)) return nullptr;
  void* raw = std::calloc(1, size == 0 ? 1 : std::size_t(size));
  if (!raw) return nullptr;
  Blocks& blocks = OwnBlocks();
  const std::lock_guard lock(blocks.mutex);
  blocks.sizes.emplace(raw, size);
  return static_cast<Ptr>(raw);
}

Ptr NewPtr(uint32_t size) { return NewPtrClear(size); }

void DisposePtr(Ptr block) {
  if (!block) return;
  Blocks& blocks = OwnBlocks();
  {
    const std::lock_guard lock(blocks.mutex);
    if (blocks.sizes.erase(block) == 0) return;  // not ours: another allocator's to free
  }
  std::free(block);
}

uint32_t GetPtrSize(Ptr block) {
  if (!block) return 0;
  Blocks& blocks = OwnBlocks();
  const std::lock_guard lock(blocks.mutex);
  const auto it = blocks.sizes.find(block);
  return it == blocks.sizes.end() ? 0 : it->second;
}

}  // namespace plat
