/*
 * Checks a store that keeps pictures in the blocks of one temporary file and maps them into memory
 * on demand. Most tests paint a picture from a seed, add it, read it back through the record the
 * add returned and compare the result with a picture painted again from the same seed. The rest
 * look at the bookkeeping around that path: which mappings are dropped, where blocks land, how the
 * file grows, and how lent copies are counted and written back. Failure tests then check that a
 * refused or failed call leaves earlier images readable. Each test builds its own store, so
 * nothing carries over except the temporary path setting, which one test changes and puts back.
 */
#include "imaging/core/virtual_image_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/temp_path.h"

namespace {

// Bytes of a row that hold pixels.
int32_t PixelBytes(TKVBitmap& bitmap) { return (bitmap.GetWidth() * bitmap.GetBitCount() + 7) / 8; }

uint8_t* Row(TKVBitmap& bitmap, int32_t y) { return bitmap.GetScanLine(y); }

// A picture whose every row and column differ; kv1g rows keep their padding bits clear.
void Paint(TKVBitmap& bitmap, int32_t seed) {
  // The picture depends only on size, format and seed, so a test can paint the expected picture
  // again instead of keeping the original.
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    uint8_t* row = Row(bitmap, y);
    // Clears the padding too. PixelBytes rounds up, so a comparison of 1-bit rows includes the
    // unused bits of the last byte: at width 33 that is 5 bytes, with 7 unused bits in the fifth.
    std::memset(row, 0, size_t(bitmap.GetRowLen()));
    if (bitmap.GetPixelFormat() == kv1g) {
      // The leftmost pixel is the highest bit. With seed 0, row 0 sets pixels 0, 3, 5 and 7 of the
      // first eight, which gives the byte 0x95.
      for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
        if ((x * 3 + y * 5 + seed) % 7 < 3) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
      // The cast keeps the low eight bits, so long rows wrap around. Two seeds give different
      // bytes unless they differ by a multiple of 256.
      for (int32_t i = 0; i < PixelBytes(bitmap); ++i) row[i] = uint8_t(i * 13 + y * 29 + seed);
    }
  }
}

// The caller owns the returned bitmap; Image wraps it so that tests need not delete it.
TKVBitmap* MakeImage(int32_t width, int32_t height, TKVPixelFormat format, int32_t seed, bool partialAlpha) {
  auto* bitmap = new TKVBitmap();
  // The location is chosen before Allocate so that the originals lie in memory, whatever the
  // bitmap would pick for their size.
  bitmap->SetLocation(kvMemory);
  bitmap->Allocate(width, height, format);
  Paint(*bitmap, seed);
  if (partialAlpha) {
    // Asking for the channel creates it when the bitmap has none, filled with 255 and marked Full.
    TKVBitmap* alpha = bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Row(*alpha, y)[x] = uint8_t(x * 31 + y * 7 + seed);
    // A channel still marked Full would be left out when the image is stored, so the flag has to
    // be cleared once partial values are written.
    alpha->Full = false;
  }
  return bitmap;
}

// The ASSERT checks return from this helper only; the calling test goes on after a failure. Size
// and format are compared first because the row loops take their bounds from the expected picture
// and would otherwise read past a smaller actual one.
void ExpectSamePixels(TKVBitmap& expected, TKVBitmap& actual) {
  ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
  ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
  ASSERT_EQ(actual.GetPixelFormat(), expected.GetPixelFormat());
  for (int32_t y = 0; y < expected.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(Row(expected, y), Row(actual, y), size_t(PixelBytes(expected))), 0) << "row " << y;
  ASSERT_EQ(actual.GetHasAlphaChannel(), expected.GetHasAlphaChannel());
  // Returning here matters: GetAlphaChannel below would add a channel to a bitmap that has none.
  if (!expected.GetHasAlphaChannel()) return;
  TKVBitmap* a = expected.GetAlphaChannel();
  TKVBitmap* b = actual.GetAlphaChannel();
  EXPECT_FALSE(b->Full);
  for (int32_t y = 0; y < expected.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(Row(*a, y), Row(*b, y), size_t(expected.GetWidth())), 0) << "alpha row " << y;
}

// A temporary from this function lives to the end of the full expression, so *Image(...) can be
// passed straight to AddKVBitmap. The records stay readable afterwards because the store holds the
// pixels itself.
std::unique_ptr<TKVBitmap> Image(int32_t width, int32_t height, TKVPixelFormat format, int32_t seed = 0,
                                 bool partialAlpha = false) {
  return std::unique_ptr<TKVBitmap>(MakeImage(width, height, format, seed, partialAlpha));
}

int64_t FileSizeOnDisk(const std::string& name) { return int64_t(std::filesystem::file_size(name)); }

}  // namespace

