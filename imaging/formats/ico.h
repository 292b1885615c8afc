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
// One image written as the only image of an icon at depth (1, 4, 8, 24 or 32): its 16-byte
// directory entry (offset 22) and its data. False with the abort flag set when writing failed.
bool ICOEncodeImage(TKVBitmap& bitmap, int32_t depth, TIOParamsVals& params, TProgressRec& progress,
                    std::vector<uint8_t>& entry, std::vector<uint8_t>& data);
// Writes to out the icon file held in data with image index replaced by bitmap, at the depth of
// the entry it replaces (as PNG data when that entry was PNG); every other entry's bytes are
// copied as they are, so the result is never larger than the file plus the new image. False,
// with the reason in the abort flag and nothing written, for a damaged directory, an index
// outside it, or entries that share bytes.
bool ICOReplaceImageStream(const std::vector<uint8_t>& data, int32_t index, TKVBitmap& bitmap, TIOParamsVals& params,
                           TStream& out, TProgressRec& progress);
// The image count of an icon file; the position is put back.
int32_t _EnumICOImStream(TStream& stream);
bool ICOTryStream(TStream& stream);
bool CURTryStream(TStream& stream);
