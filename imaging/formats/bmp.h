// The BMP/DIB codec: Windows and OS/2 bitmaps of 1 to 32 bits, run-length coding, bit fields.
#pragma once
#include <cstdint>

#include "platform/stream.h"

class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

// Reads a BMP at the position of Stream. DataSize: bytes from the start of the bitmap to the end
// of its data, 0 or less when unknown. NoFileHeader: the stream starts with the bitmap header.
// A 32-bit image with varying alpha returns a new mask in AlphaMask (the caller owns it) unless
// IgnoreAlpha. Failure sets *Progress.Aborting; a short stream leaves rows unfilled.
void BMPReadStream(TStream& Stream, TKVBitmap& Bitmap, int64_t DataSize, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, bool NoFileHeader, TKVMask*& AlphaMask,
                   bool IgnoreAlpha);

// Writes Bitmap as a BMP of 1, 4, 8, 24 or 32 bits at the position of Stream; a short write
// sets the abort flag and leaves the headers incomplete.
void BMPWriteStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);

// True when the stream holds more than 14 bytes and starts with "BM"; the position is put back.
bool IsBMPStream(TStream& Stream);
