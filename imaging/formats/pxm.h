// Portable bitmap, graymap and pixmap reader, writer and content test.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// Reads P1 .. P6; samples are scaled from maxval to 8 bits (16 bits for a 16-bit P6 read in
// native formats). A bad header, maxval below 1 or above 65535, or a raster the stream could never
// fill sets the abort flag before anything is allocated; a short stream leaves rows unfilled.
void PXMReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
// P4 for 1 bit, P5 for grey, P6 with 8- or 16-bit samples, as the parameters and the pixel format
// say (a copy is converted where they differ); each comment line gets its own "# ".
void PXMWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// A known magic, then a width and a height above 0 within the first 64 KiB; position restored.
bool TryPXM(TStream& stream);
