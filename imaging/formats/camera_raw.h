// Camera RAW files.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

bool KVRAWTryStream(TStream& stream);
void KVReadCameraRAWStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                           bool preview);
// Fills the EXIF fields, maker note and thumbnail (the smallest JPEG) from a camera heap at the
// stream position; false when there is none. The position is kept.
bool KVCRWGetCIFFAsExif(TStream& stream, TIOParamsVals& params);
// Decodes the largest embedded JPEG; false (bitmap untouched) when there is none.
bool KVCRWGetJpeg(TKVBitmap& bitmap, TStream& stream);
