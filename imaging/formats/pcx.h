// PCX reader and writer.
#pragma once
#include <cstdint>
#include <string>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// size: bytes of PCX data from the stream position. Failure sets the abort flag; data that ends
// early leaves the rows it does not reach as allocated.
void ReadPcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, int64_t size, TProgressRec& progress,
                   bool preview);
void ReadPcx(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Writes a 1-, 4-, 8- or 24-bit PCX at the stream position; a short write sets the abort flag.
void WritePcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Replaces the file only when the whole image was written.
void WritePcx(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
