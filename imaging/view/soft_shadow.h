// Drop shadow settings: of each thumbnail of the grid, and of each vector object.
#pragma once
#include <cstdint>

struct TKVVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  bool operator==(const TKVVSoftShadow&) const = default;
};
