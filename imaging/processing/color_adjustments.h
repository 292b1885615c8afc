// Colour and channel adjustments: nearest palette colour and negatives of buffers and 1-bit images.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"

class TBitmap;
class TKVBitmap;

// Index among palette[0 .. count-1] with the smallest |dR| + |dG| + |dB| to colour, the first on
// ties; 0 for an empty palette.
int32_t _GetSimilColor(const TRGB* palette, int32_t count, const TRGB& colour);

// Complements every byte.
void _NegativeBuffer(uint8_t* buffer, int64_t length);
// Complement every byte of every row, the row padding included (used on 1-bit images).
void _Negative1Bit(TBitmap* bitmap);
void _Negative1BitEx(TKVBitmap* bitmap);
