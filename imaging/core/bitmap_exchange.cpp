// TKVBitmap: pixels to and from class-library bitmaps, DIB sections and selection masks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/dib_bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/palette_helpers.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {
// The first `count` logical-palette entries of a class-library bitmap into a kv8p palette.
void TakeLogicalPalette(TBitmap& bitmap, TKVBitmap& dest, int32_t count) {
  TPaletteEntry entries[256];
  // The array holds 256 entries, hence the cap. Only the entries actually read are stored; later
  // palette slots keep what they had.
  const int32_t read = bitmap.GetPaletteEntries(0, std::min(count, 256), entries);
  for (int32_t i = 0; i < read; ++i) dest.SetPalette(i, TRGB{entries[i].peBlue, entries[i].peGreen, entries[i].peRed});
}

void GiveGrayPalette(TBitmap& bitmap) {
  TPaletteEntry ramp[256];
  // Entry i is the grey (i, i, i), so an 8-bit sample used as an index shows as its own
  // brightness.
  for (int i = 0; i < 256; ++i) ramp[i] = TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  bitmap.SetPaletteEntries(0, 256, ramp);
}

// 15- and 16-bit rows to kv24RGB.
void Expand16(const uint8_t* in, TRGB* out, int32_t width, bool fiveSixFive) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = in[2 * x] | uint32_t(in[2 * x + 1]) << 8;
    // Each field is shifted up to 8 bits with zeros below, so full intensity stays short of 255:
    // 0xFFFF as 5-6-5 gives red 248, green 252, blue 248, and 0x7FFF as 5-5-5 gives 248 in all
    // three.
    if (fiveSixFive)
      out[x] = TRGB{uint8_t((v & 0x1F) << 3), uint8_t(((v & 0x07E0) >> 5) << 2), uint8_t(((v & 0xF800) >> 11) << 3)};
    else
      out[x] = TRGB{uint8_t((v & 0x1F) << 3), uint8_t(((v & 0x03E0) >> 5) << 3), uint8_t(((v & 0x7C00) >> 10) << 3)};
  }
}

uint8_t FloatToByte(float v) {
  // Samples are expected in 0..1 and cut, not rounded: 0.5 gives 127.5 and so 127. Values outside
  // are clamped before the cast, since converting an out-of-range double to uint8_t is undefined.
  const double scaled = std::trunc(double(v) * 255);
  return scaled >= 255 ? 255 : scaled > 0 ? static_cast<uint8_t>(scaled) : 0;  // NaN gives 0
}

// Where a w x h raster placed at (x, y) overlaps a width x height one: [x0, x1) x [y0, y1).
struct TOverlap {
  // 64-bit, so that a position plus a size cannot overflow.
  int64_t x0, x1, y0, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

TOverlap OverlapAt(int32_t x, int32_t y, int64_t w, int64_t h, int32_t width, int32_t height) {
  // A raster 50 wide at x = -10 in an image 100 wide gives [0, 40). A zero or negative w or h
  // gives an empty overlap.
  return TOverlap{std::max<int64_t>(x, 0), std::min<int64_t>(x + w, width), std::max<int64_t>(y, 0),
                  std::min<int64_t>(y + h, height)};
}

bool SameDepth(TKVDibbitmap& dib, TKVPixelFormat format) {
  // These two pairs share a row layout, so pixels can be copied without conversion. Grey, palette
  // and deeper formats do not match.
  return (dib.GetBitCount() == 1 && format == kv1g) || (dib.GetBitCount() == 24 && format == kv24RGB);
}
}  // namespace

// ---- class-library bitmaps ----

