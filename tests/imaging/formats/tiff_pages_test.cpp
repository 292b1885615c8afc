// Multi-page TIFF editing: delete, extract and insert pages without decoding them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "far_stream.h"
#include "imaging/formats/tiff_pages.h"
#include "imaging/io/kelvora_io.h"
#include "tests/support/address_limit.h"
#include "tiff_test_support.h"

namespace {

// Copies the whole stream whatever its position, and leaves the position alone.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

void Fill(TMemoryStream& s, const std::vector<uint8_t>& bytes) {
  // Emptying the stream first keeps the tail of a longer earlier content from surviving when a
  // stream is filled again.
  s.SetSize(0);
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
}

// Pages of widths 10, 11, 12, ... each with page name "p<i>" and distinct pixels; the second
// page carries EXIF fields.
std::vector<uint8_t> MultiPage(int32_t pages, TIOTIFFCompression compression = ioTIFF_LZW) {
  TMemoryStream s;
  for (int32_t i = 0; i < pages; ++i) {
    TKVBitmap b;
    // The width tells the pages apart: page 0 is 10 pixels wide, page 3 is 13.
    b.Allocate(10 + i, 7, kv24RGB);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t k = 0; k < b.GetRowLen(); ++k) b.GetScanLine(y)[k] = uint8_t(k * 3 + y * 11 + i * 50);
    TIOParamsVals p(nullptr);
    p.TIFF_Compression = compression;
    p.TIFF_PageName = "p" + std::to_string(i);
    p.TIFF_ImageIndex = i;
    if (i == 1) {
      p.EXIF_HasEXIF = true;
      p.EXIF_ExposureTime = 0.125;
      p.EXIF_Make = "Brellwick test";
    }
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    // The record keeps a pointer, so the flag has to live until the write returns.
    progress.Aborting = &aborting;
    s.SetPosition(0);
    // The flag is false for page 0, which starts the file, and true for later pages, which are
    // added to the same stream. The position goes back to 0 before each write so that the existing
    // file is found.
    TIFFWriteStream(s, i > 0, b, p, progress);
  }
  return Bytes(s);
}

// What the tests compare a page by. The exposure stands for the EXIF directory, which has to be
// copied along with the page.
struct TPage {
  int32_t width = 0;
  std::string name;
  std::vector<uint8_t> firstRow;
  double exposure = 0;
};

TPage ReadPage(const std::vector<uint8_t>& f, int32_t index, int32_t* count = nullptr) {
  TTiffRead r;
  r.ReadBytes(f, false, false, index);
  if (count) *count = r.count;
  TPage page{r.bitmap.GetWidth(), r.params.TIFF_PageName, {}, r.params.EXIF_ExposureTime};
  // A page without pixels has no scan line to take, so its row stays empty. Three bytes per pixel
  // holds because the page is read with native formats off.
  if (page.width > 0) page.firstRow.assign(r.bitmap.GetScanLine(0), r.bitmap.GetScanLine(0) + page.width * 3);
  return page;
}

bool SamePage(const TPage& a, const TPage& b) {
  // Exposures are compared exactly, since both sides are read from the same stored value.
  return a.width == b.width && a.name == b.name && a.firstRow == b.firstRow && a.exposure == b.exposure;
}

bool OutsideCheckerAccepts(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = (std::filesystem::temp_directory_path() / ("kvtp_" + name + ".tif")).string();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the checker opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return TiffCheckerAccepts(path);
}

TEST(TiffPages, DeleteKeepsTheOtherPagesInOrder) {
  const std::vector<uint8_t> source = MultiPage(4);
  TMemoryStream s;
  Fill(s, source);
  EXPECT_EQ(_EnumTIFFImStream(s), 4);
  // Counting moves the position, so the stream is rewound before the edit.
  s.SetPosition(0);
  // Both indices refer to the numbering before the edit: dropping 0 and 2 of four pages leaves the
  // old pages 1 and 3.
  const int32_t drop[] = {0, 2};
  // The result is the number of pages left, not the number deleted; deleting a page that does not
  // exist returns the full count.
  EXPECT_EQ(_DeleteTIFFImStreamGroup(s, drop, 2), 2);
  const std::vector<uint8_t> kept = Bytes(s);
  int32_t count = 0;
  EXPECT_TRUE(SamePage(ReadPage(kept, 0, &count), ReadPage(source, 1)));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(SamePage(ReadPage(kept, 1), ReadPage(source, 3)));
  EXPECT_EQ(ReadPage(kept, 0).name, "p1");
  EXPECT_EQ(ReadPage(kept, 0).exposure, 0.125);  // the EXIF directory was copied
  EXPECT_TRUE(OutsideCheckerAccepts(kept, "deleted"));
}