TEST(VirtualImageListTest, ImagesRoundTripPixelExactly) {
  // Width 1 gives nearly empty rows, 7 stops just short of a byte in 1-bit rows, and 33 spills one
  // pixel into a second 32-bit unit.
  for (TKVPixelFormat format : {kv1g, kv24RGB})
    for (int32_t width : {1, 7, 33})
      for (bool alpha : {false, true}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format) << " width " << width << " alpha " << alpha);
        TKVVirtualImageList store("TEST");
        auto original = Image(width, 5, format, width, alpha);
        TKVVirtualImageInfo* image = store.AddKVBitmap(*original);
        EXPECT_EQ(store.GetImageWidth(image), width);
        EXPECT_EQ(store.GetImageBitCount(image), format == kv1g ? 1 : 24);
        // Rows are padded to 32 bits, and stored alpha adds its own 8-bit rows plus one byte. For
        // width 33 in 24 bits a row is 99 bytes padded to 100, so 500 bytes; with alpha 5 * 36 + 1
        // = 181 more, 681 in all.
        EXPECT_EQ(image->size, 5 * KVBitmapRowLen(width, format == kv1g ? 1 : 24, 32) +
                                   (alpha ? 5 * KVBitmapRowLen(width, 8, 32) + 1 : 0));

        TKVBitmap back;
        store.CopyToKVBitmap(image, back);  // through the file: the write mapping is dropped first
        ExpectSamePixels(*original, back);

        // The seed moves by 100 so that the replacement differs from the original. The bitmap back
        // still holds the original here, so a copy that did nothing would fail the last
        // comparison.
        auto replacement = Image(width, 5, format, width + 100, alpha);
        store.CopyFromKVBitmap(image, *replacement);
        store.DiscardAll();
        store.CopyToKVBitmap(image, back);
        ExpectSamePixels(*replacement, back);
      }
}

TEST(VirtualImageListTest, FullAlphaIsNotStoredAsAlpha) {
  TKVVirtualImageList store("TEST");
  auto opaque = Image(8, 4, kv24RGB);
  opaque->GetAlphaChannel();  // all 255 and Full
  TKVVirtualImageInfo* withFull = store.AddKVBitmap(*opaque);
  TKVVirtualImageInfo* without = store.AddKVBitmap(*Image(8, 4, kv24RGB));
  auto partial = Image(8, 4, kv24RGB, 3, true);
  TKVVirtualImageInfo* withAlpha = store.AddKVBitmap(*partial);

  TKVBitmap back;
  // The target gets a channel beforehand, so the next check shows that copying an image without
  // stored alpha removes it.
  back.GetAlphaChannel();
  store.CopyToKVBitmap(withFull, back);
  EXPECT_FALSE(back.GetHasAlphaChannel());
  EXPECT_EQ(store.GetAlphaBits(withFull), nullptr);
  EXPECT_EQ(store.GetAlphaBits(without), nullptr);

  uint8_t* alphaBits = store.GetAlphaBits(withAlpha);
  ASSERT_NE(alphaBits, nullptr);
  TKVBitmap* alpha = partial->GetAlphaChannel();
  EXPECT_EQ(std::memcmp(alphaBits, Row(*alpha, 3), 8), 0);  // bottom row first
  uint8_t* bits = store.GetImageBits(withAlpha);
  EXPECT_EQ(std::memcmp(bits, Row(*partial, 3), 24), 0);
}

TEST(VirtualImageListTest, LeastRecentlyUsedMappingIsDropped) {
  TKVVirtualImageList store("TEST");
  std::vector<TKVVirtualImageInfo*> images;
  // Eleven adds against a limit of ten mappings: the eleventh pushes out image 0, the oldest.
  for (int i = 0; i < 11; ++i) images.push_back(store.AddKVBitmap(*Image(4, 4, kv24RGB, i)));
  EXPECT_EQ(store.GetMappedCount(), 10);
  EXPECT_FALSE(store.IsMapped(images[0]));
  EXPECT_TRUE(store.IsMapped(images[1]));

  // Reading image 0 has to map it again, which raises the counter by exactly one and drops image
  // 1, by then the oldest.
  const int64_t maps = store.GetMapCounter();
  TKVBitmap back;
  store.CopyToKVBitmap(images[0], back);
  EXPECT_EQ(store.GetMapCounter(), maps + 1);
  EXPECT_TRUE(store.IsMapped(images[0]));
  EXPECT_FALSE(store.IsMapped(images[1]));
  EXPECT_EQ(store.GetMappedCount(), 10);
  ExpectSamePixels(*Image(4, 4, kv24RGB, 0), back);

  // The order of use is now 2 to 10, then 0, so a limit of three leaves 9, 10 and 0 mapped.
  store.SetMaxMapped(3);
  EXPECT_EQ(store.GetMappedCount(), 3);
  EXPECT_TRUE(store.IsMapped(images[0]));  // the most recently used stay

  // Using a mapped image makes it the most recent: the next eviction takes the one after it.
  for (int i : {4, 5, 6}) store.CopyToKVBitmap(images[size_t(i)], back);
  // The order before this call is 4, 5, 6; it becomes 5, 6, 4. Mapping image 7 therefore drops 5,
  // where dropping by age of mapping would have taken 4.
  store.GetImageBits(images[4]);
  store.CopyToKVBitmap(images[7], back);
  EXPECT_TRUE(store.IsMapped(images[4]));
  EXPECT_FALSE(store.IsMapped(images[5]));
  EXPECT_TRUE(store.IsMapped(images[6]));
  for (size_t i = 0; i < images.size(); ++i) {
    store.CopyToKVBitmap(images[i], back);
    ExpectSamePixels(*Image(4, 4, kv24RGB, int32_t(i)), back);
    EXPECT_LE(store.GetMappedCount(), 3);
  }
}

