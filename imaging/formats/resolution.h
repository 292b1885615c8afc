// Resolution in pixels per metre, as BMP and PNG files store it, and in dots per inch.
#pragma once
#include <cstdint>

// Resolutions are kept within 1 .. 1,000,000 dpi, so that every conversion fits its field.
constexpr int32_t kKVMaxDpi = 1000000;

// Dots per inch of a stored value; fallback for 0, a negative value or one that rounds to 0.
int32_t KVDpiOfPixelsPerMetre(int64_t pixelsPerMetre, int32_t fallback);
// The stored value of a resolution; negative resolutions give 0.
uint32_t KVPixelsPerMetreOfDpi(int32_t dpi);
