/*
 * Exercises TKVDibbitmap, a bottom-up section of 1 or 24 bits with its own canvas, and
 * TKVWorkBitmap, a plain buffer with typed element pointers. In both, row 0 is the top row and
 * lies last in memory, so the address checks count rows from the end. Drawing is judged by reading
 * the section's bytes, and text by comparing with a TBitmap that went through the same calls.
 */
#include "imaging/core/dib_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/work_bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

TEST(DibBitmapTest, AllocatesOnlyOneAnd24BitSections) {
  TKVDibbitmap dib;
  EXPECT_EQ(dib.GetPixelFormat(), kvnull);
  dib.Allocate(10, 10, kv8g);
  EXPECT_EQ(dib.GetPixelFormat(), kvnull);
  EXPECT_EQ(dib.GetBits(), nullptr);
  dib.Allocate(10, 4, kv24RGB);
  EXPECT_EQ(dib.GetPixelFormat(), kv24RGB);
  // Rows are padded to four bytes: 10 * 3 = 30 becomes 32, and four rows make 128.
  EXPECT_EQ(dib.GetRowLen(), 32);
  EXPECT_EQ(dib.GetBitmapInfo().bmiHeader.biSizeImage, 128u);
  EXPECT_EQ(dib.GetBitmapInfo().bmiHeader.biHeight, 4);
  uint8_t* bits = dib.GetBits();
  // A zero width or an unsupported depth is ignored, and the earlier 10 x 4 section stays with its
  // buffer.
  dib.AllocateBits(0, 5, 24);
  dib.AllocateBits(5, 5, 8);
  EXPECT_EQ(dib.GetBits(), bits);
  EXPECT_EQ(dib.GetWidth(), 10);
  EXPECT_EQ(dib.GetScanLine(0), bits + 3 * 32);  // rows bottom-up
  EXPECT_EQ(dib.GetScanLine(3), bits);
  dib.Allocate(17, 2, kv1g);
  EXPECT_EQ(dib.GetBitCount(), 1);
  EXPECT_EQ(dib.GetRowLen(), 4);
  EXPECT_EQ(dib.GetBitmapInfo().bmiColors[1], (TRGBQuad{255, 255, 255, 0}));
  EXPECT_EQ(dib.GetPalette(1), (TRGB{0, 0, 0}));
  dib.FreeBits();
  EXPECT_EQ(dib.GetPixelFormat(), kvnull);
  EXPECT_EQ(dib.GetBits(), nullptr);
}

TEST(DibBitmapTest, CanvasDrawsUprightInBothDepths) {
  for (int32_t bits : {1, 24}) {
    SCOPED_TRACE(bits);
    TKVDibbitmap dib;
    dib.AllocateBits(9, 5, bits);
    TCanvas& canvas = dib.GetCanvas();
    canvas.Brush.Color = clWhite;
    canvas.FillRect(TRect{0, 0, 4, 2});
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const uint8_t* row = dib.GetScanLine(y);
        // White sets all three samples, so looking at the first one is enough at 24 bits.
        const bool white = bits == 1 ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[3 * x] == 255;
        ASSERT_EQ(white, x < 4 && y < 2) << x << "," << y;
      }
    EXPECT_EQ(canvas.GetPixel(1, 1), clWhite);
    EXPECT_EQ(canvas.GetPixel(1, 3), clBlack);
  }
}

TEST(DibBitmapTest, TextMatchesTheSameTextOnAClassLibraryBitmap) {
  TKVDibbitmap dib;
  dib.AllocateBits(60, 24, 24);
  TBitmap reference;
  reference.SetPixelFormat(pf24bit);
  reference.SetSize(60, 24);
  for (TCanvas* canvas : {&dib.GetCanvas(), &reference.Canvas()}) {
    canvas->Brush.Color = clBlack;
    canvas->FillRect(TRect{0, 0, 60, 24});
    canvas->Font.Color = clWhite;
    canvas->Font.SetHeight(-14);
    canvas->TextOut(2, 3, "Fg7");
  }
  int32_t lit = 0;
  for (int32_t y = 0; y < 24; ++y) {
    // 60 pixels of 3 bytes make 180, already a multiple of four, so this compares whole rows.
    ASSERT_EQ(std::memcmp(dib.GetScanLine(y), reference.ScanLine(y), 180), 0) << "row " << y;
    for (int32_t i = 0; i < 180; ++i) lit += dib.GetScanLine(y)[i] != 0;
  }
  // Two blank images would match as well; this shows that text was really drawn.
  EXPECT_GT(lit, 20);
}

