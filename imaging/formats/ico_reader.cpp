// Icon and cursor readers: one image of the directory, its palette, colour bits and mask; icon
// images stored as PNG data go to the PNG reader.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ico_layout.h"
#include "imaging/formats/png.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/resolution.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"

namespace {

// Decodes one image of an icon or cursor file into a bitmap, a transparency mask and parameter
// values. The two public readers fill a TIconRead, which Run hands to ReadIconFile for the
// directory and then to ReadImage for the header, palette and rows; the decoders work on blocks
// already in memory. Each step relies on fields set by the one before: start before any offset is
// used, entry and background before ReadImage, depth and size before row lengths. Bitmap files and
// PNG data go to other readers. Failures and standard exceptions end in the abort flag.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Decoded pixels may take at most this many times the bytes left (a 1-bit image with its mask).
constexpr int64_t kOwnExpansion = 32;

// The state of one read. Its references reach the caller's objects even when the struct is copied,
// and alphaMask refers to the caller's pointer, so a mask created or deleted here is seen there.
// The public readers initialise the first seven members by position, so their order matters.
struct TIconRead {
  TStream& stream;
  TKVBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  TKVMask*& alphaMask;
  bool ignoreAlpha;
  bool cursor;
  int64_t start = 0;
  int32_t index = 0;
  TIconEntry entry;
  int32_t bits = 0, width = 0, height = 0;
  TRGB background{};

  void Abort(std::string_view reason) { KVAbort(progress, reason); }
  // Never negative, even when an offset has moved the position past the end.
  int64_t Left() { return std::max<int64_t>(0, stream.GetSize() - stream.GetPosition()); }
};

// The size of the image: the info header's, which the stored rows follow (its height counts
// the transparency mask too); the entry's where the header gives none.
void DecideSize(TIconRead& r, const uint8_t* info) {
  // A 32-pixel icon states a height of 64 and gets 32. Halving the value as unsigned keeps it
  // within int32_t. A stated height of 1 halves to 0 and so falls back to the entry's; a size
  // still 0 after that is refused by ReadImage.
  const int32_t headerWidth = int32_t(KVLe32(info + 4));
  const uint32_t headerHalfHeight = KVLe32(info + 8) / 2;
  r.width = headerWidth > 0 ? headerWidth : r.entry.width;
  r.height = headerHalfHeight > 0 ? int32_t(headerHalfHeight) : r.entry.height;
}

// Entries take four bytes in the file, of which the first three are kept in their stored order.
// The stream must stand right after the 40-byte image header, and is left at the colour rows when
// the table is complete.
void ReadPalette(TIconRead& r, int32_t count) {
  count = std::clamp(count, 0, 256);
  std::vector<uint8_t> raw(size_t(count) * 4, 0);
  r.stream.Read(raw.data(), int64_t(raw.size()));  // a short table leaves black entries
  r.params.AllocColorMap(count);
  for (int32_t i = 0; i < count; ++i) r.params.ColorMap[i] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
}

// Reads count bytes, zeros past the end of the stream; got: the bytes the stream held.
std::vector<uint8_t> ReadBlock(TIconRead& r, int64_t count, int64_t& got) {
  // The whole block is allocated whatever the stream holds, so count must have been checked
  // against the file first, as ReadImage does.
  std::vector<uint8_t> block(size_t(count), 0);
  got = std::max<int64_t>(0, r.stream.Read(block.data(), std::min(count, r.Left())));
  return block;
}

// Stored rows are padded to a multiple of four bytes: 17 pixels of 1 bit take 4 bytes, 33 take 8,
// and 10 pixels of 24 bits take 32.
int64_t RowBytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Expands palette indices to 24-bit pixels. Rows are stored bottom up, hence y runs against k.
// Only masked pixels are written to alpha; the others keep the 255 that ReadImage filled in.
void DecodeIndexed(TIconRead& r, const uint8_t* colour, const uint8_t* mask, TKVMask* alpha) {
  const int64_t rowLen = RowBytes(r.width, r.bits), maskLen = RowBytes(r.width, 1);
  const int32_t count = r.params.ColorMapCount;
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = r.height - 1 - k;
    const uint8_t* src = colour + k * rowLen;
    const uint8_t* m = mask + k * maskLen;
    TRGB* dst = reinterpret_cast<TRGB*>(r.bitmap.GetScanLine(y));
    uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < r.width; ++x) {
      // The leftmost pixel sits in the highest bits: at 4 bits the byte 0x5A holds index 5, then
      // 10. One-bit images come here when their palette is not black and white.
      const int32_t index = r.bits == 8   ? src[x]
                            : r.bits == 4 ? ((x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4)
                                          : (src[x >> 3] >> (7 - (x & 7))) & 1;
      if (m[x >> 3] & (0x80 >> (x & 7))) {
        dst[x] = r.background;
        if (a) a[x] = 0;
      } else {
        // A cursor's palette can have fewer entries than its depth allows, so an index beyond it
        // gives black instead of reading past the table.
        dst[x] = index < count ? r.params.ColorMap[index] : TRGB{0, 0, 0};
      }
    }
  }
}

