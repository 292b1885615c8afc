// TIFF reader, writer and content tests.
#pragma once
#include <cstdint>

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

// PositionRelative: offsets count from the position the reading starts at.
void TIFFReadStream(TKVBitmap& bitmap, TStream& stream, int32_t& numImages, TIOParamsVals& params,
                    TProgressRec& progress, bool preview, TKVMask*& alphaMask, bool positionRelative,
                    bool ignoreAlpha, bool thumbnailMode);
// The number of images the stream holds afterwards; 0 when appending to a stream not starting "II".
int32_t TIFFWriteStream(TStream& stream, bool append, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
bool IsTIFFStream(TStream& stream);
bool IsDNGStream(TStream& stream);
