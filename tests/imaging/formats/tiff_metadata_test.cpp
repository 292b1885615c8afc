/*
 * Feeds the TIFF reader an EXIF block cut from a JPEG, small TIFF files built byte by byte and
 * stored fixtures, then checks the parameters and pixels that come out. WithMakerNote and Entry
 * lay out directories at fixed offsets, so a test can say exactly which entry points where. The
 * maker note tests pin down which entries survive, where their data land and how much may be
 * copied. The last two tests decode JPEG data inside a TIFF and check that the page's own values
 * are reported.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/params/tags_handler.h"
#include "tiff_test_support.h"

namespace {

// The TIFF structure of a JPEG's first EXIF segment.
std::vector<uint8_t> ExifTiff(const std::vector<uint8_t>& jpeg) {
  // Starts after the two-byte start marker. The bound i + 10 < size keeps the marker, the length
  // and the six identifier bytes inside the vector.
  for (size_t i = 2; i + 10 < jpeg.size();) {
    const size_t length = size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
    // The TIFF header begins at i + 10: two marker bytes, two length bytes and six identifier
    // bytes. The segment ends at i + 2 + length.
    if (jpeg[i + 1] == 0xE1 && std::memcmp(&jpeg[i + 4], "Exif\0\0", 6) == 0)
      return std::vector<uint8_t>(jpeg.begin() + int64_t(i) + 10, jpeg.begin() + int64_t(i + 2 + length));
    // The stored length counts its own two bytes but not the marker, hence the extra 2 to reach
    // the next segment.
    i += 2 + length;
  }
  return {};
}

TEST(TiffMetadata, ExifFieldsAsTheReferenceToolPrintsThem) {
  const std::vector<uint8_t> tiff = ExifTiff(ReadBytes(TiffFixture("exif.jpg")));
  ASSERT_FALSE(tiff.empty());
  // Behind a few unrelated bytes: offsets count from the header.
  TMemoryStream s;
  s.WriteBuffer("junk", 4);
  s.WriteBuffer(tiff.data(), int64_t(tiff.size()));
  s.SetPosition(4);
  TTiffRead r;
  // With true the reader fills the parameters and decodes no pixels, which suits a block that has
  // only metadata to offer.
  r.Read(s, true);
  const TIOParamsVals& p = r.params;
  EXPECT_TRUE(p.EXIF_HasEXIF);
  EXPECT_EQ(p.EXIF_Make, "Brellwick Cam");
  EXPECT_EQ(p.EXIF_Model, "BX 100");
  EXPECT_EQ(p.EXIF_Software, "fixture 1");
  EXPECT_EQ(p.EXIF_Artist, "A. Tester");
  EXPECT_EQ(p.EXIF_Copyright, "(c) tests");
  EXPECT_EQ(p.EXIF_DateTime, "2024:05:06 07:08:09");
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_EQ(p.EXIF_Orientation, 6);
  // A single orientation value of 6 has to reach both the EXIF and the TIFF field.
  EXPECT_EQ(p.TIFF_Orientation, 6);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 300);
  EXPECT_EQ(p.EXIF_ResolutionUnit, 2);
  // Unit 2 is the inch, so a resolution of 300 is already in dots per inch.
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 5.6);
  EXPECT_EQ(p.EXIF_ExposureProgram, 2);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 200);
  EXPECT_NEAR(p.EXIF_ExposureBiasValue, -0.7, 1e-9);
  EXPECT_EQ(p.EXIF_MeteringMode, 5);
  EXPECT_EQ(p.EXIF_Flash, 16);
  EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 35);
  EXPECT_EQ(p.EXIF_ColorSpace, 1);
  EXPECT_EQ(p.EXIF_ExifVersion, "0232");
  EXPECT_EQ(p.EXIF_FlashPixVersion, "0100");
  EXPECT_EQ(p.EXIF_SubsecTime, "123");
  // The explicit length 8 keeps the three trailing zero bytes; built from the literal alone, the
  // string would stop after "ASCII".
  EXPECT_EQ(p.EXIF_UserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(p.EXIF_UserComment, "hello exif");
  EXPECT_EQ(p.EXIF_XPTitle, u"Rose title");
  EXPECT_EQ(p.EXIF_XPComment, u"A comment");
  EXPECT_EQ(p.EXIF_XPAuthor, u"Me");
  EXPECT_EQ(p.EXIF_XPKeywords, u"red;flower");
  EXPECT_EQ(p.EXIF_XPSubject, u"Roses");
}

// A file whose EXIF directory holds a maker note of the given entries (12 bytes each, with
// their data placed from offset `dataAt` of the file).
std::vector<uint8_t> WithMakerNote(const std::vector<std::vector<uint8_t>>& entries, uint16_t count,
                                   const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) { put16(tag), put16(type), put32(n), put32(value); };
  put16(4);  // IFD0 at 8, 54 bytes
  entry(256, 3, 1, 1);
  entry(257, 3, 1, 1);
  entry(258, 3, 1, 8);
  // 62 is the end of IFD0: 8 + 2 + 4 * 12 + 4. The EXIF directory takes 2 + 12 + 4 = 18 bytes
  // more, which puts the note at 80. Adding an entry to either directory shifts these offsets.
  entry(34665, 4, 1, 62);
  put32(0);
  // The note has a count and entries but no link to a next directory, so three entries make 38
  // bytes.
  const uint32_t noteSize = uint32_t(2 + entries.size() * 12);
  put16(1);  // EXIF IFD at 62, 18 bytes
  entry(37500, 7, noteSize, 80);
  put32(0);
  put16(count);  // the maker note at 80
  for (const auto& e : entries) f.insert(f.end(), e.begin(), e.end());
  // Up to nine entries end before 200, so their data start exactly there. From ten entries on (80
  // + 2 + 120 = 202) the data follow the note directly.
  if (f.size() < 200) f.resize(200, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<uint8_t> Entry(uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
  std::vector<uint8_t> e;
  // Tag and type share one 32-bit word with the tag in the low half, so little-endian output
  // writes the tag first.
  for (uint32_t v : {uint32_t(tag | type << 16), n, value})
    for (int i = 0; i < 4; ++i) e.push_back(uint8_t(v >> (8 * i)));
  return e;
}

TEST(TiffMetadata, MakerNoteIsRebasedIntoTheTagBlock) {
  TTiffRead r;
  // The file is 206 bytes long. The first entry holds its value inline, the second points at
  // "hello" at 200, and the third wants 8 bytes at 5000.
  r.ReadBytes(WithMakerNote({Entry(1, 3, 1, 7), Entry(2, 2, 6, 200), Entry(3, 4, 2, 5000)}, 3,
                            {'h', 'e', 'l', 'l', 'o', 0}),
              true);
  TKVTagsHandler& h = r.params.EXIF_MakerNote;
  ASSERT_EQ(h.GetEntryCount(), 2);  // the entry with data outside the stream is left out
  EXPECT_EQ(h.GetEntries()[0].Value, 7u);
  EXPECT_EQ(h.GetEntries()[1].Tag, 2);
  const uint32_t at = h.GetEntries()[1].Value;
  // The copied data follow a directory of 2 + 3 * 12 = 38 bytes. The dropped entry still has its
  // 12 bytes reserved, so the offset follows the declared count, not the count of 2 kept.
  EXPECT_EQ(at, 2u + 3 * 12);
  ASSERT_GE(h.Data.GetSize(), int64_t(at + 6));
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(h.Data.Memory()) + at, "hello", 6), 0);

  TTiffRead badType;
  // Type 13 in the second entry discards the whole note, including the valid first entry.
  badType.ReadBytes(WithMakerNote({Entry(1, 3, 1, 7), Entry(2, 13, 1, 0)}, 2, {}), true);
  EXPECT_EQ(badType.params.EXIF_MakerNote.GetEntryCount(), 0);
  EXPECT_EQ(badType.params.EXIF_MakerNote.Data.GetSize(), 0);

  // One entry more than the 256 which the next test still gets read.
  std::vector<std::vector<uint8_t>> many(257, Entry(1, 3, 1, 7));
  TTiffRead tooMany;
  tooMany.ReadBytes(WithMakerNote(many, 257, {}), true);
  EXPECT_EQ(tooMany.params.EXIF_MakerNote.GetEntryCount(), 0);
}

TEST(TiffMetadata, MakerNoteEntriesTogetherCopyNoMoreThanTheStream) {
  // 256 entries each pointing at the whole file: only as many as fit the stream's size are copied.
  const std::vector<uint8_t> probe = WithMakerNote(std::vector<std::vector<uint8_t>>(256, Entry(9, 1, 1, 0)), 256, {});
  // An entry takes 12 bytes whatever its count says, so the probe has the final size: 80 + 2 + 256
  // * 12 = 3154.
  const uint32_t fileSize = uint32_t(probe.size());
  TTiffRead r;
  r.ReadBytes(WithMakerNote(std::vector<std::vector<uint8_t>>(256, Entry(9, 1, fileSize - 1, 0)), 256, {}), true);
  TKVTagsHandler& h = r.params.EXIF_MakerNote;
  // Each entry asks for 3153 bytes. The first fits the budget of 3154; a second would bring the
  // total to 6306.
  EXPECT_EQ(h.GetEntryCount(), 1);
  EXPECT_LE(h.Data.GetSize(), 2 + 256 * 12 + int64_t(fileSize));
}

TEST(TiffReader, OldStyleJpegPageDecodesItsInterchangeStream) {
  const std::vector<uint8_t> jpeg = ReadBytes(TiffFixture("old.jpg"));
  const TPpm ref = ReadPpm(TiffFixture("old.ppm"));
  TTiffBuilder b;
  b.Short(256, {uint16_t(ref.width)});
  b.Short(257, {uint16_t(ref.height)});
  b.Short(258, {8, 8, 8});
  // Compression 6 is old-style JPEG and photometric 6 is YCbCr; the bitmap is still compared as
  // RGB.
  b.Short(259, {6});
  b.Short(262, {6});
  b.Short(277, {3});
  TTiffRead r;
  r.ReadBytes(b.Build(jpeg));
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap.GetWidth(), ref.width);
  for (int32_t y = 0; y < ref.height; y += 7)
    for (int32_t x = 0; x < ref.width; x += 5) {
      uint8_t px[3];
      PixelRGB(r.bitmap, x, y, px);
      // Red and blue are compared exactly, so swapped channels would show up.
      ASSERT_EQ(px[0], ref.rgb[size_t((y * ref.width + x) * 3)]);
      ASSERT_EQ(px[2], ref.rgb[size_t((y * ref.width + x) * 3 + 2)]);
    }
  EXPECT_EQ(r.params.TIFF_Compression, ioTIFF_OLDJPEG);
}

TEST(TiffReader, JpegStripsKeepTheImageParameters) {
  TFileStream s(TiffFixture("rgb_jpeg_raw.tif"), fmOpenRead);
  TTiffRead r;
  r.Read(s);
  ASSERT_FALSE(r.aborted);
  // These values must still describe the page after its JPEG strips, which carry headers of their
  // own, have been decoded.
  EXPECT_EQ(r.params.Width, 150);
  EXPECT_EQ(r.params.Height, 97);
  EXPECT_EQ(r.params.DpiX, 150);
  EXPECT_EQ(r.params.TIFF_PhotometInterpret, ioTIFF_RGB);
}

}  // namespace
