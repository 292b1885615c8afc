/*
 * Pins down the behaviour shared by the integer, double and record lists: which indexes are
 * ignored and which raise, what Clear resets, and how items are compared and copied. Each list
 * also keeps a set of change flags, a range and a current value beside its items, and these travel
 * with Assign. Items are stored by value in blocks of ItemSize bytes.
 */
#include "imaging/core/lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "platform/exceptions.h"

// The contents go from [5, 7] to [3, 5, 7] and [3, 5, 7, 9], and deleting index 3 takes the 9 off
// again. Deleting or setting out of range is ignored, while inserting at a negative index raises.
TEST(KVList, IntegerListOperationsAndChanges) {
  TKVIntegerList list;
  EXPECT_EQ(list.ItemSize(), 4);
  EXPECT_TRUE(list.GetChanges().Empty());
  EXPECT_EQ(list.Add(5), 0);
  EXPECT_EQ(list.Add(7), 1);
  list.Insert(0, 3);
  list.Insert(10, 9);  // past the end appends
  list.Delete(5);      // ignored
  list.Delete(-1);
  list.Delete(3);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0), 3);
  EXPECT_EQ(list.GetItem(1), 5);
  EXPECT_EQ(list.GetItem(2), 7);
  EXPECT_EQ(list.IndexOf(7), 2);
  EXPECT_EQ(list.IndexOf(4), -1);
  list.SetItem(3, 1);  // ignored
  list.SetItem(1, 6);
  EXPECT_EQ(list.GetItem(1), 6);
  EXPECT_THROW(list.Insert(-1, 0), EListError);
  EXPECT_EQ(list.GetChanges(), TKVListChanges{kvlItems});
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.GetChanges().Empty());
}

TEST(KVList, RangeAndCurrentValueChanges) {
  TKVDoubleList list;
  list.SetCurrentValue(1.5);
  EXPECT_EQ(list.GetChanges(), TKVListChanges{kvlCurrentValue});
  // Empties the flags so that the next check sees only what the range setter adds.
  list.SetChanges({});
  list.SetRangeStep(0.5);
  EXPECT_EQ(list.GetChanges(), TKVListChanges{kvlRange});
  list.SetRangeMin(-1);
  list.SetRangeMax(2);
  list.Clear();
  EXPECT_EQ(list.ItemSize(), 8);
  EXPECT_EQ(list.GetRangeMin(), 0);
  EXPECT_EQ(list.GetRangeMax(), 0);
  EXPECT_EQ(list.GetRangeStep(), 0);
  EXPECT_EQ(list.GetCurrentValue(), 0);
}

// Zero and minus zero are equal as numbers but differ in the sign bit, so a search comparing bytes
// keeps them apart.
TEST(KVList, DoubleEqualityIsByteWise) {
  TKVDoubleList list;
  list.Add(0.0);
  EXPECT_EQ(list.IndexOf(-0.0), -1);
  EXPECT_EQ(list.IndexOf(0.0), 0);
}

TEST(KVList, SetCountKeepsItemsAndZeroesNewOnes) {
  TKVIntegerList list;
  list.Add(4);
  list.Add(8);
  list.SetCount(5);
  EXPECT_EQ(list.GetItem(1), 8);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(list.GetItem(i), 0);
  list.SetCount(1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0), 4);
  EXPECT_THROW(list.SetCount(-1), EListError);
}

// A null source is ignored and a list of another class raises; in both cases the target keeps its
// two items.
TEST(KVList, AssignCopiesItemsRangeAndChanges) {
  TKVIntegerList source;
  source.Add(1);
  source.Add(2);
  source.SetRangeMax(10);
  source.SetCurrentValue(3);
  TKVIntegerList copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(1), 2);
  EXPECT_EQ(copy.GetRangeMax(), 10);
  EXPECT_EQ(copy.GetCurrentValue(), 3);
  EXPECT_EQ(copy.GetChanges(), source.GetChanges());
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 2);

  TKVDoubleList other;
  other.Add(1.0);
  EXPECT_THROW(copy.Assign(&other), EInvalidCast);
  EXPECT_EQ(copy.Count(), 2);  // left alone
}

TEST(KVList, RecordListKeepsItsSizeAndCopiesRecords) {
  struct Rec { int32_t a, b, c; };
  // Three 4-byte integers make up the record size of 12. Clear keeps this size, so the list can be
  // filled again afterwards.
  TKVRecordList list(12);
  Rec r{1, 2, 3};
  EXPECT_EQ(list.Add(&r), 0);
  r.b = 20;
  list.Insert(0, &r);
  EXPECT_EQ(static_cast<Rec*>(list.GetItem(1))->b, 2);  // stored by value
  EXPECT_EQ(list.IndexOf(&r), 0);
  // Inserting an item of the list itself copies it before the block moves.
  list.Insert(1, list.GetItem(0));
  EXPECT_EQ(static_cast<Rec*>(list.GetItem(1))->b, 20);
  list.Clear();
  EXPECT_EQ(list.ItemSize(), 12);
  EXPECT_EQ(list.Add(&r), 0);
  EXPECT_THROW(TKVRecordList(-1), EListError);
}

TEST(KVList, NewEmptyIsOfTheSameClass) {
  TKVIntegerList integers;
  integers.Add(3);
  TKVDoubleList doubles;
  TKVRecordList records(12);
  // The text is exactly 12 characters long, so it fills one record and its terminator is not
  // stored.
  records.Add("twelve bytes");
  const TKVList* lists[] = {&integers, &doubles, &records};
  // Going through base class pointers shows that NewEmpty picks the class of the object itself.
  for (const TKVList* list : lists) {
    std::unique_ptr<TKVList> made = list->NewEmpty();
    EXPECT_EQ(typeid(*made), typeid(*list));
    EXPECT_EQ(made->Count(), 0);
    EXPECT_EQ(made->ItemSize(), list->ItemSize());
  }
}
