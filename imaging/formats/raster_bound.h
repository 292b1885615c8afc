// How large a raster a reader may allocate for the bytes a stream has left.
#pragma once
#include <cstdint>

// Stored rows may be at most this many times the bytes left, plus a fixed allowance so that a
// merely cut file still gives its partial image.
constexpr int64_t kPlainExpansion = 4;
constexpr int64_t kRasterAllowance = int64_t(16) << 20;
// No raster above this is allocated, whatever the data.
constexpr int64_t kMaxRasterBytes = int64_t(1) << 40;

// True when rows stored rows of rowBytes each could come from bytesLeft bytes that expand at most
// expansion times; compared by division so that nothing overflows.
bool KVRasterFits(int64_t rowBytes, int64_t rows, int64_t bytesLeft, int64_t expansion = kPlainExpansion);
