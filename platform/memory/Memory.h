// Memory blocks as the host hands them out: zero-filled, sized, freed by the same layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi/Types.h"

namespace plat {

// A zero-filled block of `size` bytes, or nil when it cannot be had.
Ptr NewPtrClear(uint32_t size);
// The same without the promise of zeroes (the host's NewPtr slot); also zero-filled here.
Ptr NewPtr(uint32_t size);
// Frees a block from NewPtr or NewPtrClear; nil and blocks of other allocators are ignored.
void DisposePtr(Ptr block);
// The size the block was allocated with; 0 for nil and for a block this layer did not allocate
// (whose size it cannot know), which is then not read at all.
uint32_t GetPtrSize(Ptr block);

// Asked before every block and pixel buffer this layer allocates; false makes that allocation
// fail as memory running out would. For tests of what callers do then; nil (the default)
// allows everything.
using AllocationGate = bool (*)(std::size_t size);
void SetAllocationGate(AllocationGate gate);
bool AllocationAllowed(std::size_t size);

}  // namespace plat
