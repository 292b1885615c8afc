// PNG content test.
#include <png.h>

#include "imaging/formats/png.h"

bool IsPNGStream(TStream& Stream) {
  png_byte signature[8] = {};
  const int64_t start = Stream.GetPosition();
  const int64_t got = Stream.Read(signature, 8);
  Stream.SetPosition(start);
  // Four matching bytes are enough, so a stream cut short after them still passes.
  return got >= 4 && png_sig_cmp(signature, 0, 4) == 0;
}