TEST(DibBitmapTest, AssignAndCopyToTBitmapCopyTheRows) {
  TKVDibbitmap dib, copy;
  dib.AllocateBits(13, 3, 1);
  for (int32_t y = 0; y < 3; ++y) std::memset(dib.GetScanLine(y), 0x11 * (y + 1), 4);
  copy.Assign(&dib);
  // Assigning a section to itself must keep its size and rows.
  copy.Assign(&copy);
  ASSERT_EQ(copy.GetWidth(), 13);
  EXPECT_EQ(std::memcmp(copy.GetBits(), dib.GetBits(), 12), 0);
  TBitmap bitmap;
  copy.CopyToTBitmap(&bitmap);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf1bit);
  EXPECT_TRUE(bitmap.GetMonochrome());
  EXPECT_EQ(bitmap.GetWidth(), 13);
  // Thirteen pixels use five bits of the second byte, so the full 0x33 shows that padding bits are
  // copied too.
  EXPECT_EQ(bitmap.ScanLine(2)[1], 0x33);
  TKVDibbitmap rgb;
  rgb.AllocateBits(2, 2, 24);
  rgb.GetScanLine(1)[5] = 9;
  rgb.CopyToTBitmap(&bitmap);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.ScanLine(1)[5], 9);
}

TEST(DibBitmapTest, HugeSectionsRaiseBadAlloc) {
  TKVDibbitmap dib;
  dib.AllocateBits(4, 4, 24);
  // The rows would need 60000 * 60000 * 3 = 10.8 billion bytes. The failure must come before the
  // old section is given up, as the width of 4 shows.
  EXPECT_THROW(dib.AllocateBits(60000, 60000, 24), std::bad_alloc);
  EXPECT_EQ(dib.GetWidth(), 4);
}

TEST(WorkBitmapTest, ElementPointersAndReallocation) {
  TKVWorkBitmap none(0, 10, 8);
  EXPECT_EQ(none.GetBits(), nullptr);
  TKVWorkBitmap work(5, 3, 64);
  EXPECT_EQ(work.GetRowLen(), 40);
  uint8_t* bits = work.GetBits();
  EXPECT_EQ(work.GetScanline(0), bits + 2 * 40);
  EXPECT_EQ(work.GetPByte(1, 3), bits + 40 + 3);
  // The column counts elements of the type asked for, whatever the bitmap's own depth: column 3 is
  // 9 bytes in for TRGB and 12 for a float.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(work.GetPRGB(1, 3)), bits + 40 + 9);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(work.GetPSingle(2, 3)), bits + 12);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(work.GetPInteger(0, 1)), bits + 80 + 4);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(work.GetPDouble(0, 4)), bits + 80 + 32);
  *work.GetPDouble(2, 4) = 2.5;
  // Asking for the same size and depth again keeps the buffer and its contents.
  work.AllocateBits(5, 3, 64);
  EXPECT_EQ(work.GetBits(), bits);
  EXPECT_EQ(*work.GetPDouble(2, 4), 2.5);
  work.AllocateBits(9, 2, 1);
  EXPECT_EQ(work.GetRowLen(), 4);
  std::memset(work.GetBits(), 0, 8);
  work.SetBit(0, 0, true);
  work.SetBit(0, 9, true);
  work.SetBit(0, 0, false);
  EXPECT_EQ(work.GetScanline(0)[0], 0x00);
  EXPECT_EQ(work.GetScanline(0)[1], 0x40);
  // Here a zero width frees the buffer, whereas TKVDibbitmap ignores such a call.
  work.AllocateBits(0, 2, 8);
  EXPECT_EQ(work.GetBits(), nullptr);
  EXPECT_EQ(work.GetWidth(), 0);
}
