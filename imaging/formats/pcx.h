// PCX reader and writer.
#pragma once
#include <cstdint>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// size: bytes of PCX data from the stream position.
void ReadPcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, int64_t size, TProgressRec& progress,
                   bool preview);
void WritePcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
