// The library's pixel formats and pixel records.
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

#pragma pack(push, 1)
// One kv24RGB pixel: blue, green, red.
struct TRGB {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  bool operator==(const TRGB&) const = default;
};

// Blue, green, red, alpha.
struct TRGBA {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
  bool operator==(const TRGBA&) const = default;
};

// One kv48RGB pixel: red, green, blue words.
struct TRGB48 {
  uint16_t r;
  uint16_t g;
  uint16_t b;
  bool operator==(const TRGB48&) const = default;
};

// One kvCMYK pixel; every ink is kept complemented (255 = no ink).
struct TCMYK {
  uint8_t c;
  uint8_t m;
  uint8_t y;
  uint8_t k;
  bool operator==(const TCMYK&) const = default;
};

// One kvCIELab pixel: L as L* x 2.5 unsigned, a and b signed.
struct TCIELab {
  uint8_t l;
  int8_t a;
  int8_t b;
  bool operator==(const TCIELab&) const = default;
};
#pragma pack(pop)

static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);