TEST(TiffPages, ExtractCopiesOnePageWithItsExifDirectory) {
  const std::vector<uint8_t> source = MultiPage(3, ioTIFF_PACKBITS);
  TMemoryStream s, out;
  Fill(s, source);
  // Page 1 is the one MultiPage gives EXIF fields, so the copy has a second directory to carry
  // over.
  _ExtractTIFFImStream(s, 1, out);
  const std::vector<uint8_t> one = Bytes(out);
  int32_t count = 0;
  EXPECT_TRUE(SamePage(ReadPage(one, 0, &count), ReadPage(source, 1)));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ReadPage(one, 0).exposure, 0.125);
  EXPECT_TRUE(OutsideCheckerAccepts(one, "extracted"));
  // The skip comes after the checks above, so those run even without the tool.
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is missing";
  {
    // This is the file OutsideCheckerAccepts wrote for the name "extracted"; the two names must
    // stay in step.
    const std::string path = (std::filesystem::temp_directory_path() / "kvtp_extracted.tif").string();
    // The options print plain numbers and bare values, one per line in the order asked, which the
    // exact comparison below relies on.
    const std::string cmd = "exiftool -n -s3 -ExposureTime -Make " + path + " >" + path + ".txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(path + ".txt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "0.125\nBrellwick test\n");
  }
}

TEST(TiffPages, InsertAtStartMiddleAndEnd) {
  const std::vector<uint8_t> base = MultiPage(3), extra = MultiPage(2, ioTIFF_UNCOMPRESSED);
  // Index 3 equals the page count of the base file and means append.
  for (int32_t index : {0, 1, 3}) {
    TMemoryStream s, ins, out;
    Fill(s, base), Fill(ins, extra);
    _InsertTIFFImStream(s, ins, index, out);
    const std::vector<uint8_t> f = Bytes(out);
    int32_t count = 0;
    ReadPage(f, 0, &count);
    ASSERT_EQ(count, 5);
    int32_t from = 0;
    for (int32_t page = 0; page < 5; ++page) {
      const bool inserted = page >= index && page < index + 2;
      // With index 1 the result is base 0, extra 0, extra 1, base 1, base 2. Only base pages
      // advance from, so their order is checked across the gap.
      const TPage want = inserted ? ReadPage(extra, page - index) : ReadPage(base, from++);
      EXPECT_TRUE(SamePage(ReadPage(f, page), want)) << "insert at " << index << ", page " << page;
    }
    EXPECT_TRUE(OutsideCheckerAccepts(f, "inserted" + std::to_string(index)));
  }
}

TEST(TiffPages, OtherByteOrderOrNoTiffWritesNothing) {
  TMemoryStream s, ins, out;
  Fill(s, MultiPage(1));
  // A big-endian header against a little-endian target.
  Fill(ins, {'M', 'M', 0, 42, 0, 0, 0, 0});
  _InsertTIFFImStream(s, ins, 0, out);
  EXPECT_EQ(out.GetSize(), 0);
  TMemoryStream junk;
  Fill(junk, {1, 2, 3, 4, 5, 6, 7, 8});
  // Data that are no TIFF give 0 pages, unlike the -1 of an edit that fails, and the stream keeps
  // its eight bytes.
  EXPECT_EQ(_DeleteTIFFImStream(junk, 0), 0);
  EXPECT_EQ(junk.GetSize(), 8);
}

