#include <gtest/gtest.h>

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

}  // namespace
}  // namespace plat
