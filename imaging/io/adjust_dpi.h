// Resizing an image whose horizontal and vertical resolutions differ so that both become equal,
// keeping its physical size.
#pragma once
#include <cstdint>
#include <memory>

class TKVBitmap;
class TIOParamsVals;

// The evened-out size of a width x height image at dpiX x dpiY: a landscape image gets a new
// height at dpiX, any other a new width at dpiY (64-bit, truncated). False when nothing is to
// change: equal resolutions, one of them 0 or negative, a side below 1, a ratio above 16, or a
// new side past 32 bits.
bool KVEqualDPISize(int32_t width, int32_t height, int32_t dpiX, int32_t dpiY, int32_t& newWidth,
                    int32_t& newHeight, int32_t& newDpi);

// A new width x height copy of bitmap: filtered (the source first converted to kv24RGB in place)
// gives kv24RGB, else nearest pixels in the source's format. An alpha channel is stretched to
// the new size by nearest pixels.
std::unique_ptr<TKVBitmap> KVResizeForDPI(TKVBitmap& bitmap, int32_t width, int32_t height, bool filtered);

// Returns bitmap itself when nothing changes, else a new bitmap that the caller owns; params
// take the new size and resolution through their setters (EXIF and the attached view follow).
TKVBitmap* KVAdjustDPI(TKVBitmap* bitmap, TIOParamsVals& params, bool filtered);
