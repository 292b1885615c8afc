// Formats whose codecs are not written yet: every reader and writer fails through the abort
// flag without touching the bitmap or the stream, and every content test answers no.
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/tiff.h"

namespace {
void Unavailable(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}
}  // namespace




bool KVRAWTryStream(TStream&) { return false; }
void KVReadCameraRAWStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
bool KVCRWGetCIFFAsExif(TStream&, TIOParamsVals&) { return false; }
bool KVCRWGetJpeg(TKVBitmap&, TStream&) { return false; }

