// Colour helpers the engines share with the processing routines: nearest palette entry,
// inverted rows and the mean colour of an image.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"

class TBitmap;
class TKVBaseBitmap;
class TKVBitmap;

// Index among palette[0 .. count-1] with the smallest |dR| + |dG| + |dB| to colour, the first on
// ties; 0 for an empty palette.
int32_t _GetSimilColor(const TRGB* palette, int32_t count, const TRGB& colour);

// Complements every byte.
void _NegativeBuffer(uint8_t* buffer, int64_t length);
// Complement every byte of every row, the row padding included (used on 1-bit images).
void _Negative1Bit(TBitmap* bitmap);
void _Negative1BitEx(TKVBitmap* bitmap);

// Mean of each channel on the 0..255 scale, any pixel format: each row's sum div the width,
// summed over the rows div the height. 16-bit samples count as v x 255 div 65535. An empty
// image gives 0, 0, 0.
void _GetMediaContrastRGB(TKVBaseBitmap* bitmap, int32_t& R, int32_t& G, int32_t& B);
