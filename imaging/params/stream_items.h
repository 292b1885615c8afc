// Little-endian items of the library's own binary streams, read with checks against the bytes
// left: a short stream or an impossible count raises EReadError before anything is allocated.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/pixel_format.h"
#include "platform/stream.h"

int64_t KVBytesLeft(TStream& stream);
// Raises EReadError unless count lies in 0 .. bytes left / itemSize.
void KVCheckCount(TStream& stream, int64_t count, int64_t itemSize, const char* what);

void KVWriteInt32(TStream& stream, int32_t value);
void KVWriteByte(TStream& stream, uint8_t value);
void KVWriteBool(TStream& stream, bool value);
void KVWriteDouble(TStream& stream, double value);
void KVWriteRGB(TStream& stream, const TRGB& value);

int32_t KVReadInt32(TStream& stream);
uint8_t KVReadByte(TStream& stream);
bool KVReadBool(TStream& stream);  // any non-zero byte is true
double KVReadDouble(TStream& stream);
TRGB KVReadRGB(TStream& stream);
