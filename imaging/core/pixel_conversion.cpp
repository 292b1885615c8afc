/*
 * Converts single pixel rows between formats and dithers rows to one bit per pixel.
 * KVHasRowConversion tells which pairs are supported; KVConvertRow then chooses a writer by target
 * format, and the writer chooses its loop by source format. Sources read as colours, such as kv8p
 * through its palette, share ForEachColour. No state passes from row to row, so rows can be
 * handled in any order, but 8-bit greys made from colours, and dithering of colours, follow the
 * global weights in force at the time.
 */
#include "imaging/core/pixel_conversion.h"

#include <cmath>
#include <cstring>

#include "imaging/core/bit_rows.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"

// Thresholds from 0 to 63, each occurring once and spread so that neighbours differ widely. A grey
// level of 32 exceeds exactly the thresholds 0 to 31 and so sets half the dots of a tile.
const int32_t KVOrderedDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Truncates rather than rounds: 0.5 gives 127. The two tests keep the product in range for the
// cast, infinities included.
uint8_t KVFloatToByte(float v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255);
}

uint16_t KVFloatToWord(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  return static_cast<uint16_t>(v * 65535);
}

namespace {

int32_t Grey8(const TRGB& c) { return _RGBToGray(c); }
// The high bytes reduce each channel to 8 bits, so both overloads use the same adjustable weights.
int32_t Grey8(const TRGB48& c) { return _RGBToGray(TRGB{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)}); }

// The weights add up to 257000, so division by 1000 also widens 8 bits to 16: white gives 255 *
// 257 = 65535. They are fixed here and do not follow the global grey weights.
uint16_t Grey16(const TRGB& c) { return static_cast<uint16_t>((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000); }
uint16_t Grey16(const TRGB48& c) { return static_cast<uint16_t>((c.r * 212 + c.g * 713 + c.b * 75) / 1000); }

float GreyFloat(const TRGB& c) { return static_cast<float>((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255); }
float GreyFloat(const TRGB48& c) {
  return static_cast<float>((c.r * 0.2126 / 256 + c.g * 0.7152 / 256 + c.b * 0.0722 / 256) / 255);
}

TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

template <typename T>
const T* As(const void* p) {
  return static_cast<const T*>(p);
}
template <typename T>
T* As(void* p) {
  return static_cast<T*>(p);
}

// Row of any RGB-like source as TRGB, one pixel at a time, for the rules that read colours.
template <typename F>
void ForEachColour(TKVPixelFormat source, const void* s, const TRGB* palette, int32_t width, F f) {
  // Formats without a case call f for no pixel, which leaves the target row as it was.
  switch (source) {
    case kv8p:
      for (int32_t x = 0; x < width; ++x) f(x, palette[As<uint8_t>(s)[x]]);
      break;
    case kv24RGB:
      for (int32_t x = 0; x < width; ++x) f(x, As<TRGB>(s)[x]);
      break;
    default:
      break;
  }
}

// The row kernels below are simple loops over whole rows; built for AVX2 as well, where the
// compiler vectorises their 3-byte strides, and picked at load time by the processor.
// Not under the thread sanitizer: its load-time resolvers run before the sanitizer is ready.
#if defined(__SANITIZE_THREAD__)
#define KV_ROW_KERNEL
#else
#define KV_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

// kv48RGB to kv24RGB: the high byte of each little-endian word, red and blue exchanged.
KV_ROW_KERNEL void HighBytesOf48(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    // The source words are red, green, blue, while TRGB stores blue first; byte 5 is therefore the
    // high byte of blue. The __restrict pointers require that the rows do not overlap.
    d[3 * x] = s[6 * x + 5];
    d[3 * x + 1] = s[6 * x + 3];
    d[3 * x + 2] = s[6 * x + 1];
  }
}

// Writes palette indices, not colours: kv1g gives 0 or 1, the other sources their grey value from
// 0 to 255. The target palette has to be arranged to match.
void ToPalette8(TKVPixelFormat source, const void* s, uint8_t* d, int32_t width) {
  switch (source) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = KVGetRowBit(As<uint8_t>(s), x);
      break;
    case kv8g:
      std::memcpy(d, s, static_cast<size_t>(width));
      break;
    case kv16g:
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(As<uint16_t>(s)[x] >> 8);
      break;
    case kv32f:
      for (int32_t x = 0; x < width; ++x) d[x] = KVFloatToByte(As<float>(s)[x]);
      break;
    default:
      break;
  }
}

