#include "imaging/io/format_registry.h"

// The registry itself is not built yet: until the I/O component fills it, these lookups answer as
// over an empty registry. The component's registry replaces both definitions.

PKVFileFormatInfo KVFileFormatGetInfo(int32_t) { return nullptr; }

std::string KVFileFormatGetExt(int32_t, int32_t) { return std::string(); }
