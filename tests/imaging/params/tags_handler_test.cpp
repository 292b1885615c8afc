/*
 * Checks that a tags handler's entries follow the bytes in its Data once Update has run, and that
 * Assign gives the target its own copy of both.
 */
#include "imaging/params/tags_handler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
void SetBlock(TKVTagsHandler& handler, const std::vector<uint8_t>& bytes) {
  handler.Data.Clear();
  handler.Data.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  handler.Update();
}
}  // namespace

TEST(TagsHandler, UpdateReadsTheEntriesTheBlockHolds) {
  TKVTagsHandler handler;
  handler.Update();
  EXPECT_EQ(handler.GetEntryCount(), 0);

  SetBlock(handler, {2, 0,                                        //
                     0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0,  //
                     0x12, 0x01, 4, 0, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12});
  ASSERT_EQ(handler.GetEntryCount(), 2);
  EXPECT_EQ(handler.GetEntries()[0].Tag, 0x010F);
  EXPECT_EQ(handler.GetEntries()[0].Type, 2);
  EXPECT_EQ(handler.GetEntries()[0].Count, 4u);
  EXPECT_EQ(handler.GetEntries()[1].Value, 0x12345678u);

  // A count larger than the block keeps only the whole entries.
  SetBlock(handler, {200, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0x12, 0x01});
  // The 16 bytes hold the count, one entry of 12 bytes and two bytes of a second; 200 entries
  // would need 2402.
  EXPECT_EQ(handler.GetEntryCount(), 1);

  handler.Data.Clear();
  handler.Update();
  EXPECT_EQ(handler.GetEntryCount(), 0);
}

TEST(TagsHandler, AssignCopiesTheBlockAndItsEntries) {
  TKVTagsHandler source, target;
  SetBlock(source, {1, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0});
  // Starts with 4 bytes and no entries, so the size and count checked below can only come from
  // Assign.
  SetBlock(target, {0, 0, 9, 9});
  target.Assign(source);
  EXPECT_EQ(target.Data.GetSize(), 14);
  EXPECT_EQ(target.GetEntryCount(), 1);
  // Emptying the source afterwards shows that the target shares no entries with it.
  source.Data.Clear();
  source.Update();
  EXPECT_EQ(target.GetEntryCount(), 1);
}