TEST(VirtualImageListTest, FreedBlocksAreReusedFirstFit) {
  TKVVirtualImageList store("TEST");
  TKVVirtualImageInfo* a = store.AddKVBitmap(*Image(10, 10, kv24RGB));
  // This second image keeps the store from becoming empty when the first is deleted; an empty
  // store starts again at position 0, which would hide whether the freed block was reused.
  store.AddKVBitmap(*Image(10, 10, kv24RGB));
  // The position is saved first because the record is not to be used after Delete.
  const int64_t positionA = a->position;
  store.Delete(a);
  TKVVirtualImageInfo* same = store.AddKVBitmap(*Image(10, 10, kv24RGB));
  EXPECT_EQ(same->position, positionA);

  store.Delete(same);
  const int64_t end = store.GetHighWaterMark();
  // A 2 by 2 picture needs 2 * 8 = 16 bytes and takes the whole freed block of 10 * 32 = 320
  // bytes. The other 304 bytes stay unused, so the next picture goes to the end although it would
  // fit there.
  TKVVirtualImageInfo* smaller = store.AddKVBitmap(*Image(2, 2, kv24RGB));
  EXPECT_EQ(smaller->position, positionA);
  TKVVirtualImageInfo* next = store.AddKVBitmap(*Image(2, 2, kv24RGB));
  EXPECT_EQ(next->position, end);  // the rest of the reused block is not offered
  EXPECT_EQ(store.GetImageCount(), 3);
}

TEST(VirtualImageListTest, FileGrowsByAdaptiveStepsAndResetsWhenEmpty) {
  TKVVirtualImageList store("TEST");
  EXPECT_EQ(store.GetFileSize(), 262144);
  EXPECT_EQ(FileSizeOnDisk(store.GetFileName()), 262144);

  auto large = Image(300, 300, kv24RGB);  // 270000 bytes
  // A row is 900 bytes, so the picture needs 270000 and does not fit into the first 262144. The
  // growth step rises to the picture's size and the file grows by that step to 532144.
  TKVVirtualImageInfo* image = store.AddKVBitmap(*large);
  EXPECT_EQ(image->size, 270000);
  EXPECT_EQ(store.GetGrowthStep(), 270000);
  EXPECT_EQ(store.GetFileSize(), 262144 + 270000);
  EXPECT_EQ(FileSizeOnDisk(store.GetFileName()), 262144 + 270000);
  EXPECT_EQ(store.GetHighWaterMark(), 270000);

  TKVVirtualImageInfo* small = store.AddKVBitmap(*Image(10, 10, kv24RGB));
  // The large block lies below the small one, so freeing it leaves the high-water mark at 270320.
  store.Delete(image);
  EXPECT_EQ(store.GetHighWaterMark(), 270000 + 320);
  // With the last image gone the mark returns to 0 and the file is cut to one growth step, 270000
  // bytes, not to its first size.
  store.Delete(small);
  EXPECT_EQ(store.GetImageCount(), 0);
  EXPECT_EQ(store.GetHighWaterMark(), 0);
  EXPECT_EQ(store.GetFileSize(), 270000);
  EXPECT_EQ(FileSizeOnDisk(store.GetFileName()), 270000);
  EXPECT_EQ(store.AddKVBitmap(*Image(10, 10, kv24RGB))->position, 0);
}

TEST(VirtualImageListTest, PrepareSpaceForGrowsTheFile) {
  TKVVirtualImageList store("TEST");
  // Each picture takes 100 rows of 300 bytes. Ten need 300000 bytes, more than the empty file
  // holds, and the file grows by that whole amount.
  store.PrepareSpaceFor(100, 100, 24, 10);
  EXPECT_EQ(store.GetFileSize(), 262144 + 10 * 100 * 300);
  EXPECT_EQ(FileSizeOnDisk(store.GetFileName()), 262144 + 10 * 100 * 300);
}

