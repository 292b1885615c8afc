/*
 * Exercises TKVBitmap over its three kinds of storage: process memory, a temporary file and a
 * platform TBitmap. Many tests build an image with BitmapAt, put known bytes in it with
 * WritePattern, run one operation and ask HasPattern whether the pixels came through. File-backed
 * images are also checked from outside, by reading the temporary file through a separate
 * descriptor. MinFileSize runs through much of this, since a raster larger than it goes to a file
 * whatever location was asked for. The alpha channel is itself a TKVBitmap belonging to the image,
 * so tests of allocation, assignment and switching follow its fate along with the pixels.
 */
#include "imaging/core/bitmap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "imaging/core/palette_helpers.h"
#include "imaging/core/row_helpers.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Opens the file separately, so the bytes come from what the file holds at that moment and not
// from a pointer the bitmap handed out. A failed open or short read marks the test as failed but
// does not stop it; the unread part of the result stays zero.
std::vector<uint8_t> PreadBytes(const std::string& name, int64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  const int fd = ::open(name.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, bytes.data(), count, offset), static_cast<ssize_t>(count));
  ::close(fd);
  return bytes;
}
}  // namespace

// ---- defaults and storage choice ----

TEST(Bitmap, NewBitmapIsEmptyAtFileWithoutAlpha) {
  TKVBitmap bitmap;
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.GetPixelFormat(), kvnull);
  EXPECT_EQ(bitmap.GetLocation(), kvFile);
  EXPECT_FALSE(bitmap.GetHasAlphaChannel());
  EXPECT_EQ(bitmap.Access, (TKVDataAccess{kvdRead, kvdWrite}));
  EXPECT_EQ(bitmap.DitherMethod, kvThreshold);
  EXPECT_EQ(bitmap.PaletteColors, 256);
  EXPECT_EQ(bitmap.GetBitAlignment(), 32);
  EXPECT_EQ(bitmap.MemoryAllocator, kvmaVCL);
  EXPECT_FALSE(bitmap.Full);
  EXPECT_GT(bitmap.MinFileSize, 0);
}

// A threshold of 0 makes any non-empty raster larger than the limit. The inner scope matters: the
// second file has to vanish through the destructor, while the first is removed by FreeImage.
TEST(Bitmap, MinFileSizeZeroPutsEvenOnePixelInAPrivateTemporaryFile) {
  std::string name;
  {
    TKVBitmap bitmap;
    bitmap.MinFileSize = 0;
    bitmap.Allocate(1, 1, kv8g);
    EXPECT_EQ(bitmap.GetLocation(), kvFile);
    name = bitmap.GetFileBuffer().FileName();
    EXPECT_TRUE(IsTempName(name, "IMG")) << name;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Only the owner may read or write the file, since it holds image content in a directory other
    // users may share.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One 8-bit pixel still takes a whole row padded to 32 bits, hence 4 bytes and not 1.
    EXPECT_EQ(st.st_size, 4);
    bitmap.FreeImage(true);
    EXPECT_FALSE(FileExists(name));
    EXPECT_EQ(bitmap.GetLocation(), kvFile);  // the preference stays

    bitmap.Allocate(1, 1, kv8g);
    name = bitmap.GetFileBuffer().FileName();
    EXPECT_TRUE(FileExists(name));
  }
  EXPECT_FALSE(FileExists(name));  // destruction deletes it too
}

// The limit is inclusive: a raster equal to MinFileSize stays where the preference says, and one
// more row tips it over. A row is 10 * 24 = 240 bits, padded to 256 bits or 32 bytes, so ten rows
// make 320 bytes, eleven make 352 and nine make 288.
TEST(Bitmap, RasterOfExactlyMinFileSizeKeepsThePreference) {
  const int32_t rasterSize = KVBitmapRowLen(10, 24, 32) * 10;
  TKVBitmap fresh;
  fresh.MinFileSize = rasterSize;
  fresh.Allocate(10, 10, kv24RGB);
  // A new bitmap prefers kvFile, so reaching the limit does not pull it into memory either.
  EXPECT_EQ(fresh.GetLocation(), kvFile);

  auto inMemory = BitmapAt(kvMemory);
  inMemory->MinFileSize = rasterSize;
  inMemory->Allocate(10, 10, kv24RGB);
  EXPECT_EQ(inMemory->GetLocation(), kvMemory);

  inMemory->Allocate(10, 11, kv24RGB);  // larger: goes to a file
  EXPECT_EQ(inMemory->GetLocation(), kvFile);
  // The memory preference has to outlive the forced stay in a file, otherwise this smaller raster
  // would remain there.
  inMemory->Allocate(10, 9, kv24RGB);  // smaller: back to memory
  EXPECT_EQ(inMemory->GetLocation(), kvMemory);
}

