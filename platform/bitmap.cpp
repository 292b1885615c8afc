/*
 * Keeps a bitmap's pixels in a QImage or, for pf4bit, in a packed byte buffer, beside a colour
 * table that ApplyTable copies into indexed images. Resizing and format conversion go through
 * Reallocate; a conversion first takes a 32-bit copy, which WriteBackChanged then maps into the
 * new format. Painting on pf4bit also uses a 32-bit work copy, and its changed pixels are written
 * back when painting ends. Code that replaces the pixels or the table releases the canvas's
 * painter first, so that no painter stays active on an image being replaced.
 */
#include "platform/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "platform/canvas.h"

namespace {

int32_t BitsOf(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

// pfDevice and pfCustom become pf32bit.
TPixelFormat Stored(TPixelFormat format) {
  return (format == pfDevice || format == pfCustom) ? pf32bit : format;
}

// A cleared image; a large one on huge pages where the system has them, since first touches of
// fresh small pages cost more than clearing them.
QImage ClearedImage(int32_t width, int32_t height, QImage::Format format) {
  constexpr size_t kHugePage = size_t(2) << 20;
  const int64_t bits = int64_t(width) * QImage::toPixelFormat(format).bitsPerPixel();
  const int64_t rowBytes = (bits + 31) / 32 * 4;
  const size_t size = size_t(rowBytes) * size_t(height);
  // Images under 8,388,608 bytes (4 x 2 MB) are left to QImage: 2000 x 1000 at 32 bits takes
  // 8,000,000 and stays below.
  if (rowBytes > std::numeric_limits<int32_t>::max() || size < 4 * kHugePage) {
    QImage image(width, height, format);
    if (image.isNull()) throw std::bad_alloc();
    std::memset(image.bits(), 0, static_cast<size_t>(image.sizeInBytes()));
    return image;
  }
  // aligned_alloc wants a size that is a multiple of the alignment, so 9,000,000 bytes become
  // 10,485,760.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (!block) throw std::bad_alloc();
  ::madvise(block, rounded, MADV_HUGEPAGE);
  // The clearing is the first touch of the pages, so the madvise call has to come before it.
  std::memset(block, 0, size);
  QImage image(static_cast<uchar*>(block), width, height, qsizetype(rowBytes), format, [](void* b) { std::free(b); }, block);
  // A null image has not taken the block over, so it is freed by hand; otherwise the cleanup
  // function frees it along with the last QImage sharing it.
  if (image.isNull()) {
    std::free(block);
    throw std::bad_alloc();
  }
  return image;
}

QImage::Format QtFormat(TPixelFormat format) {
  switch (format) {
    // Format_Mono keeps the leftmost pixel in the top bit, the order WriteBackChanged relies on
    // when it sets single bits.
    case pf1bit: return QImage::Format_Mono;
    case pf4bit: return QImage::Format_Invalid;
    case pf8bit: return QImage::Format_Indexed8;
    case pf15bit: return QImage::Format_RGB555;
    case pf16bit: return QImage::Format_RGB16;
    case pf24bit: return QImage::Format_BGR888;
    default: return QImage::Format_RGB32;
  }
}

bool Indexed(TPixelFormat format) { return format == pf1bit || format == pf4bit || format == pf8bit; }

int32_t RowLenOf(int32_t width, TPixelFormat format) {
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits and take 16 bytes. The sum is
  // done in 64 bits because width * 32 leaves int32 from 67,108,864 pixels on.
  int64_t len = (int64_t(width) * BitsOf(format) + 31) / 32 * 4;
  if (len > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  return static_cast<int32_t>(len);
}

// The 16 standard colours.
constexpr QRgb kStandard16[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

// Default tables: black and white; the standard 16; the standard 16, a 6 x 6 x 6 cube, 24 greys.
std::vector<QRgb> DefaultTable(TPixelFormat format) {
  switch (format) {
    case pf1bit: return {0xFF000000, 0xFFFFFFFF};
    case pf4bit: return std::vector<QRgb>(kStandard16, kStandard16 + 16);
    case pf8bit: {
      std::vector<QRgb> t(kStandard16, kStandard16 + 16);
      // Cube colour (r, g, b) lands at index 16 + 36r + 6g + b, so pure red (5, 0, 0) is entry
      // 196.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) t.push_back(qRgb(r * 51, g * 51, b * 51));
      // The greys run from 8 to 238 and bring the table to 16 + 216 + 24 = 256 entries, one for
      // each 8-bit index.
      for (int i = 0; i < 24; ++i) {
        int v = 8 + i * 10;
        t.push_back(qRgb(v, v, v));
      }
      return t;
    }
    default: return {};
  }
}


// The left pixel of a pair is in the high half of the byte: x = 4 reads the top of row[2], x = 5
// the bottom.
uint8_t Nibble(const uint8_t* row, int32_t x) {
  uint8_t b = row[x >> 1];
  return (x & 1) ? (b & 0x0F) : (b >> 4);
}

void SetNibble(uint8_t* row, int32_t x, uint8_t v) {
  uint8_t& b = row[x >> 1];
  b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

}  // namespace

// Bits of dst after the copied ones are kept. For 11 bits, one whole byte is copied, then mask
// 0xE0 takes the top 3 bits of the next. The early return avoids touching a byte past the row when
// nothing is left over.
void CopyLeadingBits(uint8_t* dst, const uint8_t* src, int64_t bits) {
  int64_t whole = bits / 8;
  std::memcpy(dst, src, static_cast<size_t>(whole));
  int rest = static_cast<int>(bits % 8);
  if (rest == 0) return;
  uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
  dst[whole] = static_cast<uint8_t>((dst[whole] & ~mask) | (src[whole] & mask));
}

TRGBQuad PaletteEntryToRGBQuad(const TPaletteEntry& entry) {
  return TRGBQuad{entry.peBlue, entry.peGreen, entry.peRed, 0};
}

TPaletteEntry RGBQuadToPaletteEntry(const TRGBQuad& quad) {
  return TPaletteEntry{quad.rgbRed, quad.rgbGreen, quad.rgbBlue, 0};
}

// Canvas target of a bitmap: the image itself, or a 32-bit work copy for indexed formats.
class TBitmap::Target : public TImageCanvasTarget {
public:
  // The base class gets the address of the image_ member, which Reallocate and SwapPixels refill
  // in place, so the target outlasts changes of size and format.
  explicit Target(TBitmap& owner) : TImageCanvasTarget(&owner.image_), owner_(owner) {}

  int32_t TargetWidth() const override { return owner_.width_; }
  int32_t TargetHeight() const override { return owner_.height_; }

  // Only pf4bit is handled here. before_ stays as the area was and the painter gets work_, so
  // EndPaint can tell which pixels changed; origin tells the caller where work_ lies in the
  // bitmap. An area wholly outside leaves work_ null.
  QImage* BeginPaintArea(const QRect& area, QPoint& origin) override {
    if (owner_.format_ != pf4bit) return TImageCanvasTarget::BeginPaintArea(area, origin);
    origin = QPoint();
    const QRect inside = area.intersected(QRect(0, 0, owner_.width_, owner_.height_));
    if (inside.isEmpty()) return nullptr;
    before_ = owner_.Area4ToRGB32(inside);
    work_ = before_.copy();
    if (work_.isNull()) throw std::bad_alloc();
    origin_ = origin = inside.topLeft();
    return &work_;
  }

  void EndPaint() override {
    if (work_.isNull()) return TImageCanvasTarget::EndPaint();
    owner_.WriteBackChanged(before_, work_, origin_);
    // Clearing both copies keeps a second EndPaint from writing the same area again.
    before_ = QImage();
    work_ = QImage();
  }

  TColor GetPixel(int32_t x, int32_t y) override {
    if (owner_.format_ != pf4bit) return TImageCanvasTarget::GetPixel(x, y);
    return QRgbToColor(owner_.table_[Nibble(owner_.ScanLine(y), x)]);
  }

  void SetPixel(int32_t x, int32_t y, TColor color) override {
    if (owner_.format_ != pf4bit) return TImageCanvasTarget::SetPixel(x, y, color);
    // The colour search is built from the table on each call, so setting many pixels this way
    // costs far more than painting them in one area.
    SetNibble(owner_.ScanLine(y), x, TNearestColor(owner_.TableList())(ColorToQRgb(color)));
  }

private:
  TBitmap& owner_;
  QImage before_;  // pf4bit work copy of the area painted
  QImage work_;
  QPoint origin_;  // where the work copy lies in the bitmap
};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() = default;

TBitmap::TBitmap(const TBitmap& source) { Assign(source); }

TBitmap& TBitmap::operator=(const TBitmap& source) {
  Assign(source);
  return *this;
}

// The old pixels are dropped before the new ones are allocated, so both need not fit in memory
// together; if that allocation throws, this bitmap stays empty with the source's format and table.
// The canvas and its target are not copied.
void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  ReleasePainter();
  Reallocate(0, 0, source.format_, false);
  format_ = source.format_;
  table_ = source.table_;
  if (source.Empty()) return;
  Reallocate(source.width_, source.height_, source.format_, false);
  for (int32_t r = 0; r < height_; ++r) std::memcpy(ScanLine(r), source.ScanLine(r), rowLen_);
  table_ = source.table_;
  ApplyTable();
}

// Each bitmap keeps its own canvas and target; as the target points at the image_ member, it sees
// the swapped pixels.
void TBitmap::SwapPixels(TBitmap& other) {
  if (&other == this) return;
  ReleasePainter();
  other.ReleasePainter();
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(rowLen_, other.rowLen_);
  std::swap(format_, other.format_);
  image_.swap(other.image_);
  packed4_.swap(other.packed4_);
  table_.swap(other.table_);
}

void TBitmap::SetSize(int32_t width, int32_t height) {
  if (width == width_ && height == height_) return;
  ReleasePainter();
  Reallocate(width, height, format_, true);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  format = Stored(format);
  if (format == format_) return;
  ReleasePainter();
  if (Empty()) {
    Reallocate(0, 0, format, false);
    return;
  }
  // The copy must be taken before Reallocate, which discards the pixels here. The null image given
  // to WriteBackChanged means there is nothing to compare with, so every pixel is written.
  QImage rgb = ToRGB32();
  Reallocate(width_, height_, format, false);
  WriteBackChanged(QImage(), rgb);
}

int32_t TBitmap::GetBitCount() const { return BitsOf(format_); }

bool TBitmap::GetMonochrome() const {
  return format_ == pf1bit && table_.size() == 2 && (table_[0] & 0xFFFFFF) == 0 &&
         (table_[1] & 0xFFFFFF) == 0xFFFFFF;
}

void TBitmap::SetMonochrome(bool monochrome) {
  if (monochrome) {
    SetPixelFormat(pf1bit);
    const QRgb bw[2] = {0xFF000000, 0xFFFFFFFF};
    // Needed for a bitmap that was pf1bit already: SetPixelFormat returns early for it and leaves
    // its own two colours in the table.
    SetTableEntries(0, 2, bw);
  } else if (format_ == pf1bit) {
    SetPixelFormat(pf32bit);
  }
}

// The row is not checked and must lie in 0..height - 1; an empty bitmap gives null. For the QImage
// formats this overload detaches shared pixel data, so writes do not reach other images.
uint8_t* TBitmap::ScanLine(int32_t row) {
  if (Empty()) return nullptr;
  if (format_ == pf4bit) return packed4_.data() + int64_t(rowLen_) * row;
  return image_.scanLine(row);
}

const uint8_t* TBitmap::ScanLine(int32_t row) const {
  if (Empty()) return nullptr;
  if (format_ == pf4bit) return packed4_.data() + int64_t(rowLen_) * row;
  return image_.constScanLine(row);
}

int32_t TBitmap::GetPaletteEntries(int32_t start, int32_t count, TPaletteEntry* entries) const {
  int32_t done = 0;
  // Adding in 64 bits keeps start + count from overflowing. With 256 entries, start 250 and count
  // 10 give 6 entries; a negative start gives none.
  const int64_t end = std::min<int64_t>(int64_t(start) + count, ColorTableSize());
  for (int64_t i = start; i < end && i >= 0; ++i, ++done) {
    QRgb c = table_[i];
    entries[done] = TPaletteEntry{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), 0};
  }
  return done;
}

int32_t TBitmap::SetPaletteEntries(int32_t start, int32_t count, const TPaletteEntry* entries) {
  std::vector<QRgb> colors;
  for (int32_t i = 0; i < count; ++i) colors.push_back(qRgb(entries[i].peRed, entries[i].peGreen, entries[i].peBlue));
  return SetTableEntries(start, count, colors.data());
}

int32_t TBitmap::GetDIBColorTable(int32_t start, int32_t count, TRGBQuad* entries) const {
  int32_t done = 0;
  const int64_t end = std::min<int64_t>(int64_t(start) + count, ColorTableSize());
  for (int64_t i = start; i < end && i >= 0; ++i, ++done) {
    QRgb c = table_[i];
    entries[done] = TRGBQuad{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 0};
  }
  return done;
}

int32_t TBitmap::SetDIBColorTable(int32_t start, int32_t count, const TRGBQuad* entries) {
  std::vector<QRgb> colors;
  for (int32_t i = 0; i < count; ++i) colors.push_back(qRgb(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue));
  return SetTableEntries(start, count, colors.data());
}

TCanvasTarget& TBitmap::CanvasTarget() {
  if (!target_) target_ = std::make_unique<Target>(*this);
  return *target_;
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(&CanvasTarget());
  return *canvas_;
}

// For pf4bit the result is an independent image with one byte per pixel. For the other formats it
// looks straight into this bitmap's memory and must not be used after the pixels are reallocated
// or the bitmap is destroyed.
QImage TBitmap::DrawingImage() const {
  if (Empty()) return QImage();
  if (format_ == pf4bit) {
    QImage out(width_, height_, QImage::Format_Indexed8);
    if (out.isNull()) throw std::bad_alloc();
    out.setColorTable(TableList());
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* src = ScanLine(y);
      uint8_t* dst = out.scanLine(y);
      for (int32_t x = 0; x < width_; ++x) dst[x] = Nibble(src, x);
    }
    return out;
  }
  // Over our buffer without sharing it (a read-only view would copy itself to take the table).
  QImage view(const_cast<uchar*>(image_.constBits()), width_, height_, image_.bytesPerLine(), image_.format());
  if (Indexed(format_)) view.setColorTable(TableList());
  return view;
}

void TBitmap::ReleasePainter() {
  if (canvas_) canvas_->ReleasePainter();
}

// The new buffer is built in locals and moved in at the end, so a failed pixel allocation leaves
// the old size, format and pixels in place. It also lets ScanLine still read the old rows during
// the copy.
void TBitmap::Reallocate(int32_t width, int32_t height, TPixelFormat format, bool keepPixels) {
  ReleasePainter();
  format = Stored(format);
  if (width <= 0 || height <= 0) {
    image_ = QImage();
    packed4_ = std::vector<uint8_t>();
    width_ = height_ = rowLen_ = 0;
    // A table changed by the caller survives a resize or emptying in the same format; a new format
    // brings its default table.
    if (format != format_ || table_.size() != DefaultTable(format).size()) table_ = DefaultTable(format);
    format_ = format;
    return;
  }
  int32_t rowLen = RowLenOf(width, format);
  QImage image;
  std::vector<uint8_t> packed;
  if (format == pf4bit) {
    packed.assign(static_cast<size_t>(int64_t(rowLen) * height), 0);
  } else {
    image = ClearedImage(width, height, QtFormat(format));
  }
  auto rowOf = [&](int32_t r) {
    return format == pf4bit ? packed.data() + int64_t(rowLen) * r : image.scanLine(r);
  };
  // Growing a pf1bit bitmap from 10 to 20 pixels copies 10 bits a row, and the added pixels stay
  // at the cleared value 0.
  if (keepPixels && format == format_ && !Empty()) {
    int64_t bits = int64_t(std::min(width, width_)) * BitsOf(format);
    for (int32_t r = 0; r < std::min(height, height_); ++r) CopyLeadingBits(rowOf(r), ScanLine(r), bits);
  }
  if (format != format_ || table_.size() != DefaultTable(format).size()) table_ = DefaultTable(format);
  image_ = std::move(image);
  packed4_ = std::move(packed);
  width_ = width;
  height_ = height;
  rowLen_ = rowLen;
  format_ = format;
  ApplyTable();
}

void TBitmap::ApplyTable() {
  if (image_.isNull() || !Indexed(format_)) return;
  image_.setColorTable(TableList());
}

QList<QRgb> TBitmap::TableList() const { return QList<QRgb>(table_.begin(), table_.end()); }

int32_t TBitmap::SetTableEntries(int32_t start, int32_t count, const QRgb* colors) {
  if (count <= 0) return 0;
  ReleasePainter();
  int32_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = int64_t(start) + i;
    // Positions outside the table are skipped, not treated as an end: start -2 with count 5 still
    // sets entries 0 to 2 from colors[2] on and returns 3.
    if (at < 0 || at >= ColorTableSize()) continue;
    table_[at] = colors[i] | 0xFF000000;
    ++done;
  }
  ApplyTable();
  return done;
}

