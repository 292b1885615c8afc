// Formats whose codecs are not written yet: every reader and writer fails through the abort
// flag without touching the bitmap or the stream, and every content test answers no.
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/wbmp.h"

namespace {
void Unavailable(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}
}  // namespace

void TIFFReadStream(TKVBitmap&, TStream&, int32_t&, TIOParamsVals&, TProgressRec& p, bool, TKVMask*&, bool, bool,
                    bool) { Unavailable(p); }
void TIFFWriteStream(TStream&, bool, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
bool IsTIFFStream(TStream&) { return false; }
bool IsDNGStream(TStream&) { return false; }

void ReadGIFStream(TStream&, TKVBitmap&, int32_t&, TIOParamsVals&, TProgressRec& p, bool, TKVMask*&, bool) {
  Unavailable(p);
}
void WriteGIF(const std::string&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
void WriteGIFStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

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

void PXMReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void PXMWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
bool TryPXM(TStream&) { return false; }

void WBMPReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
void WBMPWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

void KVRealRAWReadStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
void KVRealRAWWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

bool KVRAWTryStream(TStream&) { return false; }
void KVReadCameraRAWStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p, bool) { Unavailable(p); }
bool KVCRWGetCIFFAsExif(TStream&, TIOParamsVals&) { return false; }
bool KVCRWGetJpeg(TKVBitmap&, TStream&) { return false; }

void KVPostScriptSaveOneStep(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }
void KVPDFSaveOneStep(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& p) { Unavailable(p); }

bool KVWMFTryStream(TStream&) { return false; }
bool KVEMFTryStream(TStream&) { return false; }
