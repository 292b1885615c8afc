/*
 * Exercises the exchange of pixels between TKVBitmap and the class-library TBitmap, masks and DIB
 * sections. Each test fills one side with bytes worked out by hand, copies across and checks
 * format, samples and palette on the other side. Rectangles that hang over an edge, null or empty
 * sources and refused formats are covered along with the plain copies.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/dib_bitmap.h"
#include "imaging/core/mask.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
TBitmap ClassBitmap(TPixelFormat format, int32_t width, int32_t height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  return bitmap;
}

// Stores the low byte first, as 15 and 16 bit rows are laid out: 0xF800 becomes 0x00, 0xF8.
void PutWord(TBitmap& bitmap, int32_t x, int32_t y, uint16_t v) {
  bitmap.ScanLine(y)[2 * x] = static_cast<uint8_t>(v);
  bitmap.ScanLine(y)[2 * x + 1] = static_cast<uint8_t>(v >> 8);
}

// The leftmost pixel is the top bit of its byte: x = 9 reads byte 1, shifted right by 6.
bool BitAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
}  // namespace

TEST(BitmapExchange, FifteenAndSixteenBitPixelsWidenToTheTopBits) {
  TBitmap b16 = ClassBitmap(pf16bit, 3, 1), b15 = ClassBitmap(pf15bit, 3, 1);
  PutWord(b16, 0, 0, 0xFFFF);
  PutWord(b16, 1, 0, 0xF800);
  PutWord(b15, 0, 0, 0x7FFF);
  PutWord(b15, 2, 0, 0x03E0);
  TKVBitmap image;
  image.CopyFromTBitmap(&b16);
  ASSERT_EQ(image.GetPixelFormat(), kv24RGB);
  // Samples are shifted up and the low bits stay zero: five bits give 31 * 8 = 248, six bits of
  // green give 63 * 4 = 252. White therefore does not reach 255, and Full stays false.
  EXPECT_EQ(Rgb24(image, 0, 0), (TRGB{248, 252, 248}));
  // TRGB lists blue first, so the top five bits of the word, red, arrive in the last field.
  EXPECT_EQ(Rgb24(image, 1, 0), (TRGB{0, 0, 248}));
  image.CopyFromTBitmap(&b15);
  EXPECT_EQ(Rgb24(image, 0, 0), (TRGB{248, 248, 248}));
  EXPECT_EQ(Rgb24(image, 2, 0), (TRGB{0, 248, 0}));
  EXPECT_FALSE(image.Full);
}

TEST(BitmapExchange, FourBitRowsAreReadHighNibbleFirst) {
  TBitmap b4 = ClassBitmap(pf4bit, 3, 2);
  b4.ScanLine(1)[0] = 0x5A;
  b4.ScanLine(1)[1] = 0xC3;
  TPaletteEntry entry{10, 20, 30, 0};
  b4.SetPaletteEntries(12, 1, &entry);
  TKVBitmap image;
  image.CopyFromTBitmap(&b4);
  ASSERT_EQ(image.GetPixelFormat(), kv8p);
  // 0x5A gives 5 and 10, and 0xC3 gives 12; its low nibble lies beyond the third pixel and must
  // not appear.
  EXPECT_EQ(RowBytes(image, 1), (std::vector<uint8_t>{5, 10, 12}));
  // Palette entries given as red, green, blue come back in TRGB's blue, green, red order.
  EXPECT_EQ(image.GetPalette(12), (TRGB{30, 20, 10}));
}

TEST(BitmapExchange, OneBitWithColoursBecomesKv8pAndThirtyTwoBitDropsTheFourthByte) {
  TBitmap b1 = ClassBitmap(pf1bit, 10, 1);
  TPaletteEntry colours[2] = {{200, 0, 0, 0}, {0, 0, 100, 0}};
  b1.SetPaletteEntries(0, 2, colours);
  b1.ScanLine(0)[1] = 0x40;  // pixel 9
  TKVBitmap image;
  image.CopyFromTBitmap(&b1);
  ASSERT_EQ(image.GetPixelFormat(), kv8p);
  EXPECT_EQ(image.GetPalette(0), (TRGB{0, 0, 200}));
  EXPECT_EQ(image.GetPalette(1), (TRGB{100, 0, 0}));
  EXPECT_EQ(RowBytes(image, 0), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  // Without colours of its own a one-bit bitmap stays kv1g, and its bits are taken over unchanged.
  TBitmap mono = ClassBitmap(pf1bit, 10, 1);
  mono.ScanLine(0)[0] = 0x81;
  image.CopyFromTBitmap(&mono);
  EXPECT_EQ(image.GetPixelFormat(), kv1g);
  EXPECT_EQ(image.GetScanLine(0)[0], 0x81);

  TBitmap b32 = ClassBitmap(pf32bit, 2, 1);
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(b32.ScanLine(0), pixels, 8);
  image.CopyFromTBitmap(&b32);
  EXPECT_EQ(image.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(RowBytes(image, 0), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
}

TEST(BitmapExchange, CopyToTBitmapConvertsSamplesAndRefusesOtherFormats) {
  TBitmap bitmap;
  TKVBitmap gray16(2, 1, kv16g);
  reinterpret_cast<uint16_t*>(gray16.GetScanLine(0))[0] = 65535;
  reinterpret_cast<uint16_t*>(gray16.GetScanLine(0))[1] = 0x1234;
  gray16.CopyToTBitmap(&bitmap);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf8bit);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 255);
  // Sixteen-bit grey keeps its high byte: 0x1234 becomes 0x12. The target's colour table is a grey
  // ramp, so entry 77 is 77 in all three colours.
  EXPECT_EQ(bitmap.ScanLine(0)[1], 0x12);
  TRGBQuad entry;
  bitmap.GetDIBColorTable(77, 1, &entry);
  EXPECT_EQ(entry, (TRGBQuad{77, 77, 77, 0}));

  TKVBitmap real(4, 1, kv32f);
  const float samples[4] = {0.5f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  std::memcpy(real.GetScanLine(0), samples, sizeof samples);
  real.CopyToTBitmap(&bitmap);
  // Floats are scaled by 255, truncated and clamped: 0.5 gives 127.5 and so 127, 2.0 gives 255,
  // and both -1.0 and NaN give 0.
  EXPECT_EQ((std::vector<uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 4)), (std::vector<uint8_t>{127, 255, 0, 0}));

  struct Case {
    TKVPixelFormat format;
    const char* message;
  };
  for (const Case& c : {Case{kvCMYK, "CMYK to TBitmap not supported"}, Case{kv48RGB, "RGB48 to TBitmap not supported"},
                        Case{kvCIELab, "CIELab to TBitmap not supported"}}) {
    SCOPED_TRACE(c.message);
    TKVBitmap image(5, 4, c.format);
    TBitmap target = ClassBitmap(pf24bit, 9, 9);
    try {
      image.CopyToTBitmap(&target);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused copy still changes its target: the 9 x 9 bitmap is 1 x 1 after the exception.
    EXPECT_EQ(target.GetWidth(), 1);
    EXPECT_EQ(target.GetHeight(), 1);
  }
}

// The pattern goes out to a TBitmap and back into a bitmap at each location. At 13 pixels a kv1g
// row takes two bytes, and HasPattern compares both in full, so the three unused bits must survive
// too.
TEST(BitmapExchange, RoundTripsThroughAClassLibraryBitmap) {
  for (TKVPixelFormat format : {kv1g, kv8p, kv8g, kv24RGB}) {
    for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
      SCOPED_TRACE(std::string(FormatName(format)) + " " + LocationName(location));
      auto image = BitmapAt(kvMemory, 13, 5, format);
      WritePattern(*image);
      if (format == kv8p) {
        for (int32_t i = 0; i < 256; ++i) image->SetPalette(i, TRGB{uint8_t(i), uint8_t(3 * i), 7});
      }
      TBitmap bitmap;
      image->CopyToTBitmap(&bitmap);
      auto back = BitmapAt(location);
      back->Assign(&bitmap);
      EXPECT_EQ(back->GetPixelFormat(), format);
      ASSERT_EQ(back->GetWidth(), 13);
      EXPECT_TRUE(HasPattern(*back));
      if (format == kv8p) {
        // 3 * 200 = 600 wraps to 88 in a byte, which is the green expected here.
        EXPECT_EQ(back->GetPalette(200), (TRGB{200, 88, 7}));
      }
    }
  }
}

TEST(BitmapExchange, CopyFromTBitmapAtTBitmapTakesACopy) {
  TBitmap source = ClassBitmap(pf24bit, 4, 3);
  source.ScanLine(2)[11] = 99;
  auto image = BitmapAt(kvTBitmap, 2, 2, kv8g);
  image->CopyFromTBitmap(&source);
  EXPECT_EQ(image->GetLocation(), kvTBitmap);
  EXPECT_EQ(image->GetPixelFormat(), kv24RGB);
  EXPECT_EQ(image->GetWidth(), 4);
  EXPECT_EQ(image->GetScanLine(2)[11], 99);
  // Writing to the source afterwards must not show in the image, which holds a bitmap of its own.
  source.ScanLine(2)[11] = 1;
  EXPECT_EQ(image->GetScanLine(2)[11], 99);
  EXPECT_NE(image->GetVclBitmap(), &source);
}

TEST(BitmapExchange, MasksBecomeImagesAndBack) {
  TKVBitmap gray(3, 2, kv8g);
  gray.Fill(0);
  // A null mask counts as everything selected: the image becomes 255 throughout and Full is set.
  gray.CopyFromTKVMask(nullptr);
  EXPECT_EQ(RowBytes(gray, 1), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_TRUE(gray.Full);

  for (int32_t depth : {1, 8}) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    mask.AllocateBits(11, 4, depth);
    mask.SetPixel(9, 2, 200);
    TKVBitmap image;
    image.CopyFromTKVMask(&mask);
    EXPECT_EQ(image.GetPixelFormat(), depth == 1 ? kv1g : kv8g);
    // Pixel 9 of a one-bit row is the second bit of byte 1, 0x40; at eight bits it is byte 9 with
    // its value kept.
    EXPECT_EQ(image.GetScanLine(2)[depth == 1 ? 1 : 9], depth == 1 ? 0x40 : 200);
    EXPECT_FALSE(image.Full);
    TKVMask back;
    image.CopyToTKVMask(&back);
    EXPECT_EQ(back.GetBitsPerPixel(), depth);
    // A one-bit mask only records that the pixel is set, so 200 reads back as 1.
    EXPECT_EQ(back.GetPixel(9, 2), depth == 1 ? 1 : 200);
    // The bounds come back with the pixels: the single set pixel at (9, 2) gives both edges.
    EXPECT_EQ(back.X1, 9);
    EXPECT_EQ(back.Y2, 2);
  }
  TKVBitmap rgb(2, 2, kv24RGB);
  TKVMask untouched;
  rgb.CopyToTKVMask(&untouched);
  // A colour image cannot become a mask, and the target stays unallocated.
  EXPECT_EQ(untouched.GetBitsPerPixel(), 0);
}

TEST(BitmapExchange, DibSectionsCopyAndMergeClipped) {
  TKVDibbitmap dib;
  dib.AllocateBits(5, 2, 1);
  // All four bytes of the row are set, beyond the five pixels of the section, so copying too many
  // columns would show in the image.
  std::memset(dib.GetScanLine(0), 0xFF, 4);
  std::memset(dib.GetScanLine(1), 0x00, 4);
  TKVBitmap image(16, 3, kv1g);
  image.Fill(0);
  image.GetScanLine(0)[0] = 0xE0;  // pixels 0 .. 2 set
  image.GetScanLine(0)[1] = 0x80;  // pixel 8 set
  image.MergeFromTDibBitmap(&dib, 3, 0);
  // Section columns 0 .. 4 land on pixels 3 .. 7: 0xE0 with 0x1F added is 0xFF. Pixels 0 .. 2 and
  // the next byte keep their bits.
  EXPECT_EQ(image.GetScanLine(0)[0], 0xFF);
  EXPECT_EQ(image.GetScanLine(0)[1], 0x80);
  EXPECT_EQ(image.GetScanLine(1)[0], 0x00);  // row 1 of the section is clear
  // Partly outside on every side.
  image.Fill(0);
  image.MergeFromTDibBitmap(&dib, 14, 2);
  // Only columns 14 and 15 exist, the two lowest bits of byte 1; the section's second row falls
  // below the image.
  EXPECT_EQ(image.GetScanLine(2)[1], 0x03);
  image.GetScanLine(0)[0] = 0xFF;
  image.MergeFromTDibBitmap(&dib, -3, -1);
  // Clear bits overwrite set ones: pixels 0 and 1 are cleared, turning 0xFF into 0x3F.
  EXPECT_EQ(image.GetScanLine(0)[0], 0x3F);  // columns 3, 4 of the section's clear row 1
  TKVBitmap rgb(4, 4, kv24RGB);
  rgb.MergeFromTDibBitmap(&dib, 0, 0);  // another format: nothing
  image.MergeFromTDibBitmap(nullptr, 0, 0);

  TKVDibbitmap section;
  section.AllocateBits(3, 3, 24);
  // Three 24-bit pixels take 9 bytes, padded to 12 per row, so three rows make 36.
  std::memset(section.GetBits(), 0, 36);
  TKVBitmap colours(4, 2, kv24RGB);
  for (int32_t x = 0; x < 4; ++x) reinterpret_cast<TRGB*>(colours.GetScanLine(1))[x] = TRGB{uint8_t(x + 1), 0, 0};
  colours.CopyToTDibBitmap(&section, -1, 1, 10, 10);
  EXPECT_EQ(section.GetScanLine(0)[0], 0);   // column -1 does not exist
  EXPECT_EQ(section.GetScanLine(0)[3], 1);   // image column 0
  EXPECT_EQ(section.GetScanLine(0)[6], 2);   // image column 1
  EXPECT_EQ(section.GetScanLine(1)[3], 0);   // image row 2 does not exist
  colours.CopyToTDibBitmap(&section, 3, 1, 5, 5);
  // Image column 3 lands on section column 0. The columns after it have no source and keep the
  // earlier copy, which is why byte 6 is still 2 below.
  EXPECT_EQ(section.GetScanLine(0)[0], 4);

  TKVBitmap copy;
  copy.CopyFromTDibBitmap(&section);
  EXPECT_EQ(copy.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(copy.GetScanLine(0)[6], 2);
  TKVDibbitmap none;
  copy.CopyFromTDibBitmap(&none);
  // An unallocated section leaves the image as it was.
  EXPECT_EQ(copy.GetWidth(), 3);
}

TEST(BitmapExchange, OneBitCopyToSectionShiftsTheBitRun) {
  TKVBitmap image(20, 1, kv1g);
  image.Fill(0);
  for (int32_t x : {5, 6, 12}) image.GetScanLine(0)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  TKVDibbitmap section;
  section.AllocateBits(10, 1, 1);
  std::memset(section.GetBits(), 0, 4);
  // Image column 4 moves to section column 0, so bits 5, 6 and 12 arrive at 1, 2 and 8, the last
  // one across a byte boundary. The width of 100 is cut to the section's ten columns.
  image.CopyToTDibBitmap(&section, 4, 0, 100, 1);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(BitAt(section.GetScanLine(0), x), x == 1 || x == 2 || x == 8) << x;
}