// kv24RGB to kv8g. With the usual weights (none negative, 128 at most together) every weighted
// sum stays below 32768, where n * 5243 >> 19 equals n / 100: a loop the compiler vectorises.
KV_ROW_KERNEL void Rgb24ToGray8(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t width) {
  const int32_t red = gRedToGrayCoef, green = gGreenToGrayCoef, blue = gBlueToGrayCoef;
  // Summed in int64 so that large weights cannot overflow and slip past the limit. Rows with
  // unusual weights take the slower exact division.
  if (red < 0 || green < 0 || blue < 0 || int64_t(red) + green + blue > 128) {
    for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(Grey8(As<TRGB>(s)[x]));
    return;
  }
  const uint32_t r = uint32_t(red), g = uint32_t(green), b = uint32_t(blue);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t n = s[3 * x + 2] * r + s[3 * x + 1] * g + s[3 * x] * b;
    // White with weights adding to 100 has n = 25500; 25500 * 5243 >> 19 is 255, the same as 25500
    // / 100. At the limit, 255 * 128 * 5243 still fits 32 bits.
    d[x] = static_cast<uint8_t>((n * 5243) >> 19);
  }
}

void ToGray8(TKVPixelFormat source, const void* s, const TRGB* palette, uint8_t* d, int32_t width) {
  switch (source) {
    case kv24RGB:
      Rgb24ToGray8(As<uint8_t>(s), d, width);
      break;
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = KVGetRowBit(As<uint8_t>(s), x) ? 255 : 0;
      break;
    // For these two sources the palette index is the grey value itself, so the loops are shared.
    // kv1g cannot join them, because its indices are 0 and 1 where grey needs 0 and 255.
    case kv16g:
    case kv32f:
      ToPalette8(source, s, d, width);
      break;
    case kv48RGB:
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(Grey8(As<TRGB48>(s)[x]));
      break;
    default:
      ForEachColour(source, s, palette, width, [d](int32_t x, const TRGB& c) { d[x] = static_cast<uint8_t>(Grey8(c)); });
      break;
  }
}

void ToGray16(TKVPixelFormat source, const void* s, const TRGB* palette, uint16_t* d, int32_t width) {
  switch (source) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = KVGetRowBit(As<uint8_t>(s), x) ? 65535 : 0;
      break;
    case kv8g:
      // Multiplying by 257 repeats the byte in both halves, so 0x12 becomes 0x1212 and 255 reaches
      // the full 65535.
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint16_t>(As<uint8_t>(s)[x] * 257);
      break;
    case kv32f:
      for (int32_t x = 0; x < width; ++x) d[x] = KVFloatToWord(As<float>(s)[x]);
      break;
    case kv48RGB:
      for (int32_t x = 0; x < width; ++x) d[x] = Grey16(As<TRGB48>(s)[x]);
      break;
    default:
      ForEachColour(source, s, palette, width, [d](int32_t x, const TRGB& c) { d[x] = Grey16(c); });
      break;
  }
}

void ToRGB24(TKVPixelFormat source, const void* s, const TRGB* palette, TRGB* d, int32_t width) {
  switch (source) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = Grey(KVGetRowBit(As<uint8_t>(s), x) ? 255 : 0);
      break;
    case kv8p:
      // Indices are not checked, so the palette must cover every value that occurs in the row.
      for (int32_t x = 0; x < width; ++x) d[x] = palette[As<uint8_t>(s)[x]];
      break;
    case kv8g:
      for (int32_t x = 0; x < width; ++x) d[x] = Grey(As<uint8_t>(s)[x]);
      break;
    case kv16g:
      for (int32_t x = 0; x < width; ++x) d[x] = Grey(static_cast<uint8_t>(As<uint16_t>(s)[x] >> 8));
      break;
    case kv32f:
      for (int32_t x = 0; x < width; ++x) d[x] = Grey(KVFloatToByte(As<float>(s)[x]));
      break;
    case kvCMYK:
      for (int32_t x = 0; x < width; ++x) d[x] = KVCMYK2RGB(As<TCMYK>(s)[x]);
      break;
    case kv48RGB:
      HighBytesOf48(As<uint8_t>(s), reinterpret_cast<uint8_t*>(d), width);
      break;
    case kvCIELab:
      for (int32_t x = 0; x < width; ++x) d[x] = KVCIELAB2RGB(As<TCIELab>(s)[x]);
      break;
    default:
      break;
  }
}

void ToFloat(TKVPixelFormat source, const void* s, const TRGB* palette, float* d, int32_t width) {
  switch (source) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = KVGetRowBit(As<uint8_t>(s), x) ? 1.0f : 0.0f;
      break;
    case kv8g:
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<float>(As<uint8_t>(s)[x] / 255.0);
      break;
    case kv16g:
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<float>(As<uint16_t>(s)[x] / 65535.0);
      break;
    case kv48RGB:
      for (int32_t x = 0; x < width; ++x) d[x] = GreyFloat(As<TRGB48>(s)[x]);
      break;
    default:
      ForEachColour(source, s, palette, width, [d](int32_t x, const TRGB& c) { d[x] = GreyFloat(c); });
      break;
  }
}

