// Skew of scanned pages by a Hough transform or by trying small rotations, and text orientation.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Angle in degrees of the dominant line direction of a kv1g bitmap's black pixels: 0 along the
// rows, -90 with no black pixel in range. 0 for other formats, precision (cut to tenths) outside
// 0.1..1 or angleRange outside 0..180.
double _kvhough(TKVBitmap* bitmap, TProgressRec& progress, int32_t angleRange, double precision);

// Reduces a kv1g or kv24RGB bitmap to resampleWidth (below 1: kept), takes edges (always for
// kv24RGB at full size, else with edgeDetect) and measures the result with _kvhough. A resampled
// page past twice the picture's pixels (or 4 megapixels for a small picture), or one that would
// not be 1-bit, gives 0 before anything is made.
double _KVSkewDetection(TKVBitmap* bitmap, int32_t resampleWidth, int32_t angleRange, double precision,
                        bool edgeDetect, const TKVProgressEvent& onProgress, void* sender);

// Sum of squared differences of consecutive row density totals (norm 1000).
int64_t _KVCalcVertOrientationFitness(TKVBitmap* bitmap);

// Whether a fine search turning a working page of pixels by range / resolution + 1 angles is
// within its budget: 32 times the picture's pixels turned in all (32 angles of a page searched at
// full size), or 2^26 for a small picture; a few seconds.
bool KVSkewFineWithinBudget(int64_t pixels, int64_t picturePixels, double resolution, int32_t range);

// The rotation startAngle + offset (|offset| < range / 2, offsets in steps of resolution) whose
// rows alternate most between ink and paper. A resolution below 0.001 or not finite, or a search
// past its budget (each angle counted at the largest canvas the turned page needs), tries nothing.
double _KVSkewDetectionFine(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                            bool noResample);
