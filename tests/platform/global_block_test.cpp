/*
 * Checks that a block starts zeroed, hands over its bytes when moved and refuses a negative size.
 */
#include "platform/global_block.h"

#include <gtest/gtest.h>

#include <new>

TEST(GlobalBlock, OwnsZeroedBytesAndMoves) {
  GlobalBlock block(5);
  ASSERT_EQ(block.Size(), 5);
  for (uint8_t b : block.Bytes()) EXPECT_EQ(b, 0);
  block.Data()[4] = 9;
  GlobalBlock moved(std::move(block));
  // Moving leaves the source empty, not merely unspecified.
  EXPECT_TRUE(block.Empty());
  EXPECT_EQ(moved.Bytes()[4], 9);
  GlobalBlock other;
  other = std::move(moved);
  EXPECT_EQ(other.Size(), 5);
  EXPECT_TRUE(GlobalBlock(0).Empty());
  EXPECT_THROW(GlobalBlock(-1), std::bad_alloc);
}
