// TBitmap: a device-independent bitmap over one QImage that it never shares.
#pragma once
#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/events.h"
#include "platform/graphics_types.h"

class TCanvas;
class TCanvasTarget;

// Every bitmap here is device-independent; bmDDB is accepted and ignored.
enum TBitmapHandleType : uint8_t { bmDIB, bmDDB };

// A logical-palette entry: red, green, blue, flags.
struct TPaletteEntry {
  uint8_t peRed = 0;
  uint8_t peGreen = 0;
  uint8_t peBlue = 0;
  uint8_t peFlags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

// A colour-table entry: blue, green, red, reserved.
struct TRGBQuad {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
  bool operator==(const TRGBQuad&) const = default;
};

// Entry-order conversions between the two views of the one colour table.
TRGBQuad PaletteEntryToRGBQuad(const TPaletteEntry& entry);
TPaletteEntry RGBQuadToPaletteEntry(const TRGBQuad& quad);

// Copies the leading `bits` bits of a row; the bits after them in dst are kept.
void CopyLeadingBits(uint8_t* dst, const uint8_t* src, int64_t bits);

// Pixel layout by format (rows top first, each padded to a multiple of 4 bytes):
//   pf1bit   8 pixels a byte, most significant bit leftmost, a set bit is table entry 1
//   pf4bit   2 pixels a byte, high nibble leftmost
//   pf8bit   one table index a byte
//   pf15bit  16-bit little-endian XRRRRRGGGGGBBBBB
//   pf16bit  16-bit little-endian RRRRRGGGGGGBBBBB
//   pf24bit  B, G, R
//   pf32bit  B, G, R, X
// The X bits are not part of the picture; drawing may change them.
// pfDevice and pfCustom are stored as pf32bit, which is what GetPixelFormat then reports.
// Row pointers stay valid until the size or the format changes; copies are always deep.
// A bitmap may be used on any thread (one at a time); text drawing needs the application object.
class TBitmap {
public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap& source);
  TBitmap& operator=(const TBitmap& source);

  // Deep copy of size, format, pixels and colour table; a no-op on itself.
  void Assign(const TBitmap& source);
  // Exchanges size, format, pixels and colour table with other without allocating; each keeps its
  // canvas and change listener. Row pointers go with the pixels.
  void SwapPixels(TBitmap& other);

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  void SetWidth(int32_t width) { SetSize(width, height_); }
  void SetHeight(int32_t height) { SetSize(width_, height); }
  // Keeps the common top-left pixels; new pixels are zero bytes. A size <= 0 empties the bitmap.
  void SetSize(int32_t width, int32_t height);
  // True when there are no pixels.
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  TPixelFormat GetPixelFormat() const { return format_; }
  // Converts the pixels to the new format (indexed targets take the nearest entry of the
  // format's default colour table).
  void SetPixelFormat(TPixelFormat format);
  int32_t GetBitCount() const;

  // pf1bit with the table (black, white).
  bool GetMonochrome() const;
  // True makes the bitmap pf1bit with the table (black, white); false turns pf1bit into pf32bit.
  void SetMonochrome(bool monochrome);

  TBitmapHandleType GetHandleType() const { return bmDIB; }
  void SetHandleType(TBitmapHandleType) {}

  // First byte of row (0 = top row); rows are not checked. Null when empty.
  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;
  // Bytes per row: the row of GetWidth pixels at the format's depth, padded to 32 bits.
  int32_t RowLen() const { return rowLen_; }

  // The colour table: 2 entries for pf1bit, 16 for pf4bit, 256 for pf8bit, none otherwise.
  int32_t ColorTableSize() const { return static_cast<int32_t>(table_.size()); }
  // Logical-palette view (red, green, blue, flags). Entries outside the table are skipped; the
  // result is the number of entries read or written.
  int32_t GetPaletteEntries(int32_t start, int32_t count, TPaletteEntry* entries) const;
  int32_t SetPaletteEntries(int32_t start, int32_t count, const TPaletteEntry* entries);
  // Colour-table view (blue, green, red, reserved), same rules.
  int32_t GetDIBColorTable(int32_t start, int32_t count, TRGBQuad* entries) const;
  int32_t SetDIBColorTable(int32_t start, int32_t count, const TRGBQuad* entries);

  // The canvas drawing on this bitmap; created on first use, owned by the bitmap.
  TCanvas& Canvas();

  // A read-only QImage over the pixels, with the colour table, for drawing this bitmap somewhere
  // else. It references this bitmap's memory: use it before the bitmap changes size or format.
  // pf4bit has no QImage format and gives an 8-bit indexed copy.
  QImage DrawingImage() const;
  // The owned image (null for pf4bit and when empty). Painting on it directly is allowed for the
  // formats QPainter supports; never copy it into a longer-lived QImage (that would share it).
  QImage& Image() { return image_; }

  // Drawing target of this bitmap's canvas.
  TCanvasTarget& CanvasTarget();

  // Tells the OnChange listener that the pixels were changed from outside.
  void Modified() {
    if (OnChange) OnChange(this);
  }
  TNotifyEvent OnChange;

private:
  class Target;
  friend class Target;

  // Ends drawing kept open by a Lock of the canvas before the pixels change under it.
  void ReleasePainter();
  void Reallocate(int32_t width, int32_t height, TPixelFormat format, bool keepPixels);
  void ApplyTable();
  QList<QRgb> TableList() const;
  // Entries outside the table are skipped; returns how many were set.
  int32_t SetTableEntries(int32_t start, int32_t count, const QRgb* colors);
  // 32-bit copy of the pixels (for conversions and indexed drawing).
  QImage ToRGB32() const;
  // Stores the pixels of a 32-bit image that differ from `before` (all of them when before is
  // null) at origin; indexed formats take the nearest table entry, others take whole rows only.
  void WriteBackChanged(const QImage& before, const QImage& after, QPoint origin = QPoint());
  // The area of a pf4bit bitmap as 32-bit pixels.
  QImage Area4ToRGB32(const QRect& area) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowLen_ = 0;
  TPixelFormat format_ = pf32bit;
  QImage image_;                  // every format but pf4bit
  std::vector<uint8_t> packed4_;  // pf4bit rows, top first
  std::vector<QRgb> table_;       // the colour table of indexed formats
  std::unique_ptr<Target> target_;
  std::unique_ptr<TCanvas> canvas_;
};
