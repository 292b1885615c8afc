// The resampling engines over row adapters, so that the dispatchers can choose how rows are read.
#pragma once
#include "imaging/core/engines/resample.h"
#include "imaging/core/engines/resample_rows.h"

// Two-pass convolution with a kernel of the table (rfTriangle .. rfLinear). allowFastLoops false
// keeps to the plain loops, which the fast ones must match byte for byte.
void ConvolutionResample(TResampleInput& in, TResampleOutput& out, const TKVResampleKernel& kernel,
                         const TKVProgressEvent& onProgress, void* sender, bool allowFastLoops = true);
// Fast linear; blendOnly blends along both axes whatever their scale (the 1-bit variant).
void FastLinearResample(TResampleInput& in, TResampleOutput& out, bool blendOnly, const TKVProgressEvent& onProgress,
                        void* sender);
// Area-weighted sampling, mode 0 bilinear, 1 bicubic.
void AreaResample(TResampleInput& in, TResampleOutput& out, int32_t mode, const TKVProgressEvent& onProgress,
                  void* sender);
// Projection into the kv1g dest (allocated so when it is another format): a pixel is white when
// every channel is above 128 and black when every channel is below 128.
void ProjectResample(TResampleInput& in, TKVBaseBitmap& dest, bool whiteWins, const TKVProgressEvent& onProgress,
                     void* sender);
// Nearest pixel over row adapters (filters without a kernel).
void NearestResample(TResampleInput& in, TResampleOutput& out, const TKVProgressEvent& onProgress,
                     void* sender);
// _SubResample1bitFilteredEx into any raster.
void SubResampleBits(TKVBaseBitmap* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVBaseBitmap* dest);
// Every row of in into out unchanged (equal sizes).
void CopyRows(TResampleInput& in, TResampleOutput& out);
