// PNG reader over libpng.
#include "imaging/core/progress.h"
#include "imaging/formats/png.h"

void ReadPNGStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& Progress, bool) {
  if (Progress.Aborting) *Progress.Aborting = true;  // decoder not written yet
}
