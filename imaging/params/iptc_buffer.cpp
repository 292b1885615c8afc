// The IIM byte form of the IPTC list, as stored in JPEG image resources and TIFF tag 33723.
#include <algorithm>
#include <cstring>

#include "imaging/params/iptc_list.h"

namespace {
const uint8_t kHeader[] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                           '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
const uint8_t kVersion[] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};

void PutBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}
}  // namespace

void TKVIPTCInfoList::SaveToStandardBuffer(std::vector<uint8_t>& buffer, bool withHeader) const {
  buffer.clear();
  if (items_.empty()) return;
  // The record-version dataset leads the records, also behind the image-resource header.
  std::vector<uint8_t> records(std::begin(kVersion), std::end(kVersion));
  for (const TItem& item : items_) {
    if ((item.RecordNumber == 2 && item.DataSet == 0) || item.Data.empty()) continue;
    const uint32_t n = uint32_t(item.Data.size());
    records.push_back(0x1C);
    records.push_back(uint8_t(item.RecordNumber));
    records.push_back(uint8_t(item.DataSet));
    if (n < 32768) {
      PutBig(records, n, 2);
    } else {
      records.push_back(0x80), records.push_back(0x04);
      PutBig(records, n, 4);
    }
    records.insert(records.end(), item.Data.begin(), item.Data.end());
  }
  if (withHeader) {
    buffer.assign(std::begin(kHeader), std::end(kHeader));
    PutBig(buffer, uint32_t(records.size()), 4);
  }
  buffer.insert(buffer.end(), records.begin(), records.end());
  if (buffer.size() & 1) buffer.push_back(0);
}

namespace {
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IPTC resource (0x0404) inside an image-resource block: its start and end, else false.
bool FindIptcResource(const uint8_t* buffer, int64_t length, int64_t& begin, int64_t& end) {
  int64_t at = 14;
  while (length - at >= 12 && std::memcmp(buffer + at, "8BIM", 4) == 0) {
    const uint32_t id = uint32_t(buffer[at + 4]) << 8 | buffer[at + 5];
    int64_t name = 1 + int64_t(buffer[at + 6]);
    name += name & 1;
    const int64_t sizeAt = at + 6 + name;
    if (length - sizeAt < 4) return false;
    const int64_t size = Big32(buffer + sizeAt), data = sizeAt + 4;
    if (id == 0x0404) {  // a cut resource keeps the records before the cut
      begin = data, end = data + std::min<int64_t>(size, length - data);
      return true;
    }
    if (size > length - data) return false;
    at = data + size + (size & 1);
  }
  return false;
}
}  // namespace

void TKVIPTCInfoList::LoadFromStandardBuffer(const uint8_t* buffer, int64_t length) {
  Clear();
  if (!buffer || length <= 0) return;
  int64_t at = 0;
  // With the resource wrapper the records are those of its IPTC resource; a header byte equal to
  // the record marker must not start them.
  if (length >= 14 && std::memcmp(buffer, kHeader, 14) == 0) {
    int64_t begin = 0, end = 0;
    if (!FindIptcResource(buffer, length, begin, end)) {
      UserChanged = false;
      return;
    }
    at = begin, length = end;
  }
  while (at < length && buffer[at] != 0x1C) ++at;
  while (at < length && buffer[at] == 0x1C && length - at >= 5) {
    const int32_t record = buffer[at + 1], dataSet = buffer[at + 2];
    int64_t size = 0, data = 0;
    if (buffer[at + 3] & 0x80) {
      if (length - at < 9) break;
      const uint32_t n = uint32_t(buffer[at + 5]) << 24 | uint32_t(buffer[at + 6]) << 16 |
                         uint32_t(buffer[at + 7]) << 8 | buffer[at + 8];
      if (n > uint32_t(INT32_MAX)) break;
      size = n, data = at + 9;
    } else {
      size = int64_t(buffer[at + 3]) << 8 | buffer[at + 4], data = at + 5;
    }
    if (size > length - data) break;
    AddBufferItem(record, dataSet, buffer + data, size);
    at = data + size;
  }
  UserChanged = false;
}
