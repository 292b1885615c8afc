// How large a raster a reader may allocate for the bytes a stream has left.
#pragma once
#include <cstdint>

// How many bytes of raster each byte of a format's data may become at most: its largest
// expansion. A merely cut file still gives its partial image through the fixed allowance.
constexpr int64_t kPlainExpansion = 4;
constexpr int64_t kRasterAllowance = int64_t(16) << 20;

// No reader allocates more than this in one image, whatever the data; process-wide, 16 GiB
// unless set.
int64_t KVRasterCeiling();
void KVSetRasterCeiling(int64_t bytes);

// True when rows of rowBytes each (everything the reader allocates per image row) could come
// from bytesLeft bytes that expand at most expansion times, plus the allowance, and stay within
// the ceiling; counted in 64 bits by division so that nothing overflows.
bool KVRasterFits(int64_t rowBytes, int64_t rows, int64_t bytesLeft, int64_t expansion = kPlainExpansion);

// A run-length frame (RLE8 or RLE4, which carry no size of their own) of width x height
// pixels, each counted at 4 bytes, from dataBytes of runs that expand at most 1024 times.
bool KVRunLengthFrameFits(int64_t width, int64_t height, int64_t dataBytes);
