// A hash set of int32 keys with an optional pointer value per key. The bucket of a key is its low
// bits; a bucket holds one key directly or a chain of items in insertion order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct THash1Item {
  int32_t key = 0;
  THash1Item* next = nullptr;
  void* value = nullptr;
};

class THash1 {
public:
  // 2^(bits mod 32) buckets.
  explicit THash1(int32_t bits);
  ~THash1();
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;

  int32_t HashFunc(int32_t key) const { return static_cast<int32_t>(static_cast<uint32_t>(key) & mask_); }

  // Adds the key; false, changing nothing, when it is already there. Either way bucket and item
  // locate the key: item is nil when the key sits alone in its bucket.
  bool Insert2(int32_t key, int32_t& bucket, THash1Item*& item);
  bool Insert(int32_t key);
  bool KeyPresent(int32_t key) const;

  void SetValue(int32_t bucket, THash1Item* item, void* value);
  void* GetValue(int32_t bucket, const THash1Item* item) const;

  // Visit every key once: buckets in order, chains in insertion order.
  bool IterateBegin();
  bool IterateNext();
  // Nil / 0 once the iteration has ended or before it began.
  void* IterateGetValue() const { return IterateValid() ? GetValue(iterBucket_, iterItem_) : nullptr; }
  int32_t IterateGetKey() const {
    if (!IterateValid()) return 0;
    return iterItem_ ? iterItem_->key : keys_[static_cast<size_t>(iterBucket_)];
  }

  int32_t Count() const { return count_; }
  int32_t Bits() const { return bits_; }
  int64_t BucketCount() const { return int64_t(mask_) + 1; }

private:
  enum : uint8_t { kEmpty = 0, kSingle = 1, kChain = 2 };

  bool IterateValid() const { return iterBucket_ >= 0 && size_t(iterBucket_) < kinds_.size(); }

  std::vector<uint8_t> kinds_;
  std::vector<int32_t> keys_;         // the key of a single bucket
  std::vector<THash1Item*> chains_;   // the first item of a chained bucket
  std::vector<void*> values_;         // the value of a single bucket's key
  int32_t bits_ = 0;
  uint32_t mask_ = 0;
  int32_t iterBucket_ = -1;
  THash1Item* iterItem_ = nullptr;
  int32_t count_ = 0;
};
