/*
 * Sends every conversion to one helper that raises an Exception naming the operation, so the
 * bitmaps passed in are left as they were.
 */
#include "imaging/processing/color_reduction.h"

#include "platform/exceptions.h"

namespace {
// The noreturn attribute tells the compiler that control never comes back to the caller.
[[noreturn]] void NotYet(const char* what) { throw Exception(std::string(what) + " is not available yet"); }
}  // namespace

void _ConvertToBWOrdered(TKVBitmap*, TProgressRec&) { NotYet("Ordered black-and-white dithering"); }
void _ConvertToBWThreshold(TKVBitmap*, int32_t, TProgressRec&) { NotYet("Black-and-white thresholding"); }
void _ConvertToBWThresholdEx(TKVBitmap*, TKVBitmap*, int32_t, TProgressRec&) {
  NotYet("Black-and-white thresholding");
}
void _Conv1to24(TBitmap&, TBitmap&, TProgressRec&) { NotYet("1-bit to 24-bit expansion"); }
