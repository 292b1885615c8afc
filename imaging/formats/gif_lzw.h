// The coders of GIF image data, installed in the parameters' coder slots (lzw_coders.h).
#pragma once
#include <cstdint>

#include "imaging/params/lzw_coders.h"

// Decodes one frame at the stream position. A refused code stream leaves the position where
// it was; a stream that ends early decodes what it holds.
void GIFLZWDecompress(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* data);
// String-table LZW coding; data sub-blocks of at most 254 bytes.
void GIFLZWCompress(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* data,
                    int32_t bitsPerPixel);
// Codes only runs of equal pixels, in a form every decoder reads; sub-blocks of at most 255 bytes.
void GIFNONLZWCompress(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* data,
                       int32_t bitsPerPixel);