TEST(VirtualImageListTest, CheckedOutCopiesAreSharedAndCounted) {
  TKVVirtualImageList store("TEST");
  auto original = Image(6, 3, kv24RGB, 1);
  TKVVirtualImageInfo* image = store.AddKVBitmap(*original);
  // Both calls return the same copy and each counts as one checkout, so it takes two releases to
  // end the loan. The pointer must not be used after the second.
  TKVBitmap* first = store.GetBitmap(image);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(store.GetBitmap(image), first);
  ExpectSamePixels(*original, *first);

  store.ReleaseBitmap(first, false);
  EXPECT_EQ(image->checkedOut, 1);
  EXPECT_EQ(store.BmpToReleaseIndexOf(image), 0);
  EXPECT_EQ(first->GetWidth(), 6);  // still alive (ASan would object otherwise)
  store.ReleaseBitmap(first, false);
  EXPECT_EQ(image->checkedOut, 0);
  EXPECT_EQ(store.BmpToReleaseIndexOf(image), -1);

  TKVBitmap stranger;
  // A bitmap the store never lent, and a null pointer, are ignored even when saving is asked for;
  // the test passes if neither call throws.
  store.ReleaseBitmap(&stranger, true);
  store.ReleaseBitmap(nullptr, true);
}

TEST(VirtualImageListTest, WritingBackAResizedCopyReplacesTheImage) {
  TKVVirtualImageList store("TEST");
  TKVVirtualImageInfo* image = store.AddKVBitmap(*Image(6, 3, kv24RGB, 1));
  // Takes the space right behind the first block, so that block cannot simply be extended.
  store.AddKVBitmap(*Image(6, 3, kv24RGB, 2));
  const int64_t oldPosition = image->position;

  TKVBitmap* copy = store.GetBitmap(image);
  // The picture grows from 3 * 20 = 60 bytes to 4 * 28 = 112, too much for its old block. Saving
  // must move it, while callers keep using the same record.
  copy->Allocate(9, 4, kv24RGB);
  Paint(*copy, 7);
  EXPECT_EQ(store.GetImageWidth(image), 9);  // the copy's size while checked out
  store.ReleaseBitmap(copy, true);

  EXPECT_EQ(store.GetImageWidth(image), 9);
  EXPECT_EQ(store.GetImageHeight(image), 4);
  EXPECT_NE(image->position, oldPosition);
  TKVBitmap back;
  store.CopyToKVBitmap(image, back);
  ExpectSamePixels(*Image(9, 4, kv24RGB, 7), back);
}

TEST(VirtualImageListTest, CopiesLentAsClassLibraryBitmapsAreRefreshedOnRelease) {
  TKVVirtualImageList store("TEST");
  TKVVirtualImageInfo* image = store.AddKVBitmap(*Image(6, 3, kv24RGB, 1));
  TKVBitmap* copy = store.GetBitmap(image);
  TBitmap* vcl = copy->GetVclBitmap();
  ASSERT_NE(vcl, nullptr);
  vcl->SetSize(8, 2);  // behind the copy's back
  std::memset(vcl->ScanLine(0), 0x11, 24);
  std::memset(vcl->ScanLine(1), 0x22, 24);
  // Saving has to pick up the size and rows of the lent bitmap, not those the copy had when it was
  // checked out. The marks are then read at the last byte of row 0 and the first byte of row 1.
  store.ReleaseBitmap(copy, true);
  EXPECT_EQ(store.GetImageWidth(image), 8);
  EXPECT_EQ(store.GetImageHeight(image), 2);
  TKVBitmap back;
  store.CopyToKVBitmap(image, back);
  EXPECT_EQ(Row(back, 0)[23], 0x11);
  EXPECT_EQ(Row(back, 1)[0], 0x22);
}

TEST(VirtualImageListTest, FileBackedBitmapsAreStoredAndFilled) {
  TKVVirtualImageList store("TEST");
  TKVBitmap source;
  // With a minimum of 0 even this small picture is kept in a file instead of memory, which the
  // check on its location confirms.
  source.MinFileSize = 0;
  source.Allocate(9, 4, kv24RGB);
  ASSERT_EQ(source.GetLocation(), kvFile);
  Paint(source, 5);
  TKVVirtualImageInfo* image = store.AddKVBitmap(source);
  TKVBitmap back;
  back.MinFileSize = 0;
  store.CopyToKVBitmap(image, back);
  EXPECT_EQ(back.GetLocation(), kvFile);
  ExpectSamePixels(*Image(9, 4, kv24RGB, 5), back);
}