// Black and white (in either order) stay 1-bit: a masked pixel shows white where the
// background is white and its colour inverted, as on black otherwise. Any other pair is
// decoded in its colours as the deeper images are.
void Decode1Bit(TIconRead& r, const uint8_t* colour, const uint8_t* mask, TKVMask* alpha) {
  const int64_t rowLen = RowBytes(r.width, 1);
  const bool white = r.background.r == 255 && r.background.g == 255 && r.background.b == 255;
  // The bitmap has a fixed meaning for 0 and 1, so bits stored with the opposite palette order are
  // flipped.
  const bool invert = KVTwoColoursOf(r.params.ColorMap.data(), r.params.ColorMapCount) == TKVTwoColours::inverted;
  // Bytes that hold pixels, without the row's padding: 17 pixels need 3 of the 4 stored bytes.
  const size_t own = (size_t(r.width) + 7) / 8;
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = r.height - 1 - k;
    uint8_t* dst = r.bitmap.GetScanLine(y);
    const uint8_t* m = mask + k * rowLen;
    std::memcpy(dst, colour + k * rowLen, own);
    if (invert)
      for (size_t i = 0; i < own; ++i) dst[i] = uint8_t(~dst[i]);
    // A masked pixel stored as black, 0, becomes 1 and shows the white background; one stored as 1
    // becomes 0, the inverted colour.
    if (white)
      for (size_t i = 0; i < own; ++i) dst[i] ^= m[i];
    if (!alpha) continue;
    uint8_t* a = alpha->GetScanLine(y);
    for (int32_t x = 0; x < r.width; ++x)
      if (m[x >> 3] & (0x80 >> (x & 7))) a[x] = 0;
  }
}

// 24-bit pixels as stored, with the transparency mask as the indexed depths apply it; 32-bit
// pixels carry their alpha in the fourth byte, and their mask is not read.
void DecodeTrueColour(TIconRead& r, const uint8_t* colour, const uint8_t* mask, TKVMask* alpha) {
  const int64_t rowLen = RowBytes(r.width, r.bits), maskLen = RowBytes(r.width, 1);
  const int step = r.bits / 8;
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = r.height - 1 - k;
    const uint8_t* src = colour + k * rowLen;
    uint8_t* dst = r.bitmap.GetScanLine(y);
    uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    if (step == 3) {
      // Only the pixels are copied, as the stored row's padding need not match the bitmap's.
      std::memcpy(dst, src, size_t(r.width) * 3);
      // The mask is touched only at 24 bits, since the block is empty for 32-bit images.
      const uint8_t* m = mask + k * maskLen;
      TRGB* pixels = reinterpret_cast<TRGB*>(dst);
      for (int32_t x = 0; x < r.width; ++x)
        if (m[x >> 3] & (0x80 >> (x & 7))) {
          pixels[x] = r.background;
          if (a) a[x] = 0;
        }
      continue;
    }
    for (int32_t x = 0; x < r.width; ++x, src += 4, dst += 3) {
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
      if (a) a[x] = src[3];
    }
  }
}

