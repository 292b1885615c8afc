// The in-memory TIFF editor: read and write unchanged, byte orders, tag edits, hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <variant>

#include "imaging/formats/tiff_editor.h"
#include "platform/exceptions.h"
#include "tiff_test_support.h"

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// Builds a three-page file in memory, each page with its own size, compression, name and pixels so
// that swapped or lost pages show. Page i is 20 + i by 600 + i, so page 2 is 22 x 602; tests can
// choose the last compression.
std::vector<uint8_t> ThreePages(TIOTIFFCompression third = ioTIFF_PACKBITS) {
  TMemoryStream s;
  const TIOTIFFCompression kinds[3] = {ioTIFF_LZW, ioTIFF_UNCOMPRESSED, third};
  for (int32_t i = 0; i < 3; ++i) {
    TKVBitmap b;
    b.Allocate(20 + i, 600 + i, kv24RGB);  // several strips
    for (int32_t y = 0; y < b.GetHeight(); ++y)
      for (int32_t k = 0; k < b.GetRowLen(); ++k) b.GetScanLine(y)[k] = uint8_t(k * 5 + y + i * 70);
    TIOParamsVals p(nullptr);
    p.TIFF_Compression = kinds[i];
    p.TIFF_PageName = "page" + std::to_string(i);
    p.TIFF_ImageIndex = i;
    // Only the second page gets an EXIF directory, which lets tests check that a sub-directory
    // moves with its page.
    p.EXIF_HasEXIF = i == 1;
    p.EXIF_FNumber = 4;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    // Each write gets the stream from its start; the flag is false for the first page, when there
    // is no file yet to add to.
    s.SetPosition(0);
    TIFFWriteStream(s, i > 0, b, p, progress);
  }
  return Bytes(s);
}

// Emptying the stream first keeps the tail of a longer earlier file out of the new one, and the
// position goes back to 0 because the reads start there.
void Load(TMemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.SetSize(0);
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
}

// Pixels and page names of every page through the reader.
std::vector<std::string> Pages(const std::vector<uint8_t>& f) {
  std::vector<std::string> pages;
  for (int32_t i = 0;; ++i) {
    TTiffRead r;
    r.ReadBytes(f, false, false, i);
    // The loop ends at the first page that fails to read, so a damaged page shortens the list,
    // which is why a test checks its size as well.
    if (r.aborted || i >= r.count) break;
    std::string pixels;
    for (int32_t y = 0; y < r.bitmap.GetHeight(); ++y)
      pixels.append(reinterpret_cast<const char*>(r.bitmap.GetScanLine(y)), size_t(r.bitmap.GetWidth() * 3));
    // One string stands for a page: name, F-number with six decimals and a hash of the pixels. The
    // width times 3 leaves out row padding and takes for granted that pages decode to 24 bits.
    pages.push_back(r.params.TIFF_PageName + ":" + std::to_string(r.params.EXIF_FNumber) + ":" +
                    std::to_string(std::hash<std::string>()(pixels)));
  }
  return pages;
}

std::string Temp(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }



std::vector<uint8_t> Written(TKVTIFFHandler& h) {
  TMemoryStream out;
  h.WriteStream(out);
  return Bytes(out);
}