// The raster is 8 * 8 = 64 bytes against a limit of 10. The request for memory must be a no-op for
// the storage: the same file name shows that the data was not copied to a new file.
TEST(Bitmap, SetLocationMemoryOnARasterAboveMinFileSizeStaysInTheFile) {
  TKVBitmap bitmap;
  bitmap.MinFileSize = 10;
  bitmap.Allocate(8, 8, kv8g);
  WritePattern(bitmap);
  const std::string name = bitmap.GetFileBuffer().FileName();
  bitmap.SetLocation(kvMemory);
  EXPECT_EQ(bitmap.GetLocation(), kvFile);
  EXPECT_EQ(bitmap.GetFileBuffer().FileName(), name);
  EXPECT_TRUE(HasPattern(bitmap));
}

// A zero width alone is enough to empty the image, even with a height of 10, and the alpha channel
// goes with it.
TEST(Bitmap, AllocateWithNoWidthFreesAndLeavesEmpty) {
  auto bitmap = BitmapAt(kvMemory, 4, 4, kv24RGB);
  bitmap->GetAlphaChannel();
  bitmap->Allocate(0, 10, kv24RGB);
  EXPECT_TRUE(bitmap->IsEmpty());
  EXPECT_FALSE(bitmap->GetHasAlphaChannel());
  EXPECT_EQ(bitmap->GetWidth(), 0);
}

// Valid indexes run from 0 to 255. Writing past the end must change nothing and reading outside
// must give black, so both sides of the range are tried. Going to kv8g afterwards drops the
// palette.
TEST(Bitmap, Kv8pGetsA256EntryPaletteAndOutOfRangeIndexesReadBlack) {
  auto bitmap = BitmapAt(kvMemory, 2, 2, kv8p);
  EXPECT_EQ(bitmap->GetPaletteLen(), 256);
  bitmap->SetPalette(255, TRGB{1, 2, 3});
  bitmap->SetPalette(256, TRGB{9, 9, 9});  // ignored
  EXPECT_EQ(bitmap->GetPalette(255), (TRGB{1, 2, 3}));
  EXPECT_EQ(bitmap->GetPalette(256), (TRGB{0, 0, 0}));
  EXPECT_EQ(bitmap->GetPalette(-1), (TRGB{0, 0, 0}));
  bitmap->Allocate(2, 2, kv8g);
  EXPECT_EQ(bitmap->GetPaletteLen(), 0);
}

// Two different failures must end the same way, with std::bad_alloc and an empty image: a raster
// that is too big as a whole, and a single row whose length does not fit in 32 bits. INT32_MAX
// pixels of 48 bits need 6 bytes each, about 12.9 billion bytes.
TEST(Bitmap, FailedSystemAllocationRaisesBadAllocAndLeavesEmpty) {
  auto bitmap = BitmapAt(kvMemory, 2, 2, kv8g);
  bitmap->MemoryAllocator = kvmaSystem;
  EXPECT_THROW(bitmap->Allocate(1 << 20, 1 << 28, kv8g), std::bad_alloc);  // 256 TiB
  EXPECT_TRUE(bitmap->IsEmpty());
  EXPECT_THROW(bitmap->Allocate(INT32_MAX, 1, kv48RGB), std::bad_alloc);  // a row past int32 bytes
  EXPECT_TRUE(bitmap->IsEmpty());
  bitmap->Allocate(3, 3, kv8g);  // the system allocator works for sane sizes
  // Rows in memory are stored bottom-up, so the last row, here row 2, has the lowest address and
  // shows the alignment of the block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bitmap->GetScanLine(2)) % 32, 0u);
  bitmap->Fill(7);
  EXPECT_EQ(Gray8(*bitmap, 2, 2), 7);
}

// The base class can be instantiated, so an operation that a derived class leaves out shows up as
// EAbstractError at the call and not as a compile error.
TEST(Bitmap, BaseBitmapOperationsAreAbstract) {
  TKVBaseBitmap base;
  EXPECT_THROW(base.GetScanLine(0), EAbstractError);
  EXPECT_THROW(base.Allocate(1, 1, kv8g), EAbstractError);
  EXPECT_THROW(base.Assign(nullptr), EAbstractError);
}

// ---- row access over every location and format ----

class RowAccess : public testing::TestWithParam<std::tuple<TKVLocation, TKVPixelFormat>> {};

