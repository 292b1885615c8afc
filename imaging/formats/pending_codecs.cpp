// Formats whose codecs are not written yet: every reader and writer fails through the abort
// flag without touching the bitmap or the stream, and every content test answers no.
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"

namespace {
void Unavailable(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}
}  // namespace



bool TryTGA(TStream&) { return false; }
void ReadTGAStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool, TKVMask*&, bool) { Unavailable(p); }
void WriteTGAStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, TKVMask*) { Unavailable(p); }

bool J2KTryStreamJP2(TStream&) { return false; }
bool J2KTryStreamJ2K(TStream&) { return false; }
void J2KReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void J2KWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, int32_t) { Unavailable(p); }

bool KVRAWTryStream(TStream&) { return false; }
void KVReadCameraRAWStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
bool KVCRWGetCIFFAsExif(TStream&, TIOParamsVals&) { return false; }
bool KVCRWGetJpeg(TKVBitmap&, TStream&) { return false; }

void KVPostScriptSaveOneStep(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
void KVPDFSaveOneStep(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

