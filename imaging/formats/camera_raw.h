// Camera RAW files.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

bool KVRAWTryStream(TStream& stream);
void KVReadCameraRAWStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                           bool preview);
// Fills the EXIF fields from a camera heap; false when there is none.
bool KVCRWGetCIFFAsExif(TStream& stream, TIOParamsVals& params);
// Decodes the embedded JPEG preview; false when there is none.
bool KVCRWGetJpeg(TKVBitmap& bitmap, TStream& stream);
