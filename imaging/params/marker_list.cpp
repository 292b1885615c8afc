/*
 * Keeps JPEG marker codes and their payload bytes in two parallel vectors, and copies them to and
 * from a stream. Bytes supplied by a caller go through MakePayload, which limits their length and
 * gives the list its own copy. Changes that can fail prepare the new data before touching the
 * vectors, so an exception leaves both at the same length and in the same order.
 */
#include "imaging/params/marker_list.h"

#include <string>

#include "imaging/params/stream_items.h"
#include "platform/exceptions.h"

void TKVMarkerList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    throw EListError("Marker index out of bounds (" + std::to_string(index) + ")");
}

std::unique_ptr<TMemoryStream> TKVMarkerList::MakePayload(const void* data, int64_t length) {
  // The length is checked before data is touched. A length of 0 gives an empty stream, and data is
  // not read, so it may then be null.
  if (length < 0 || length > kMaxPayload)
    throw Exception("Invalid marker payload length (" + std::to_string(length) + ")");
  auto stream = std::make_unique<TMemoryStream>();
  if (length > 0) {
    stream->WriteBuffer(data, length);
    stream->SetPosition(0);
  }
  return stream;
}

uint8_t TKVMarkerList::GetMarkerType(int32_t index) const {
  CheckIndex(index, GetCount());
  return types_[index];
}

int32_t TKVMarkerList::GetMarkerLength(int32_t index) const {
  CheckIndex(index, GetCount());
  return static_cast<int32_t>(data_[index]->GetSize());
}

uint8_t* TKVMarkerList::GetMarkerData(int32_t index) const {
  CheckIndex(index, GetCount());
  return static_cast<uint8_t*>(data_[index]->Memory());
}

TMemoryStream& TKVMarkerList::GetMarkerStream(int32_t index) const {
  CheckIndex(index, GetCount());
  data_[index]->SetPosition(0);
  return *data_[index];
}

int32_t TKVMarkerList::IndexOf(uint8_t type) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (types_[i] == type) return i;
  return -1;
}

void TKVMarkerList::AddMarker(uint8_t type, const void* data, int64_t length) {
  InsertMarker(GetCount(), data, type, length);
}

void TKVMarkerList::SetMarker(int32_t index, uint8_t type, const void* data, int64_t length) {
  CheckIndex(index, GetCount());
  // The new payload is complete before the old one is released, so data may point into the payload
  // being replaced. A rejected length leaves payload and type unchanged.
  data_[index] = MakePayload(data, length);
  types_[index] = type;
}

void TKVMarkerList::InsertMarker(int32_t index, const void* data, uint8_t type, int64_t length) {
  // The limit is one above the count, so index == count is accepted and appends; AddMarker relies
  // on this.
  CheckIndex(index, GetCount() + 1);
  auto payload = MakePayload(data, length);
  // Reserving first means the later insert into types_ needs no allocation, so it cannot fail
  // after data_ has already grown.
  types_.reserve(types_.size() + 1);
  data_.insert(data_.begin() + index, std::move(payload));
  types_.insert(types_.begin() + index, type);
}

void TKVMarkerList::DeleteMarker(int32_t index) {
  CheckIndex(index, GetCount());
  data_.erase(data_.begin() + index);
  types_.erase(types_.begin() + index);
}

void TKVMarkerList::Clear() {
  data_.clear();
  types_.clear();
}

void TKVMarkerList::Assign(const TKVMarkerList* source) {
  if (!source || source == this) return;
  TKVMarkerList copy;
  for (int32_t i = 0; i < source->GetCount(); ++i)
    copy.AddMarker(source->types_[i], source->data_[i]->Memory(), source->data_[i]->GetSize());
  data_.swap(copy.data_);
  types_.swap(copy.types_);
}

void TKVMarkerList::SaveToStream(TStream& stream) const {
  KVWriteByte(stream, 0);
  KVWriteInt32(stream, GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    const int64_t length = data_[i]->GetSize();
    KVWriteByte(stream, types_[i]);
    KVWriteInt32(stream, static_cast<int32_t>(length));
    stream.WriteBuffer(data_[i]->Memory(), length);
  }
}

void TKVMarkerList::LoadFromStream(TStream& stream) {
  KVReadByte(stream);
  const int32_t count = KVReadInt32(stream);
  // Five bytes are the least a marker takes: one for the type, four for the length.
  KVCheckCount(stream, count, 5, "marker count");  // type and length at least
  TKVMarkerList read;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = KVReadByte(stream);
    const int32_t length = KVReadInt32(stream);
    // Checked against the stream before SetSize, so a false length is refused before memory is
    // allocated for it.
    KVCheckCount(stream, length, 1, "marker length");
    if (length > kMaxPayload) throw EReadError("Marker payload above 65535 bytes in stream");
    auto payload = std::make_unique<TMemoryStream>();
    if (length > 0) {
      payload->SetSize(length);
      stream.ReadBuffer(payload->Memory(), length);
    }
    read.data_.push_back(std::move(payload));
    read.types_.push_back(type);
  }
  data_.swap(read.data_);
  types_.swap(read.types_);
}
