// Mirrors and exact quarter and half turns: whole pixels move, nothing is interpolated.
#pragma once
#include <cstdint>

class TBitmap;
class TKVBitmap;

enum TFlipDir : uint8_t { fdHorizontal, fdVertical };

// Mirrors the bitmap and its alpha channel in place, any pixel format: fdHorizontal swaps left
// and right, fdVertical top and bottom.
void _FlipEx(TKVBitmap* bitmap, TFlipDir direction);

// Quarter turns into dest, which is allocated H x W in the source's pixel format (palette copied,
// no alpha channel). Clockwise: dest (x, y) = source (y, H-1-x); counter-clockwise:
// dest (x, y) = source (W-1-y, x). Every pixel format turns; the names keep the 3-byte and
// 1-byte variants callers know.
void _Rot90oEx(TKVBitmap* source, TKVBitmap* dest);
void _Rot90oEx8(TKVBitmap* source, TKVBitmap* dest);
void _Rot90Ex(TKVBitmap* source, TKVBitmap* dest);
void _Rot90Ex8(TKVBitmap* source, TKVBitmap* dest);
void KVQuarterTurn(TKVBitmap* source, TKVBitmap* dest, bool clockwise);
// The same on class-library bitmaps of any depth: dest takes the source's pixel format and
// colour table, H x W.
void _Rot90o(TBitmap* source, TBitmap* dest);
void _Rot90(TBitmap* source, TBitmap* dest);

// Turns the bitmap's pixels in place by a multiple of 90 degrees (quarters: 1 counter-clockwise,
// -1 clockwise, 2 or -2 half); the alpha channel is left alone.
void KVTurnPixels(TKVBitmap* bitmap, int32_t quarters);
