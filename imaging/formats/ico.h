// Icon and cursor readers, icon writer, content tests.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/params/io_param_types.h"

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
class TKelvoraView;
struct TProgressRec;

// Icon and cursor images are decoded at the stream position; image offsets count from there.
// Failure sets the abort flag; an index outside the directory returns without it. AlphaMask
// receives a new mask (the caller owns it) unless IgnoreAlpha or every pixel is opaque (a cursor
// always gets one).

void ICOReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha);
void CURReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha);
// One icon image per size, with the bit count of the same index.
void ICOWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const std::vector<TSize>& sizes, const std::vector<int32_t>& bitCounts);
// Writes the views' images at their own sizes, with the depth and resolution of each view's
// parameters.
void ICOWriteStream2(TStream& stream, const std::vector<TKelvoraView*>& images, TProgressRec& progress);
// The image count of an icon file; the position is put back.
int32_t _EnumICOImStream(TStream& stream);
bool ICOTryStream(TStream& stream);
bool CURTryStream(TStream& stream);