TEST(TiffEditor, LittleAndBigEndianFilesWriteBackUnchanged) {
  const std::vector<uint8_t> ii = ThreePages();
  const std::string iiPath = Temp("kved_ii.tif"), mmPath = Temp("kved_mm.tif");
  std::ofstream(iiPath, std::ios::binary).write(reinterpret_cast<const char*>(ii.data()), std::streamsize(ii.size()));
  ASSERT_EQ(std::system(("tiffcp -B " + iiPath + " " + mmPath + " 2>/dev/null").c_str()), 0);
  for (const std::string& path : {iiPath, mmPath}) {
    TKVTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(path));
    EXPECT_EQ(h.GetPagesCount(), 3);
    EXPECT_EQ(h.BigEndian(), path == mmPath);
    const std::string out = path + ".out.tif";
    h.WriteFile(out);
    EXPECT_EQ(Pages(ReadBytes(out)), Pages(ReadBytes(path))) << path;
    EXPECT_EQ(Pages(ReadBytes(out)).size(), 3u);
    EXPECT_TRUE(TiffCheckerAccepts(out)) << path;
    TKVTIFFHandler again;
    ASSERT_TRUE(again.ReadFile(out));
    for (int32_t page = 0; page < 3; ++page) {
      ASSERT_EQ(again.GetTagsCount(page), h.GetTagsCount(page));
      for (int32_t t = 0; t < h.GetTagsCount(page); ++t) {
        EXPECT_EQ(again.GetTagCode(page, t), h.GetTagCode(page, t));
        EXPECT_EQ(again.GetTagLength(page, t), h.GetTagLength(page, t));
        EXPECT_EQ(again.GetString(page, t), h.GetString(page, t));
      }
    }
  }
  // A big-endian page inserted into a little-endian editor reads back right.
  TKVTIFFHandler mixed;
  TMemoryStream first;
  Load(first, ii);
  ASSERT_TRUE(mixed.ReadStream(first));
  TFileStream mm(mmPath, fmOpenRead);
  // Three big-endian pages go in before the three already loaded, and the editor keeps its own
  // byte order, so the entries have to be converted on the way.
  ASSERT_TRUE(mixed.InsertTIFFStream(mm, 0));
  EXPECT_FALSE(mixed.BigEndian());
  const std::vector<std::string> pages = Pages(Written(mixed)), source = Pages(ii);
  EXPECT_EQ(source[1].substr(0, 14), "page1:4.000000");  // the EXIF directory travels
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.begin() + 3), Pages(ReadBytes(mmPath)));
  EXPECT_EQ(std::vector<std::string>(pages.begin() + 3, pages.end()), source);
}

TEST(TiffEditor, OldStyleJpegPageStaysDecodable) {
  const std::vector<uint8_t> f = ThreePages(ioTIFF_OLDJPEG);
  TMemoryStream s;
  Load(s, f);
  TKVTIFFHandler h;
  ASSERT_TRUE(h.ReadStream(s));
  EXPECT_EQ(h.FindTag(2, 273), -1);  // rebuilt from 513 on writing
  EXPECT_GE(h.FindTag(2, 513), 0);
  const std::vector<uint8_t> out = Written(h);
  // Writing rebuilds the strip entry for the file only; the editor's own page must still be
  // without it.
  EXPECT_EQ(h.FindTag(2, 273), -1);
  TTiffRead before, after;
  before.ReadBytes(f, false, false, 2);
  after.ReadBytes(out, false, false, 2);
  ASSERT_FALSE(after.aborted);
  ASSERT_EQ(after.bitmap.GetHeight(), before.bitmap.GetHeight());
  // Every fiftieth row is compared over 66 bytes, the 22 pixels of the third page at three bytes
  // each.
  for (int32_t y = 0; y < after.bitmap.GetHeight(); y += 50)
    EXPECT_EQ(0, std::memcmp(after.bitmap.GetScanLine(y), before.bitmap.GetScanLine(y), 66));
}

TEST(TiffEditor, TagEdits) {
  TMemoryStream s;
  Load(s, ThreePages());
  TKVTIFFHandler h;
  ASSERT_TRUE(h.ReadStream(s));
  h.SetValue(0, 305, "abc");
  const int32_t sw = h.FindTag(0, 305);
  EXPECT_EQ(h.GetTagLength(0, sw), 4);
  EXPECT_EQ(h.GetString(0, sw), std::string("abc\0", 4));
  // A rational is stored over 10000: 0.5 becomes 5000 / 10000. The integer read gives 0, and the
  // raw bytes show the numerator, low byte first.
  h.SetValue(0, 40000, ttRational, 0.5);
  const int32_t r = h.FindTag(0, 40000);
  EXPECT_EQ(h.GetInteger(0, r, 0), 0);
  const uint8_t* raw = h.GetValueRAW(0, r, 0);
  EXPECT_EQ(raw[0] | raw[1] << 8, 5000);
  EXPECT_DOUBLE_EQ(h.GetFloat(0, r, 0), 0.5);
  h.SetValue(0, 40001, ttDouble, -2.25);
  EXPECT_DOUBLE_EQ(h.GetFloat(0, h.FindTag(0, 40001), 0), -2.25);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Ten bytes do not fit the four an entry has for its value, so this one also exercises data
  // stored outside the entry.
  h.SetValueRAW(0, 40002, ttUndefined, 10, ten);
  h.DeleteTag(0, h.FindTag(0, 285));
  TMemoryStream out;
  h.WriteStream(out);
  out.SetPosition(0);
  TKVTIFFHandler back;
  ASSERT_TRUE(back.ReadStream(out));
  EXPECT_EQ(back.GetString(0, back.FindTag(0, 40002)), std::string(ten, ten + 10));
  EXPECT_EQ(back.FindTag(0, 285), -1);
  EXPECT_DOUBLE_EQ(back.GetFloat(0, back.FindTag(0, 40000), 0), 0.5);
  EXPECT_EQ(TKVTIFFHandler::GetTagDescription(273), "StripOffsets");
  EXPECT_EQ(TKVTIFFHandler::GetTagDescription(65000), "Unknown");
  // Page 7 does not exist: queries answer -1 or 0, while the edits below throw.
  EXPECT_EQ(back.GetTagCode(7, 0), -1);
  EXPECT_EQ(back.GetTagsCount(7), 0);
  EXPECT_THROW(back.DeletePage(7), EListError);
  EXPECT_THROW(back.SetValue(9, 305, "x"), EListError);
}