void TKVBitmap::CopyFromTBitmap(TBitmap* bitmap) {
  if (!bitmap) return;
  if (location_ == kvTBitmap) {
    EnsureVclBitmap();
    // The pixels go into the class-library bitmap already in use, which may be the caller's
    // wrapped one. Passing that same bitmap skips the copy and just refreshes.
    if (vclBitmap_ != bitmap) vclBitmap_->Assign(*bitmap);
    pixelFormat_ = kvnull;  // makes the refresh take size, format and rows again
    UpdateFromTBitmap();
    Full = false;
    return;
  }
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const TPixelFormat depth = bitmap->GetPixelFormat();
  switch (depth) {
    case pf1bit: Allocate(width, height, bitmap->GetMonochrome() ? kv1g : kv8p); break;
    case pf4bit: Allocate(width, height, kv8p); break;
    case pf8bit: Allocate(width, height, KVIsGrayPalette(bitmap) ? kv8g : kv8p); break;  // grey images come back grey
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit: Allocate(width, height, kv24RGB); break;
    // Other depths leave before anything is allocated, so the current image survives.
    default: return;
  }
  const TKVPixelFormat format = GetPixelFormat();
  // Follows Allocate, which sets up the bitmap whose palette is filled here. The count is the
  // number of colours the depth can index: 2, 16 or 256.
  if (format == kv8p) TakeLogicalPalette(*bitmap, *this, depth == pf1bit ? 2 : depth == pf4bit ? 16 : 256);
  // The two rows may be padded to different lengths; the shorter one bounds the copy on both
  // sides.
  const size_t rowBytes = static_cast<size_t>(std::min(GetRowLen(), bitmap->RowLen()));
  TKVAccessScope writing(*this, {kvdWrite});
  for (int32_t y = 0; y < GetHeight(); ++y) {
    const uint8_t* in = bitmap->ScanLine(y);
    uint8_t* out = GetScanLine(y);
    switch (depth) {
      case pf1bit:
        if (format == kv1g) {
          std::memcpy(out, in, rowBytes);
        } else {
          // Widens each bit to a whole palette index, 0 or 1.
          for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(_GetPixelbw(in, x) ? 1 : 0);
        }
        break;
      case pf4bit:
        // Two pixels share a byte, the left one in the high half: 0x3A gives index 3, then 10.
        for (int32_t x = 0; x < width; ++x) out[x] = x & 1 ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
        break;
      case pf15bit:
      case pf16bit: Expand16(in, reinterpret_cast<TRGB*>(out), width, depth == pf16bit); break;
      case pf32bit:
        // Keeps the first three bytes of each four-byte pixel and drops the fourth; nothing goes
        // to the alpha channel.
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 3 * int64_t(x), in + 4 * int64_t(x), 3);
        break;
      default: std::memcpy(out, in, rowBytes); break;
    }
  }
  Full = false;
}

void TKVBitmap::CopyToTBitmap(TBitmap* bitmap) {
  if (!bitmap || (location_ == kvTBitmap && bitmap == vclBitmap_)) return;  // it holds these rows already
  // Format and palette are set while the bitmap is 1 x 1, and the real size comes afterwards, so
  // the old image is not carried through the changes.
  bitmap->SetSize(1, 1);
  const TKVPixelFormat format = GetPixelFormat();
  switch (format) {
    case kv1g:
      bitmap->SetPixelFormat(pf1bit);
      bitmap->SetMonochrome(true);
      break;
    case kv8p: {
      bitmap->SetPixelFormat(pf8bit);
      TPaletteEntry entries[256];
      for (int32_t i = 0; i < 256; ++i) {
        // Indexes past the palette's end read as black, so all 256 entries are defined even for a
        // short palette.
        const TRGB c = GetPalette(i);
        entries[i] = TPaletteEntry{c.r, c.g, c.b, 0};
      }
      bitmap->SetPaletteEntries(0, 256, entries);
      break;
    }
    // These three end up as 8-bit samples over a grey ramp; the row loop below narrows kv16g and
    // kv32f.
    case kv8g:
    case kv16g:
    case kv32f:
      bitmap->SetPixelFormat(pf8bit);
      GiveGrayPalette(*bitmap);
      break;
    case kv24RGB: bitmap->SetPixelFormat(pf24bit); break;
    case kvCMYK: throw Exception("CMYK to TBitmap not supported");
    case kv48RGB: throw Exception("RGB48 to TBitmap not supported");
    case kvCIELab: throw Exception("CIELab to TBitmap not supported");
    default: break;
  }
  const int32_t width = GetWidth(), height = GetHeight();
  bitmap->SetSize(width, height);
  if (bitmap->Empty()) return;
  const size_t rowBytes = static_cast<size_t>(std::min(GetRowLen(), bitmap->RowLen()));
  TKVAccessScope reading(*this, {kvdRead});
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = GetScanLine(y);
    uint8_t* out = bitmap->ScanLine(y);
    if (format == kv16g) {
      for (int32_t x = 0; x < width; ++x) out[x] = in[2 * x + 1];  // the high byte of the little-endian word
    } else if (format == kv32f) {
      const auto* samples = reinterpret_cast<const float*>(in);
      // Maps 0..1 to the byte range directly; BlackValue and WhiteValue play no part.
      for (int32_t x = 0; x < width; ++x) out[x] = FloatToByte(samples[x]);
    } else {
      std::memcpy(out, in, rowBytes);
    }
  }
}

// ---- DIB sections ----

void TKVBitmap::CopyFromTDibBitmap(TKVDibbitmap* dib) {
  if (!dib || (dib->GetBitCount() != 1 && dib->GetBitCount() != 24)) return;
  Allocate(dib->GetWidth(), dib->GetHeight(), dib->GetBitCount() == 1 ? kv1g : kv24RGB);
  const size_t rowBytes = static_cast<size_t>(std::min(GetRowLen(), dib->GetRowLen()));
  TKVAccessScope writing(*this, {kvdWrite});
  for (int32_t y = 0; y < GetHeight(); ++y) std::memcpy(GetScanLine(y), dib->GetScanLine(y), rowBytes);
}

