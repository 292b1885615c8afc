// The LZW coders of TIFF image data (codes top bit first, code width growing one code early),
// installed in the parameters' coder slots (lzw_coders.h).
#pragma once
#include <cstdint>

#include "imaging/params/lzw_coders.h"

// One row of rowLen bytes per call (see TTIFFLZWDecompFunc). The data end acts as the end code;
// null on corrupt data and for a row the data end inside.
uint8_t* TIFFLZWDecompress(const uint8_t* data, int64_t dataSize, int32_t rowLen, void*& handle);
// Codes data incrementally (see TTIFFLZWCompFunc); the stream gets blocks of up to 254 bytes.
void TIFFLZWCompress(const uint8_t* data, int64_t size, TStream& stream, void*& handle);