TEST(TiffPages, HostileChainsAndOffsetsEndCleanly) {
  std::vector<uint8_t> f = MultiPage(2);
  // Link the second directory back to the first: A -> B -> A.
  auto u32 = [&](size_t i) { return uint32_t(f[i] | f[i + 1] << 8 | f[i + 2] << 16 | uint32_t(f[i + 3]) << 24); };
  const uint32_t first = u32(4);
  // A directory is a two-byte count, 12 bytes per entry and then the link to the next directory.
  const uint32_t second = u32(first + 2 + 12 * (f[first] | f[first + 1] << 8));
  const size_t secondLink = second + 2 + 12 * (f[second] | f[second + 1] << 8);
  for (int i = 0; i < 4; ++i) f[secondLink + size_t(i)] = uint8_t(first >> (8 * i));
  TMemoryStream s;
  Fill(s, f);
  // Each directory counts once, so the walk stops on returning to the first one.
  EXPECT_EQ(_EnumTIFFImStream(s), 2);
  s.SetPosition(0);
  EXPECT_EQ(_DeleteTIFFImStream(s, 5), 2);
  // Strip offsets far past the end and a count x size beyond 32 bits: the page is left out.
  std::vector<uint8_t> g = MultiPage(1, ioTIFF_UNCOMPRESSED);
  const uint32_t dir = uint32_t(g[4] | g[5] << 8 | g[6] << 16 | uint32_t(g[7]) << 24);
  for (uint16_t i = 0; i < uint16_t(g[dir] | g[dir + 1] << 8); ++i) {
    const size_t e = dir + 2 + i * 12u;
    // An entry has its tag at 0, type at 2, count at 4 and value at 8. Setting the lowest and
    // highest value bytes gives an offset of at least 0x7F0000FF, far beyond this small file.
    if ((g[e] | g[e + 1] << 8) == 273) g[e + 8] = 0xFF, g[e + 11] = 0x7F;
    if ((g[e] | g[e + 1] << 8) == 285) g[e + 4] = 0xFF, g[e + 5] = 0xFF, g[e + 6] = 0xFF, g[e + 7] = 0xFF;
  }
  TMemoryStream h, out;
  Fill(h, g);
  _ExtractTIFFImStream(h, 0, out);
  EXPECT_EQ(out.GetSize(), 0);  // not even a header without its page
}

TEST(TiffPages, FilesChangeThroughTheSafeSavePath) {
  const std::string dir = (std::filesystem::temp_directory_path() / "kvtp_files").string();
  std::filesystem::create_directories(dir);
  const std::string a = dir + "/a.tif", b = dir + "/b.tif";
  auto save = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  const std::vector<uint8_t> three = MultiPage(3), one = MultiPage(1, ioTIFF_PACKBITS);
  save(a, three), save(b, one);
  // An unusual mode, so that the check below can tell whether the edited file kept it.
  std::filesystem::permissions(a, std::filesystem::perms(0640));
  ASSERT_TRUE(KVInsertTIFFPagesInFile(a, b, 3));
  int32_t count = 0;
  EXPECT_TRUE(SamePage(ReadPage(ReadBytes(a), 3, &count), ReadPage(one, 0)));
  EXPECT_EQ(count, 4);
  // The list need not be sorted. Index 3 is the page just inserted, so pages 1 and 2 of the
  // original three remain.
  ASSERT_TRUE(KVDeleteTIFFPagesInFile(a, {3, 0}));
  EXPECT_TRUE(SamePage(ReadPage(ReadBytes(a), 0, &count), ReadPage(three, 1)));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::filesystem::status(a).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
  save(b, {0, 1, 2});
  // Three bytes are no TIFF: the call reports failure and the file keeps its length.
  EXPECT_FALSE(KVDeleteTIFFPagesInFile(b, {0}));
  EXPECT_EQ(ReadBytes(b).size(), 3u);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Byte counts listed before the offsets (an unsorted directory) still give the strips' lengths.
TEST(TiffPages, UnsortedDirectoryCopiesEveryStrip) {
  auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t entries = 7;
  // The arrays start at 8 + 2 + 84 + 4 = 98 and take 16 bytes, two counts and two offsets, so the
  // pixels start at 114.
  const uint32_t arrays = 8 + 2 + entries * 12 + 4, strips = arrays + 16;
  le(f, entries, 2);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    le(f, tag, 2), le(f, type, 2), le(f, count, 4), le(f, value, 4);
  };
  entry(279, 4, 2, arrays);          // byte counts first
  entry(273, 4, 2, arrays + 8);      // then the offsets
  // A grey page of 4 x 2 pixels with one row per strip, so each strip is four bytes.
  entry(256, 3, 1, 4), entry(257, 3, 1, 2), entry(258, 3, 1, 8), entry(262, 3, 1, 1), entry(278, 3, 1, 1);
  le(f, 0, 4);
  le(f, 4, 4), le(f, 4, 4), le(f, strips, 4), le(f, strips + 4, 4);
  for (uint8_t b : {10, 20, 30, 40, 50, 60, 70, 80}) f.push_back(b);
  TMemoryStream s, out;
  Fill(s, f);
  _ExtractTIFFImStream(s, 0, out);
  TTiffRead r;
  r.ReadBytes(Bytes(out));
  ASSERT_EQ(r.bitmap.GetHeight(), 2);
  uint8_t px[3];
  // Pixel (3, 1) is the last byte of the second strip, so it is 80 only if both strips were copied
  // with their right lengths.
  PixelRGB(r.bitmap, 3, 1, px);
  EXPECT_EQ(px[0], 80);
  PixelRGB(r.bitmap, 0, 0, px);
  EXPECT_EQ(px[0], 10);
}

}  // namespace

