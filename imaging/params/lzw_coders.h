// Procedure types of the GIF and TIFF LZW coders and the globals that hold the installed ones.
#pragma once
#include <cstdint>

class TStream;

// Decodes one GIF frame from the stream position (minimum code size byte, sub-blocks, terminator)
// into data: width x height bytes, rows top to bottom whatever the interlacing.
using TGIFLZWDecompFunc = void (*)(TStream& stream, int32_t height, int32_t width, bool interlaced,
                                   uint8_t* data);
// Codes width x height bytes of data at the stream position.
using TGIFLZWCompFunc = void (*)(TStream& stream, int32_t height, int32_t width, bool interlaced,
                                 const uint8_t* data, int32_t bitsPerPixel);

// One row per call. With handle null a decoder is made over the dataSize bytes of the strip and
// stored in handle; with data null the decoder is freed and null returned; otherwise the next
// rowLen decoded bytes (valid until the next call), or null after a decoding error.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* data, int64_t dataSize, int32_t rowLen, void*& handle);
// With handle null an encoder is made for the stream and data coded; with handle set more data
// are coded; with data null the end is written and the encoder freed.
using TTIFFLZWCompFunc = void (*)(const uint8_t* data, int64_t size, TStream& stream, void*& handle);

// The coders every new parameter set copies; null until the coders are installed.
extern TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC;
extern TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC;
extern TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC;
extern TGIFLZWCompFunc DefGIF_LZWCOMPFUNC;
