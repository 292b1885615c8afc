// Content tests of icon and cursor files, and the image count of an icon file.
#include <algorithm>

#include "imaging/formats/ico.h"
#include "imaging/formats/ico_layout.h"
#include "platform/stream.h"

namespace {

bool TryIconType(TStream& stream, int32_t type) {
  if (stream.GetSize() <= 22) return false;
  const int64_t start = stream.GetPosition();
  bool ok = false;
  uint8_t header[6];
  if (stream.Read(header, 6) == 6 && header[0] == 0 && header[1] == 0 && header[2] == type && header[3] == 0) {
    const int32_t count = header[4] | header[5] << 8;
    ok = count > 0;
    for (int32_t i = 0; i < count && ok; ++i) {
      uint8_t raw[16];
      ok = stream.Read(raw, 16) == 16;
      const TIconEntry e = KVIconEntryOf(raw);
      ok = ok && e.reserved == 0 && e.bytes > 0 && e.offset >= uint64_t(stream.GetPosition() - start);
    }
  }
  stream.Seek(start, soFromBeginning);
  return ok;
}

}  // namespace

bool ICOTryStream(TStream& stream) { return TryIconType(stream, 1); }
bool CURTryStream(TStream& stream) { return TryIconType(stream, 2); }

// The header's count, limited to the directory entries the stream holds: an entry past the end
// names no image.
int32_t _EnumICOImStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t header[6] = {};
  const bool read = stream.Read(header, 6) == 6;
  stream.Seek(start, soFromBeginning);
  if (!read) return 0;
  if (header[0] == 'B' && header[1] == 'M') return 1;  // a bitmap file, read as one image
  const int64_t entriesHeld = std::max<int64_t>(0, stream.GetSize() - start - 6) / 16;
  return int32_t(std::min<int64_t>(header[4] | header[5] << 8, entriesHeld));
}
