/*
 * Checks the linked list and the double-ended queue built on it: positions, sorting, splicing,
 * iteration, disposal and use from two threads. Data are plain numbers that P turns into pointers
 * and V turns back, so no test owns memory behind a datum. Most tests build a list, change it,
 * read it back with Values and then let ExpectConsistent compare the links with the count.
 * Refusals are read as error codes through ContainerCode, usually followed by a check that the
 * list is as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "shell/st_containers.h"
#include "container_test_support.h"
#include "shell/st_errors.h"

namespace {


// Compares instead of subtracting, since the difference of two intptr_t values may not fit into
// int32_t.
int32_t ByValue(void* a, void* b) { return V(a) < V(b) ? -1 : V(a) > V(b) ? 1 : 0; }

// Follows the links rather than calling Nth, which would change the index the list remembers.
std::vector<intptr_t> Values(TStList& list) {
  std::vector<intptr_t> out;
  for (TStListNode* n = list.Head(); n; n = n->NextNode) out.push_back(V(n->Data));
  return out;
}

// Walks both ways and checks the links against Count.
void ExpectConsistent(TStList& list) {
  // last trails one node behind n: each PrevNode has to equal it, null for the head, and at the
  // end it has to be Tail, null for an empty list.
  int32_t forward = 0;
  TStListNode* last = nullptr;
  for (TStListNode* n = list.Head(); n; n = n->NextNode, ++forward) {
    EXPECT_EQ(n->PrevNode, last);
    last = n;
  }
  EXPECT_EQ(last, list.Tail());
  EXPECT_EQ(forward, list.GetCount());
  EXPECT_EQ(list.Head() == nullptr, list.GetCount() == 0);
}


void Fill(TStList& list, int n) {
  for (int i = 0; i < n; ++i) list.Append(P(i));
}

// Counts disposals per datum.
struct DisposeCounter {
  std::map<intptr_t, int> counts;
  void Attach(TStContainer& c) {
    c.SetDisposeData([this](void* d) { ++counts[V(d)]; });
  }
  bool EachOnce(int n) const {
    // The number of keys catches data that were never disposed of; the loop catches those disposed
    // of twice.
    if (int(counts.size()) != n) return false;
    for (auto& [k, v] : counts)
      if (v != 1) return false;
    return true;
  }
};

TEST(StList, NthIsRightForEveryPreviousIndex) {
  constexpr int n = 50;
  for (int previous = -1; previous < n; ++previous) {
    for (int index = -1; index <= n; ++index) {
      // A fresh list for each pair, so the remembered index is exactly previous, or none for -1.
      // That makes 51 * 52 = 2652 pairs, covering steps forward, backward and from either end.
      TStList list;
      Fill(list, n);
      if (previous >= 0) {
        ASSERT_EQ(V(list.Nth(previous)->Data), previous);
      }
      TStListNode* node = list.Nth(index);
      if (index < 0 || index >= n) {
        EXPECT_EQ(node, nullptr);
      } else {
        ASSERT_NE(node, nullptr) << previous << " " << index;
        EXPECT_EQ(V(node->Data), index) << previous << " " << index;
        // A successful Nth remembers its index as the start for the next search.
        EXPECT_EQ(list.LastIndex(), index);
      }
    }
  }
  TStList empty;
  EXPECT_EQ(empty.Nth(0), nullptr);
}

TEST(StList, NthHintSurvivesAppendAndIsDroppedByInsert) {
  TStList list;
  Fill(list, 10);
  list.Nth(4);
  list.Append(P(10));
  // Appending at the tail moves no existing node, so the remembered index 4 still names the same
  // node.
  EXPECT_EQ(list.LastIndex(), 4);
  EXPECT_EQ(V(list.Nth(10)->Data), 10);
  list.Insert(P(-1));
  // Insert puts the node at the head and shifts every index by one. A remembered index would now
  // be one too low, so it is reset to -1, and datum 4 is found at 5.
  EXPECT_EQ(list.LastIndex(), -1);
  EXPECT_EQ(V(list.Nth(5)->Data), 4);
}

void ExpectSortMatches(std::vector<intptr_t> data) {
  TStList list;
  list.SetCompare(ByValue);
  for (intptr_t v : data) list.Append(P(v));
  // The nodes in list order before sorting, compared afterwards: Sort moves the data between nodes
  // and leaves the nodes where they are, so a node pointer kept across Sort may show another
  // datum.
  std::vector<TStListNode*> nodes;
  for (TStListNode* n = list.Head(); n; n = n->NextNode) nodes.push_back(n);
  list.Sort();
  std::sort(data.begin(), data.end());
  ASSERT_EQ(Values(list), data) << data.size();
  size_t i = 0;
  for (TStListNode* n = list.Head(); n; n = n->NextNode) ASSERT_EQ(n, nodes[i++]);
  ExpectConsistent(list);
}

TEST(StList, SortMatchesStdSort) {
  // A fixed seed, so a failing size fails again on the next run.
  std::mt19937 rng(7);
  std::vector<int> sizes;
  for (int s = 0; s <= 64; ++s) sizes.push_back(s);
  // Sizes on both sides of powers of two, where a merge sort's runs split differently.
  for (int s : {100, 127, 128, 129, 257, 500, 1000, 1999, 2000}) sizes.push_back(s);
  for (int size : sizes) {
    std::vector<intptr_t> random(size), dups(size), sorted(size), reversed(size);
    for (int i = 0; i < size; ++i) {
      random[i] = intptr_t(rng() % 100000);
      // Only four different values, so nearly all comparisons in a large list meet ties.
      dups[i] = intptr_t(rng() % 4);
      sorted[i] = i;
      reversed[i] = size - i;
    }
    for (auto* data : {&random, &dups, &sorted, &reversed}) ExpectSortMatches(*data);
  }
}

TEST(StList, SortNeedsAComparison) {
  TStList list;
  int calls = 0;
  list.SetCompare([&](void*, void*) { ++calls; return 0; });
  list.Sort();
  list.Append(P(1));
  list.Sort();
  // With no node or a single one there is nothing to compare, so the comparison isn't called.
  EXPECT_EQ(calls, 0);
  TStList plain;
  Fill(plain, 3);
  // With three nodes and no comparison, both calls raise the error before they touch the list: 9
  // isn't added and the count stays 3.
  EXPECT_EQ(ContainerCode([&] { plain.Sort(); }), cbscNoCompare);
  EXPECT_EQ(ContainerCode([&] { plain.InsertSorted(P(9)); }), cbscNoCompare);
  EXPECT_EQ(plain.GetCount(), 3);
  ExpectConsistent(plain);
}

TEST(StList, SortSurvivesAnInconsistentComparison) {
  std::mt19937 rng(3);
  TStList list;
  // Random answers of -1, 0 or 1. The cast comes before the subtraction because rng() is unsigned
  // and 0 - 1 would wrap.
  list.SetCompare([&](void*, void*) { return int32_t(rng() % 3) - 1; });
  Fill(list, 500);
  list.Sort();
  // No order can be expected here, so the values are sorted by the test: each of 0 to 499 has to
  // be present once, neither lost nor doubled.
  std::vector<intptr_t> values = Values(list);
  std::sort(values.begin(), values.end());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(values[i], i);
  ExpectConsistent(list);
}

TEST(StList, InsertSortedKeepsEqualDataInOrder) {
  TStList list;
  list.SetCompare(ByValue);
  list.InsertSorted(P(3));
  TStListNode* first = list.InsertSorted(P(1));
  list.InsertSorted(P(2));
  TStListNode* second = list.InsertSorted(P(1));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 1, 2, 3}));
  // The data are equal, so only the nodes tell them apart: the later 1 goes behind the earlier
  // one.
  EXPECT_EQ(list.Head(), first);
  EXPECT_EQ(list.Head()->NextNode, second);
}

TEST(StList, PlacementDistancePosnAndMove) {
  TStList list;
  Fill(list, 3);
  // Place puts a node after the given one and PlaceBefore in front of it; null means the head for
  // both. From 0 1 2 the steps add 3 at the end, -1 and then -2 at the head, 15 before index 4
  // (datum 2) and 5 after index 1 (datum -1).
  list.Place(P(3), list.Tail());
  list.PlaceBefore(P(-1), nullptr);
  list.Place(P(-2), nullptr);
  list.PlaceBefore(P(15), list.Nth(4));
  list.Place(P(5), list.Nth(1));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{-2, -1, 5, 0, 1, 15, 2, 3}));
  ExpectConsistent(list);
  TStListNode* third = list.Nth(2);
  EXPECT_EQ(list.Distance(third, third), 0);
  EXPECT_EQ(list.Distance(third, list.Head()), -2);
  EXPECT_EQ(list.Distance(list.Head(), third), 2);
  TStList other;
  Fill(other, 2);
  // The largest int32_t stands for nodes that don't share a list, as no real distance reaches it
  // here.
  EXPECT_EQ(list.Distance(third, other.Head()), 2147483647);
  EXPECT_EQ(list.Posn(list.Tail()), 7);
  EXPECT_EQ(list.Posn(other.Head()), -1);
  EXPECT_EQ(list.Posn(nullptr), -1);
  EXPECT_EQ(list.NthFrom(list.Head(), 7), list.Tail());
  // The tail has index 7, so eight steps back would be -1, one before the head.
  EXPECT_EQ(list.NthFrom(list.Tail(), -8), nullptr);
  EXPECT_EQ(list.NthFrom(list.Tail(), 0), list.Tail());
  list.MoveToHead(list.Tail());
  EXPECT_EQ(V(list.Head()->Data), 3);
  EXPECT_EQ(V(list.Find(P(15))->Data), 15);
  EXPECT_EQ(list.Find(P(99)), nullptr);
  ExpectConsistent(list);
}

TEST(StList, ForeignNodeClassRaises52AndChangesNothing) {
  TStList mine(TMyNode::ClassInfo());
  Fill(mine, 3);
  TStList plain;
  Fill(plain, 1);
  // What counts is the node's class. Posn answers -1 for a stranger of the right class, as in the
  // test above, but a node that isn't a TMyNode raises the error before anything is unlinked.
  EXPECT_EQ(ContainerCode([&] { mine.Delete(plain.Head()); }), cbscBadType);
  EXPECT_EQ(ContainerCode([&] { mine.Posn(plain.Head()); }), cbscBadType);
  EXPECT_EQ(ContainerCode([&] { mine.NthFrom(plain.Head(), 1); }), cbscBadType);
  EXPECT_EQ(ContainerCode([&] { mine.Split(plain.Head()); }), cbscBadType);
  EXPECT_EQ(ContainerCode([] { TStList bad(TStNode::ClassInfo()); }), cbscBadType);
  EXPECT_EQ(mine.GetCount(), 3);
  EXPECT_EQ(plain.GetCount(), 1);
  EXPECT_NE(dynamic_cast<TMyNode*>(mine.Head()), nullptr);
  mine.Delete(mine.Head());
  EXPECT_EQ(Values(mine), (std::vector<intptr_t>{1, 2}));
}

TEST(StList, EveryNodeIsDisposedExactlyOnce) {
  DisposeCounter counter;
  {
    TStList list;
    counter.Attach(list);
    Fill(list, 10);
    list.Delete(list.Nth(3));
    list.Delete(nullptr);
    // Datum 3 is gone, so index 6 holds 7, and the new list takes 7, 8 and 9. It disposes of them
    // at the end of the block, so the hook goes along with the split.
    auto tail = list.Split(list.Nth(6));
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->GetCount(), 3);
    auto joined = std::make_unique<TStList>();
    counter.Attach(*joined);
    for (int i = 10; i < 15; ++i) joined->Append(P(i));
    list.Join(list.Head(), std::move(joined));
    list.Iterate([](TStContainer* c, TStNode* n, void*) {
      // Deletes the node being visited, so Iterate has to know the next node before it calls back.
      if (V(n->Data) == 12) static_cast<TStList*>(c)->Delete(static_cast<TStListNode*>(n));
      return true;
    }, true, nullptr);
    // Only 3 and 12 so far: Split and Join hand nodes over without disposing of their data.
    EXPECT_EQ(counter.counts.size(), 2u);
  }
  EXPECT_TRUE(counter.EachOnce(15));
  DisposeCounter queueCounter;
  {
    TStDQue queue;
    queueCounter.Attach(queue);
    for (int i = 0; i < 6; ++i) queue.PushTail(P(i));
    queue.PopHead();
    queue.PopTail();
    queue.Clear();
    queue.PushHead(P(6));
  }
  // 0 and 5 go through the pops, 1 to 4 through Clear, and 6 when the queue is destroyed.
  EXPECT_TRUE(queueCounter.EachOnce(7));
}

TEST(StList, JoinMovesTheNodesAndFreesTheOtherList) {
  auto make = [](std::initializer_list<intptr_t> values) {
    auto list = std::make_unique<TStList>();
    for (intptr_t v : values) list->Append(P(v));
    return list;
  };
  TStList list;
  list.Append(P(1));
  list.Append(P(2));
  list.Join(nullptr, make({3, 4}));  // before Head, nothing lost
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{3, 4, 1, 2}));
  list.Join(list.Tail(), make({5}));
  EXPECT_EQ(V(list.Tail()->Data), 5);
  // The nodes go in right after the given one: 3 4 1 2 5 becomes 3 7 8 4 1 2 5. An empty or null
  // list, as below, changes nothing.
  list.Join(list.Head(), make({7, 8}));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{3, 7, 8, 4, 1, 2, 5}));
  list.Join(list.Head(), make({}));
  list.Join(list.Head(), nullptr);
  EXPECT_EQ(list.GetCount(), 7);
  ExpectConsistent(list);
  TStList empty;
  empty.Join(nullptr, make({1, 2}));
  EXPECT_EQ(Values(empty), (std::vector<intptr_t>{1, 2}));
  ExpectConsistent(empty);
}

TEST(StList, SplitHandsOverTheRest) {
  TStList list;
  list.SetCompare(ByValue);
  Fill(list, 5);
  auto rest = list.Split(list.Nth(2));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{0, 1}));
  EXPECT_EQ(Values(*rest), (std::vector<intptr_t>{2, 3, 4}));
  // Sorted insertion needs the comparison; the new 3 lands behind the old one, so 4 follows it.
  EXPECT_EQ(rest->InsertSorted(P(3))->NextNode->Data, P(4));  // comparison copied
  ExpectConsistent(list);
  ExpectConsistent(*rest);
  auto all = list.Split(list.Head());
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(all->GetCount(), 2);
  EXPECT_EQ(list.Split(nullptr), nullptr);
  TStDQue queue;
  queue.PushTail(P(1));
  // The new container has the class of the one that was split, not always TStList.
  EXPECT_NE(dynamic_cast<TStDQue*>(queue.Split(queue.Head()).get()), nullptr);
}

TEST(StList, IterationStopsAtTheFirstRefusal) {
  TStList list;
  Fill(list, 6);
  std::vector<intptr_t> seen;
  auto upToThree = [&](TStContainer*, TStNode* n, void* other) {
    seen.push_back(V(n->Data));
    // False stops the walk, and Iterate returns that node. The last argument of Iterate arrives
    // here as other, so -1 matches nothing, the walk runs to its end and the result is null.
    return V(n->Data) != V(other);
  };
  EXPECT_EQ(V(list.Iterate(upToThree, true, P(3))->Data), 3);
  EXPECT_EQ(seen, (std::vector<intptr_t>{0, 1, 2, 3}));
  seen.clear();
  EXPECT_EQ(list.Iterate(upToThree, false, P(-1)), nullptr);
  EXPECT_EQ(seen, (std::vector<intptr_t>{5, 4, 3, 2, 1, 0}));
  std::vector<intptr_t> data;
  list.ForEachPointer([&](TStContainer*, void* d, void*) {
    data.push_back(V(d));
    return data.size() < 2;
  }, nullptr);
  EXPECT_EQ(data, (std::vector<intptr_t>{0, 1}));
}

TEST(StList, AssignSharesTheData) {
  TStList source;
  Fill(source, 4);
  TStList copy;
  copy.Append(P(42));
  copy.Assign(&source);
  // The old 42 is gone and both lists hold the same pointers. With a dispose hook on both, each
  // datum would be disposed of twice.
  EXPECT_EQ(Values(copy), Values(source));
  copy.Assign(&copy);
  EXPECT_EQ(copy.GetCount(), 4);
  EXPECT_THROW(copy.Assign(nullptr), Exception);
}

TEST(StDQue, PushPopPeek) {
  TStDQue queue;
  void* data = P(1);
  // On an empty queue a peek sets data to null, and the pop after it does nothing.
  queue.PeekTail(data);
  EXPECT_EQ(data, nullptr);
  queue.PopHead();
  queue.PushTail(P(2));
  queue.PushHead(P(1));
  queue.PushTail(P(3));
  queue.PeekHead(data);
  EXPECT_EQ(V(data), 1);
  queue.PeekTail(data);
  EXPECT_EQ(V(data), 3);
  queue.PopTail();
  queue.PopHead();
  EXPECT_EQ(Values(queue), (std::vector<intptr_t>{2}));
}

TEST(StDQue, TwoThreadsLeaveItConsistent) {
  TStDQue queue;
  std::atomic<int> disposed{0};
  queue.SetDisposeData([&](void*) { ++disposed; });
  constexpr int kItems = 20000;
  std::atomic<bool> done{false};
  std::vector<intptr_t> popped;
  std::thread producer([&] {
    // Numbers start at 1, because the consumer takes a null datum for an empty queue.
    for (int i = 1; i <= kItems; ++i) i % 2 ? queue.PushTail(P(i)) : queue.PushHead(P(i));
    done = true;
  });
  std::thread consumer([&] {
    // done is read before the count. Once it is true nothing more is pushed, so a count of 0 is
    // final; the other way round, the last items could arrive between the two reads.
    while (!done || queue.GetCount() > 0) {
      // Holds the lock over peek and pop together; otherwise a PushHead in between would make
      // PopHead remove another datum than the one recorded.
      queue.EnterCS();
      void* data = nullptr;
      queue.PeekHead(data);
      if (data) {
        popped.push_back(V(data));
        queue.PopHead();
      }
      queue.LeaveCS();
    }
  });
  producer.join();
  consumer.join();
  ExpectConsistent(queue);
  EXPECT_EQ(int(popped.size()) + queue.GetCount(), kItems);
  EXPECT_EQ(disposed.load(), int(popped.size()));
  std::sort(popped.begin(), popped.end());
  // In sorted order two equal neighbours would mean that one item was taken twice.
  EXPECT_EQ(std::adjacent_find(popped.begin(), popped.end()), popped.end());
}

}  // namespace
