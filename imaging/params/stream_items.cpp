/*
 * Reads and writes the fixed-size items of the binary streams by copying their bytes to and from
 * memory, which is why host order has to be little-endian. KVCheckCount tests a count read from a
 * stream before its caller allocates for it.
 */
#include "imaging/params/stream_items.h"

#include <bit>
#include <cstring>

#include "platform/exceptions.h"

static_assert(std::endian::native == std::endian::little, "stream items are written in host order");

// A position beyond the end counts as nothing left rather than as a negative amount.
int64_t KVBytesLeft(TStream& stream) {
  const int64_t left = stream.GetSize() - stream.GetPosition();
  return left > 0 ? left : 0;
}

void KVCheckCount(TStream& stream, int64_t count, int64_t itemSize, const char* what) {
  // Dividing the bytes left, instead of multiplying the count, can't overflow; itemSize must not
  // be 0.
  if (count < 0 || count > KVBytesLeft(stream) / itemSize)
    throw EReadError(std::string("Invalid ") + what + " in stream (" + std::to_string(count) + ")");
}

void KVWriteInt32(TStream& stream, int32_t value) { stream.WriteBuffer(&value, 4); }
void KVWriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }
void KVWriteBool(TStream& stream, bool value) { KVWriteByte(stream, value ? 1 : 0); }
void KVWriteDouble(TStream& stream, double value) { stream.WriteBuffer(&value, 8); }
// Copies the first three bytes of TRGB, so its layout in memory is the stream format.
void KVWriteRGB(TStream& stream, const TRGB& value) { stream.WriteBuffer(&value, 3); }

int32_t KVReadInt32(TStream& stream) {
  int32_t value;
  stream.ReadBuffer(&value, 4);
  return value;
}

uint8_t KVReadByte(TStream& stream) {
  uint8_t value;
  stream.ReadBuffer(&value, 1);
  return value;
}

bool KVReadBool(TStream& stream) { return KVReadByte(stream) != 0; }

double KVReadDouble(TStream& stream) {
  double value;
  stream.ReadBuffer(&value, 8);
  return value;
}

TRGB KVReadRGB(TStream& stream) {
  TRGB value;
  stream.ReadBuffer(&value, 3);
  return value;
}
