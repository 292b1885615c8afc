// BMP content test.
#include "imaging/formats/bmp.h"

// Recognises a BMP by its two-byte signature; the length test comes first, so short streams stay
// unread.
bool IsBMPStream(TStream& Stream) {
  const int64_t start = Stream.GetPosition();
  if (Stream.GetSize() - start <= 14) return false;
  uint8_t type[2] = {};
  const int64_t got = Stream.Read(type, 2);
  Stream.SetPosition(start);
  return got == 2 && type[0] == 'B' && type[1] == 'M';
}
