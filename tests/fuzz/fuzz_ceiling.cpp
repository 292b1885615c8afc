// Fuzz runs allocate no image above 256 MiB: a larger one is refused as the readers refuse any
// image beyond the ceiling.
#include "imaging/core/engines/raster_bound.h"

namespace {
const bool gCeilingSet = (KVSetRasterCeiling(int64_t(256) << 20), true);
}  // namespace
