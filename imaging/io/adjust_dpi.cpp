#include "imaging/io/adjust_dpi.h"

#include "imaging/params/io_params.h"
#include "platform/exceptions.h"

TKVBitmap* KVAdjustDPI(TKVBitmap* bitmap, TIOParamsVals& params, bool) {
  if (params.DpiX == params.DpiY || params.DpiX == 0 || params.DpiY == 0) return bitmap;
  throw Exception("Resizing to equal resolution is not available");
}
