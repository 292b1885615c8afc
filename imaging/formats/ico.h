// Icon and cursor readers, icon writer, content tests.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/params/io_param_types.h"

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

void ICOReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha);
void CURReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha);
// One icon image per size, with the bit count of the same index.
void ICOWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const std::vector<TSize>& sizes, const std::vector<int32_t>& bitCounts);
bool ICOTryStream(TStream& stream);
bool CURTryStream(TStream& stream);
