/*
 * Writes a TKVBitmap as one flat run of bytes to a buffer or stream, and reads it back. Magic,
 * version, palette, size, format and settings come first, then the pixel rows, an alpha flag and,
 * if it is set, the alpha rows with their Full byte. Writer and reader must keep the same order,
 * and CalcRAWSize has to count what the writer puts out. TRawSink and TRawSource hide whether
 * memory or a stream lies behind. Loading checks the header, fills a separate bitmap and hands it
 * over only once everything has been read.
 */
#include "imaging/core/bitmap_raw_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

static_assert(std::endian::native == std::endian::little, "the raw layout is written as the host holds it");

namespace {

// Consecutive bytes into a buffer or a stream.
class TRawSink {
public:
  // A buffer takes precedence over the stream. Its size is not known here, so the caller must
  // provide at least CalcRAWSize bytes.
  TRawSink(void* buffer, TStream* stream) : out_(static_cast<uint8_t*>(buffer)), stream_(stream) {}

  void Put(const void* data, int64_t count) {
    if (count <= 0) return;
    if (out_) {
      std::memcpy(out_, data, static_cast<size_t>(count));
      out_ += count;
    } else {
      stream_->WriteBuffer(data, count);
    }
  }
  // Callers name T explicitly where the stored width matters: Full goes out as one uint8_t, sizes
  // as int32_t.
  template <typename T>
  void PutValue(T value) {
    Put(&value, sizeof value);
  }

private:
  uint8_t* out_;
  TStream* stream_;
};

// Consecutive bytes from a buffer of known size or from a stream's position to its end.
class TRawSource {
public:
  // With neither buffer nor stream left_ stays 0, so the first read of the header fails instead of
  // reaching a null pointer.
  TRawSource(const void* buffer, int64_t size, TStream* stream)
      : in_(static_cast<const uint8_t*>(buffer)), stream_(buffer ? nullptr : stream) {
    if (in_)
      left_ = std::max<int64_t>(size, 0);
    else if (stream_)
      left_ = std::max<int64_t>(stream_->GetSize() - stream_->GetPosition(), 0);
  }

  int64_t Left() const { return left_; }

  bool Get(void* data, int64_t count) {
    // A request beyond the end is refused whole, before any byte is moved.
    if (count < 0 || count > left_) return false;
    if (count == 0) return true;
    if (in_) {
      std::memcpy(data, in_, static_cast<size_t>(count));
      in_ += count;
      left_ -= count;
      return true;
    }
    // A stream may deliver less than asked; left_ drops by what really came and the caller sees
    // false.
    const int64_t got = stream_->Read(data, count);
    left_ -= std::max<int64_t>(got, 0);
    return got == count;
  }
  template <typename T>
  bool GetValue(T& value) {
    return Get(&value, sizeof value);
  }

  bool Skip(int64_t count) {
    if (count < 0 || count > left_) return false;
    if (in_)
      in_ += count;
    else
      stream_->Seek(count, soFromCurrent);
    left_ -= count;
    return true;
  }

