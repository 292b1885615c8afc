// Content tests of enhanced and old-style Windows metafiles.
#include "imaging/formats/metafile.h"
#include "imaging/formats/little_endian.h"
#include "platform/stream.h"

namespace {


// Recognises both kinds of metafile by fixed header fields and puts the stream back where it
// stood, so that the tests can be tried in turn.
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

}  // namespace

bool KVEMFTryStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t b[100];
  const bool ok = stream.Read(b, 100) == 100 && KVLe32(b) == 1 && KVLe32(b + 40) == kEmfSignature;
  stream.Seek(start, soFromBeginning);
  return ok;
}

bool KVWMFTryStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t b[20];
  bool ok = stream.Read(b, 20) == 20;
  if (ok) {
    // A placeable header takes 22 bytes and the standard header follows it; otherwise the standard
    // header is read again from the start.
    stream.Seek(start + (KVLe32(b) == kPlaceableKey ? 22 : 0), soFromBeginning);
    ok = stream.Read(b, 18) == 18 && KVLe16(b) == 1 && KVLe16(b + 2) == 9 && KVLe16(b + 16) == 0;
  }
  stream.Seek(start, soFromBeginning);
  return ok;
}