TEST(VirtualImageListTest, CopyToKVBitmapOfACheckedOutImageGivesTheCopy) {
  TKVVirtualImageList store("TEST");
  TKVVirtualImageInfo* image = store.AddKVBitmap(*Image(5, 5, kv1g, 1));
  TKVBitmap* copy = store.GetBitmap(image);
  // Changes only the lent copy. CopyToKVBitmap follows the copy, while DirectCopyToBitmap still
  // gives the pixels stored before the checkout, because nothing has been written back.
  Paint(*copy, 9);
  TKVBitmap back;
  store.CopyToKVBitmap(image, back);
  ExpectSamePixels(*copy, back);
  store.DirectCopyToBitmap(image, back);  // the stored pixels
  ExpectSamePixels(*Image(5, 5, kv1g, 1), back);
  store.ReleaseBitmapByImage(image, false);
  EXPECT_EQ(store.BmpToReleaseIndexOf(image), -1);
}

TEST(VirtualImageListTest, BlankImagesKeepWhatIsWrittenBeforeTheFirstRead) {
  TKVVirtualImageList store("TEST");
  TKVVirtualImageInfo* image = store.AddBlankImage(3, 2, 24, kv24RGB, false);
  EXPECT_EQ(store.GetImageOriginalWidth(image), 3);
  // The original size is a separate note on the record and may differ from the real 3 by 2 pixels,
  // which stay as they are.
  store.SetImageOriginalWidth(image, 300);
  store.SetImageOriginalHeight(image, 200);
  EXPECT_EQ(store.GetImageOriginalWidth(image), 300);
  EXPECT_EQ(store.GetImageOriginalHeight(image), 200);
  ASSERT_NE(image->data, nullptr);
  // A row is 9 bytes padded to 12, so the block has 24 bytes with the bottom row first. Picture
  // row 1 thus starts with 1 and row 0 with 13. The pointer holds only while the mapping does, so
  // it is used before any other call on the store.
  for (int i = 0; i < 24; ++i) image->data[i] = uint8_t(i + 1);  // the write mapping of the new block
  TKVBitmap back;
  store.CopyToKVBitmap(image, back);
  EXPECT_EQ(Row(back, 1)[0], 1);
  EXPECT_EQ(Row(back, 0)[0], 13);
}

TEST(VirtualImageListTest, ClassLibraryBitmapsAreStored) {
  TKVVirtualImageList store("TEST");
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 15; ++i) source.ScanLine(y)[i] = uint8_t(y * 40 + i);

  TKVBitmap back;
  store.CopyToKVBitmap(store.AddBitmap(source), back);
  ASSERT_EQ(back.GetPixelFormat(), kv24RGB);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(Row(back, y), source.ScanLine(y), 15), 0);

  // The arguments are left, top, width and height. Left 1 skips three bytes of each row and top 2
  // starts at the third source row.
  TKVVirtualImageInfo* rect = store.AddBitmapRect(source, 1, 2, 3, 2);
  EXPECT_FALSE(rect->hasAlpha);
  store.CopyToKVBitmap(rect, back);
  ASSERT_EQ(back.GetWidth(), 3);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(Row(back, y), source.ScanLine(2 + y) + 3, 9), 0);

  // Columns 3 to 5 would be needed but the bitmap ends at column 4. Rectangles that stick out are
  // refused, not clipped.
  EXPECT_THROW(store.AddBitmapRect(source, 3, 0, 3, 2), Exception);
  EXPECT_THROW(store.AddBitmapRect(source, 0, -1, 3, 2), Exception);

  // Other depths are stored as 24-bit pictures of the same colours.
  TBitmap wide;
  wide.SetPixelFormat(pf32bit);
  wide.SetSize(2, 1);
  // Only the first pixel's colour is set, so the checks below look at bytes 0 to 2 alone.
  wide.ScanLine(0)[0] = 10, wide.ScanLine(0)[1] = 20, wide.ScanLine(0)[2] = 30;
  TKVVirtualImageInfo* converted = store.AddBitmapRect(wide, 0, 0, 2, 1);
  EXPECT_EQ(store.GetImageBitCount(converted), 24);
  store.CopyToKVBitmap(converted, back);
  EXPECT_EQ(Row(back, 0)[0], 10);
  EXPECT_EQ(Row(back, 0)[2], 30);
  store.CopyToKVBitmap(store.AddBitmap(wide), back);
  EXPECT_EQ(back.GetWidth(), 2);
  EXPECT_EQ(Row(back, 0)[1], 20);
}

