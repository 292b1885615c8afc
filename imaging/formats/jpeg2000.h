// JPEG 2000 files and code streams.
#pragma once
#include <cstdint>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

bool J2KTryStreamJP2(TStream& stream);
bool J2KTryStreamJ2K(TStream& stream);
void J2KReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
// format: 0 a JP2 file, 1 a code stream.
void J2KWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    int32_t format);
