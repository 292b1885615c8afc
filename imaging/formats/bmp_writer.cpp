// BMP writer.
#include "imaging/core/progress.h"
#include "imaging/formats/bmp.h"

void BMPWriteStream(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec& Progress) {
  if (Progress.Aborting) *Progress.Aborting = true;  // encoder not written yet
}
