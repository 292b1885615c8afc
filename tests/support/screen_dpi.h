// Sets the screen resolution the imaging code reads for one test and restores it after.
#pragma once
#include <cstdint>

#include "imaging/core/view_globals.h"

struct ScreenDpi {
  int32_t x = gSystemDPIX, y = gSystemDPIY;
  explicit ScreenDpi(int32_t dpi) { gSystemDPIX = gSystemDPIY = dpi; }
  ~ScreenDpi() { gSystemDPIX = x, gSystemDPIY = y; }
};
