// BMP reader.
#include "imaging/core/progress.h"
#include "imaging/formats/bmp.h"

void BMPReadStream(TStream&, TKVBitmap&, int64_t, TIOParamsVals&, TProgressRec& Progress, bool, bool, TKVMask*&,
                   bool) {
  if (Progress.Aborting) *Progress.Aborting = true;  // decoder not written yet
}
