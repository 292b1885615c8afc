// Default image resolution: new image views take it, and images without one get it.
#pragma once
#include <cstdint>

extern int32_t gDefaultDPIX, gDefaultDPIY;
