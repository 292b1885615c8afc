/*
 * Checks list editing by following how each insert or delete shifts later indexes, and that a bad
 * index raises EListError naming it.
 */
#include "platform/string_list.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

TEST(StringList, AddInsertDeleteAndFind) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("d"), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  // An index equal to the count appends; one beyond it raises.
  list.Insert(4, "e");
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], std::string(1, char('a' + i)));
  list.Delete(1);
  list.Put(0, "z");
  EXPECT_EQ(list.Get(0), "z");
  // Deleting "b" left a, c, d, e, so "d" moved from 3 to 2.
  EXPECT_EQ(list.IndexOf("d"), 2);
  EXPECT_EQ(list.IndexOf("b"), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, IndexOutOfBoundsRaises) {
  TStringList list;
  list.Add("a");
  EXPECT_THROW(list.Get(1), EListError);
  EXPECT_THROW(list.Get(-1), EListError);
  EXPECT_THROW(list.Put(1, "x"), EListError);
  EXPECT_THROW(list.Insert(2, "x"), EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  try {
    list.Delete(3);
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
}