TEST(VirtualImageListTest, OneBitClassLibraryBitmaps) {
  TKVVirtualImageList store("TEST");
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(10, 2);
  std::memset(mono.ScanLine(0), 0, size_t(mono.RowLen()));
  std::memset(mono.ScanLine(1), 0, size_t(mono.RowLen()));
  mono.ScanLine(0)[0] = 0xA5;
  mono.ScanLine(0)[1] = 0x80;
  mono.ScanLine(1)[0] = 0x3C;

  // Starting at pixel 1 crosses byte borders, so the bits must be shifted. Row 0 is 10100101 10;
  // without its first pixel it reads 01001011 0, that is 0x4B and a clear ninth bit.
  TKVVirtualImageInfo* rect = store.AddBitmapRect(mono, 1, 0, 9, 2);
  EXPECT_EQ(store.GetImageBitCount(rect), 1);
  TKVBitmap back;
  store.CopyToKVBitmap(rect, back);
  ASSERT_EQ(back.GetPixelFormat(), kv1g);
  EXPECT_EQ(Row(back, 0)[0], 0x4B);  // shifted one pixel left
  EXPECT_EQ(Row(back, 0)[1] & 0x80, 0);
  EXPECT_EQ(Row(back, 1)[0], 0x78);

  // Into a 24-bit block each bit becomes a white or a black pixel, bottom row first.
  const int32_t rowLen = KVBitmapRowLen(4, 24, 32);
  // Filled with 0x77 beforehand so that a pixel byte the copy fails to write shows up in the
  // comparison.
  std::vector<uint8_t> block(size_t(rowLen) * 2, 0x77);
  // The last argument sets the direction: 1 copies from the bitmap into the block, 0 from the
  // block into the bitmap.
  KVBitmapMapXCopy(block.data(), rowLen, 24, mono, 0, 0, 0, 0, 4, 2, 1);
  const uint8_t bottom[12] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};  // 0x3C: 0011
  const uint8_t top[12] = {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0};     // 0xA5: 1010
  EXPECT_EQ(std::memcmp(block.data(), bottom, 12), 0);
  EXPECT_EQ(std::memcmp(block.data() + rowLen, top, 12), 0);

  // Back from a 1-bit block, bit for bit.
  std::vector<uint8_t> bits(8, 0);
  bits[0] = 0xAA;  // bottom row
  bits[4] = 0x0F;  // top row
  // Writes eight pixels from column 2 on, across a byte border. Row 0 keeps its first two bits 10
  // and takes 00001111, giving 10000011 11, that is 0x83 and 0xC0.
  KVBitmapMapXCopy(bits.data(), 4, 1, mono, 0, 0, 2, 0, 8, 2, 0);
  EXPECT_EQ(mono.ScanLine(0)[0], 0x83);  // pixels 0-1 kept, 2-9 from 0x0F
  EXPECT_EQ(mono.ScanLine(0)[1], 0xC0);
  EXPECT_EQ(mono.ScanLine(1)[0], 0x2A);  // pixels 2-9 from 0xAA
  EXPECT_EQ(mono.ScanLine(1)[1], 0x80);
}

