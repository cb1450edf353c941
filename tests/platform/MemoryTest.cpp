#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/memory/Memory.h"

namespace plat {
namespace {

TEST(Memory, BlocksAreZeroFilledAndKnowTheirSize) {
  for (uint32_t size : {0u, 1u, 396u, 1u << 20}) {
    Ptr block = NewPtrClear(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(GetPtrSize(block), size);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i << " of " << size;
    DisposePtr(block);
  }
  EXPECT_EQ(GetPtrSize(nullptr), 0u);
  DisposePtr(nullptr);
}

TEST(Memory, BlocksOfAnotherAllocatorAreNeitherReadNorFreed) {
  // Under the address sanitizer a look in front of the block, or a free of it here, is reported.
  for (std::size_t size : {std::size_t(1), std::size_t(16), std::size_t(396)}) {
    auto* foreign = static_cast<Ptr>(std::calloc(1, size));
    EXPECT_EQ(GetPtrSize(foreign), 0u) << size;
    DisposePtr(foreign);
    foreign[0] = 1;  // still the other allocator's
    std::free(foreign);
  }
}

}  // namespace
}  // namespace plat
