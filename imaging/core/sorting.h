// Quicksort of any indexed collection through a comparison and an exchange callback.
#pragma once
#include <cstdint>
#include <functional>

// compare(i, j) < 0, 0 or > 0 as item i sorts before, with or after item j; swap(i, j) exchanges
// them (also called with i == j). Equal keys end in the order this particular partitioning gives,
// which callers show to users: keep it.
using TKVCompareFunc = std::function<int(int32_t, int32_t)>;
using TKVSwapFunc = std::function<void(int32_t, int32_t)>;

void KVQuickSort(int32_t count, const TKVCompareFunc& compare, const TKVSwapFunc& swap);