  // True when count rows of rowLen bytes and then extra bytes are still there.
  bool Holds(int64_t rowLen, int64_t count, int64_t extra) const {
    // Dividing avoids the product rowLen * count, which could overflow. With 100 bytes left, 1
    // extra and rows of 12, 99 / 12 allows 8 rows.
    const int64_t room = left_ - extra;
    if (room < 0) return false;
    return rowLen == 0 || count <= room / rowLen;
  }

private:
  const uint8_t* in_;
  TStream* stream_;
  int64_t left_ = 0;
};

struct TRawHeader {
  // Holds the count as stored, which can exceed the 256 entries kept in palette.
  int32_t paletteLen = 0;
  std::array<TRGB, 256> palette{};
  int32_t width = 0;
  int32_t height = 0;
  uint8_t format = 0;
  uint8_t full = 0;
  int32_t paletteColors = 0;
  double blackValue = 0;
  double whiteValue = 0;
  int32_t channelOffset[4] = {};
  uint8_t channelOffsetActive = 0;
  int32_t contrast = 0;
  int32_t bitAlignment = 0;
};

// Rounds the bits up to whole alignment units and returns bytes: 5 pixels of 24 bits at alignment
// 32 are 120 bits, 4 units, 16 bytes. The 64-bit product keeps large widths from overflowing.
int64_t RawRowLen(int32_t width, int32_t bitsPerPixel, int32_t alignment) {
  return (int64_t(width) * bitsPerPixel + alignment - 1) / alignment * (alignment / 8);
}

bool ReadPalette(TRawSource& in, TRawHeader& h) {
  if (!in.GetValue(h.paletteLen) || h.paletteLen < 0) return false;
  if (int64_t(h.paletteLen) * 3 > in.Left()) return false;
  const int32_t kept = std::min<int32_t>(h.paletteLen, 256);
  // Surplus entries are skipped so that the next read lands on the width: of 300 entries, 768
  // bytes are kept and 132 passed over.
  return in.Get(h.palette.data(), int64_t(kept) * 3) && in.Skip(int64_t(h.paletteLen - kept) * 3);
}

// Turns the exception of KVCheckTBitmapFormat into a plain false, so that loading can refuse the
// format by its return value.
bool ClassLibraryTakes(TKVPixelFormat format) {
  try {
    KVCheckTBitmapFormat(format);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool ReadHeader(TRawSource& in, TRawHeader& h) {
  char magic[KVBitmapRawMagic.size()];
  if (!in.Get(magic, sizeof magic) || KVBitmapRawMagic.compare(0, sizeof magic, magic, sizeof magic) != 0)
    return false;
  int32_t version = 0;
  // Any version from 0 up is read with this one layout; only a negative number is refused.
  if (!in.GetValue(version) || version < 0 || !ReadPalette(in, h)) return false;
  const bool complete = in.GetValue(h.width) && in.GetValue(h.height) && in.GetValue(h.format) &&
                        in.GetValue(h.full) && in.GetValue(h.paletteColors) && in.GetValue(h.blackValue) &&
                        in.GetValue(h.whiteValue) && in.Get(h.channelOffset, sizeof h.channelOffset) &&
                        in.GetValue(h.channelOffsetActive) && in.GetValue(h.contrast) && in.GetValue(h.bitAlignment);
  if (!complete) return false;
  // RawRowLen divides by the alignment, so a zero must not get past this point.
  const bool alignmentKnown = h.bitAlignment == 8 || h.bitAlignment == 16 || h.bitAlignment == 32;
  // The format byte is bounded before it is cast and used as an index into kvPixelFormatBits.
  if (h.format > kvCIELab || h.width < 0 || h.height < 0 || !alignmentKnown) return false;
  if (h.format == kvnull || h.width == 0 || h.height == 0) {
    // No pixels: an empty bitmap, whatever the other size says.
    h.width = h.height = 0;
    // Width 0 also makes the row length 0, so no rows are read and the alpha flag comes next.
    h.format = kvnull;
  }
  return true;
}

// height rows of rowLen bytes from the stream; each bitmap row takes as many as it holds and
// zeroes the rest.
bool ReadRows(TRawSource& in, TKVBitmap& bitmap, int32_t height, int64_t rowLen) {
  if (rowLen == 0 || height == 0) return true;
  // A bitmap that cannot take the rows counts as row length 0; its data then goes entirely to
  // spill, which keeps the source in step.
  const int64_t bitmapRowLen = bitmap.IsEmpty() || bitmap.GetHeight() < height ? 0 : bitmap.GetRowLen();
  const int64_t common = std::min(rowLen, bitmapRowLen);
  // Row lengths differ when alignments do. For 5 pixels of 8 bits, a stored row of 8 bytes into a
  // bitmap row of 5 spills 3; a stored row of 5 into 8 leaves 3 to be zeroed.
  std::vector<uint8_t> spill(static_cast<size_t>(rowLen - common));
  TKVAccessScope writing(bitmap, TKVDataAccess{kvdWrite});
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = common > 0 ? bitmap.GetScanLine(y) : nullptr;
    if (common > 0 && !in.Get(row, common)) return false;
    if (!in.Get(spill.data(), rowLen - common)) return false;
    if (bitmapRowLen > common) std::memset(row + common, 0, static_cast<size_t>(bitmapRowLen - common));
  }
  bitmap.FreeAllMaps();
  return true;
}

}  // namespace

int64_t TKVBitmap::CalcRAWSize() {
  const int64_t height = GetHeight();
  int64_t size = KVBitmapRawFixedSize + int64_t(GetPaletteLen()) * 3 + int64_t(GetRowLen()) * height;
  // The extra byte is the Full flag of the alpha channel, written after its rows.
  if (alphaChannel_) size += int64_t(alphaChannel_->GetRowLen()) * height + 1;
  return size;
}

void TKVBitmap::SaveRAWToBufferOrStream(void* buffer, TStream* stream) {
  if (!buffer && !stream) return;
  TRawSink out(buffer, buffer ? nullptr : stream);
  out.Put(KVBitmapRawMagic.data(), int64_t(KVBitmapRawMagic.size()));
  out.PutValue<int32_t>(0);
  out.PutValue<int32_t>(GetPaletteLen());
  for (int32_t i = 0; i < GetPaletteLen(); ++i) out.PutValue(GetPalette(i));
  const int32_t height = GetHeight();
  out.PutValue<int32_t>(GetWidth());
  out.PutValue<int32_t>(height);
  out.PutValue<uint8_t>(GetPixelFormat());
  out.PutValue<uint8_t>(Full);
  out.PutValue<int32_t>(PaletteColors);
  out.PutValue<double>(BlackValue);
  out.PutValue<double>(WhiteValue);
  out.Put(ChannelOffset, sizeof ChannelOffset);
  out.PutValue<uint8_t>(ChannelOffsetActive);
  out.PutValue<int32_t>(Contrast);
  out.PutValue<int32_t>(bitAlignment_);
  // Both calls use the height of the image, the same one CalcRAWSize multiplies by.
  auto putRows = [&](TKVBitmap& bitmap) {
    TKVAccessScope reading(bitmap, TKVDataAccess{kvdRead});
    const int32_t rowLen = bitmap.GetRowLen();
    for (int32_t y = 0; y < height && rowLen > 0; ++y) out.Put(bitmap.GetScanLine(y), rowLen);
  };
  putRows(*this);
  out.PutValue<uint8_t>(alphaChannel_ != nullptr);
  if (!alphaChannel_) return;
  putRows(*alphaChannel_);
  out.PutValue<uint8_t>(alphaChannel_->Full);
}

bool TKVBitmap::LoadRAWFromBufferOrStream(const void* buffer, int64_t bufferSize, TStream* stream) {
  TRawSource in(buffer, bufferSize, stream);
  TRawHeader h;
  if (!ReadHeader(in, h)) return false;
  const auto format = static_cast<TKVPixelFormat>(h.format);
  if (location_ == kvTBitmap && !ClassLibraryTakes(format)) return false;
  const int64_t rowLen = RawRowLen(h.width, kvPixelFormatBits[format], h.bitAlignment);
  // The 1 stands for the alpha flag behind the rows. Checking before Allocate means a header that
  // promises more rows than the source holds fails without memory being requested for them.
  if (!in.Holds(rowLen, h.height, 1)) return false;

  // Built aside, so that a failure leaves this bitmap as it was.
  TKVBitmap loaded;
  loaded.MinFileSize = MinFileSize;
  loaded.MemoryAllocator = MemoryAllocator;
  loaded.DitherMethod = DitherMethod;
  loaded.SetLocation(kvMemory);
  // Only a bitmap held in memory adopts the stored alignment; otherwise it keeps its own, and
  // ReadRows evens out the row lengths.
  loaded.SetBitAlignment(location_ == kvMemory ? h.bitAlignment : bitAlignment_);
  loaded.SetLocation(location_);
  loaded.Allocate(h.width, h.height, format);
  for (int32_t i = 0; i < std::min(h.paletteLen, loaded.GetPaletteLen()); ++i) loaded.SetPalette(i, h.palette[i]);
  if (!ReadRows(in, loaded, h.height, rowLen)) return false;

  uint8_t hasAlpha = 0;
  if (!in.GetValue(hasAlpha)) return false;
  if (hasAlpha) {
    // Alpha rows are taken as 8 bits per pixel padded to 32 bits, whatever bitAlignment the header
    // names: width 5 gives 8 bytes.
    const int64_t alphaRowLen = RawRowLen(h.width, 8, 32);
    if (!in.Holds(alphaRowLen, h.height, 1)) return false;
    TKVBitmap& alpha = *loaded.GetAlphaChannel();
    uint8_t alphaFull = 0;
    if (!ReadRows(in, alpha, h.height, alphaRowLen) || !in.GetValue(alphaFull)) return false;
    alpha.Full = alphaFull != 0;
  }
  // Restored from the stored byte rather than by scanning the pixels, and only after the rows are
  // in.
  loaded.Full = h.full != 0;

  // A wrapped class-library bitmap and an alpha channel keep their own storage.
  if (bitmapWrapped_ && loaded.IsEmpty())
    Allocate(0, 0, GetPixelFormat());  // Assign leaves a class-library bitmap alone for an empty source
  else if (bitmapWrapped_ || isAlphaChannel_)
    Assign(&loaded);
  else
    loaded.SwitchTo(*this);
  // loaded was never given these settings, so they go straight from the header to this bitmap
  // after the handover.
  PaletteColors = h.paletteColors;
  BlackValue = h.blackValue;
  WhiteValue = h.whiteValue;
  std::copy(std::begin(h.channelOffset), std::end(h.channelOffset), ChannelOffset);
  ChannelOffsetActive = h.channelOffsetActive != 0;
  Contrast = h.contrast;
  return true;
}
