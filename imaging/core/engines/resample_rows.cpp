/*
 * Supplies resampling engines with source rows in one of two byte layouts, takes their finished
 * rows into a destination bitmap and keeps a sliding window of the rows made in between. The input
 * and output objects hold an access scope on their bitmap for as long as they live, so rows are
 * read and written within that lifetime. Layout and pixel format are matched once in the
 * constructors, which throw on a mismatch, and the row code relies on that. The window's capacity
 * has to be computed from the row ranges before the window is built.
 */
#include "imaging/core/engines/resample_rows.h"

#include <cstring>
#include <stdexcept>

#include "imaging/core/pixel_conversion.h"

namespace {
constexpr TKVDataAccess kReadOnly{kvdRead};
constexpr TKVDataAccess kWriteOnly{kvdWrite};
}  // namespace

bool HasPixels(TKVBaseBitmap* source, TKVBaseBitmap* dest) {
  return source && dest && source->GetWidth() > 0 && source->GetHeight() > 0 && dest->GetWidth() > 0 &&
         dest->GetHeight() > 0 && source->GetPixelFormat() != kvnull && dest->GetPixelFormat() != kvnull;
}

int32_t BytesPerPixel(TKVPixelFormat format) {
  return format == kv1g ? 0 : kvPixelFormatBits[format] / 8;
}

void EnsureFormat(TKVBaseBitmap& bitmap, TKVPixelFormat format) {
  if (bitmap.GetPixelFormat() != format) bitmap.Allocate(bitmap.GetWidth(), bitmap.GetHeight(), format);
}

void ExpandBits(const uint8_t* bits, uint8_t* out, int32_t width) {
  // The leftmost pixel is the highest bit: x = 10 tests byte 1 with mask 0x80 >> 2 = 0x20.
  for (int32_t x = 0; x < width; ++x) out[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// ---- input ----

TResampleInput::TResampleInput(TKVBaseBitmap& source, TRowLayout layout, TKVBitmap* hidden)
    : source_(source),
      access_(source, kReadOnly),
      hidden_(hidden),
      format_(source.GetPixelFormat()),
      layout_(layout),
      width_(source.GetWidth()),
      height_(source.GetHeight()) {
  // Alpha rows are indexed with the source's x and y, so a channel of another size is ignored
  // instead of read out of range. Gray rows have no colour to replace, so it is dropped there too.
  if (hidden_ && (hidden_->GetWidth() != width_ || hidden_->GetHeight() != height_ || layout != TRowLayout::Rgb))
    hidden_ = nullptr;
  if (hidden_) hiddenAccess_.emplace(*hidden_, kReadOnly);
  if (layout == TRowLayout::Gray && format_ != kv1g && BytesPerPixel(format_) != 1)
    throw std::invalid_argument("one-byte rows from a wider pixel format");
  if (format_ == kv8p) {
    palette_.resize(256);
    for (int32_t i = 0; i < 256; ++i) palette_[i] = source.GetPalette(i);
  }
}

void TResampleInput::Read(int32_t y, uint8_t* out) {
  const uint8_t* row = source_.GetScanLine(y);
  if (layout_ == TRowLayout::Gray) {
    if (format_ == kv1g)
      ExpandBits(row, out, width_);
    else
      std::memcpy(out, row, static_cast<size_t>(width_));
    return;
  }
  // Hiding overwrites converted pixels, so it has to follow the conversion.
  ReadRgb(row, out);
  if (hidden_) HideTransparent(y, out);
}

void TResampleInput::ReadRgb(const uint8_t* row, uint8_t* out) {
  switch (format_) {
    case kv24RGB:
      std::memcpy(out, row, static_cast<size_t>(width_) * 3);
      return;
    case kv1g:
      for (int32_t x = 0; x < width_; ++x) {
        const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
      return;
    case kv8g:
      for (int32_t x = 0; x < width_; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
      return;
    case kv8p:
      for (int32_t x = 0; x < width_; ++x) std::memcpy(out + 3 * x, &palette_[row[x]], 3);
      return;
    default:
      KVConvertRow(format_, row, nullptr, kv24RGB, out, width_);
  }
}

void TResampleInput::HideTransparent(int32_t y, uint8_t* out) {
  const uint8_t* alpha = hidden_->GetScanLine(y);
  for (int32_t x = 0; x < width_; ++x)
    if (alpha[x] == 0) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 128;
}

// ---- output ----

TResampleOutput::TResampleOutput(TKVBaseBitmap& dest, TRowLayout layout)
    : dest_(dest),
      access_(dest, kWriteOnly),
      layout_(layout),
      widen_(layout == TRowLayout::Gray && dest.GetPixelFormat() == kv24RGB),
      width_(dest.GetWidth()),
      height_(dest.GetHeight()) {
  const int32_t bytes = BytesPerPixel(dest.GetPixelFormat());
  // Write copies rows without conversion except for widening, so the pixel width must match
  // exactly here.
  if (layout == TRowLayout::Rgb ? dest.GetPixelFormat() != kv24RGB : !(widen_ || bytes == 1))
    throw std::invalid_argument("resampling into a pixel format of another width");
}

void TResampleOutput::Write(int32_t y, const uint8_t* row) {
  uint8_t* out = dest_.GetScanLine(y);
  if (widen_) {
    for (int32_t x = 0; x < width_; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
  } else {
    std::memcpy(out, row, static_cast<size_t>(width_) * LayoutChannels(layout_));
  }
  const int32_t used = width_ * (widen_ ? 3 : LayoutChannels(layout_));
  // Clears what the pixels leave of the row: 5 pixels of kv24RGB use 15 bytes, so a 16-byte row
  // gets one zero.
  std::memset(out + used, 0, static_cast<size_t>(dest_.GetRowLen() - used));
}

// ---- intermediate rows ----

TWorkRows::TWorkRows(int64_t rowBytes, int32_t capacity, TMake make)
    : rowBytes_(rowBytes), capacity_(capacity), make_(std::move(make)) {
  rows_.resize(static_cast<size_t>(rowBytes * capacity));
}

const uint8_t* TWorkRows::Row(int32_t r) {
  // Each new row takes the slot of the row capacity_ places earlier: with capacity 3, row 5 goes
  // to slot 2 and replaces row 2. The count rises only after make_ returns, so a row whose making
  // threw is made again on the next call.
  while (made_ <= r) {
    make_(made_, rows_.data() + (made_ % capacity_) * rowBytes_);
    ++made_;
  }
  // With capacity 3 and 6 rows made, rows 3 to 5 can be had and row 2 throws.
  if (r < made_ - capacity_ || r < 0) throw std::logic_error("intermediate row no longer kept");
  return rows_.data() + (r % capacity_) * rowBytes_;
}

int32_t WorkRowsCapacity(const std::vector<int32_t>& lo, const std::vector<int32_t>& hi) {
  int32_t highest = -1, capacity = 1;
  for (size_t y = 0; y < lo.size(); ++y) {
    // Rows are made up to the highest hi so far, even if the current hi is lower, so the window
    // must reach back from there. For lo {0, 1, 0} and hi {2, 4, 3} the last step needs 4 - 0 + 1
    // = 5 rows.
    highest = std::max(highest, hi[y]);
    capacity = std::max(capacity, highest - lo[y] + 1);
  }
  return capacity;
}
