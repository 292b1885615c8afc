/*
 * Checks how the capacity of TKVByteArray follows its size in steps of 8192 bytes, and how a read
 * from a stream that runs dry leaves the array.
 */
#include "imaging/core/byte_array.h"

#include <gtest/gtest.h>

#include "platform/stream.h"

TEST(ByteArray, GrowsAndShrinksByBlocks) {
  TKVByteArray a;
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  for (int i = 0; i < 10000; ++i) a.AddByte(uint8_t(i));
  EXPECT_EQ(a.Size(), 10000);
  EXPECT_EQ(a.Capacity(), 16385);  // 8193 + 8192, set at the first overflow
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(a[i], uint8_t(i));
  a.SetSize(9000);  // within a block of the capacity: kept
  EXPECT_EQ(a.Capacity(), 16385);
  a.SetSize(100);
  EXPECT_EQ(a.Capacity(), 8292);
  EXPECT_EQ(a[99], 99);
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 8192);
  a.AddByte(7);
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
}

TEST(ByteArray, AppendFromStreamGivesBackTheShortfall) {
  TMemoryStream m;
  for (int i = 0; i < 40; ++i) {
    uint8_t b = uint8_t(i);
    m.WriteBuffer(&b, 1);
  }
  m.SetPosition(10);
  TKVByteArray a;
  a.AddByte(0xEE);
  // The stream holds 40 bytes and stands at 10, so 30 of the 100 asked for arrive. Size must end
  // at 1 + 30, not 101.
  EXPECT_EQ(a.AppendFromStream(m, 100), 30);
  EXPECT_EQ(a.Size(), 31);
  EXPECT_EQ(a[0], 0xEE);
  EXPECT_EQ(a[1], 10);
  EXPECT_EQ(a[30], 39);
  EXPECT_EQ(a.AppendFromStream(m, 5), 0);
  EXPECT_EQ(a.Size(), 31);
}