// Runs one small image through the full row life cycle for each location and format pair. The size
// is 7 by 5 so that rows need padding in several formats: 7 pixels of 24 bits are 21 bytes, stored
// as 24.
TEST_P(RowAccess, RowsAreLaidOutAndKeptAsTheLocationSays) {
  const auto [location, format] = GetParam();
  const int32_t w = 7, h = 5;
  auto bitmap = BitmapAt(location, w, h, format);
  ASSERT_EQ(bitmap->GetLocation(), location);
  // A TBitmap holds no 16-bit grey, so that one pair is stored as kv8g, and everything below has
  // to reckon with the stored format and not the requested one.
  const TKVPixelFormat stored = location == kvTBitmap && format == kv16g ? kv8g : format;
  ASSERT_EQ(bitmap->GetPixelFormat(), stored);
  const int32_t rowLen = bitmap->GetRowLen();
  EXPECT_EQ(rowLen, KVBitmapRowLen(w, kvPixelFormatBits[stored], 32));
  WritePattern(*bitmap);
  EXPECT_TRUE(HasPattern(*bitmap));

  if (location == kvMemory) {
    uint8_t* bottom = bitmap->GetScanLine(h - 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 32, 0u);
    // Row r lies h - 1 - r row lengths above the bottom row. With h = 5, row 0 starts four rows up
    // and row 4 is the bottom itself. The 64-bit factor keeps the offset from overflowing on
    // larger images.
    for (int32_t r = 0; r < h; ++r) EXPECT_EQ(bitmap->GetScanLine(r), bottom + int64_t(rowLen) * (h - 1 - r));
  }
  if (location == kvFile) {
    const std::string name = bitmap->GetFileBuffer().FileName();
    // The file, unlike memory, is laid out top-down, with row r at r * rowLen. The loop ends one
    // row early because each check needs a following row to request, which is what releases the
    // current one.
    for (int32_t r = 0; r + 1 < h; ++r) {
      std::memset(bitmap->GetScanLine(r), 0xA0 + r, rowLen);
      bitmap->GetScanLine(r + 1);  // releases row r
      EXPECT_EQ(PreadBytes(name, int64_t(r) * rowLen, rowLen), std::vector<uint8_t>(rowLen, 0xA0 + r));
    }
    // The loop has overwritten rows with its fill bytes, so the pattern is put back before the
    // read-only check relies on it.
    WritePattern(*bitmap);

    // With Access [kvdRead] writes are dropped.
    bitmap->Access = {kvdRead};
    // The row pointer must still accept writes here; the bytes are lost when the map is released.
    // FreeAllMaps comes before Access is restored, so the row is let go under read-only access and
    // the pattern is then read afresh.
    std::memset(bitmap->GetScanLine(0), 0xEE, rowLen);
    bitmap->FreeAllMaps();
    bitmap->Access = {kvdRead, kvdWrite};
    EXPECT_TRUE(HasPattern(*bitmap));
  }

  // Rows from GetRow stay valid together and can be freed in any order.
  uint8_t* rows[3] = {bitmap->GetRow(0), bitmap->GetRow(1), bitmap->GetRow(2)};
  // GetScanLine releases the row it returned before, but must leave rows taken with GetRow alone.
  // The writes that follow go through the three older pointers to prove it.
  bitmap->GetScanLine(3);
  for (int r = 0; r < 3; ++r) rows[r][0] = static_cast<uint8_t>(0x50 + r);
  // The order 1, 2, 0 differs from the order of acquisition, so neither a stack nor a queue of
  // rows would pass by accident.
  bitmap->FreeRow(1);
  bitmap->FreeRow(2);
  bitmap->FreeRow(0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(bitmap->GetScanLine(r)[0], 0x50 + r);
  uint8_t* again[2] = {bitmap->GetRow(0), bitmap->GetRow(1)};
  again[0][0] = 0x60;
  again[1][0] = 0x61;
  // No FreeRow is called for these two rows: FreeAllMaps has to release them and keep what was
  // written.
  bitmap->FreeAllMaps();
  EXPECT_EQ(bitmap->GetScanLine(0)[0], 0x60);
  EXPECT_EQ(bitmap->GetScanLine(1)[0], 0x61);

  // Pixels survive moves between locations and back.
  WritePattern(*bitmap);
  for (TKVLocation other : {kvMemory, kvFile, kvTBitmap}) {
    // Narrowing drops the low byte of each 16-bit sample, so the pattern could not come back from
    // a round trip.
    if (other == kvTBitmap && (!TBitmapTakes(stored) || stored == kv16g)) continue;  // kv16g narrows there
    // The limit has to be set before each move, because it can override the requested location: 0
    // forces the raster into a file, INT64_MAX lets it go where SetLocation says.
    bitmap->MinFileSize = other == kvFile ? 0 : INT64_MAX;
    bitmap->SetLocation(other);
    EXPECT_EQ(bitmap->GetLocation(), other);
    EXPECT_TRUE(HasPattern(*bitmap)) << "at " << LocationName(other);
    bitmap->MinFileSize = location == kvFile ? 0 : INT64_MAX;
    bitmap->SetLocation(location);
    EXPECT_TRUE(HasPattern(*bitmap)) << "back from " << LocationName(other);
  }
}

// Every location with every format it can hold.
std::vector<std::tuple<TKVLocation, TKVPixelFormat>> LocationFormatPairs() {
  std::vector<std::tuple<TKVLocation, TKVPixelFormat>> pairs;
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap})
    for (TKVPixelFormat format : {kv1g, kv8p, kv8g, kv16g, kv24RGB, kv32f, kvCMYK, kv48RGB, kvCIELab})
      if (location != kvTBitmap || TBitmapTakes(format)) pairs.emplace_back(location, format);
  return pairs;
}

