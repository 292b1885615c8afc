// Content tests of enhanced and old-style Windows metafiles.
#include "imaging/formats/metafile.h"
#include "platform/stream.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

}  // namespace

bool KVEMFTryStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t b[100];
  const bool ok = stream.Read(b, 100) == 100 && U32(b) == 1 && U32(b + 40) == kEmfSignature;
  stream.Seek(start, soFromBeginning);
  return ok;
}

bool KVWMFTryStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t b[20];
  bool ok = stream.Read(b, 20) == 20;
  if (ok) {
    stream.Seek(start + (U32(b) == kPlaceableKey ? 22 : 0), soFromBeginning);
    ok = stream.Read(b, 18) == 18 && U16(b) == 1 && U16(b + 2) == 9 && U16(b + 16) == 0;
  }
  stream.Seek(start, soFromBeginning);
  return ok;
}
