/*
 * Holds IPTC datasets as an ordered list of record number, dataset number and raw bytes, with
 * editing by index and a binary stream form. Additions and insertions build their entry in
 * MakeItem, which copies the caller's bytes, and index checks come before any change. Edits set
 * UserChanged, and so does loading from a stream; LoadFromStandardBuffer, which adds its items
 * through AddBufferItem, clears the flag again when it is done.
 */
#include "imaging/params/iptc_list.h"

#include "imaging/params/stream_items.h"
#include "platform/exceptions.h"

// The limit is exclusive and chosen by the caller: with 3 items, access passes 3 and accepts 0 to
// 2, while insertion passes 4 and also accepts 3, the end.
void TKVIPTCInfoList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    throw EListError("IPTC index out of bounds (" + std::to_string(index) + ")");
}

TKVIPTCInfoList::TItem TKVIPTCInfoList::MakeItem(int32_t record, int32_t dataSet, const void* buffer,
                                                 int64_t length) {
  // The upper bound keeps the length within the int32 that SaveToStream writes for it.
  if (length < 0 || length > INT32_MAX)
    throw Exception("Invalid IPTC data length (" + std::to_string(length) + ")");
  TItem item{record, dataSet, {}};
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // With length 0 the buffer is never touched, so it may be null and the item stays empty.
  if (length > 0) item.Data.assign(bytes, bytes + length);
  return item;
}

int32_t TKVIPTCInfoList::GetRecordNumber(int32_t index) const {
  CheckIndex(index, GetCount());
  return items_[index].RecordNumber;
}

int32_t TKVIPTCInfoList::GetDataSet(int32_t index) const {
  CheckIndex(index, GetCount());
  return items_[index].DataSet;
}

void TKVIPTCInfoList::SetRecordNumber(int32_t index, int32_t value) {
  CheckIndex(index, GetCount());
  items_[index].RecordNumber = value;
  UserChanged = true;
}

void TKVIPTCInfoList::SetDataSet(int32_t index, int32_t value) {
  CheckIndex(index, GetCount());
  items_[index].DataSet = value;
  UserChanged = true;
}

// Unlike the other indexed getters, a bad index gives an empty string here, the same result as an
// item without data.
std::string TKVIPTCInfoList::GetStrings(int32_t index) const {
  if (index < 0 || index >= GetCount()) return std::string();
  const std::vector<uint8_t>& data = items_[index].Data;
  return std::string(data.begin(), data.end());
}

void TKVIPTCInfoList::SetStrings(int32_t index, const std::string& text) {
  CheckIndex(index, GetCount());
  items_[index].Data.assign(text.begin(), text.end());
  UserChanged = true;
}

// The reference points into the list, so it must not be held across insertions, deletions, Clear
// or a load.
const std::vector<uint8_t>& TKVIPTCInfoList::GetData(int32_t index) const {
  CheckIndex(index, GetCount());
  return items_[index].Data;
}

int32_t TKVIPTCInfoList::AddStringItem(int32_t record, int32_t dataSet, const std::string& text) {
  return AddBufferItem(record, dataSet, text.data(), static_cast<int64_t>(text.size()));
}

int32_t TKVIPTCInfoList::AddBufferItem(int32_t record, int32_t dataSet, const void* buffer, int64_t length) {
  // MakeItem throws before the list grows, so a rejected length changes neither the items nor
  // UserChanged.
  items_.push_back(MakeItem(record, dataSet, buffer, length));
  UserChanged = true;
  return GetCount() - 1;
}

void TKVIPTCInfoList::InsertStringItem(int32_t index, int32_t record, int32_t dataSet, const std::string& text) {
  CheckIndex(index, GetCount() + 1);
  items_.insert(items_.begin() + index,
                MakeItem(record, dataSet, text.data(), static_cast<int64_t>(text.size())));
  UserChanged = true;
}

// Duplicates are allowed in the list; the first match in list order is returned, or -1 when there
// is none.
int32_t TKVIPTCInfoList::IndexOf(int32_t record, int32_t dataSet) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (items_[i].RecordNumber == record && items_[i].DataSet == dataSet) return i;
  return -1;
}

void TKVIPTCInfoList::DeleteItem(int32_t index) {
  CheckIndex(index, GetCount());
  items_.erase(items_.begin() + index);
  UserChanged = true;
}

void TKVIPTCInfoList::Clear() {
  items_.clear();
  UserChanged = true;
}

void TKVIPTCInfoList::Assign(const TKVIPTCInfoList* source) {
  if (!source) return;
  // Assigning the list to itself skips the copy but still marks it changed; a null source leaves
  // even the flag alone.
  if (source != this) items_ = source->items_;
  UserChanged = true;
}

void TKVIPTCInfoList::SaveToStream(TStream& stream) const {
  // A leading zero, which the loader reads and ignores, comes before the count. One item with 5
  // data bytes makes 4 + 4 + 12 + 5 = 25 bytes in all.
  KVWriteInt32(stream, 0);
  KVWriteInt32(stream, GetCount());
  for (const TItem& item : items_) {
    KVWriteInt32(stream, item.RecordNumber);
    KVWriteInt32(stream, item.DataSet);
    KVWriteInt32(stream, static_cast<int32_t>(item.Data.size()));
    stream.WriteBuffer(item.Data.data(), static_cast<int64_t>(item.Data.size()));
  }
}

void TKVIPTCInfoList::LoadFromStream(TStream& stream) {
  KVReadInt32(stream);
  const int32_t count = KVReadInt32(stream);
  KVCheckCount(stream, count, 12, "IPTC item count");  // three int32 at least
  std::vector<TItem> read;
  for (int32_t i = 0; i < count; ++i) {
    TItem item;
    item.RecordNumber = KVReadInt32(stream);
    item.DataSet = KVReadInt32(stream);
    const int32_t length = KVReadInt32(stream);
    // Checked before the resize, so that a corrupt length does not decide how much is allocated.
    KVCheckCount(stream, length, 1, "IPTC data length");
    item.Data.resize(static_cast<size_t>(length));
    stream.ReadBuffer(item.Data.data(), length);
    read.push_back(std::move(item));
  }
  // Items are gathered in a local list and swapped in only here, so an exception while reading
  // leaves the old items in place.
  items_.swap(read);
  UserChanged = true;
}
