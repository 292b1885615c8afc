// IPTC news-photo records: record number, dataset number and data bytes for each item.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

class TKVIPTCInfoList {
public:
  // Set by every change of the list; the JPEG save path rewrites the IPTC block only when set.
  bool UserChanged = false;

  TKVIPTCInfoList() = default;
  TKVIPTCInfoList(const TKVIPTCInfoList&) = delete;
  TKVIPTCInfoList& operator=(const TKVIPTCInfoList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }

  // Index arguments outside 0 .. count - 1 raise EListError, except for GetStrings.
  int32_t GetRecordNumber(int32_t index) const;
  int32_t GetDataSet(int32_t index) const;
  void SetRecordNumber(int32_t index, int32_t value);
  void SetDataSet(int32_t index, int32_t value);
  // The item's data as a byte string; empty for an index outside the list.
  std::string GetStrings(int32_t index) const;
  void SetStrings(int32_t index, const std::string& text);
  const std::vector<uint8_t>& GetData(int32_t index) const;

  // Each appends a copy of the bytes and returns the new index. A length below 0 or above the
  // int32 range raises Exception.
  int32_t AddStringItem(int32_t record, int32_t dataSet, const std::string& text);
  int32_t AddBufferItem(int32_t record, int32_t dataSet, const void* buffer, int64_t length);
  void InsertStringItem(int32_t index, int32_t record, int32_t dataSet, const std::string& text);

  // The first item with both numbers equal, -1 when none.
  int32_t IndexOf(int32_t record, int32_t dataSet) const;
  void DeleteItem(int32_t index);
  void Clear();

  // Nothing for null; otherwise a copy of every item of source, in order.
  void Assign(const TKVIPTCInfoList* source);

  // int32 0, int32 count, then per item: int32 record, int32 dataset, int32 length, the data.
  void SaveToStream(TStream& stream) const;
  // Replaces the list; a short stream or an impossible count raises EReadError and leaves the
  // list as it was.
  void LoadFromStream(TStream& stream);

  // The IIM record stream (big-endian lengths), with or without the image-resource wrapper;
  // empty for an empty list.
  void SaveToStandardBuffer(std::vector<uint8_t>& buffer, bool withHeader) const;
  // Replaces the list by the whole records of buffer, stopping at the first malformed one;
  // clears UserChanged unless length is 0.
  void LoadFromStandardBuffer(const uint8_t* buffer, int64_t length);

private:
  struct TItem {
    int32_t RecordNumber = 0;
    int32_t DataSet = 0;
    std::vector<uint8_t> Data;
  };

  void CheckIndex(int32_t index, int32_t limit) const;
  static TItem MakeItem(int32_t record, int32_t dataSet, const void* buffer, int64_t length);

  std::vector<TItem> items_;
};
