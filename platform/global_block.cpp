/*
 * Allocates zeroed bytes for a block; size 0 allocates nothing, so Data() is null.
 */
#include "platform/global_block.h"

#include <limits>
#include <new>

GlobalBlock::GlobalBlock(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2) throw std::bad_alloc();
  if (size == 0) return;
  data_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  size_ = size;
}
