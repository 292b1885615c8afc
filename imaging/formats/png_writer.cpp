// PNG writer over libpng.
#include "imaging/core/progress.h"
#include "imaging/formats/png.h"

void WritePNGStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& Progress, TKVMask*) {
  if (Progress.Aborting) *Progress.Aborting = true;  // encoder not written yet
}
