// Shen-Castan edge detection: exponential smoothing, a sign Laplacian, adaptive gradients at its
// zero crossings and hysteresis tracing; black edges on white.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// The kv24RGB source's edges into dest, allocated kv1g of the source's size (dest may be the
// source). Other sources, and a smoothing factor outside (-1, 1), leave dest unchanged.
void _KVEdgeDetect_ShenCastan(TKVBitmap* source, TKVBitmap* dest, double ratio, double smoothingFactor,
                              int32_t windowSize, int32_t thinningFactor, bool hysteresis, TProgressRec& progress);
