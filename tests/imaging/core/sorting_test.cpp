#include "imaging/core/sorting.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {
struct Item {
  int key;
  char tag;
};

// Sorts items by key, recording every swap.
std::vector<std::pair<int, int>> Sort(std::vector<Item>& items, int* compares = nullptr) {
  std::vector<std::pair<int, int>> swaps;
  KVQuickSort(
      static_cast<int32_t>(items.size()),
      [&](int32_t i, int32_t j) {
        if (compares) ++*compares;
        return items[i].key - items[j].key;
      },
      [&](int32_t i, int32_t j) {
        swaps.emplace_back(i, j);
        std::swap(items[i], items[j]);
      });
  return swaps;
}

std::vector<int> Keys(const std::vector<Item>& items) {
  std::vector<int> keys;
  for (const Item& it : items) keys.push_back(it.key);
  return keys;
}
}  // namespace

TEST(QuickSort, SmallCases) {
  for (auto [in, out] : std::vector<std::pair<std::vector<int>, std::vector<int>>>{
           {{5, 1, 4, 2, 3}, {1, 2, 3, 4, 5}}, {{2, 3, 1, 0}, {0, 1, 2, 3}}, {{}, {}}}) {
    std::vector<Item> items;
    for (int k : in) items.push_back({k, 0});
    Sort(items);
    EXPECT_EQ(Keys(items), out);
  }
  std::vector<Item> one{{1, 'a'}};
  int compares = 0;
  EXPECT_TRUE(Sort(one, &compares).empty());
  EXPECT_EQ(compares, 0);
  KVQuickSort(-3, nullptr, nullptr);  // nothing happens, no callback is touched
}

// Worked by hand: pass 0..4 (pivot 2b at 2) swaps (0,4), (2,3) and moves the pivot to 3; the lower
// part 0..2 (pivot 1a) swaps (0,2) and (1,1); the upper part 3..4 swaps (3,4).
TEST(QuickSort, EqualKeysEndInTheAlgorithmsOrder) {
  std::vector<Item> items{{2, 'a'}, {1, 'a'}, {2, 'b'}, {1, 'b'}, {2, 'c'}};
  auto swaps = Sort(items);
  std::string order;
  for (const Item& it : items) order += std::to_string(it.key) + it.tag + " ";
  EXPECT_EQ(order, "1b 1a 2c 2a 2b ");
  EXPECT_EQ(swaps, (std::vector<std::pair<int, int>>{{0, 4}, {2, 3}, {3, 4}, {0, 2}, {1, 1}}));
}

namespace {
// Keys that make every pivot the largest of its range: the comparisons are answered lazily, an
// item gets a key only when it must, and the pivot candidate gets the highest key still free.
std::vector<int> KeysThatDefeatThePivot(int n) {
  const int gas = -1;
  std::vector<int> value(n, gas), at(n);
  for (int k = 0; k < n; ++k) at[k] = k;  // the item at each position
  int nextSolid = n, candidate = 0;
  KVQuickSort(
      n,
      [&](int32_t i, int32_t j) {
        int x = at[i], y = at[j];
        if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = nextSolid--;
        if (value[x] == gas) candidate = x;
        else if (value[y] == gas) candidate = y;
        return value[x] - value[y];
      },
      [&](int32_t i, int32_t j) { std::swap(at[i], at[j]); });
  for (int& v : value)
    if (v == gas) v = 0;
  return value;
}

void* SortOnSmallStack(void* arg) {
  auto& items = *static_cast<std::vector<Item>*>(arg);
  Sort(items);
  return nullptr;
}
}  // namespace

TEST(QuickSort, AdversarialOrderKeepsTheStackShallow) {
  std::vector<Item> items;
  for (int key : KeysThatDefeatThePivot(20000)) items.push_back({key, 0});
  std::vector<int> expected = Keys(items);
  std::sort(expected.begin(), expected.end());
  // A stack far too small for a recursion as deep as the input is long.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, SortOnSmallStack, &items), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(Keys(items), expected);
}

TEST(QuickSort, RandomArraysMatchStdSort) {
  std::mt19937 random(99);
  for (int n = 0; n < 1000; ++n) {
    const int size = static_cast<int>(random() % 64);
    const int range = 1 + static_cast<int>(random() % 50);
    std::vector<Item> items;
    for (int i = 0; i < size; ++i) items.push_back({static_cast<int>(random() % range), char('a' + i % 26)});
    std::vector<int> expected = Keys(items);
    std::sort(expected.begin(), expected.end());
    std::vector<int> tags, sortedTags;
    for (const Item& it : items) tags.push_back(it.key * 256 + it.tag);
    Sort(items);
    ASSERT_EQ(Keys(items), expected) << n;
    for (const Item& it : items) sortedTags.push_back(it.key * 256 + it.tag);
    std::sort(tags.begin(), tags.end());
    std::sort(sortedTags.begin(), sortedTags.end());
    ASSERT_EQ(sortedTags, tags);  // a permutation of the input
  }
}
