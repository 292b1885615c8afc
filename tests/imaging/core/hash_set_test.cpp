/*
 * Checks an integer-keyed hash table whose buckets are chosen by the low bits of the key and hold
 * chains. Insert2 reports a bucket and an item, which SetValue and GetValue then take to reach the
 * entry. Iteration runs from IterateBegin through IterateNext until one of them returns false, and
 * a randomised test compares membership with std::unordered_set.
 */
#include "imaging/core/hash_set.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

TEST(Hash1, SharedBucketChainsInInsertionOrder) {
  THash1 hash(4);
  EXPECT_EQ(hash.BucketCount(), 16);
  int32_t bucket;
  THash1Item* item;
  ASSERT_TRUE(hash.Insert2(3, bucket, item));
  EXPECT_EQ(bucket, 3);
  // A null item stands for the first key of a bucket; keys chained behind it get an item of their
  // own.
  EXPECT_EQ(item, nullptr);
  int three = 33, nineteen = 1919;
  hash.SetValue(bucket, item, &three);
  // With 16 buckets, 19 & 15 = 3, so this key collides with key 3.
  ASSERT_TRUE(hash.Insert2(19, bucket, item));
  EXPECT_EQ(bucket, 3);
  ASSERT_NE(item, nullptr);
  hash.SetValue(bucket, item, &nineteen);
  EXPECT_FALSE(hash.Insert(3));
  EXPECT_EQ(hash.Count(), 2);
  EXPECT_TRUE(hash.KeyPresent(19));
  // Key 35 also maps to bucket 3, so the lookup has to compare keys and not just find the bucket
  // filled.
  EXPECT_FALSE(hash.KeyPresent(35));

  // An existing key is located too.
  EXPECT_FALSE(hash.Insert2(19, bucket, item));
  EXPECT_EQ(hash.GetValue(bucket, item), &nineteen);

  ASSERT_TRUE(hash.Insert(0));
  std::vector<int32_t> keys;
  std::vector<void*> values;
  for (bool more = hash.IterateBegin(); more; more = hash.IterateNext()) {
    keys.push_back(hash.IterateGetKey());
    values.push_back(hash.IterateGetValue());
  }
  // Buckets are visited in ascending order and each chain in insertion order. Key 0 was added last
  // yet comes first, with a null value because none was set.
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 3, 19}));
  EXPECT_EQ(values, (std::vector<void*>{nullptr, &three, &nineteen}));
}

TEST(Hash1, EmptyIterationAndNegativeKeys) {
  THash1 hash(2);
  EXPECT_FALSE(hash.IterateBegin());
  EXPECT_TRUE(hash.Insert(-1));
  // The two low bits of -1 are both set, giving bucket 3 and not a negative index.
  EXPECT_EQ(hash.HashFunc(-1), 3);
  EXPECT_TRUE(hash.KeyPresent(-1));
  EXPECT_EQ(THash1(33).BucketCount(), 2);  // bits taken mod 32
}

TEST(Hash1, GettersAfterIterationEndGiveNil) {
  THash1 empty(2);
  THash1 one(2);
  int value = 5;
  int32_t bucket;
  THash1Item* item;
  ASSERT_TRUE(one.Insert2(1, bucket, item));
  one.SetValue(bucket, item, &value);
  ASSERT_TRUE(one.IterateBegin());
  EXPECT_EQ(one.IterateGetValue(), &value);
  for (THash1* hash : {&empty, &one}) {
    if (hash == &empty) EXPECT_FALSE(hash->IterateBegin());
    else EXPECT_FALSE(hash->IterateNext());
    EXPECT_EQ(hash->IterateGetValue(), nullptr);
    EXPECT_EQ(hash->IterateGetKey(), 0);
  }
}

TEST(Hash1, MembershipMatchesStdUnorderedSet) {
  std::mt19937 random(7);
  THash1 hash(6);
  std::unordered_set<int32_t> reference;
  for (int n = 0; n < 1000; ++n) {
    // Keys run from -1500 to 1499, and up to 1000 of them share 64 buckets, so chains grow long.
    // The fixed seed keeps the run repeatable.
    const int32_t key = static_cast<int32_t>(random() % 3000) - 1500;
    EXPECT_EQ(hash.Insert(key), reference.insert(key).second) << key;
  }
  EXPECT_EQ(hash.Count(), static_cast<int32_t>(reference.size()));
  // The range reaches past both ends of the inserted keys, so absent keys are checked as well.
  for (int32_t key = -1600; key < 1600; ++key) ASSERT_EQ(hash.KeyPresent(key), reference.count(key) == 1) << key;
  std::unordered_set<int32_t> visited;
  for (bool more = hash.IterateBegin(); more; more = hash.IterateNext())
    EXPECT_TRUE(visited.insert(hash.IterateGetKey()).second);
  EXPECT_EQ(visited, reference);
}
