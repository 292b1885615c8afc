// Colour-table helpers between class-library bitmaps and TKVBitmap.
#pragma once

class TBitmap;
class TKVBitmap;

// Sets the 256 colour-table entries of the bitmap to the grey ramp (entry i = i, i, i).
void KVSetGrayPalette(TBitmap* bitmap);
// True when every colour-table entry i (up to 256) is (i, i, i); true for a bitmap without a table.
bool KVIsGrayPalette(TBitmap* bitmap);
// Copies an 8-bit bitmap's colour table into a kv8p image's palette; anything else: nothing.
void KVCopyTBitmapPaletteToTKVBitmap(TBitmap* bitmap, TKVBitmap* dest);