TEST(TiffEditor, HostileFilesReadCleanly) {
  // Two directories linking to each other: each read once.
  std::vector<uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 8, 0, 0, 0};
  TMemoryStream s;
  Load(s, loop);
  TKVTIFFHandler h;
  // The first directory is at 8 and links to 14, which links back to 8. Both have no entries but
  // still count as pages, and the reading can end only by noticing the repeated offset.
  ASSERT_TRUE(h.ReadStream(s));
  EXPECT_EQ(h.GetPagesCount(), 2);
  // An entry past the end, one whose count x size overflows 32 bits, 273 with fewer 279 values.
  TTiffBuilder b;
  b.Long(256, {4});
  b.Raw(270, 2, 100, std::vector<uint8_t>(100, 'x'));
  // 0x40000001 values of four bytes make 0x100000004, which cut to 32 bits is 4 and would pass for
  // a value held in the entry.
  b.Raw(271, 4, 0x40000001, {});
  b.Long(273, {8, 9});
  b.Long(279, {1});
  std::vector<uint8_t> f = b.Build({1, 2, 3, 4});
  f.resize(f.size() - 90);  // cuts the ASCII value
  Load(s, f);
  // The same editor is used again: a successful read replaces the two pages before it, and bad
  // entries are left out while the page and its good ones stay.
  ASSERT_TRUE(h.ReadStream(s));
  ASSERT_EQ(h.GetPagesCount(), 1);
  EXPECT_EQ(h.FindTag(0, 270), -1);
  EXPECT_EQ(h.FindTag(0, 271), -1);
  EXPECT_EQ(h.FindTag(0, 273), -1);
  EXPECT_EQ(h.GetIntegerByCode(0, 256, 0), 4);
  Load(s, {'X', 'X', 42, 0});
  EXPECT_FALSE(h.ReadStream(s));
  EXPECT_EQ(h.GetPagesCount(), 1);  // nothing read
}

}  // namespace

#include "imaging/formats/tiff_tag_queries.h"
#include "imaging/params/tags_handler.h"

namespace {

TEST(TiffTagQueries, PagesSubDirectoriesAndTagBlocks) {
  TMemoryStream s;
  Load(s, ThreePages());
  TKVTIFTagsReader page(s, 1);
  EXPECT_EQ(page.GetInteger(256), 21);
  EXPECT_EQ(page.GetString(285), "page1");
  EXPECT_TRUE(page.TagExists(34665));
  // The F-number is in the EXIF directory, not in the page, so it takes a second reader built on
  // the first and the tag holding the link.
  EXPECT_FALSE(page.TagExists(33437));
  TKVTIFTagsReader exif(page, 34665);
  EXPECT_DOUBLE_EQ(exif.GetRational(33437), 4.0);
  std::vector<int64_t> bits;
  EXPECT_EQ(page.GetIntegerArray(258, bits), 3);
  EXPECT_EQ(bits[2], 8);

  TKVTagsHandler block;
  // Two entries of 12 bytes after a two-byte count end at offset 26, where the text starts,
  // counted from the start of the block. Tag 1 holds 7 in its entry; tag 2 has six bytes, closing
  // zero included, which the length counts and the string leaves out.
  const uint8_t note[] = {2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0, 26, 0, 0, 0, 'n', 'o', 't', 'e', '!', 0};
  block.Data.WriteBuffer(note, sizeof note);
  // The data are written straight into the handler's stream, so Update has to follow each change
  // before the queries.
  block.Update();
  TKVTagBlockQueries queries(block);
  EXPECT_EQ(queries.GetInteger(1), 7);
  EXPECT_EQ(queries.GetString(2), "note!");
  EXPECT_EQ(queries.TagLength(2), 6);
  block.Data.Clear();
  block.Update();
  TKVTagBlockQueries empty(block);
  EXPECT_FALSE(empty.TagExists(1));
  EXPECT_EQ(empty.GetInteger(1), 0);
}

}  // namespace