TEST(VirtualImageListTest, TemporaryFileIsPrivateAndDeleted) {
  std::string name;
  {
    TKVVirtualImageList store("ILIST");
    name = store.GetFileName();
    const std::string start = DefTEMPPATH + "ILIST-";
    ASSERT_EQ(name.compare(0, start.size(), start), 0) << name;
    const std::string rest = name.substr(start.size());
    EXPECT_EQ(rest.size(), 12u) << name;
    // Eight hexadecimal digits must come first, so the first other character is the dot at index
    // 8; with .tmp that makes 12 characters.
    EXPECT_EQ(rest.find_first_not_of("0123456789ABCDEF"), 8u) << name;
    EXPECT_EQ(rest.substr(8), ".tmp") << name;
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The add leaves a mapping open, so the store is destroyed with an image still mapped when the
    // block ends.
    store.AddKVBitmap(*Image(3, 3, kv24RGB));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(VirtualImageListTest, WithoutATemporaryFileAddingRaises) {
  // The path is a global, so it must be restored for later tests. The checks in between do not
  // return from the test when they fail, so the restore is still reached.
  const std::string saved = DefTEMPPATH;
  DefTEMPPATH = "/nonexistent-brellwick-dir/";
  {
    // Construction succeeds even though no file can be created; the error is raised by the first
    // call that needs space, and its text names the path.
    TKVVirtualImageList store("TEST");
    EXPECT_FALSE(store.FileBuffer().IsAllocated());
    auto image = Image(3, 3, kv24RGB);
    try {
      store.AddKVBitmap(*image);
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
      EXPECT_NE(std::string(e.what()).find("/nonexistent-brellwick-dir/"), std::string::npos) << e.what();
    }
    EXPECT_THROW(store.AddBlankImage(2, 2, 24, kv24RGB, false), EFCreateError);
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(2, 2);
    EXPECT_THROW(store.AddBitmapRect(source, 0, 0, 2, 2), EFCreateError);
    EXPECT_EQ(store.GetImageCount(), 0);
    EXPECT_EQ(store.GetMappedCount(), 0);
    // The queries accept a null record and answer 0 or null.
    EXPECT_EQ(store.GetImageWidth(nullptr), 0);
    EXPECT_EQ(store.GetImageBits(nullptr), nullptr);
    EXPECT_EQ(store.GetBitmap(nullptr), nullptr);
  }
  DefTEMPPATH = saved;
  TKVVirtualImageList store("TEST");
  EXPECT_NE(store.AddKVBitmap(*Image(3, 3, kv24RGB)), nullptr);
}

TEST(VirtualImageListTest, OtherDepthsAreRefused) {
  TKVVirtualImageList store("TEST");
  TKVBitmap grey;
  grey.Allocate(3, 3, kv8g);
  EXPECT_THROW(store.AddKVBitmap(grey), Exception);
  EXPECT_EQ(store.GetImageCount(), 0);
}

namespace {

// A raster whose rows cannot be read.
class TUnreadableRows : public TKVBaseBitmap {
public:
  // Size and format are all acceptable, so an add gets past those checks and fails only when it
  // reads the rows.
  uint8_t* GetScanLine(int32_t) override { throw EReadError("row unreadable"); }
  int32_t GetBitCount() override { return 24; }
  int32_t GetHeight() override { return 8; }
  int32_t GetWidth() override { return 8; }
  TKVPixelFormat GetPixelFormat() override { return kv24RGB; }
  int32_t GetRowLen() override { return 24; }
};

// Ten stored images and their originals.
struct TFilledStore {
  TKVVirtualImageList store{"TEST"};
  std::vector<std::unique_ptr<TKVBitmap>> originals;
  std::vector<TKVVirtualImageInfo*> images;

  TFilledStore() {
    // Images 0, 3, 6 and 9 are 1-bit and the others 24-bit; those with odd numbers also carry
    // partial alpha, so both formats occur with and without it.
    for (int32_t i = 0; i < 10; ++i) Add(Image(30 + i, 20, i % 3 ? kv24RGB : kv1g, i, i % 2 == 1));
  }
  void Add(std::unique_ptr<TKVBitmap> original) {
    // The image is stored before either vector changes, so a throwing add leaves images and
    // originals matched by index.
    images.push_back(store.AddKVBitmap(*original));
    originals.push_back(std::move(original));
  }
  void ExpectAllIntact() {
    ASSERT_EQ(store.GetImageCount(), int32_t(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
      TKVBitmap back;
      store.CopyToKVBitmap(images[i], back);
      SCOPED_TRACE(i);
      ExpectSamePixels(*originals[i], back);
    }
  }
};

}  // namespace

TEST(VirtualImageListTest, FailedAddLeavesNoMappingBehind) {
  TFilledStore filled;
  filled.store.SetMaxMapped(3);
  TUnreadableRows unreadable;
  EXPECT_THROW(filled.store.AddKVBitmap(unreadable), EReadError);
  int32_t mappedImages = 0;
  // Counts the mappings that belong to known images. A larger total from the store would mean that
  // the failed add left one of its own.
  for (TKVVirtualImageInfo* image : filled.images) mappedImages += filled.store.IsMapped(image);
  EXPECT_EQ(filled.store.GetMappedCount(), mappedImages);  // no mapping of the failed record
  EXPECT_EQ(filled.store.GetImageCount(), 10);
  // Twelve more adds with only three mappings allowed force repeated evictions, which would run
  // into any leftover of the failed record.
  for (int32_t i = 0; i < 12; ++i) filled.Add(Image(9, 4 + i, kv24RGB, 40 + i));
  filled.ExpectAllIntact();
}

TEST(VirtualImageListTest, BadSizesAndCountsAreRefusedWithoutHarm) {
  TFilledStore filled;
  TKVVirtualImageList& store = filled.store;
  const int64_t highWater = store.GetHighWaterMark(), fileSize = store.GetFileSize();
  EXPECT_THROW(store.AddBlankImage(10, -5, 24, kv24RGB, false), Exception);
  EXPECT_THROW(store.AddBlankImage(-10, 5, 1, kv1g, true), Exception);
  EXPECT_THROW(store.AddBlankImage(10, 5, 8, kv8g, false), Exception);
  // A count of -20 would ask for -5400000 bytes, so it must be refused before it reaches the size
  // arithmetic.
  EXPECT_THROW(store.PrepareSpaceFor(300, 300, 24, -20), Exception);
  EXPECT_THROW(store.PrepareSpaceFor(300, -300, 24, 20), Exception);
  // The product is far beyond 64 bits, so the sizes cannot simply be multiplied and compared.
  EXPECT_THROW(store.PrepareSpaceFor(INT32_MAX, INT32_MAX, 24, INT32_MAX), Exception);
  EXPECT_EQ(store.GetHighWaterMark(), highWater);
  EXPECT_EQ(store.GetFileSize(), fileSize);
  filled.ExpectAllIntact();
  // A further add shows that the refused calls left the free space and the records usable.
  filled.Add(Image(40, 30, kv24RGB, 99));
  filled.ExpectAllIntact();
}

TEST(VirtualImageListTest, BitsOfACheckedOutCopyAreItsRowsOrNil) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(int(location));
    TKVVirtualImageList store("TEST");
    auto original = Image(5, 4, kv24RGB, 3, true);
    TKVVirtualImageInfo* image = store.AddKVBitmap(*original);
    TKVBitmap* copy = store.GetBitmap(image);
    ASSERT_NE(copy, nullptr);
    if (location == kvFile) {
      copy->MinFileSize = 0;
      copy->SetLocation(kvFile);
    } else if (location == kvTBitmap) {
      // Asking for the canvas moves the copy into a class library bitmap, as the check on its
      // location confirms.
      copy->GetCanvas();
    }
    ASSERT_EQ(copy->GetLocation(), location);
    const int32_t rowLen = int32_t(KVBitmapRowLen(5, 24, 32));
    // The bits may be null for a copy held in a file or a class library bitmap, but not for one in
    // memory. When given, they must have the stored layout: bottom row first, 15 pixel bytes
    // padded to 16.
    if (const uint8_t* bits = store.GetImageBits(image)) {
      for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(bits + k * rowLen, Row(*original, 3 - k), 15), 0) << "row " << k;
    } else {
      EXPECT_NE(location, kvMemory);
    }
    const int32_t alphaRowLen = int32_t(KVBitmapRowLen(5, 8, 32));
    if (const uint8_t* alpha = store.GetAlphaBits(image)) {
      for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(alpha + k * alphaRowLen, Row(*original->GetAlphaChannel(), 3 - k), 5), 0);
    } else {
      EXPECT_NE(location, kvMemory);
    }
    store.ReleaseBitmap(copy, false);
  }
}

