#include "imaging/core/sorting.h"

namespace {
// Recursive on the lower part, iterative on the upper part. The pivot is tracked by position as
// the swaps move it.
void QuickSort(int32_t lo, int32_t hi, const TKVCompareFunc& compare, const TKVSwapFunc& swap) {
  int32_t i;
  do {
    i = lo;
    int32_t j = hi;
    int32_t p = lo + (hi - lo) / 2;
    do {
      while (compare(i, p) < 0) ++i;
      while (compare(j, p) > 0) --j;
      if (i <= j) {
        swap(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSort(lo, j, compare, swap);
    lo = i;
  } while (i < hi);
}
}  // namespace

void KVQuickSort(int32_t count, const TKVCompareFunc& compare, const TKVSwapFunc& swap) {
  if (count > 1) QuickSort(0, count - 1, compare, swap);
}
