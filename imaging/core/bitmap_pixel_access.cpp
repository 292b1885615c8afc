// TKVBitmap: single pixels, the alpha byte, and whole-image tests and statistics.
#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/pixel_conversion.h"

namespace {

template <typename T>
T* At(uint8_t* row, int32_t x) {
  return reinterpret_cast<T*>(row) + x;
}

// Copies the bytes out, so the read does not depend on the row being aligned for T; Store does the
// same for writing. sizeof T has to equal the pixel size, since At steps by it.
template <typename T>
T Load(uint8_t* row, int32_t x) {
  T v;
  std::memcpy(&v, At<T>(row, x), sizeof v);
  return v;
}

template <typename T>
void Store(uint8_t* row, int32_t x, const T& v) {
  std::memcpy(At<T>(row, x), &v, sizeof v);
}

// Looks at raw bytes, so a 16-bit channel passes for 255 only at 65535; 65534 has a low byte of
// 254 and fails.
template <typename T>
bool AllBytesAre(const T& v, uint8_t byte) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  return std::all_of(p, p + sizeof v, [byte](uint8_t b) { return b == byte; });
}

}  // namespace

// The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
bool TKVBitmap::GetPixels_kv1g(int32_t x, int32_t y) { return (GetScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

void TKVBitmap::SetPixels_kv1g(int32_t x, int32_t y, bool value) {
  uint8_t& byte = GetScanLine(y)[x >> 3];
  // For x = 10 the mask is 0x20, the same bit that GetPixels_kv1g reads.
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
  byte = value ? byte | mask : byte & ~mask;
  // The setters only ever clear Full. One pixel at its maximum says nothing about the others, so
  // raising the flag again takes a scan by SyncFull or a whole Fill.
  if (!value) Full = false;
}

uint8_t TKVBitmap::GetPixels_kv8(int32_t x, int32_t y) { return GetScanLine(y)[x]; }

void TKVBitmap::SetPixels_kv8(int32_t x, int32_t y, uint8_t value) {
  GetScanLine(y)[x] = value;
  if (value != 255) Full = false;
}

uint16_t TKVBitmap::GetPixels_kv16g(int32_t x, int32_t y) { return Load<uint16_t>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kv16g(int32_t x, int32_t y, uint16_t value) {
  Store(GetScanLine(y), x, value);
  if (value != 65535) Full = false;
}

float TKVBitmap::GetPixels_kv32f(int32_t x, int32_t y) { return Load<float>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kv32f(int32_t x, int32_t y, float value) {
  Store(GetScanLine(y), x, value);
  // For floats the full value is exactly 1.0; anything else, larger values included, clears the
  // flag.
  if (value != 1.0f) Full = false;
}

TCMYK TKVBitmap::GetPixels_kvCMYK(int32_t x, int32_t y) { return Load<TCMYK>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kvCMYK(int32_t x, int32_t y, TCMYK value) {
  Store(GetScanLine(y), x, value);
  if (!AllBytesAre(value, 255)) Full = false;
}

TCIELab TKVBitmap::GetPixels_kvCIELab(int32_t x, int32_t y) { return Load<TCIELab>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kvCIELab(int32_t x, int32_t y, TCIELab value) {
  Store(GetScanLine(y), x, value);
  if (!AllBytesAre(value, 255)) Full = false;
}

TRGB TKVBitmap::GetPixels_kv24RGB(int32_t x, int32_t y) { return *GetPPixels_kv24RGB(x, y); }

// Points into the row itself. Writing through it does not touch Full, so the writer has to clear
// the flag, as SetPixels_kv24RGB does.
TRGB* TKVBitmap::GetPPixels_kv24RGB(int32_t x, int32_t y) { return At<TRGB>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kv24RGB(int32_t x, int32_t y, TRGB value) {
  *GetPPixels_kv24RGB(x, y) = value;
  if (!AllBytesAre(value, 255)) Full = false;
}

TRGB48 TKVBitmap::GetPixels_kv48RGB(int32_t x, int32_t y) { return Load<TRGB48>(GetScanLine(y), x); }

// As with the 24-bit pointer, writes made through this one leave Full unchanged.
TRGB48* TKVBitmap::GetPPixels_kv48RGB(int32_t x, int32_t y) { return At<TRGB48>(GetScanLine(y), x); }

void TKVBitmap::SetPixels_kv48RGB(int32_t x, int32_t y, TRGB48 value) {
  Store(GetScanLine(y), x, value);
  if (!AllBytesAre(value, 255)) Full = false;
}

TRGB TKVBitmap::GetPixels(int32_t x, int32_t y) {
  auto grey = [](uint8_t v) { return TRGB{v, v, v}; };
  switch (GetPixelFormat()) {
    case kv1g: return grey(GetPixels_kv1g(x, y) ? 255 : 0);
    case kv8p: return GetPalette(GetPixels_kv8(x, y));
    case kv8g: return grey(GetPixels_kv8(x, y));
    // Keeps the high byte: 0x1234 becomes 0x12.
    case kv16g: return grey(static_cast<uint8_t>(GetPixels_kv16g(x, y) >> 8));
    case kv24RGB: return GetPixels_kv24RGB(x, y);
    case kv32f: return grey(KVFloatToByte(GetPixels_kv32f(x, y)));
    case kvCMYK: return KVCMYK2RGB(GetPixels_kvCMYK(x, y));
    case kv48RGB: {
      const TRGB48 c = GetPixels_kv48RGB(x, y);
      // Dropping the low byte undoes the scaling by 257 in FillPixelOf: 32896 comes back as 128.
      return TRGB{static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.g >> 8), static_cast<uint8_t>(c.r >> 8)};
    }
    case kvCIELab: return KVCIELAB2RGB(GetPixels_kvCIELab(x, y));
    case kvnull: break;
  }
  return TRGB{0, 0, 0};
}

uint8_t TKVBitmap::GetAlpha(int32_t x, int32_t y) {
  // An alpha channel serves as its own alpha, so its bytes are read directly.
  if (isAlphaChannel_) return GetPixels_kv8(x, y);
  return GetAlphaChannel()->GetPixels_kv8(x, y);
}

void TKVBitmap::SetAlpha(int32_t x, int32_t y, uint8_t value) {
  TKVBitmap* alpha = isAlphaChannel_ ? this : GetAlphaChannel();
  alpha->SetPixels_kv8(x, y, value);
  // SetPixels_kv8 has cleared the flag of the alpha bitmap; this clears the one of the image that
  // owns it.
  if (value != 255) Full = false;
}

// ---- whole-image tests ----

namespace {

// True when every byte of every row, padding included, is the value.
bool EveryByteIs(TKVBitmap& bitmap, uint8_t value) {
  const int32_t height = bitmap.GetHeight(), rowLen = bitmap.GetRowLen();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    if (!std::all_of(row, row + rowLen, [value](uint8_t b) { return b == value; })) return false;
  }
  // An image without rows also gets here, so SyncFull marks it Full and IsAllBlack returns true.
  return true;
}

template <typename T>
void MinMax(TKVBitmap& bitmap, double& low, double& high) {
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      T v;
      std::memcpy(&v, row + x * sizeof(T), sizeof v);
      // low and high must be seeded by the caller and are only widened here. A NaN pixel fails
      // both comparisons and leaves the range as it was.
      low = std::min<double>(low, v);
      high = std::max<double>(high, v);
    }
  }
}

}  // namespace

void TKVBitmap::SyncFull() { Full = EveryByteIs(*this, 255); }

bool TKVBitmap::IsAllBlack() { return EveryByteIs(*this, 0); }

bool TKVBitmap::IsGrayScale() {
  switch (GetPixelFormat()) {
    // Only the palette is checked, not which entries the pixels use: one coloured entry among
    // paletteLen_ is enough for false.
    case kv8p:
      for (int32_t i = 0; i < paletteLen_; ++i)
        if (!(palette_[i].r == palette_[i].g && palette_[i].g == palette_[i].b)) return false;
      return true;
    case kv24RGB:
      for (int32_t y = 0; y < height_; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(GetScanLine(y));
        for (int32_t x = 0; x < width_; ++x)
          if (!(row[x].r == row[x].g && row[x].g == row[x].b)) return false;
      }
      return true;
    default:
      return true;
  }
}

void TKVBitmap::AutoCalcBWValues() {
  switch (GetPixelFormat()) {
    case kv8g:
      // The seeds are inverted so that the first pixel replaces both. Pixels 40 and 200 take
      // BlackValue from 255 to 40 and WhiteValue from -255 through 40 to 200. Without pixels the
      // seeds remain.
      BlackValue = 255, WhiteValue = -255;
      MinMax<uint8_t>(*this, BlackValue, WhiteValue);
      break;
    case kv16g:
      BlackValue = 65535, WhiteValue = -65535;
      MinMax<uint16_t>(*this, BlackValue, WhiteValue);
      break;
    case kv32f:
      // These seeds give the true range as long as the pixel values lie within plus or minus
      // 100000000.
      BlackValue = 100000000, WhiteValue = -100000000;
      MinMax<float>(*this, BlackValue, WhiteValue);
      break;
    default:
      break;
  }
}