QImage TBitmap::ToRGB32() const {
  QImage out = DrawingImage().convertToFormat(QImage::Format_RGB32);
  // For pf32bit the conversion changes nothing and the result still looks into this bitmap's
  // memory; the copy gives it pixels of its own.
  if (format_ == pf32bit) out = out.copy();
  if (!Empty() && out.isNull()) throw std::bad_alloc();
  return out;
}

void TBitmap::WriteBackChanged(const QImage& before, const QImage& after, QPoint origin) {
  TNearestColor nearest(TableList());
  QImage converted;
  if (!Indexed(format_)) {
    converted = after.convertToFormat(image_.format());
    if (converted.isNull()) throw std::bad_alloc();
  }
  const int32_t width = after.width();
  for (int32_t y = 0; y < after.height(); ++y) {
    const QRgb* was = before.isNull() ? nullptr : reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const QRgb* now = reinterpret_cast<const QRgb*>(after.constScanLine(y));
    if (was && std::memcmp(was, now, size_t(width) * 4) == 0) continue;
    uint8_t* row = ScanLine(origin.y() + y);
    if (!Indexed(format_)) {  // whole rows only
      // This copies rowLen_ bytes from the row's left edge and ignores origin.x(), so after must
      // be as wide as the bitmap, as it is when SetPixelFormat calls.
      std::memcpy(row, converted.constScanLine(y), size_t(rowLen_));
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      // An untouched pixel keeps its index; searching again could pick another entry when the
      // table holds the same colour twice.
      if (was && was[x] == now[x]) continue;
      const uint8_t index = nearest(now[x]);
      const int32_t at = origin.x() + x;
      if (format_ == pf8bit) {
        row[at] = index;
      } else if (format_ == pf4bit) {
        SetNibble(row, at, index);
      } else {
        // Pixel 10 is bit 0x20 of byte 1; any index other than 0 sets the bit.
        uint8_t bit = static_cast<uint8_t>(0x80 >> (at & 7));
        row[at >> 3] = index ? (row[at >> 3] | bit) : (row[at >> 3] & ~bit);
      }
    }
  }
}

// The area must lie inside the bitmap, which BeginPaintArea ensures by intersecting first. An
// index past the end of the table comes out black.
QImage TBitmap::Area4ToRGB32(const QRect& area) const {
  QImage out(area.size(), QImage::Format_RGB32);
  if (out.isNull()) throw std::bad_alloc();
  for (int32_t y = 0; y < area.height(); ++y) {
    const uint8_t* in = ScanLine(area.y() + y);
    auto* pixels = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int32_t x = 0; x < area.width(); ++x) {
      const uint8_t index = Nibble(in, area.x() + x);
      pixels[x] = (index < table_.size() ? table_[index] : 0u) | 0xFF000000u;
    }
  }
  return out;
}
