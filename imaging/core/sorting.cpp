#include "imaging/core/sorting.h"

namespace {
// Recursive on the smaller part and iterative on the larger, so the depth stays logarithmic. The
// pivot is tracked by position as the swaps move it.
void QuickSort(int32_t lo, int32_t hi, const TKVCompareFunc& compare, const TKVSwapFunc& swap) {
  while (lo < hi) {
    int32_t i = lo;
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
    if (j - lo < hi - i) {
      if (lo < j) QuickSort(lo, j, compare, swap);
      lo = i;
    } else {
      if (i < hi) QuickSort(i, hi, compare, swap);
      hi = j;
    }
  }
}
}  // namespace

void KVQuickSort(int32_t count, const TKVCompareFunc& compare, const TKVSwapFunc& swap) {
  if (count > 1) QuickSort(0, count - 1, compare, swap);
}