// The generator builds the test name from the location and format names. GoogleTest requires these
// to be unique and made of letters, digits and underscores, so a new format needs a distinct name
// of that kind.
INSTANTIATE_TEST_SUITE_P(LocationsAndFormats, RowAccess, testing::ValuesIn(LocationFormatPairs()),
                         [](const auto& info) {
                           return std::string(LocationName(std::get<0>(info.param))) + "_" +
                                  FormatName(std::get<1>(info.param));
                         });

// Row 32768 begins at 65536 * 32768 = 2^31, one more than a signed 32-bit offset can hold. An
// offset computed in 32 bits would wrap and put the row elsewhere or fail.
TEST(Bitmap, FileRowOffsetsAre64Bit) {
  TKVBitmap bitmap;
  bitmap.MinFileSize = 0;
  bitmap.Allocate(65536, 32769, kv8g);
  ASSERT_EQ(bitmap.GetLocation(), kvFile);
  std::memset(bitmap.GetScanLine(32768), 0x5A, 65536);
  // The row must be released before the file is read from outside.
  bitmap.FreeAllMaps();
  const std::string name = bitmap.GetFileBuffer().FileName();
  EXPECT_EQ(PreadBytes(name, int64_t(1) << 31, 65536), std::vector<uint8_t>(65536, 0x5A));
  // This is the last byte of row 32767, which was not written. It must still be zero, so the row
  // did not start early.
  EXPECT_EQ(PreadBytes(name, (int64_t(1) << 31) - 1, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(bitmap.GetScanLine(32768)[65535], 0x5A);
}

// ---- wrapping ----

TEST(Bitmap, EncapsulateMemoryUsesTheCallersBottomUpBlockAndNeverFreesIt) {
  // Three 24-bit pixels are 9 bytes, padded to 12, times 4 rows. The first byte of each 12-byte
  // stretch is marked with its number counted from the start of the block.
  std::vector<uint8_t> block(12 * 4, 0);
  for (int row = 0; row < 4; ++row) block[static_cast<size_t>(row) * 12] = static_cast<uint8_t>(row);
  {
    TKVBitmap bitmap;
    bitmap.EncapsulateMemory(block.data(), 3, 4, kv24RGB, true);
    EXPECT_EQ(bitmap.GetLocation(), kvMemory);
    EXPECT_TRUE(bitmap.GetMemoryWrapped());
    // The block is bottom-up, so the top image row is its last stretch, at byte 36, and carries
    // the mark 3.
    EXPECT_EQ(bitmap.GetScanLine(0), block.data() + 12 * 3);
    EXPECT_EQ(bitmap.GetScanLine(0)[0], 3);
    bitmap.Fill(clWhite);
    bitmap.Allocate(2, 2, kv8g);  // releases the wrapping, not the block
    EXPECT_FALSE(bitmap.GetMemoryWrapped());
    bitmap.EncapsulateMemory(block.data(), 3, 4, kv24RGB, true);
  }  // ASan reports a free of the vector's block
  // The white fill went straight into the caller's memory, and the later 2 by 2 allocation did not
  // touch it.
  EXPECT_EQ(block[0], 255);

  TKVBitmap bitmap(2, 2, kv8g);
  // A null block is not an error, but it empties the image, including the 2 by 2 raster it had
  // before.
  bitmap.EncapsulateMemory(nullptr, 3, 4, kv24RGB, true);
  EXPECT_TRUE(bitmap.IsEmpty());
}

// Wrapping works both ways: the bitmap takes its size and format from the caller's object, and
// Allocate reshapes that same object and not a private copy. The last check runs after the wrapper
// is gone, so the TBitmap has to survive it with its pixels.
TEST(Bitmap, EncapsulateTBitmapResizesTheCallersBitmapAndLeavesItAlive) {
  TBitmap caller;
  caller.SetPixelFormat(pf24bit);
  caller.SetSize(5, 3);
  caller.ScanLine(1)[0] = 77;
  {
    TKVBitmap bitmap;
    bitmap.EncapsulateTBitmap(&caller, true);
    EXPECT_EQ(bitmap.GetLocation(), kvTBitmap);
    EXPECT_TRUE(bitmap.GetBitmapWrapped());
    EXPECT_EQ(bitmap.GetWidth(), 5);
    EXPECT_EQ(bitmap.GetPixelFormat(), kv24RGB);
    EXPECT_EQ(bitmap.GetScanLine(1)[0], 77);
    bitmap.Allocate(9, 4, kv8g);
    EXPECT_EQ(caller.GetWidth(), 9);
    EXPECT_EQ(caller.GetHeight(), 4);
    EXPECT_EQ(caller.GetPixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.GetPixelFormat(), kv8g);
    bitmap.GetScanLine(3)[8] = 42;
  }
  EXPECT_EQ(caller.ScanLine(3)[8], 42);
}

TEST(Bitmap, WrappedBitmapsOfOtherDepthsAreReadAsTheirKvFormats) {
  TBitmap deep;  // 32-bit: made 24-bit so that its rows read as kv24RGB
  deep.SetPixelFormat(pf32bit);
  deep.SetSize(2, 1);
  deep.ScanLine(0)[4] = 10;  // pixel 1: B, G, R, X
  deep.ScanLine(0)[5] = 20;
  deep.ScanLine(0)[6] = 30;
  TKVBitmap bitmap;
  // Wrapping changes the caller's bitmap itself. The pixel at bytes 4 to 6 of the 32-bit row moves
  // to bytes 3 to 5 once the fourth byte of each pixel is dropped.
  bitmap.EncapsulateTBitmap(&deep, true);
  EXPECT_EQ(bitmap.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(deep.GetPixelFormat(), pf24bit);
  EXPECT_EQ(Rgb24(bitmap, 1, 0), (TRGB{10, 20, 30}));

  TBitmap indexed;  // 8-bit with a colour table: kv8p with that table as its palette
  indexed.SetPixelFormat(pf8bit);
  indexed.SetSize(2, 2);
  TRGBQuad entry{1, 2, 3, 0};
  // Only entry 4 is set. Blue, green and red come first in the quad, so they read back as TRGB 1,
  // 2, 3.
  indexed.SetDIBColorTable(4, 1, &entry);
  bitmap.EncapsulateTBitmap(&indexed, true);
  EXPECT_EQ(bitmap.GetPixelFormat(), kv8p);
  EXPECT_EQ(bitmap.GetPaletteLen(), 256);
  EXPECT_EQ(bitmap.GetPalette(4), (TRGB{1, 2, 3}));

  // The table is changed on the TBitmap with no new call to wrap it, so the format and palette
  // must follow the current colour table and not the one seen at wrapping time.
  KVSetGrayPalette(&indexed);  // a grey ramp makes it kv8g
  EXPECT_EQ(bitmap.GetPixelFormat(), kv8g);
  EXPECT_EQ(bitmap.GetPaletteLen(), 0);
}

// ---- kvTBitmap ----

TEST(Bitmap, FormatsATBitmapCannotHoldRaiseAndLeaveTheBitmapAsItWas) {
  const std::pair<TKVPixelFormat, const char*> refused[] = {
      {kv32f, "kv32f pixel format not allowed when Location=kvTBitmap"},
      {kvCMYK, "kvCMYK pixel format not allowed when Location=kvTBitmap"},
      {kv48RGB, "kvRGB48 pixel format not allowed when Location=kvTBitmap"},
      {kvCIELab, "kvCIELab pixel format not allowed when Location=kvTBitmap"},
  };
  for (const auto& [format, message] : refused) {
    SCOPED_TRACE(FormatName(format));
    auto vcl = BitmapAt(kvTBitmap, 4, 3, kv24RGB);
    WritePattern(*vcl);
    try {
      vcl->Allocate(4, 3, format);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The whole text is compared, so the wording of these messages cannot change without
      // changing the table above.
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_TRUE(HasPattern(*vcl));

    TKVBitmap source(4, 3, format);
    EXPECT_THROW(vcl->Assign(&source), Exception);
    EXPECT_EQ(vcl->GetPixelFormat(), kv24RGB);
    EXPECT_TRUE(HasPattern(*vcl));

    auto memory = BitmapAt(kvMemory, 4, 3, format);
    WritePattern(*memory);
    EXPECT_THROW(memory->SetLocation(kvTBitmap), Exception);
    // Asking for a canvas moves the image to kvTBitmap, so it fails for the same reason as the
    // explicit move.
    EXPECT_THROW(memory->GetCanvas(), Exception);
    EXPECT_EQ(memory->GetLocation(), kvMemory);
    EXPECT_TRUE(HasPattern(*memory));
  }
}

TEST(Bitmap, Kv16gAtTBitmapBecomesKv8gWithAGreyTable) {
  auto bitmap = BitmapAt(kvTBitmap, 3, 2, kv16g);
  EXPECT_EQ(bitmap->GetPixelFormat(), kv8g);
  EXPECT_EQ(bitmap->GetBitCount(), 8);
  EXPECT_TRUE(KVIsGrayPalette(bitmap->GetVclBitmap()));

  // Assign from kv16g stores the high byte of each sample.
  TKVBitmap source(3, 2, kv16g);
  auto* samples = reinterpret_cast<uint16_t*>(source.GetScanLine(1));
  // The two samples have clearly different high and low bytes: 0x1234 must become 0x12 and 0xFF01
  // must become 0xFF. Scaling or taking the low byte would give 0x34 or 0x01 somewhere.
  samples[0] = 0x1234;
  samples[2] = 0xFF01;
  bitmap->Assign(&source);
  EXPECT_EQ(bitmap->GetPixelFormat(), kv8g);
  EXPECT_EQ(Gray8(*bitmap, 0, 1), 0x12);
  EXPECT_EQ(Gray8(*bitmap, 2, 1), 0xFF);

  // So does moving a kv16g image there.
  source.SetLocation(kvTBitmap);
  EXPECT_EQ(source.GetPixelFormat(), kv8g);
  EXPECT_EQ(Gray8(source, 0, 1), 0x12);
  EXPECT_EQ(Gray8(source, 2, 1), 0xFF);
}

// GetCanvas changes the location as a side effect, so row pointers taken earlier should not be
// used after it. Drawing and row access must then see the same pixels.
TEST(Bitmap, GetCanvasKeepsThePixelsAndCanvasDrawingShowsInTheRows) {
  for (TKVLocation from : {kvMemory, kvFile}) {
    SCOPED_TRACE(LocationName(from));
    auto bitmap = BitmapAt(from, 12, 8, kv24RGB);
    WritePattern(*bitmap);
    TCanvas* canvas = bitmap->GetCanvas();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(bitmap->GetLocation(), kvTBitmap);
    EXPECT_TRUE(HasPattern(*bitmap));
    canvas->Brush.Color = clRed;
    // Right and bottom edges are excluded, so columns 2 to 4 and rows 3 to 5 turn red, nine pixels
    // in all. Red reads as 0, 0, 255 because the bytes are stored blue first.
    canvas->FillRect(Rect(2, 3, 5, 6));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
        const TRGB expected = inside ? TRGB{0, 0, 255}
                                     : TRGB{PatternByte(y, 3 * x), PatternByte(y, 3 * x + 1), PatternByte(y, 3 * x + 2)};
        ASSERT_EQ(Rgb24(*bitmap, x, y), expected) << x << "," << y;
      }
  }
}

TEST(Bitmap, TBitmapResizedBehindTheBitmapsBackIsPickedUpWithAnOpaqueAlpha) {
  auto bitmap = BitmapAt(kvTBitmap, 4, 4, kv24RGB);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  // Filling with 0 first makes the later 255 meaningful: the alpha channel must be reset and not
  // merely enlarged.
  alpha->Fill(0);
  TBitmap* vcl = bitmap->GetVclBitmap();
  vcl->SetSize(6, 5);
  vcl->ScanLine(4)[3 * 5] = 99;
  // This query has to notice the new size. The alpha pointer taken before the resize stays usable
  // and is reshaped in place.
  EXPECT_EQ(bitmap->GetWidth(), 6);
  EXPECT_EQ(bitmap->GetHeight(), 5);
  EXPECT_EQ(bitmap->GetScanLine(4)[3 * 5], 99);
  EXPECT_EQ(alpha->GetWidth(), 6);
  EXPECT_EQ(alpha->GetHeight(), 5);
  EXPECT_TRUE(alpha->Full);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(Gray8(*alpha, x, y), 255);
}

// ---- alpha channel ----

TEST(Bitmap, AlphaChannelIsCreatedOpaqueAndFullOnFirstUse) {
  auto bitmap = BitmapAt(kvFile, 5, 3, kv24RGB);
  EXPECT_FALSE(bitmap->GetHasAlphaChannel());
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(bitmap->GetHasAlphaChannel());
  EXPECT_TRUE(alpha->GetIsAlphaChannel());
  EXPECT_EQ(alpha->GetPixelFormat(), kv8g);
  EXPECT_EQ(alpha->GetWidth(), 5);
  EXPECT_EQ(alpha->GetHeight(), 3);
  EXPECT_TRUE(alpha->Full);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Gray8(*alpha, x, y), 255);
  EXPECT_EQ(alpha->GetAlphaChannel(), nullptr);
  EXPECT_EQ(bitmap->GetAlphaChannel(), alpha);
  bitmap->RemoveAlphaChannel();
  EXPECT_FALSE(bitmap->GetHasAlphaChannel());
}

// ---- Assign, AssignImage, SwitchTo ----

TEST(Bitmap, AssignCopiesImageAlphaAndTheListedSettingsOnly) {
  auto source = BitmapAt(kvMemory, 6, 4, kv8p);
  WritePattern(*source);
  source->SetPalette(3, TRGB{10, 20, 30});
  source->Full = true;
  source->DitherMethod = kvOrdered;
  source->BlackValue = 5;
  source->WhiteValue = 9;
  source->ChannelOffset[1] = 4;
  source->ChannelOffsetActive = true;
  source->Contrast = 12;
  source->PaletteColors = 16;
  source->MinFileSize = 123456;
  source->MemoryAllocator = kvmaSystem;
  source->GetAlphaChannel()->Fill(128);

  TKVBitmap target;
  // The target starts with an alpha channel of its own, which the source's must replace.
  target.GetAlphaChannel();
  target.Assign(source.get());
  EXPECT_EQ(target.GetPixelFormat(), kv8p);
  EXPECT_TRUE(HasPattern(target));
  EXPECT_EQ(target.GetPalette(3), (TRGB{10, 20, 30}));
  EXPECT_TRUE(target.Full);
  EXPECT_EQ(target.DitherMethod, kvOrdered);
  ASSERT_TRUE(target.GetHasAlphaChannel());
  EXPECT_EQ(Gray8(*target.GetAlphaChannel(), 5, 3), 128);
  EXPECT_EQ(target.BlackValue, 0);
  EXPECT_EQ(target.WhiteValue, 0);
  EXPECT_EQ(target.ChannelOffset[1], 0);
  EXPECT_FALSE(target.ChannelOffsetActive);
  EXPECT_EQ(target.Contrast, 0);
  EXPECT_EQ(target.PaletteColors, 256);
  EXPECT_NE(target.MinFileSize, 123456);
  EXPECT_EQ(target.MemoryAllocator, kvmaVCL);

  // A source without alpha removes ours.
  TKVBitmap plain(2, 2, kv8g);
  target.Assign(&plain);
  EXPECT_FALSE(target.GetHasAlphaChannel());
}

TEST(Bitmap, AssignTakesBitAlignment) {
  auto source = BitmapAt(kvMemory, 3, 2, kv24RGB);
  source->SetBitAlignment(8);
  WritePattern(*source);
  TKVBitmap target;
  target.Assign(source.get());
  EXPECT_EQ(target.GetBitAlignment(), 8);
  // At 8-bit alignment three 24-bit pixels take exactly 9 bytes; at the default 32 they would take
  // 12.
  EXPECT_EQ(target.GetRowLen(), 9);
  EXPECT_TRUE(HasPattern(target));
}

TEST(Bitmap, AssignBetweenFileBitmapsCopiesThePixels) {
  auto source = BitmapAt(kvFile, 33, 17, kv24RGB);
  WritePattern(*source);
  uint8_t* pending = source->GetScanLine(16);  // a mapped row is written back first
  // The row is still mapped and changed when Assign starts, so copying from the file without
  // releasing it first could miss this byte.
  pending[0] = 0xC3;
  auto target = BitmapAt(kvFile);
  target->Assign(source.get());
  EXPECT_EQ(target->GetLocation(), kvFile);
  EXPECT_NE(target->GetFileBuffer().FileName(), source->GetFileBuffer().FileName());
  EXPECT_EQ(target->GetScanLine(16)[0], 0xC3);
  // The one changed byte is put back so that the whole image can be compared with the pattern.
  target->GetScanLine(16)[0] = PatternByte(16, 0);
  EXPECT_TRUE(HasPattern(*target));
  // Neither side may be left with a different Access after the copy, since a target without
  // kvdWrite would silently drop later writes.
  EXPECT_EQ(source->Access, (TKVDataAccess{kvdRead, kvdWrite}));
  EXPECT_EQ(target->Access, (TKVDataAccess{kvdRead, kvdWrite}));
}

// AssignImage takes the raster alone. The target's alpha of 200 survives, the source's alpha of 1
// is ignored, and DitherMethod stays at its default, unlike with Assign.
TEST(Bitmap, AssignImageKeepsOwnAlphaAndClearsFull) {
  auto source = BitmapAt(kvMemory, 4, 4, kv8g);
  source->Fill(255);
  source->GetAlphaChannel()->Fill(1);
  source->DitherMethod = kvOrdered;
  auto target = BitmapAt(kvMemory, 4, 4, kv24RGB);
  target->GetAlphaChannel()->Fill(200);
  target->AssignImage(source.get());
  EXPECT_EQ(target->GetPixelFormat(), kv8g);
  EXPECT_EQ(Gray8(*target, 3, 3), 255);
  EXPECT_FALSE(target->Full);
  EXPECT_EQ(target->DitherMethod, kvThreshold);
  ASSERT_TRUE(target->GetHasAlphaChannel());
  EXPECT_EQ(Gray8(*target->GetAlphaChannel(), 0, 0), 200);
}

// Without an early exit, each of these operations would release the image while it is still needed
// as the source.
TEST(Bitmap, AssignAssignImageAndSwitchToOnThemselvesChangeNothing) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(LocationName(location));
    auto bitmap = BitmapAt(location, 5, 4, kv8g);
    WritePattern(*bitmap);
    bitmap->Full = true;
    bitmap->GetAlphaChannel()->Fill(9);
    bitmap->Assign(bitmap.get());
    bitmap->AssignImage(bitmap.get());
    bitmap->SwitchTo(*bitmap);
    EXPECT_TRUE(HasPattern(*bitmap));
    EXPECT_TRUE(bitmap->Full);
    ASSERT_TRUE(bitmap->GetHasAlphaChannel());
    EXPECT_EQ(Gray8(*bitmap->GetAlphaChannel(), 4, 3), 9);
  }
}