TEST(VirtualImageListTest, DirectCopyClearsFull) {
  TKVVirtualImageList store("TEST");
  TKVBitmap black;
  black.Allocate(4, 4, kv24RGB);
  black.Fill(0);
  TKVVirtualImageInfo* image = store.AddKVBitmap(black);
  TKVBitmap white;
  white.Allocate(4, 4, kv24RGB);
  white.Fill(255);
  // Full is set by hand to match the white pixels. The copy then brings in zeros, so a flag left
  // standing would claim 255 everywhere for a black picture.
  white.Full = true;
  store.DirectCopyToBitmap(image, white);
  EXPECT_EQ(Row(white, 0)[0], 0);
  EXPECT_FALSE(white.Full);
}

namespace {

// Returns a result instead of using test checks, so the child process below can turn a mismatch
// into an exit code. Alpha is not compared.
bool SamePixels(TKVBitmap& a, TKVBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(Row(a, y), Row(b, y), size_t(PixelBytes(a))) != 0) return false;
  return true;
}

// Exits 0 when a growth the file system refuses leaves the size and every image as they were.
void GrowBeyondTheFileSizeLimit() {
  TFilledStore filled;
  TKVVirtualImageList& store = filled.store;
  const int64_t fileSize = store.GetFileSize();
  // By default this signal ends the process. Ignored, it lets the growth fail with an ordinary
  // error that the store can report.
  signal(SIGXFSZ, SIG_IGN);
  // The limit equals the present file size, so the existing blocks stay usable and any growth is
  // refused.
  const rlimit limit{rlim_t(fileSize), rlim_t(fileSize)};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
  try {
    // Asks for 10 * 1000 * 3000 = 30000000 bytes, far more than the file can have left.
    store.PrepareSpaceFor(1000, 1000, 24, 10);
    _exit(3);  // the growth was expected to fail
  } catch (const std::exception&) {
  }
  if (store.GetFileSize() != fileSize) _exit(4);
  for (size_t i = 0; i < filled.images.size(); ++i) {
    TKVBitmap back;
    store.CopyToKVBitmap(filled.images[i], back);
    if (!SamePixels(*filled.originals[i], back)) _exit(5);
  }
  _exit(0);
}

}  // namespace

TEST(VirtualImageListTest, RefusedGrowthKeepsTheFileSizeAndTheImages) {
  // The function runs in a child process, so the lowered limit and the ignored signal do not reach
  // other tests. Each way of failing has its own exit code, from 2 to 5.
  EXPECT_EXIT(GrowBeyondTheFileSizeLimit(), ::testing::ExitedWithCode(0), "");
}