// An image stored as PNG data within the entry's byte count; its alpha comes back as the mask.
void ReadPngImage(TIconRead& r, bool preview) {
  // The byte count comes from the directory and may reach past the end of the file, so it is
  // limited to what is there.
  const int64_t count = std::min<int64_t>(r.entry.bytes, r.Left());
  TMemoryStream png;
  png.SetSize(count);
  if (r.stream.Read(png.Memory(), count) != count) return r.Abort("icon image data ends early");
  png.SetPosition(0);
  ReadPNGStream(png, r.bitmap, r.params, r.progress, preview);
  // A preview, or an image without an alpha channel, leaves the caller's mask as it was.
  if (preview || !r.bitmap.GetHasAlphaChannel()) return;
  // Owned here until the end, so an exception or an early return frees it.
  std::unique_ptr<TKVMask> mask(new TKVMask);
  if (!r.ignoreAlpha) {
    TKVBitmap* alpha = r.bitmap.GetAlphaChannel();
    mask->AllocateBits(alpha->GetWidth(), alpha->GetHeight(), 8);
    for (int32_t y = 0; y < alpha->GetHeight(); ++y)
      std::memcpy(mask->GetScanLine(y), alpha->GetScanLine(y), size_t(alpha->GetWidth()));
    mask->SyncRect();
    mask->SyncFull();
  }
  // The alpha channel is removed even when it is to be ignored; the caller gets transparency
  // through the mask alone.
  r.bitmap.RemoveAlphaChannel();
  if (r.ignoreAlpha || mask->Full) return;
  // A mask the caller passed in is freed before the new one takes its place, and ownership goes to
  // the caller.
  delete r.alphaMask;
  r.alphaMask = mask.release();
}