namespace {

uint32_t U32(const std::vector<uint8_t>& f, size_t i) {
  // The top byte is widened before the shift; as a plain int, a value of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t(f[i] | f[i + 1] << 8 | f[i + 2] << 16 | uint32_t(f[i + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& f, size_t i) { return uint16_t(f[i] | f[i + 1] << 8); }

// Offset of directory page of a little-endian file.
size_t DirectoryOf(const std::vector<uint8_t>& f, int32_t page) {
  size_t at = U32(f, 4);
  // Follows the links without checking bounds or the end of the chain, so the page must exist.
  for (int32_t i = 0; i < page; ++i) at = U32(f, at + 2 + 12 * size_t(U16(f, at)));
  return at;
}

// Position of the value field of an entry of directory page.
size_t ValueField(const std::vector<uint8_t>& f, int32_t page, uint16_t tag) {
  const size_t dir = DirectoryOf(f, page);
  for (size_t i = 0; i < U16(f, dir); ++i)
    if (U16(f, dir + 2 + 12 * i) == tag) return dir + 2 + 12 * i + 8;
  // The failure is recorded but the test goes on with position 0, which is the file header.
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The last page's only strip claims 6 KB more than the file holds: the page is copied as far as
// the file holds it and decodes as before.
TEST(TiffPages, DamagedPageIsCopiedAsFarAsTheFileHoldsIt) {
  std::vector<uint8_t> f = MultiPage(3, ioTIFF_UNCOMPRESSED);
  const size_t count = ValueField(f, 2, 279);
  // Page 2 is 12 x 7 pixels of three bytes, 252 in all, so its strip now claims 6252. The field
  // holds the count itself because the page has a single strip.
  Put32(f, count, U32(f, count) + 6000);
  TMemoryStream s;
  Fill(s, f);
  EXPECT_EQ(_DeleteTIFFImStream(s, 0), 2);
  const std::vector<uint8_t> out = Bytes(s);
  int32_t pages = 0;
  // Page 2 of the source has become page 1 after the deletion.
  EXPECT_TRUE(SamePage(ReadPage(out, 1, &pages), ReadPage(f, 2)));
  EXPECT_EQ(pages, 2);
  EXPECT_TRUE(SamePage(ReadPage(out, 0), ReadPage(f, 1)));
}

// A page whose strips lie outside the file cannot be copied: the whole edit fails, file unchanged.
TEST(TiffPages, PageThatCannotBeCopiedFailsTheWholeEdit) {
  std::vector<uint8_t> f = MultiPage(3, ioTIFF_UNCOMPRESSED);
  Put32(f, ValueField(f, 1, 273), 0x7FFFFFF0);
  TMemoryStream s;
  Fill(s, f);
  // Deleting page 0 means copying page 1, whose strip cannot be reached. The failure is -1, and
  // the stream must equal the input byte for byte.
  EXPECT_EQ(_DeleteTIFFImStream(s, 0), -1);
  EXPECT_EQ(Bytes(s), f);
  const std::string path = (std::filesystem::temp_directory_path() / "kvtp_damaged.tif").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  // Deleting the last page fails too, since the damaged page 1 is again among those to keep.
  EXPECT_EQ(DeleteTIFFIm(path, 2), -1);
  EXPECT_EQ(ReadBytes(path), f);
  EXPECT_FALSE(KVDeleteTIFFPagesInFile(path, {0}));
  EXPECT_EQ(ReadBytes(path), f);
  std::filesystem::remove(path);
}

// Strips without byte counts end at the next strip: copies are no larger than their source.
TEST(TiffPages, StripsWithoutByteCountsCopyNoMoreThanTheFile) {
  const std::vector<uint8_t> one = StripsWithoutCounts(5000, 40);
  TMemoryStream s, extracted;
  Fill(s, one);
  _ExtractTIFFImStream(s, 0, extracted);
  // 5000 rows of 40 bytes are 200,000, so a larger result leaves room for all pixels plus the
  // directory.
  EXPECT_GT(extracted.GetSize(), 200000);
  EXPECT_LE(extracted.GetSize(), int64_t(one.size()));
  TTiffRead r;
  r.ReadBytes(Bytes(extracted));
  ASSERT_FALSE(r.aborted);
  uint8_t px[3];
  PixelRGB(r.bitmap, 39, 4999, px);
  // The last pixel of the last strip: 39 * 7 + 4999 = 5272, which is 152 in one byte.
  EXPECT_EQ(px[0], uint8_t(39 * 7 + 4999));
  // A second page, then delete it.
  TKVBitmap b;
  b.Allocate(3, 3, kv24RGB);
  TIOParamsVals p(nullptr);
  p.TIFF_ImageIndex = 1;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  s.SetPosition(0);
  // The writer returns the page count after appending, here 2.
  ASSERT_EQ(TIFFWriteStream(s, true, b, p, progress), 2);
  const int64_t before = s.GetSize();
  s.SetPosition(0);
  EXPECT_EQ(_DeleteTIFFImStream(s, 1), 1);
  EXPECT_LE(s.GetSize(), before);
}

// Under an address-space limit of 1 GiB above what the process holds: copies of pages whose
// strips have no byte counts, and edits of a file with a damaged page, finish within it.
void EditHostileFilesUnderAMemoryLimit(const std::vector<uint8_t>& noCounts, const std::vector<uint8_t>& damaged) {
  // Runs in the child process of a death test, so the limit does not touch other tests. The exit
  // code names the step that failed: 3 the limit, 4 the copy, 5 the read, 6 the deletion.
  if (!LimitAddressSpaceAbove(uint64_t(1) << 30)) _exit(3);
  // Memory not released in one round would still count against the limit in the next.
  for (int round = 0; round < 4; ++round) {
    TMemoryStream s, extracted;
    Fill(s, noCounts);
    _ExtractTIFFImStream(s, 0, extracted);
    if (extracted.GetSize() == 0 || extracted.GetSize() > int64_t(noCounts.size())) _exit(4);
    TTiffRead r;
    r.ReadBytes(noCounts);
    if (r.aborted) _exit(5);
    Fill(s, damaged);
    if (_DeleteTIFFImStream(s, 0) != 2) _exit(6);
  }
  _exit(0);
}

TEST(TiffPages, HostileFilesStayWithinAMemoryBound) {
  std::vector<uint8_t> damaged = MultiPage(3, ioTIFF_UNCOMPRESSED);
  const size_t count = ValueField(damaged, 2, 279);
  Put32(damaged, count, U32(damaged, count) + 6000);
  const std::vector<uint8_t> noCounts = StripsWithoutCounts(5000, 40);
  EXPECT_LT(noCounts.size(), 256u << 10);
  EXPECT_EXIT(EditHostileFilesUnderAMemoryLimit(noCounts, damaged), ::testing::ExitedWithCode(0), "");
}

// The count is the reader's: the walk ends at an empty directory, as the reader's does.
TEST(TiffPages, CountAgreesWithTheReaderAtAnEmptyDirectory) {
  std::vector<uint8_t> f = MultiPage(2);
  // Rounds up to an even offset, where TIFF directories begin.
  const size_t empty = f.size() + (f.size() & 1);
  Put32(f, DirectoryOf(f, 1) + 2 + 12 * size_t(U16(f, DirectoryOf(f, 1))), uint32_t(empty));
  f.resize(empty + 6, 0);  // no entries, link 0
  TMemoryStream s;
  Fill(s, f);
  const int32_t count = _EnumTIFFImStream(s);
  EXPECT_EQ(count, 2);
  // Goes one index past the last page: index 2 is the empty directory, which must abort while the
  // count stays 2.
  for (int32_t i = 0; i <= count; ++i) {
    TTiffRead r;
    r.ReadBytes(f, false, false, i);
    EXPECT_EQ(r.aborted, i == count) << i;
    EXPECT_EQ(r.count, count);
  }
  s.SetPosition(0);
  EXPECT_EQ(_DeleteTIFFImStream(s, 5), 2);
}

// A strip that would end past 4 GiB cannot be placed in a classic TIFF: nothing is written and
// the strip is not even read.
TEST(TiffPages, CopiesPastFourGiBWriteNothing) {
  TTiffBuilder b;
  b.Short(256, {1});
  b.Short(257, {1});
  b.Short(258, {8});
  b.Short(262, {1});
  // A strip of 4 GiB minus one byte fits inside the source stream, but not behind a header and
  // directory in a file with 32-bit offsets.
  b.Long(279, {0xFFFFFFFFu});
  b.Long(273, {0});
  // The offset is set twice: the placeholder gives the directory its final size, and that size is
  // where the data begin.
  b.Long(273, {uint32_t(b.Build({}).size())});
  TFarStream source(b.Build({}), kFourGiB + 4096);
  TMemoryStream out;
  _ExtractTIFFImStream(source, 0, out);
  EXPECT_EQ(out.GetSize(), 0);
  // Less than 1 MiB may be read in all, enough for the directory but not for the strip.
  EXPECT_LT(source.read, 1 << 20);
}

}  // namespace
