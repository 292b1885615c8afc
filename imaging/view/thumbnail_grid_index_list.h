// The grid's multi-selection: item indices in the order they were added, with a set beside them
// so that membership costs no scan.
#pragma once
#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

class TKVIndexList {
public:
  bool Contains(int32_t idx) const { return members_.count(idx) != 0; }
  void Add(int32_t idx) {
    if (members_.insert(idx).second) order_.push_back(idx);
  }
  void Remove(int32_t idx) {
    if (members_.erase(idx) != 0) std::erase(order_, idx);
  }
  void Clear() {
    order_.clear();
    members_.clear();
  }
  // Empties the list and returns what it held.
  std::vector<int32_t> Take() {
    members_.clear();
    return std::exchange(order_, {});
  }
  void Sort() { std::sort(order_.begin(), order_.end()); }
  bool Empty() const { return order_.empty(); }
  size_t Size() const { return order_.size(); }
  int32_t operator[](size_t i) const { return order_[i]; }
  int32_t Back() const { return order_.back(); }
  const std::vector<int32_t>& Items() const { return order_; }

private:
  std::vector<int32_t> order_;
  std::unordered_set<int32_t> members_;
};