// Reads the image that r.entry names. PNG data is passed on; otherwise the order is the file's
// own: header, palette, colour rows, mask rows. Parameters are filled before the preview exit,
// pixels only after it.
void ReadImage(TIconRead& r, bool preview) {
  r.stream.Seek(r.start + r.entry.offset, soFromBeginning);
  uint8_t info[40];
  // The data itself decides whether it is PNG, not the directory entry.
  if (r.stream.Read(info, 8) == 8 && std::memcmp(info, kPngSignature, 8) == 0) {
    // Back to the signature, because the PNG reader expects to find it.
    r.stream.Seek(-8, soFromCurrent);
    if (!r.cursor && r.index < int32_t(r.params.ICO_PNG.size())) r.params.ICO_PNG[size_t(r.index)] = true;
    return ReadPngImage(r, preview);
  }
  // The signature test has used up the first bytes of the info header.
  r.stream.Seek(r.start + r.entry.offset, soFromBeginning);
  if (r.stream.Read(info, 40) != 40) return r.Abort("icon image header ends early");
  r.params.SetDpiX(KVDpiOfPixelsPerMetre(int32_t(KVLe32(info + 24)), gDefaultDPIX));
  r.params.SetDpiY(KVDpiOfPixelsPerMetre(int32_t(KVLe32(info + 28)), gDefaultDPIY));
  const int32_t headerBits = info[14] | info[15] << 8;
  // In a cursor's entry this field is the hot spot's y, so it must not be taken as a depth; a
  // cursor without header bits goes by its colour count.
  r.bits = headerBits ? headerBits : r.cursor ? 0 : r.entry.bits;
  if (r.bits == 0 && r.entry.colours) r.bits = _NColToBitsPixel(r.entry.colours);
  if (r.bits != 1 && r.bits != 4 && r.bits != 8 && r.bits != 24 && r.bits != 32)
    return r.Abort("icon images of " + std::to_string(r.bits) + " bits per pixel are not supported");
  DecideSize(r, info);
  if (r.width < 1 || r.height < 1) return r.Abort("icon image has no pixels");

  const bool masked = r.bits != 32;
  // A 32-pixel row of 4 bits takes 16 bytes for colour and 4 for the mask, 20 in all.
  const int64_t storedRow = RowBytes(r.width, r.bits) + (masked ? RowBytes(r.width, 1) : 0);
  // Three bytes for the decoded pixel and one for its mask.
  const int64_t ownRow = int64_t(r.width) * 4;
  // The size comes straight from the file, so both checks must precede the allocations for pixels
  // and mask.
  if (!KVRasterFits(storedRow, r.height, r.Left()) || !KVRasterFits(ownRow, r.height, r.Left(), kOwnExpansion))
    return r.Abort("icon image is larger than its data");
  // Within the file's length now, so the products fit.
  const int64_t colourBytes = RowBytes(r.width, r.bits) * r.height;
  const int64_t maskBytes = masked ? RowBytes(r.width, 1) * r.height : 0;

  r.params.FreeColorMap();
  // Samples per pixel is not set here because ReadIconFile has already made it 1 for cursors.
  if (r.cursor && r.bits <= 8) {
    r.params.BitsPerSample = r.bits;
  } else if (r.bits > 8) {
    r.params.BitsPerSample = 8;
    r.params.SamplesPerPixel = r.bits == 32 ? 4 : 3;
  } else {
    r.params.BitsPerSample = r.bits;
    r.params.SamplesPerPixel = 1;
  }
  if (r.bits <= 8) {
    // An icon's table is always full for its depth, 16 entries at 4 bits. A cursor may state a
    // smaller one, and since its byte cannot hold 256, 255 is read as that.
    const int32_t colours = r.cursor && r.entry.colours ? (r.entry.colours == 255 ? 256 : r.entry.colours) : 1 << r.bits;
    ReadPalette(r, colours);
  }
  r.params.Width = r.width;
  r.params.Height = r.height;
  if (preview) return;

  // A palette of black and white, in either order, keeps the bitmap at 1 bit; ReadPalette must
  // have run.
  const bool twoGreys =
      r.bits == 1 && KVTwoColoursOf(r.params.ColorMap.data(), r.params.ColorMapCount) != TKVTwoColours::colours;
  r.bitmap.Allocate(r.width, r.height, twoGreys ? kv1g : kv24RGB);
  TKVMask* alpha = nullptr;
  if (!r.ignoreAlpha) {
    // A mask the caller passed in is reused; a new one becomes the caller's through the reference.
    if (!r.alphaMask) r.alphaMask = new TKVMask;
    alpha = r.alphaMask;
    alpha->AllocateBits(r.width, r.height, 8);
    // Starts opaque, because the indexed and 24-bit decoders only write the transparent pixels.
    alpha->Fill(255);
    alpha->Full = false;
  }
  int64_t colourGot = 0, maskGot = 0;
  // Colour rows come first in the file and the mask directly after them, so these two reads cannot
  // change places.
  const auto colour = ReadBlock(r, colourBytes, colourGot);
  const auto mask = ReadBlock(r, maskBytes, maskGot);  // a mask the file does not hold is opaque
  if (twoGreys) Decode1Bit(r, colour.data(), mask.data(), alpha);
  else if (r.bits <= 8) DecodeIndexed(r, colour.data(), mask.data(), alpha);
  else DecodeTrueColour(r, colour.data(), mask.data(), alpha);
  // Reported after decoding, so the bitmap keeps the rows that were read and the lost ones decode
  // from zeros. A mask missing altogether is accepted; one cut off part way is not.
  if (colourGot < colourBytes) r.Abort("icon image data ends early");
  else if (maskGot > 0 && maskGot < maskBytes) r.Abort("icon transparency mask ends early");
  if (!alpha) return;
  alpha->SyncRect();
  alpha->SyncFull();
  // An opaque icon needs no mask and the caller gets null; a cursor keeps its mask.
  if (alpha->Full && !r.cursor) {
    delete r.alphaMask;
    r.alphaMask = nullptr;
  }
}

