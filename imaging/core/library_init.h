// Process-wide state of the library: the one lock shared by the grid and its loaders, and start-up.
#pragma once
#include <mutex>

// The library's one process-wide lock; ready before any code runs (constant initialisation).
extern constinit std::recursive_mutex gThreadCS;

// Makes the library's process-wide state ready. Everything also gets ready on first use, so the
// call is optional; calling it again does nothing.
void KVInitializeLibrary();