// The source belongs to the target here, and the target ends up without alpha because the channel
// has none itself. Its pixels must be copied before it is released.
TEST(Bitmap, AssignFromItsOwnAlphaChannelTakesItsPixels) {
  auto bitmap = BitmapAt(kvMemory, 3, 2, kv24RGB);
  bitmap->GetAlphaChannel()->Fill(7);
  bitmap->Assign(bitmap->GetAlphaChannel());  // ASan: the source outlives the re-allocation
  EXPECT_EQ(bitmap->GetPixelFormat(), kv8g);
  EXPECT_EQ(Gray8(*bitmap, 2, 1), 7);
  EXPECT_FALSE(bitmap->GetHasAlphaChannel());
}

// The identical file name shows that the storage is handed over, not copied. The source loses
// image and alpha but keeps its preferences and adjustments.
TEST(Bitmap, SwitchToMovesStorageAndAlphaAndLeavesTheSourceEmpty) {
  auto source = BitmapAt(kvFile, 5, 4, kv24RGB);
  WritePattern(*source);
  source->GetAlphaChannel()->Fill(3);
  source->BlackValue = 2;
  source->Contrast = 7;
  const int64_t minFileSize = source->MinFileSize;
  const std::string name = source->GetFileBuffer().FileName();

  auto dest = BitmapAt(kvMemory, 2, 2, kv8g);
  source->SwitchTo(*dest);
  EXPECT_EQ(dest->GetLocation(), kvFile);
  EXPECT_EQ(dest->GetFileBuffer().FileName(), name);
  EXPECT_TRUE(HasPattern(*dest));
  ASSERT_TRUE(dest->GetHasAlphaChannel());
  EXPECT_EQ(Gray8(*dest->GetAlphaChannel(), 0, 0), 3);

  EXPECT_TRUE(source->IsEmpty());
  EXPECT_EQ(source->GetPixelFormat(), kvnull);
  EXPECT_FALSE(source->GetHasAlphaChannel());
  EXPECT_FALSE(source->GetFileBuffer().IsAllocated());
  EXPECT_EQ(source->GetLocation(), kvFile);
  EXPECT_EQ(source->MinFileSize, minFileSize);
  EXPECT_EQ(source->BlackValue, 2);
  EXPECT_EQ(source->Contrast, 7);
  source->Allocate(2, 2, kv8g);  // still usable
  // The new file must be a different one, as the old name now belongs to the destination.
  EXPECT_NE(source->GetFileBuffer().FileName(), name);
}