void ReadIconFile(TIconRead& r, bool preview) {
  // Image offsets count from this point, not from the start of the stream.
  r.start = r.stream.GetPosition();
  uint8_t header[6];
  if (r.stream.Read(header, 6) != 6) return r.Abort("icon header ends early");
  if (!r.cursor && header[0] == 'B' && header[1] == 'M') {
    r.stream.Seek(r.start, soFromBeginning);
    return BMPReadStream(r.stream, r.bitmap, r.stream.GetSize(), r.params, r.progress, preview, false, r.alphaMask,
                         r.ignoreAlpha);
  }
  const int32_t count = header[4] | header[5] << 8;
  const int32_t index = r.cursor ? r.params.CUR_ImageIndex : r.params.ICO_ImageIndex;
  if (index < 0 || index >= count) return r.Abort("icon file has no image " + std::to_string(index));
  if (!r.cursor) {
    // Cleared so that nothing from an earlier file stays in slots this one does not fill.
    r.params.ICO_Sizes.fill(TSize{});
    r.params.ICO_BitCount.fill(0);
    r.params.ICO_PNG.fill(false);
  }
  std::vector<TIconEntry> entries;
  // Icons list up to 16 entries in the parameters, so those are read even when the wanted one
  // comes earlier. With 5 images and index 2 entries 0 to 4 are read, with 40 images and index 20
  // entries 0 to 20. A cursor stops at its index.
  for (int32_t i = 0; i <= std::max(index, r.cursor ? 0 : std::min(count, 16) - 1); ++i) {
    uint8_t raw[16];
    // A directory cut short matters only if the wanted entry is missing, which is tested below.
    if (r.stream.Read(raw, 16) != 16) break;
    entries.push_back(KVIconEntryOf(raw));
  }
  if (!r.cursor)
    for (size_t i = 0; i < entries.size() && i < 16; ++i) {
      const TIconEntry& e = entries[i];
      r.params.ICO_Sizes[i] = TSize{e.width ? e.width : 256, e.height ? e.height : 256};  // 0 stands for 256
      // The depth as the directory tells it: the bit count, else one worked out from the colour
      // count, else 24. ReadImage goes by the image's own header first.
      r.params.ICO_BitCount[i] = e.bits ? e.bits : e.colours ? _NColToBitsPixel(e.colours) : 24;
    }
  if (int32_t(entries.size()) <= index) return r.Abort("icon directory ends early");
  r.entry = entries[size_t(index)];
  r.index = index;
  if (r.entry.offset > uint64_t(std::max<int64_t>(0, r.stream.GetSize() - r.start)))
    return r.Abort("icon image lies past the end of the file");
  if (r.cursor) {
    // Cursor entries keep the hot spot in the two fields where icons have planes and bit count.
    r.params.CUR_XHotSpot = r.entry.planes;
    r.params.CUR_YHotSpot = r.entry.bits;
    r.params.SamplesPerPixel = 1;
  }
  r.background = r.cursor ? r.params.CUR_Background : r.params.ICO_Background;
  ReadImage(r, preview);
}

}  // namespace

namespace {

// The boundary where standard exceptions turn into the abort flag. bad_alloc is caught first
// because it is itself a std::exception and would otherwise lose its own message.
void Run(TIconRead r, bool preview) {
  try {
    ReadIconFile(r, preview);
  } catch (const std::bad_alloc&) {
    r.Abort("not enough memory for the icon image");
  } catch (const std::exception& e) {
    r.Abort(e.what());
  }
}

}  // namespace

void ICOReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha) {
  Run(TIconRead{stream, bitmap, params, progress, alphaMask, ignoreAlpha, false}, preview);
}

void CURReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                   TKVMask*& alphaMask, bool ignoreAlpha) {
  Run(TIconRead{stream, bitmap, params, progress, alphaMask, ignoreAlpha, true}, preview);
}
