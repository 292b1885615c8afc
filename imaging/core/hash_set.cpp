/*
 * Spreads int32 keys over a fixed table by their low bits, with four parallel arrays describing
 * each bucket. Insert2 does the placing and reports where the key sits; SetValue and GetValue take
 * that location back to reach the key's value. The iteration calls share one cursor in the object,
 * so one walk runs at a time.
 */
#include "imaging/core/hash_set.h"

// Masking the shift count keeps the shift defined: bits of 32 becomes 0, which gives mask 0 and a
// single bucket.
THash1::THash1(int32_t bits) : bits_(bits & 31), mask_((uint32_t(1) << (bits & 31)) - 1) {
  const size_t buckets = size_t(mask_) + 1;
  kinds_.assign(buckets, kEmpty);
  keys_.assign(buckets, 0);
  chains_.assign(buckets, nullptr);
  values_.assign(buckets, nullptr);
}

THash1::~THash1() {
  for (size_t b = 0; b < chains_.size(); ++b) {
    for (THash1Item* item = chains_[b]; item;) {
      THash1Item* next = item->next;
      delete item;
      item = next;
    }
  }
}

bool THash1::Insert2(int32_t key, int32_t& bucket, THash1Item*& item) {
  bucket = HashFunc(key);
  const auto b = static_cast<size_t>(bucket);
  item = nullptr;
  switch (kinds_[b]) {
    case kEmpty:
      kinds_[b] = kSingle;
      keys_[b] = key;
      break;
    case kSingle: {
      if (keys_[b] == key) return false;
      // A second key turns the bucket into a chain, and the first key's value moves into its item.
      // With bits 4, keys 5 and 21 share bucket 5. A location saved earlier for key 5 has a nil
      // item and no longer reaches its value.
      auto* existing = new THash1Item{keys_[b], nullptr, values_[b]};
      existing->next = new THash1Item{key, nullptr, nullptr};
      chains_[b] = existing;
      values_[b] = nullptr;
      kinds_[b] = kChain;
      item = existing->next;
      break;
    }
    default: {
      THash1Item* last = nullptr;
      for (THash1Item* at = chains_[b]; at; at = at->next) {
        if (at->key == key) {
          item = at;
          return false;
        }
        last = at;
      }
      last->next = new THash1Item{key, nullptr, nullptr};
      item = last->next;
      break;
    }
  }
  ++count_;
  return true;
}

bool THash1::Insert(int32_t key) {
  int32_t bucket;
  THash1Item* item;
  return Insert2(key, bucket, item);
}

bool THash1::KeyPresent(int32_t key) const {
  const auto b = static_cast<size_t>(HashFunc(key));
  if (kinds_[b] == kSingle) return keys_[b] == key;
  if (kinds_[b] == kChain)
    for (const THash1Item* at = chains_[b]; at; at = at->next)
      if (at->key == key) return true;
  return false;
}

void THash1::SetValue(int32_t bucket, THash1Item* item, void* value) {
  if (item)
    item->value = value;
  else
    values_[static_cast<size_t>(bucket)] = value;
}

void* THash1::GetValue(int32_t bucket, const THash1Item* item) const {
  return item ? item->value : values_[static_cast<size_t>(bucket)];
}

bool THash1::IterateBegin() {
  iterBucket_ = -1;
  iterItem_ = nullptr;
  return IterateNext();
}

bool THash1::IterateNext() {
  if (iterItem_) {
    iterItem_ = iterItem_->next;
    if (iterItem_) return true;
  }
  for (;;) {
    ++iterBucket_;
    if (size_t(iterBucket_) >= kinds_.size()) {
      // Parking the cursor at the bucket count makes a further call return false again.
      iterBucket_ = static_cast<int32_t>(kinds_.size());
      return false;
    }
    const uint8_t kind = kinds_[static_cast<size_t>(iterBucket_)];
    if (kind == kSingle) return true;
    if (kind == kChain) {
      iterItem_ = chains_[static_cast<size_t>(iterBucket_)];
      return true;
    }
  }
}
