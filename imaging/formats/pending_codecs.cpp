// Formats whose codecs are not written yet: every reader and writer fails through the abort
// flag, with its reason, without touching the bitmap or the stream, and every content test
// answers no.
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"

void KVReadCameraRAWStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) {
  KVAbort(p, "camera raw files are not supported");
}
