// Formats whose codecs are not written yet: every reader and writer fails through the abort
// flag without touching the bitmap or the stream, and every content test answers no.
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/wbmp.h"

namespace {
void Unavailable(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}
}  // namespace

void TIFFWriteStream(TStream&, bool, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

void ReadPcxStream(TStream&, TKVBitmap&, TIOParamsVals&, int64_t, TProgressRec& p, bool) { Unavailable(p); }
void WritePcxStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

void KVDCXReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void KVDCXInsertStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
bool KVDCXTryStream(TStream&) { return false; }

void ICOReadStream(TStream&, TKVBitmap&, TIOParamsVals&, bool, TProgressRec& p, TKVMask*&, bool) { Unavailable(p); }
void CURReadStream(TStream&, TKVBitmap&, TIOParamsVals&, bool, TProgressRec& p, TKVMask*&, bool) { Unavailable(p); }
void ICOWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, const std::vector<TSize>&,
                    const std::vector<int32_t>&) { Unavailable(p); }
bool ICOTryStream(TStream&) { return false; }
bool CURTryStream(TStream&) { return false; }

bool TryTGA(TStream&) { return false; }
void ReadTGAStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool, TKVMask*&, bool) { Unavailable(p); }
void WriteTGAStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, TKVMask*) { Unavailable(p); }

void PXMReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void PXMWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
bool TryPXM(TStream&) { return false; }

void WBMPReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void WBMPWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

void KVRealRAWReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
void KVRealRAWWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

bool J2KTryStreamJP2(TStream&) { return false; }
bool J2KTryStreamJ2K(TStream&) { return false; }
void J2KReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void J2KWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, int32_t) { Unavailable(p); }

bool KVRAWTryStream(TStream&) { return false; }
void KVReadCameraRAWStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
bool KVCRWGetCIFFAsExif(TStream&, TIOParamsVals&) { return false; }
bool KVCRWGetJpeg(TKVBitmap&, TStream&) { return false; }

bool KVWMFTryStream(TStream&) { return false; }
bool KVEMFTryStream(TStream&) { return false; }
