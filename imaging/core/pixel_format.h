// The library's pixel formats.
#pragma once
#include <cstdint>

enum TKVPixelFormat : uint8_t {
  kvnull = 0,
  kv1g = 1,
  kv8p = 2,
  kv8g = 3,
  kv16g = 4,
  kv24RGB = 5,
  kv32f = 6,
  kvCMYK = 7,
  kv48RGB = 8,
  kvCIELab = 9,
};
