/*
 * Checks the bitmap's raw rows against its canvas and its Qt drawing image: pixels written by one
 * route are read back by another. Most cases choose a pixel format and a size, write through
 * ScanLine or the canvas, then compare bytes, colour table entries or colours. Copies of rows or
 * of the table taken before an operation serve as the reference after it. Callers may cache row
 * pointers, so the copy test also checks that rows stay at the same address while other bitmaps
 * are copied from them and changed.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/canvas.h"

namespace {

// Returns a copy of the whole row, padding included, so later writes to the bitmap don't alter a
// result kept for comparison.
std::vector<uint8_t> Row(const TBitmap& b, int32_t row) {
  const uint8_t* p = b.ScanLine(row);
  return std::vector<uint8_t>(p, p + b.RowLen());
}

// Fills every row byte with a pattern that depends on its position.
void Scribble(TBitmap& b, uint8_t seed) {
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* p = b.ScanLine(y);
    // The sum wraps at 256. With seed 1, byte 3 of row 2 is 1 + 62 + 21 = 84.
    for (int32_t i = 0; i < b.RowLen(); ++i) p[i] = static_cast<uint8_t>(seed + y * 31 + i * 7);
  }
}

}  // namespace

TEST(BitmapTest, NewBitmapIsEmpty32Bit) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.GetPixelFormat(), pf32bit);
  EXPECT_EQ(b.ScanLine(0), nullptr);
  // Passing through pf8bit first makes pfDevice change something: the format must return to 32
  // bits and the 256-entry table must go.
  b.SetPixelFormat(pf8bit);
  b.SetPixelFormat(pfDevice);
  EXPECT_EQ(b.GetPixelFormat(), pf32bit);
  EXPECT_EQ(b.ColorTableSize(), 0);
  // One zero dimension is enough to make the bitmap empty, whatever the other is.
  b.SetSize(0, 5);
  EXPECT_TRUE(b.Empty());
}

// One pixel written through the canvas lands in the documented bytes, and reads back.
TEST(BitmapTest, RowLayoutOfEachDepth) {
  struct Case {
    TPixelFormat format;
    TColor color;              // written at (1, 1)
    // Rows are padded to a multiple of 4 bytes: five 24-bit pixels take 15 bytes and give 16, five
    // 16-bit pixels take 10 and give 12.
    int32_t rowLen;            // for width 5
    std::vector<uint8_t> row;  // first bytes of row 1 afterwards
  };
  const TColor rgb = 0x0300FF;  // red 255, green 0, blue 3
  const Case cases[] = {
      {pf1bit, clWhite, 4, {0x40, 0}},
      {pf4bit, clRed, 4, {0x09, 0}},                   // entry 9 of the standard 16 is red
      {pf8bit, clRed, 8, {0, 9, 0}},
      {pf15bit, rgb, 12, {0, 0, 0x00, 0x7C, 0, 0}},    // 0RRRRRGGGGGBBBBB, blue 3 >> 3 = 0
      {pf16bit, 0x0800F8, 12, {0, 0, 0x01, 0xF8, 0, 0}},  // RRRRRGGGGGGBBBBB
      {pf24bit, 0x030201, 16, {0, 0, 0, 3, 2, 1, 0}},  // B, G, R
      {pf32bit, 0x030201, 20, {0, 0, 0, 0, 3, 2, 1}},  // B, G, R, X
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    TBitmap b;
    b.SetPixelFormat(c.format);
    b.SetSize(5, 3);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    EXPECT_EQ(b.RowLen(), c.rowLen);
    b.Canvas().SetPixel(1, 1, c.color);
    std::vector<uint8_t> row = Row(b, 1);
    // The table lists just the start of the row, so only that many bytes are compared.
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.row.size()), c.row);
    // Row 0 must still be zero: a new bitmap starts cleared and the pixel went to row 1.
    EXPECT_EQ(Row(b, 0), std::vector<uint8_t>(c.rowLen, 0));
    // In 16 bits, blue 8 is stored as 8 >> 3 = 1 and comes back as 1 << 3 | 1 >> 2 = 8, while red
    // 0xF8 is stored as 31 and comes back as 255.
    EXPECT_EQ(b.Canvas().GetPixel(1, 1), c.format == pf15bit ? 0x0000FF : c.format == pf16bit ? 0x0800FF : c.color);
    // 5- and 6-bit samples read back with their high bits repeated. The drawing image agrees.
    EXPECT_EQ(QRgbToColor(b.DrawingImage().pixel(1, 1)), b.Canvas().GetPixel(1, 1));
  }
}

TEST(BitmapTest, RowsAreTopFirstAndContiguousPer32Bits) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 4);
  EXPECT_EQ(b.RowLen(), 12);
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), 12);
  b.ScanLine(0)[0] = 0xFF;  // blue of the top-left pixel
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), 0xFF0000);
}

TEST(BitmapTest, ColorTableViewsConvertEntryOrder) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.ColorTableSize(), 256);
  const TPaletteEntry entries[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  EXPECT_EQ(b.SetPaletteEntries(254, 2, entries), 2);
  TRGBQuad quads[3];
  // A range past the end is cut to the entries that exist, and the result says how many were
  // copied.
  EXPECT_EQ(b.GetDIBColorTable(254, 3, quads), 2);  // entry 256 does not exist
  EXPECT_EQ(quads[0], (TRGBQuad{30, 20, 10, 0}));
  EXPECT_EQ(quads[1], (TRGBQuad{60, 50, 40, 0}));

  const TRGBQuad quad = {1, 2, 3, 0};
  EXPECT_EQ(b.SetDIBColorTable(7, 1, &quad), 1);
  TPaletteEntry back;
  EXPECT_EQ(b.GetPaletteEntries(7, 1, &back), 1);
  EXPECT_EQ(back, (TPaletteEntry{3, 2, 1, 0}));
  EXPECT_EQ(RGBQuadToPaletteEntry(PaletteEntryToRGBQuad(back)), back);
  // A negative start is refused outright instead of being cut to the valid part.
  EXPECT_EQ(b.SetPaletteEntries(-1, 1, entries), 0);

  // Negative counts and starts near the int32 end touch nothing.
  std::vector<TRGBQuad> before(256);
  ASSERT_EQ(b.GetDIBColorTable(0, 256, before.data()), 256);
  TPaletteEntry entry{};
  TRGBQuad got{};
  for (int32_t start : {0, INT32_MAX - 1}) {
    // The pairs are (0, -1) and (INT32_MAX - 1, 2). The second sum, start + count, doesn't fit
    // int32, so a bounds check that adds the two in 32 bits would go wrong.
    const int32_t count = start == 0 ? -1 : 2;
    EXPECT_EQ(b.SetPaletteEntries(start, count, entries), 0) << start;
    EXPECT_EQ(b.SetDIBColorTable(start, count, quads), 0) << start;
    EXPECT_EQ(b.GetPaletteEntries(start, count, &entry), 0) << start;
  }
  std::vector<TRGBQuad> after(256);
  ASSERT_EQ(b.GetDIBColorTable(0, 256, after.data()), 256);
  EXPECT_EQ(after, before);
  EXPECT_EQ(b.GetDIBColorTable(INT32_MAX - 1, 2, &got), 0);

  // The table is the one the pixels use.
  b.SetSize(1, 1);
  b.ScanLine(0)[0] = 7;
  // Entry 7 was set as blue 1, green 2, red 3 while the bitmap had no pixels. It survives SetSize
  // and reads as a TColor with blue in the high byte.
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), 0x010203);
}

TEST(BitmapTest, MonochromeMeansBlackAndWhite1Bit) {
  TBitmap b;
  b.SetMonochrome(true);
  EXPECT_EQ(b.GetPixelFormat(), pf1bit);
  EXPECT_TRUE(b.GetMonochrome());
  const TPaletteEntry red = {255, 0, 0, 0};
  b.SetPaletteEntries(1, 1, &red);
  // The answer depends on the table as well as the depth: with red in entry 1 the bitmap no longer
  // counts as monochrome.
  EXPECT_FALSE(b.GetMonochrome());
  b.SetMonochrome(false);
  EXPECT_EQ(b.GetPixelFormat(), pf32bit);
}

TEST(BitmapTest, DeepCopyLeavesOriginalRowsValid) {
  TBitmap a;
  a.SetPixelFormat(pf24bit);
  a.SetSize(8, 6);
  Scribble(a, 1);
  // This pointer and the image below are kept across the copies. If a copy shared memory with a
  // and split on the first write, a's rows could move and both would go stale.
  uint8_t* row0 = a.ScanLine(0);
  QImage view = a.DrawingImage();
  std::vector<uint8_t> before = Row(a, 0);

  TBitmap b(a);
  TBitmap c;
  c = a;
  EXPECT_EQ(Row(b, 0), before);
  EXPECT_NE(b.ScanLine(0), row0);
  b.ScanLine(0)[0] ^= 0xFF;
  c.Canvas().Brush.Color = clRed;
  c.Canvas().FillRect(Rect(0, 0, 8, 6));
  row0[1] ^= 0xFF;  // writing through the cached pointer still reaches a

  EXPECT_EQ(a.ScanLine(0), row0);
  EXPECT_EQ(a.DrawingImage().constBits(), view.constBits());
  // Mirrors the write made through row0, so the reference again describes what a should hold.
  before[1] ^= 0xFF;
  EXPECT_EQ(Row(a, 0), before);
  EXPECT_NE(Row(b, 0)[0], before[0]);

  // Assigning a bitmap to itself must neither free nor move its rows.
  a.Assign(a);
  EXPECT_EQ(a.ScanLine(0), row0);
  EXPECT_EQ(Row(a, 0), before);
}

TEST(BitmapTest, AssignCopiesFormatTableAndPacked4Bit) {
  TBitmap a;
  a.SetPixelFormat(pf4bit);
  a.SetSize(3, 2);
  const TRGBQuad q = {9, 8, 7, 0};
  a.SetDIBColorTable(3, 1, &q);
  // Three 4-bit pixels fill one and a half bytes, and the low nibble of the second byte is unused.
  a.ScanLine(1)[0] = 0x3A;
  a.ScanLine(1)[1] = 0xB0;
  TBitmap b;
  b.Assign(a);
  EXPECT_EQ(b.GetPixelFormat(), pf4bit);
  EXPECT_EQ(Row(b, 1), Row(a, 1));
  TRGBQuad back;
  b.GetDIBColorTable(3, 1, &back);
  EXPECT_EQ(back, q);
  // High nibble first: pixels 3, 10, 11.
  QImage image = b.DrawingImage();
  EXPECT_EQ(image.pixelIndex(0, 1), 3);
  EXPECT_EQ(image.pixelIndex(1, 1), 10);
  EXPECT_EQ(image.pixelIndex(2, 1), 11);
  EXPECT_EQ(image.pixel(0, 1), qRgb(7, 8, 9));
}

// Growing keeps the top-left pixels and zeroes the rest, at every depth.
TEST(BitmapTest, SizeChangeKeepsTopLeftAndClearsNewPixels) {
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(int(format));
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(13, 5);
    // The fill covers the padding too, so old bits beyond the last pixel would show up if growing
    // failed to clear them.
    for (int32_t y = 0; y < 5; ++y) std::memset(b.ScanLine(y), 0xFF, b.RowLen());
    TBitmap reference(b);
    // Shrinking to 9 pixels ends inside a byte at 1 and 4 bits. At 4 bits the kept part stops at
    // bit 36, halfway through byte 4, so clearing whole bytes would not be enough.
    b.SetSize(9, 3);
    b.SetSize(20, 7);
    int32_t bits = b.GetBitCount();
    for (int32_t y = 0; y < 7; ++y) {
      const uint8_t* row = b.ScanLine(y);
      for (int32_t bit = 0; bit < 20 * bits; ++bit) {
        // Reads bits from the highest down, so one loop serves each depth: bit 9 is bit 6 of byte
        // 1.
        bool set = (row[bit / 8] >> (7 - bit % 8)) & 1;
        bool kept = y < 3 && bit < 9 * bits;
        ASSERT_EQ(set, kept) << "row " << y << " bit " << bit;
      }
    }
  }
}

TEST(BitmapTest, FormatChangeConvertsPixels) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(2, 1);
  b.Canvas().SetPixel(0, 0, clRed);
  b.Canvas().SetPixel(1, 0, 0x010100);  // nearly black
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.ScanLine(0)[0], 9);
  EXPECT_EQ(b.ScanLine(0)[1], 0);
  b.SetPixelFormat(pf16bit);
  // Red is 0xF800 in 16 bits and is stored low byte first, which puts 0xF8 in byte 1.
  EXPECT_EQ(b.ScanLine(0)[1], 0xF8);
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), clRed);
  b.SetPixelFormat(pf1bit);
  // The mask keeps the top two bits, which are the two pixels of the row.
  EXPECT_EQ(b.ScanLine(0)[0] & 0xC0, 0x00);  // red and black are nearer black than white
}

TEST(BitmapTest, UnallocatableSizeRaisesAndKeepsThePixels) {
  TBitmap b;
  b.SetSize(2, 2);
  b.ScanLine(1)[0] = 42;
  EXPECT_THROW(b.SetSize(INT32_MAX, 2), std::bad_alloc);  // a row beyond 2 GiB
  // The failed resize must leave the old size and pixels usable, not a half-changed bitmap.
  EXPECT_EQ(b.GetWidth(), 2);
  EXPECT_EQ(b.ScanLine(1)[0], 42);
}

TEST(BitmapTest, ResizingALockedCanvasTargetFlushesTheDrawingFirst) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(4, 4);
  b.Canvas().Lock();
  b.Canvas().SetPixel(0, 0, clRed);  // held in the work copy until the painter closes
  b.Canvas().Brush.Color = clRed;
  b.Canvas().FillRect(Rect(1, 1, 2, 2));
  // Resizing replaces the rows while drawing is still pending, so that drawing has to reach the
  // old rows before they are carried over, or the two red pixels would be lost.
  b.SetSize(5, 5);
  // Pixel (4, 4) exists only since the resize, so this shows that the locked canvas now draws on
  // the enlarged bitmap.
  b.Canvas().FillRect(Rect(4, 4, 5, 5));
  b.Canvas().Unlock();
  // The rows are read after Unlock, when the last fill has left the work copy too. Index 9 is the
  // red entry.
  EXPECT_EQ(b.ScanLine(0)[0], 9);
  EXPECT_EQ(b.ScanLine(1)[1], 9);
  EXPECT_EQ(b.ScanLine(4)[4], 9);
}
