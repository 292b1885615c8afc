/*
 * Keeps fixed-size items back to back in one byte block, so item i starts at byte i times the item
 * size. Items are copied and compared as raw bytes, which suits plain data only. Operations that
 * add, remove or replace items change the block and the count together and add to a set of pending
 * changes, which stays until it is replaced or cleared. The typed lists also carry a range and a
 * current value through Assign.
 */
#include "imaging/core/lists.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/exceptions.h"

void TKVList::SetCount(int32_t count) {
  if (count < 0) throw EListError("Invalid list count (" + std::to_string(count) + ")");
  data_.resize(size_t(count) * size_t(std::max(itemSize_, 0)));
  // Set only after the resize, so a failed allocation leaves the old count matching the old block.
  count_ = count;
  AddChange(kvlItems);
}

void TKVList::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  auto at = data_.begin() + int64_t(index) * itemSize_;
  data_.erase(at, at + itemSize_);
  --count_;
  AddChange(kvlItems);
}

void TKVList::Clear() {
  count_ = 0;
  // The swap gives the memory back; clear() on the vector would keep its capacity.
  std::vector<uint8_t>().swap(data_);
  changes_ = {};
}

void TKVList::Assign(const TKVList* source) {
  if (!source || source == this) return;
  count_ = source->count_;
  itemSize_ = source->itemSize_;
  changes_ = source->changes_;
  data_ = source->data_;
}

void TKVList::InsertItem(int32_t index, const void* item) {
  if (index < 0) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  if (index >= count_) {
    AddItem(item);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(item);
  const std::vector<uint8_t> copy(bytes, bytes + itemSize_);  // item may point into the list
  data_.insert(data_.begin() + int64_t(index) * itemSize_, copy.begin(), copy.end());
  ++count_;
  AddChange(kvlItems);
}

int32_t TKVList::AddItem(const void* item) {
  // Copied first because item may point into this list, and SetCount may reallocate the block
  // under it.
  const std::vector<uint8_t> copy(static_cast<const uint8_t*>(item), static_cast<const uint8_t*>(item) + itemSize_);
  SetCount(count_ + 1);
  std::memcpy(BaseGetItem(count_ - 1), copy.data(), copy.size());
  return count_ - 1;
}

int32_t TKVList::IndexOfItem(const void* item) const {
  for (int32_t i = 0; i < count_; ++i)
    if (std::memcmp(BaseGetItem(i), item, size_t(itemSize_)) == 0) return i;
  return -1;
}

void TKVList::BaseSetItem(int32_t index, const void* item) {
  if (index < 0 || index >= count_) return;
  // memmove, since item may be the stored item itself.
  std::memmove(BaseGetItem(index), item, size_t(itemSize_));
  AddChange(kvlItems);
}

template <typename T>
void TKVValueList<T>::Assign(const TKVList* source) {
  if (!source) return;
  // Checked before anything is copied, so a source of the wrong class leaves this list unchanged.
  const auto* typed = dynamic_cast<const TKVValueList<T>*>(source);
  if (!typed) throw EInvalidCast("Invalid class typecast");
  TKVList::Assign(source);
  rangeMin_ = typed->rangeMin_;
  rangeMax_ = typed->rangeMax_;
  rangeStep_ = typed->rangeStep_;
  currentValue_ = typed->currentValue_;
}

// Assign is defined in this source file, so each element type in use needs its own instantiation
// here.
template class TKVValueList<double>;
template class TKVValueList<int32_t>;

TKVRecordList::TKVRecordList(int32_t itemSize) {
  if (itemSize < 0) throw EListError("Invalid record size (" + std::to_string(itemSize) + ")");
  SetItemSize(itemSize);
}

std::unique_ptr<TKVList> TKVList::NewEmpty() const {
  auto list = std::make_unique<TKVList>();
  list->SetItemSize(itemSize_);
  return list;
}