void ToRGB48(TKVPixelFormat source, const void* s, const TRGB* palette, TRGB48* d, int32_t width) {
  auto grey = [](uint16_t v) { return TRGB48{v, v, v}; };
  switch (source) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) d[x] = grey(KVGetRowBit(As<uint8_t>(s), x) ? 65535 : 0);
      break;
    case kv8g:
      for (int32_t x = 0; x < width; ++x) d[x] = grey(static_cast<uint16_t>(As<uint8_t>(s)[x] * 257));
      break;
    case kv16g:
      for (int32_t x = 0; x < width; ++x) d[x] = grey(As<uint16_t>(s)[x]);
      break;
    case kv32f:
      for (int32_t x = 0; x < width; ++x) d[x] = grey(KVFloatToWord(As<float>(s)[x]));
      break;
    default:
      ForEachColour(source, s, palette, width, [d](int32_t x, const TRGB& c) {
        d[x] = TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                      static_cast<uint16_t>(c.b * 257)};
      });
      break;
  }
}

}  // namespace

bool KVHasRowConversion(TKVPixelFormat source, TKVPixelFormat target) {
  if (source == target || source == kvnull) return false;
  switch (target) {
    case kv8p:
      return source == kv1g || source == kv8g || source == kv16g || source == kv32f;
    case kv8g:
    case kv16g:
    case kv32f:
    case kv48RGB:
      return source != kvCMYK && source != kvCIELab;
    case kv24RGB:
      return true;
    case kvCMYK:
    case kvCIELab:
      // KVConvertRow reads the source as TRGB for these targets without looking at its format.
      // Other sources need a first step to kv24RGB.
      return source == kv24RGB;
    default:
      return false;
  }
}

// Expects a pair accepted by KVHasRowConversion and does not check it. The palette is read only
// for kv8p sources. The target row must have room for width pixels and must not overlap the
// source.
void KVConvertRow(TKVPixelFormat source, const void* s, const TRGB* palette, TKVPixelFormat target, void* d,
                  int32_t width) noexcept {
  switch (target) {
    case kv8p:
      ToPalette8(source, s, As<uint8_t>(d), width);
      break;
    case kv8g:
      ToGray8(source, s, palette, As<uint8_t>(d), width);
      break;
    case kv16g:
      ToGray16(source, s, palette, As<uint16_t>(d), width);
      break;
    case kv24RGB:
      ToRGB24(source, s, palette, As<TRGB>(d), width);
      break;
    case kv32f:
      ToFloat(source, s, palette, As<float>(d), width);
      break;
    case kvCMYK:
      for (int32_t x = 0; x < width; ++x) As<TCMYK>(d)[x] = KVRGB2CMYK(As<TRGB>(s)[x]);
      break;
    case kv48RGB:
      ToRGB48(source, s, palette, As<TRGB48>(d), width);
      break;
    case kvCIELab:
      for (int32_t x = 0; x < width; ++x) As<TCIELab>(d)[x] = KVRGB2CIELAB(As<TRGB>(s)[x]);
      break;
    default:
      break;
  }
}

void KVDitherRowOrdered(TKVPixelFormat source, const void* s, const TRGB* palette, uint8_t* d, int32_t width,
                        int32_t y) noexcept {
  // put only sets bits, so the row must start cleared. The size is rounded up to whole bytes: 10
  // pixels take 2.
  std::memset(d, 0, static_cast<size_t>((width + 7) / 8));
  auto put = [d, y](int32_t x, int32_t level) {
    // The column picks the first matrix index and the row the second, so y must be the row's real
    // position for the pattern to line up. The leftmost pixel is the highest bit: x = 10 is 0x20
    // in byte 1.
    if (level > KVOrderedDitherMatrix[x & 7][y & 7]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  };
  // Each source is brought to the scale of the thresholds, 8-bit greys by >> 2 and 16-bit ones by
  // >> 10. A kv8g value of 200 becomes 50, which sets the dot over threshold 48 but not over 60.
  switch (source) {
    case kv8g:
      for (int32_t x = 0; x < width; ++x) put(x, As<uint8_t>(s)[x] >> 2);
      break;
    case kv16g:
      for (int32_t x = 0; x < width; ++x) put(x, As<uint16_t>(s)[x] >> 10);
      break;
    case kv32f:
      for (int32_t x = 0; x < width; ++x) put(x, KVFloatToByte(As<float>(s)[x]) >> 2);
      break;
    case kv48RGB:
      for (int32_t x = 0; x < width; ++x) put(x, Grey8(As<TRGB48>(s)[x]) >> 2);
      break;
    default:
      ForEachColour(source, s, palette, width, [&put](int32_t x, const TRGB& c) { put(x, Grey8(c) >> 2); });
      break;
  }
}
