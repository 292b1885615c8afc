// Resolution globals of the view unit.
#pragma once
#include <cstdint>

// The resolution, in dots per inch, given to an image whose file states none.
extern int32_t gDefaultDPIX;
extern int32_t gDefaultDPIY;
