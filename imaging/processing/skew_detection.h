// Skew of scanned pages by a Hough transform or by trying small rotations, and text orientation.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Angle in degrees of the dominant line direction of a kv1g bitmap's black pixels: 0 along the
// rows, -90 with no black pixel in range. 0 for other formats, precision (cut to tenths) outside
// 0.1..1 or angleRange outside 0..180, and for a transform past its budget: black pixels times
// angles searched (counted before any vote) above 3 x 2^30, 2-3 ns a vote, under 10 seconds (an
// A4 page at 300 dpi resampled to 2048 with up to 30% ink, over 180 degrees in tenths, is within
// it; a 2048-square page of 50% or 100% ink is not).
double _kvhough(TKVBitmap* bitmap, TProgressRec& progress, int32_t angleRange, double precision);

// Reduces a kv1g or kv24RGB bitmap to resampleWidth (below 1: kept), takes edges (always for
// kv24RGB at full size, else with edgeDetect) and measures the result with _kvhough. A resampled
// page past twice the picture's pixels (or 4 megapixels for a small picture), or one that would
// not be 1-bit, gives 0 before anything is made.
double _KVSkewDetection(TKVBitmap* bitmap, int32_t resampleWidth, int32_t angleRange, double precision,
                        bool edgeDetect, const TKVProgressEvent& onProgress, void* sender);

// Sum of squared differences of consecutive row density totals (norm 1000).
int64_t _KVCalcVertOrientationFitness(TKVBitmap* bitmap);

// What a fine search will do, computed exactly as the search itself decides: the angles it tries
// (offsets from startAngle in steps of resolution, |offset| < range / 2, at most 36,000) and
// its estimated time in nanoseconds of a release build. The estimate counts reading the working
// page once (a cost per pixel: a one-bit page's counts, its columns summed only when a quarter
// turn is tried; a colour page's grey sums; a reduced page's resampling), then a fixed cost per
// angle and the rows of the turned page and the runs of source pixels each row reads (the turned
// page is never made): a one-bit page searched at full size (noResample) turned by the
// nearest-pixel engine, a colour page (kv24RGB, or any page reduced by the search) as its grey
// plane by three shears; a colour turn past 45 degrees turns the grey plane. What reading the
// page holds (bytes) stays within twice the picture, or 256 MB for a small one. A search is
// accepted when the estimate stays within 3 seconds: on an A4 page scanned at 300 or 600 dpi,
// one bit or colour, every search from the transform's answer in steps of 0.1 over 3 degrees or
// 0.01 over 1, and steps of 0.1 over 10 degrees from 0; a blank 30000-square one-bit page at one
// angle. Not a 1 x 1 picture with 33 million angles, nor a
// 24-megapixel photo at full size with steps of 0.01 over 36 degrees. Not accepted: a resolution
// finer than 0.001 or not finite, a start angle that is not finite, no picture.
struct TKVSkewFinePlan {
  int64_t angles = 0;
  double cost = 0;
  double bytes = 0;  // what reading a one-bit page holds besides the picture
  bool accepted = false;
};
TKVSkewFinePlan KVSkewFinePlan(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                               bool noResample);

// _KVCalcVertOrientationFitness of a kv1g or kv24RGB page turned by _RotateEx(angle, no
// antialiasing, black background), as the search computes it: a one-bit page from its own rows
// without turning it, a colour page by turning its grey plane. 0 for other formats.
int64_t KVTurnedPageFitness(TKVBitmap* page, double angle);

// The rotation startAngle + offset (|offset| < range / 2, offsets in steps of resolution) whose
// rows alternate most between ink and paper. A search that KVSkewFinePlan does not accept tries
// nothing and gives startAngle: callers tell that refusal from an answer by the plan.
double _KVSkewDetectionFine(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                            bool noResample);
