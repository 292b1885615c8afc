// The PNG codec over libpng 1.6: reader, writer and the content test.
#pragma once

#include <cstdint>

#include "platform/stream.h"

class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

// Reads one PNG image at the position of Stream into Bitmap (and its alpha channel) and fills
// the PNG fields of IOParams. With Preview only the parameters are filled. A libpng error sets
// *Progress.Aborting; a stream that ends early leaves what was decoded, without the flag.
void ReadPNGStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                   bool Preview);

// Writes Bitmap as a PNG at the position of Stream; Mask (may be null) gives the transparency.
// A libpng error raises EInvalidGraphic "Error on creating PNG"; a short write sets the abort flag.
void WritePNGStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                    TKVMask* Mask);

// The widest and tallest image the reader and the writer take (libpng's default user limit).
constexpr int32_t KVPngMaxSide = 1000000;

// True when the stream starts with the PNG signature; the position is put back.
bool IsPNGStream(TStream& Stream);