void TKVBitmap::MergeFromTDibBitmap(TKVDibbitmap* dib, int32_t x, int32_t y) {
  if (!dib || !SameDepth(*dib, GetPixelFormat())) return;
  const TOverlap o = OverlapAt(x, y, dib->GetWidth(), dib->GetHeight(), GetWidth(), GetHeight());
  if (o.Empty()) return;
  const auto w = static_cast<int32_t>(o.x1 - o.x0);
  // Access is left as it is, unlike in the whole-image copies: only part of each row is
  // overwritten, so a row from a file must be read in before it is written back.
  for (int64_t row = o.y0; row < o.y1; ++row) {
    // Row and column shift by the placement: with y = -5, image row 0 takes section row 5.
    const uint8_t* in = dib->GetScanLine(static_cast<int32_t>(row - y));
    uint8_t* out = GetScanLine(static_cast<int32_t>(row));
    // 1-bit pixels can start in the middle of a byte, so that case passes bit positions, while
    // 24-bit pixels are addressed at 3 bytes each.
    if (dib->GetBitCount() == 1)
      _CopyBits(out, in, static_cast<int32_t>(o.x0), static_cast<int32_t>(o.x0 - x), w, dib->GetRowLen());
    else
      std::memcpy(out + 3 * o.x0, in + 3 * (o.x0 - x), 3 * static_cast<size_t>(w));
  }
  Full = false;
}

void TKVBitmap::CopyToTDibBitmap(TKVDibbitmap* dib, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!dib || !SameDepth(*dib, GetPixelFormat())) return;
  // The rectangle, clipped to this image and to the section's size from its corner.
  TOverlap o = OverlapAt(x, y, std::min(width, dib->GetWidth()), std::min(height, dib->GetHeight()), GetWidth(),
                         GetHeight());
  // A rectangle that misses the image, or has no positive width or height, leaves the section
  // untouched.
  if (o.Empty()) return;
  const auto w = static_cast<int32_t>(o.x1 - o.x0);
  TKVAccessScope reading(*this, {kvdRead});
  for (int64_t row = o.y0; row < o.y1; ++row) {
    const uint8_t* in = GetScanLine(static_cast<int32_t>(row));
    // Positions in the section count from the unclipped corner: with x = -10, image column 0 lands
    // in section column 10, and the 10 columns before it keep their old pixels.
    uint8_t* out = dib->GetScanLine(static_cast<int32_t>(row - y));
    if (dib->GetBitCount() == 1)
      _CopyBits(out, in, static_cast<int32_t>(o.x0 - x), static_cast<int32_t>(o.x0), w, GetRowLen());
    else
      std::memcpy(out + 3 * (o.x0 - x), in + 3 * o.x0, 3 * static_cast<size_t>(w));
  }
}

// ---- masks ----

void TKVBitmap::CopyFromTKVMask(TKVMask* mask) {
  if (!mask) return Fill(255);
  const int32_t depth = mask->GetBitsPerPixel();
  // A mask of another depth leaves this image unchanged.
  if (depth != 1 && depth != 8) return;
  Allocate(mask->GetWidth(), mask->GetHeight(), depth == 1 ? kv1g : kv8g);
  const size_t rowBytes = static_cast<size_t>(std::min(GetRowLen(), mask->GetRowLen()));
  TKVAccessScope writing(*this, {kvdWrite});
  for (int32_t y = 0; y < GetHeight(); ++y) std::memcpy(GetScanLine(y), mask->GetScanLine(y), rowBytes);
  // The rows were copied as they are, so the mask's flag holds for them without a scan.
  Full = mask->Full;
}

void TKVBitmap::CopyToTKVMask(TKVMask* mask) {
  const TKVPixelFormat format = GetPixelFormat();
  if (!mask || (format != kv1g && format != kv8g)) return;
  mask->AllocateBits(GetWidth(), GetHeight(), format == kv1g ? 1 : 8);
  // A depth of 0 after the allocation means the mask has no rows to write to.
  if (mask->GetBitsPerPixel() == 0) return;
  const size_t rowBytes = static_cast<size_t>(std::min(GetRowLen(), mask->GetRowLen()));
  TKVAccessScope reading(*this, {kvdRead});
  for (int32_t y = 0; y < GetHeight(); ++y) std::memcpy(mask->GetScanLine(y), GetScanLine(y), rowBytes);
  mask->Full = Full;
  // Has to follow the row copy, because the box is fitted to the pixels now in the mask.
  mask->SyncRect();
}
