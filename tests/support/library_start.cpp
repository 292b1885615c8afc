// Starts the imaging library before main, for programs without a start-up of their own
// (fuzz targets, benchmarks): the format registry and the LZW coder slots are ready.
#include "imaging/core/library_init.h"

namespace {
const bool gLibraryStarted = (KVInitializeLibrary(), true);
}
