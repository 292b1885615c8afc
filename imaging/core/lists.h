// Lists of fixed-size items in one block, typed lists with a value range, and record lists.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/set.h"

enum TKVListChange : uint8_t { kvlItems, kvlRange, kvlCurrentValue };
using TKVListChanges = TSet<TKVListChange>;

class TKVList {
public:
  TKVList() = default;
  virtual ~TKVList() = default;

  // A new block of count items; the first min(old, count) are kept, new ones are zero.
  // Raises EListError for a negative count.
  virtual void SetCount(int32_t count);
  // Ignored outside 0 .. count - 1.
  virtual void Delete(int32_t index);
  // Count 0, no data, no changes; the item size stays.
  virtual void Clear();
  // Count, item size, changes and items from the source; nothing for nil.
  virtual void Assign(const TKVList* source);
  // A new empty list of this list's own class (and item size), for code that holds only a TKVList.
  virtual std::unique_ptr<TKVList> NewEmpty() const;

  // Copies itemSize bytes from item; an index at or past the end appends. Raises EListError for a
  // negative index.
  void InsertItem(int32_t index, const void* item);
  int32_t AddItem(const void* item);
  // First item whose bytes equal item's, -1 when none.
  int32_t IndexOfItem(const void* item) const;
  // No range check.
  void* BaseGetItem(int32_t index) { return data_.data() + int64_t(index) * itemSize_; }
  const void* BaseGetItem(int32_t index) const { return data_.data() + int64_t(index) * itemSize_; }
  // Ignored outside 0 .. count - 1.
  void BaseSetItem(int32_t index, const void* item);

  int32_t Count() const { return count_; }
  int32_t ItemSize() const { return itemSize_; }
  TKVListChanges GetChanges() const { return changes_; }
  void SetChanges(TKVListChanges changes) { changes_ = changes; }

protected:
  void SetItemSize(int32_t size) { itemSize_ = size; }
  void AddChange(TKVListChange change) { changes_.Include(change); }

private:
  int32_t count_ = 0;
  int32_t itemSize_ = 0;
  std::vector<uint8_t> data_;
  TKVListChanges changes_;
};

// A list of values of type T with a range (minimum, maximum, step) and a current value.
template <typename T>
class TKVValueList : public TKVList {
public:
  TKVValueList() { TKVValueList::Clear(); }

  void Clear() override {
    TKVList::Clear();
    SetItemSize(sizeof(T));
    rangeMin_ = rangeMax_ = rangeStep_ = currentValue_ = T();
  }
  // Raises EInvalidCast for a source of another class.
  void Assign(const TKVList* source) override;

  int32_t Add(T value) { return AddItem(&value); }
  void Insert(int32_t index, T value) { InsertItem(index, &value); }
  T GetItem(int32_t index) const { return *static_cast<const T*>(BaseGetItem(index)); }
  void SetItem(int32_t index, T value) { BaseSetItem(index, &value); }
  // Byte-wise equality: for doubles, 0 and -0 differ.
  int32_t IndexOf(T value) const { return IndexOfItem(&value); }

  T GetRangeMin() const { return rangeMin_; }
  T GetRangeMax() const { return rangeMax_; }
  T GetRangeStep() const { return rangeStep_; }
  T GetCurrentValue() const { return currentValue_; }
  void SetRangeMin(T v) { rangeMin_ = v; AddChange(kvlRange); }
  void SetRangeMax(T v) { rangeMax_ = v; AddChange(kvlRange); }
  void SetRangeStep(T v) { rangeStep_ = v; AddChange(kvlRange); }
  void SetCurrentValue(T v) { currentValue_ = v; AddChange(kvlCurrentValue); }

private:
  T rangeMin_{}, rangeMax_{}, rangeStep_{}, currentValue_{};
};

class TKVDoubleList : public TKVValueList<double> {
public:
  std::unique_ptr<TKVList> NewEmpty() const override { return std::make_unique<TKVDoubleList>(); }
};
class TKVIntegerList : public TKVValueList<int32_t> {
public:
  std::unique_ptr<TKVList> NewEmpty() const override { return std::make_unique<TKVIntegerList>(); }
};

// A list of records of a size chosen at construction, copied by value.
class TKVRecordList : public TKVList {
public:
  // Raises EListError for a negative size.
  explicit TKVRecordList(int32_t itemSize);
  std::unique_ptr<TKVList> NewEmpty() const override { return std::make_unique<TKVRecordList>(ItemSize()); }

  int32_t Add(const void* record) { return AddItem(record); }
  void Insert(int32_t index, const void* record) { InsertItem(index, record); }
  int32_t IndexOf(const void* record) const { return IndexOfItem(record); }
  // Pointer to the stored copy; no range check.
  void* GetItem(int32_t index) { return BaseGetItem(index); }
  void SetItem(int32_t index, const void* record) { BaseSetItem(index, record); }
};

extern template class TKVValueList<double>;
extern template class TKVValueList<int32_t>;
