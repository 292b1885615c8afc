// A digest of an image's size, format and pixels: equal digests mean an unchanged image.
#pragma once
#include <cstdint>

class TKVBitmap;

uint64_t PixelDigest(TKVBitmap& bitmap);