#include "imaging/io/kelvora_io.h"

namespace {

TEST(TiffEditor, PagesFromImagesOfOtherFormats) {
  TKVTIFFHandler h;
  const std::vector<uint8_t> jpeg = ReadBytes(std::string(BRELLWICK_TEST_DATA) + "/jpeg/base.jpg");
  TMemoryStream s;
  Load(s, jpeg);
  ASSERT_TRUE(h.InsertPageAsStream(s, 0));
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(5, 3, kv24RGB);
  // Inserting at 0 again pushes the JPEG page to index 1, which is what the width checks at the
  // end tell apart: 5 for the new image, more for the JPEG.
  ASSERT_TRUE(h.InsertPageAsImage(&io, 0));
  EXPECT_FALSE(h.InsertPageAsImage(nullptr, 0));
  EXPECT_FALSE(h.InsertPageAsFile("/nonexistent/file.png", 0));
  ASSERT_EQ(h.GetPagesCount(), 2);
  EXPECT_EQ(h.GetIntegerByCode(0, 256, 0), 5);
  TTiffRead r;
  r.ReadBytes(Written(h), false, false, 1);
  EXPECT_EQ(r.count, 2);
  EXPECT_GT(r.bitmap.GetWidth(), 5);
}

}  // namespace

namespace {

// Big-endian pages into a little-endian editor: uncompressed 16-bit samples are swapped with the
// entries, 8-bit coded data need nothing, 16-bit coded data cannot be swapped and are refused.
TEST(TiffEditor, PagesOfTheOtherByteOrderKeepTheirSamples) {
  const struct {
    const char* file;
    bool accepted;
  } cases[] = {{"grey16_be.tif", true}, {"rgb16_be.tif", true}, {"grey8_be_lzw.tif", true}, {"rgb16_be_lzw.tif", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TKVTIFFHandler h;
    // The receiving file has one little-endian page, so a refused insert must leave a count of 1.
    ASSERT_TRUE(h.ReadFile(TiffFixture("rgb.tif")));
    ASSERT_FALSE(h.BigEndian());
    EXPECT_EQ(h.InsertTIFFFile(TiffFixture(c.file), 1), c.accepted);
    EXPECT_EQ(h.GetPagesCount(), c.accepted ? 2 : 1);
    if (!c.accepted) continue;
    TTiffRead inserted, source;
    inserted.ReadBytes(Written(h), false, true, 1);
    TFileStream s(TiffFixture(c.file), fmOpenRead);
    source.Read(s, false, true);
    ASSERT_FALSE(inserted.aborted);
    ASSERT_EQ(inserted.bitmap.GetPixelFormat(), source.bitmap.GetPixelFormat());
    for (int32_t y = 0; y < source.bitmap.GetHeight(); ++y)
      ASSERT_EQ(std::memcmp(inserted.bitmap.GetScanLine(y), source.bitmap.GetScanLine(y), size_t(source.bitmap.GetRowLen())), 0)
          << "row " << y;
  }
}

// Values beyond a type's range are clamped before they are converted (NaN as 0).
TEST(TiffEditor, SetValueClampsToTheType) {
  const double nan = std::nan("");
  // The member value goes in and back is what must come out. Rationals are limited by their
  // numerator over 10000: 4294967295 gives 429496.7295 and 2147483647 gives 214748.3647.
  const struct {
    TKVTagType type;
    double value, back;
  } cases[] = {{ttByte, 300, 255},        {ttByte, -1e300, 0},         {ttByte, nan, 0},
               {ttSByte, -1e300, -128},   {ttSByte, 1e300, 127},       {ttShort, 70000, 65535},
               {ttShort, -3, 0},          {ttSShort, -40000, -32768},  {ttSShort, 1e300, 32767},
               {ttLong, 1e300, 4294967295.0}, {ttLong, -1e300, 0},     {ttLong, nan, 0},
               {ttSLong, -1e300, -2147483648.0}, {ttSLong, 2147483647, 2147483647},
               {ttRational, 1e300, 429496.7295}, {ttRational, -2, 0}, {ttRational, nan, 0},
               {ttSRational, -1e300, -214748.3648}, {ttSRational, 1e300, 214748.3647},
               {ttFloat, 1e300, std::numeric_limits<float>::max()}, {ttFloat, -1e300, -std::numeric_limits<float>::max()},
               {ttFloat, nan, 0},         {ttDouble, 1e300, 1e300},    {ttDouble, nan, 0}};
  // The table runs once on a little-endian and once on a big-endian file, so both byte orders must
  // store and return the limits.
  for (const char* file : {"rgb.tif", "grey16_be.tif"}) {
    TKVTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(TiffFixture(file)));
    for (const auto& c : cases) {
      // Each pass sets the same tag again, often with another type, so the old value and type must
      // give way.
      h.SetValue(0, 40000, c.type, c.value);
      const int32_t e = h.FindTag(0, 40000);
      const bool real = c.type == ttRational || c.type == ttSRational || c.type == ttFloat || c.type == ttDouble;
      double got = real ? h.GetFloat(0, e, 0) : double(h.GetInteger(0, e, 0));
      if (c.type == ttSShort) got = int16_t(h.GetInteger(0, e, 0));  // SSHORT reads back unsigned
      EXPECT_DOUBLE_EQ(got, c.back) << file << " type " << c.type << " value " << c.value;
    }
  }
}

TEST(TiffEditor, GetValueAndSimpleDeleteTag) {
  TMemoryStream s;
  Load(s, ThreePages());
  TKVTIFFHandler h;
  ASSERT_TRUE(h.ReadStream(s));
  // The four added tags make sure the loop below meets a rational, a signed, a text and an unknown
  // type.
  h.SetValue(0, 40000, ttRational, 0.5);
  h.SetValue(0, 40001, ttSLong, -7);
  h.SetValue(0, 40002, "text");
  const uint8_t raw[2] = {1, 2};
  h.SetValueRAW(0, 40003, ttUnknown, 2, raw);
  for (int32_t e = 0; e < h.GetTagsCount(0); ++e) {
    // std::get throws when the variant holds another alternative, so these cases check the kind of
    // value as well as the value.
    const TKVTagValue v = h.GetValue(0, e, 0);
    switch (h.GetTagType(0, e)) {
      case ttAscii: EXPECT_EQ(std::get<std::string>(v), h.GetString(0, e)); break;
      case ttRational:
      case ttSRational:
      case ttFloat:
      case ttDouble: EXPECT_DOUBLE_EQ(std::get<double>(v), h.GetFloat(0, e, 0)); break;
      default:
        // Text and rationals were taken by the cases above, so what is left in this range counts
        // as integer; a type outside it must give an empty value.
        if (h.GetTagType(0, e) >= ttByte && h.GetTagType(0, e) <= ttSLong) EXPECT_EQ(std::get<int64_t>(v), h.GetInteger(0, e, 0));
        else EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
    }
  }
  EXPECT_DOUBLE_EQ(std::get<double>(h.GetValue(0, h.FindTag(0, 40000), 0)), 0.5);
  EXPECT_EQ(std::get<int64_t>(h.GetValue(0, h.FindTag(0, 40001), 0)), -7);
  EXPECT_EQ(std::get<std::string>(h.GetValue(0, h.FindTag(0, 40002), 0)), std::string("text\0", 5));
  const int32_t tags = h.GetTagsCount(0);
  h.SimpleDeleteTag(0, h.FindTag(0, 40001));
  EXPECT_EQ(h.FindTag(0, 40001), -1);
  EXPECT_EQ(h.GetTagsCount(0), tags - 1);
  h.SimpleDeleteTag(0, h.FindTag(0, 40001));  // absent: nothing
  EXPECT_EQ(h.GetTagsCount(0), tags - 1);
  h.SimpleDeleteTag(0, h.FindTag(0, 273));  // the strips go with their entry
  EXPECT_EQ(h.FindTag(0, 273), -1);
}

}  // namespace
