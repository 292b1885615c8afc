// The APPn and COM markers of a JPEG file: each a marker code and its payload.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stream.h"

class TKVMarkerList {
public:
  // A payload is passed on as a 16-bit length.
  static constexpr int64_t kMaxPayload = 65535;

  TKVMarkerList() = default;
  TKVMarkerList(const TKVMarkerList&) = delete;
  TKVMarkerList& operator=(const TKVMarkerList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(types_.size()); }

  // Index arguments outside 0 .. count - 1 raise EListError.
  uint8_t GetMarkerType(int32_t index) const;
  int32_t GetMarkerLength(int32_t index) const;  // payload bytes
  uint8_t* GetMarkerData(int32_t index) const;
  TMemoryStream& GetMarkerStream(int32_t index) const;  // positioned at 0

  // The first marker of that type, -1 when none.
  int32_t IndexOf(uint8_t type) const;

  // Each copies length bytes of data; a length outside 0 .. 65535 raises Exception.
  void AddMarker(uint8_t type, const void* data, int64_t length);
  void SetMarker(int32_t index, uint8_t type, const void* data, int64_t length);
  void InsertMarker(int32_t index, const void* data, uint8_t type, int64_t length);  // before index
  void DeleteMarker(int32_t index);
  void Clear();

  // Nothing for null; otherwise a copy of every marker of source, in order.
  void Assign(const TKVMarkerList* source);

  // Byte 0, int32 count, then per marker: byte type, int32 length, the payload.
  void SaveToStream(TStream& stream) const;
  // Replaces the list; a short stream or an impossible count raises EReadError and leaves the
  // list as it was.
  void LoadFromStream(TStream& stream);

private:
  void CheckIndex(int32_t index, int32_t limit) const;
  static std::unique_ptr<TMemoryStream> MakePayload(const void* data, int64_t length);

  std::vector<std::unique_ptr<TMemoryStream>> data_;
  std::vector<uint8_t> types_;  // marker code without the 0xFF prefix, parallel to data_
};
