// GIF reader and writers.
#pragma once
#include <cstdint>
#include <string>

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

void ReadGIFStream(TStream& stream, TKVBitmap& bitmap, int32_t& numImages, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, TKVMask*& alphaMask, bool ignoreAlpha);
// Opens the file itself.
void WriteGIF(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
void WriteGIFStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
