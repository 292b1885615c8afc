// EXIF payloads through the TIFF writer and reader, orientation, and the JPEG save's markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imaging/formats/exif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/kelvora_io.h"
#include "tiff_test_support.h"

namespace {

// Sets fields of many stored kinds: text, UTF-16 text, numbers, signed and unsigned fractions,
// lists and a nested directory. The tests below compare against these literals, so a change here
// must be made there too. Orientation is 6, which also turns a thumbnail on loading; a test that
// wants its picture left alone must set it to 1 afterwards.
void FillFields(TIOParamsVals& p) {
  p.EXIF_HasEXIF = true;
  p.EXIF_ImageDescription = "a description";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "M1";
  p.SetEXIF_XResolution(300);
  p.SetEXIF_YResolution(300);
  p.EXIF_ResolutionUnit = 2;
  p.SetTIFF_Orientation(6);
  p.EXIF_XPTitle = u"titl\u00e9";
  // The length is given because the code has zero bytes in it; without it the string would end
  // after "ASCII" and lose the 3 bytes that fill it to 8.
  p.EXIF_UserCommentCode = std::string("ASCII\0\0\0", 8);
  p.EXIF_UserComment = "hello there";
  p.EXIF_ExposureTime = 0.004;
  p.EXIF_FNumber = 2.8;
  // This value and the shutter speed are negative, so they come back right only if their fractions
  // are stored as signed.
  p.EXIF_ExposureBiasValue = -0.7;
  p.EXIF_ShutterSpeedValue = -1.5;
  p.EXIF_ISOSpeedRatings = {200, 400};
  p.EXIF_ExifVersion = "0230";
  p.EXIF_WhitePoint = {0.3127, 0.329};
  p.EXIF_Flash = 9;
  p.EXIF_DateTimeOriginal = "2026:12:12 09:00:00";
  // A maker note of one SHORT entry and one ASCII entry with its data after the entries.
  const uint8_t note[] = {2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0, 26, 0, 0, 0, 'n', 'o', 't', 'e', '!', 0};
  // The note has a 2-byte count and two entries of 12 bytes, so its data starts at 2 + 24 = 26,
  // the offset held by the second entry. The text with its final zero is 6 bytes, as the entry's
  // count says.
  p.EXIF_MakerNote.Data.WriteBuffer(note, sizeof note);
  p.EXIF_MakerNote.Update();
}

// Writes the fields to an in-memory EXIF block and loads them into a second, empty parameter set,
// so a value can only come from the block.
TEST(Exif, PayloadRoundTripKeepsTheFieldsAndTheThumbnail) {
  TIOParamsVals p(nullptr);
  FillFields(p);
  p.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  p.EXIF_Bitmap->Allocate(16, 8, kv24RGB);
  // 48 is one row of 16 pixels with 3 bytes each.
  for (int32_t y = 0; y < 8; ++y) std::fill_n(p.EXIF_Bitmap->GetScanLine(y), 48, uint8_t(120));
  const std::vector<uint8_t> payload = SaveEXIFToStandardBuffer(p);
  ASSERT_GT(payload.size(), 6u);
  // The block starts with the signature used in a JPEG marker: "Exif" and two zero bytes. The size
  // check before it makes sure these 6 bytes are there.
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 6), std::string("Exif\0\0", 6));
  TIOParamsVals q(nullptr);
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(payload.data(), int64_t(payload.size()), q));
  EXPECT_TRUE(q.EXIF_HasEXIF);
  EXPECT_EQ(q.EXIF_ImageDescription, "a description");
  EXPECT_EQ(q.EXIF_Make, "Maker");
  EXPECT_EQ(q.TIFF_Orientation, 6);
  // Only the EXIF resolution was set, so this shows that loading also carries it into the general
  // DPI value, with unit 2 meaning inches.
  EXPECT_EQ(q.DpiX, 300);
  EXPECT_EQ(q.EXIF_XPTitle, u"titl\u00e9");
  EXPECT_EQ(q.EXIF_UserCommentCode, p.EXIF_UserCommentCode);
  EXPECT_EQ(q.EXIF_UserComment, "hello there");
  // The file holds fractions of two integers, so these checks ask for a fraction that divides back
  // to the same double to within rounding, such as 1/250 for 0.004.
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(q.EXIF_FNumber, 2.8);
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureBiasValue, -0.7);
  EXPECT_DOUBLE_EQ(q.EXIF_ShutterSpeedValue, -1.5);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings[1], 400);
  EXPECT_EQ(q.EXIF_ExifVersion, "0230");
  EXPECT_DOUBLE_EQ(q.EXIF_WhitePoint[1], 0.329);
  EXPECT_EQ(q.EXIF_Flash, 9);
  EXPECT_EQ(q.EXIF_DateTimeOriginal, "2026:12:12 09:00:00");
  ASSERT_EQ(q.EXIF_MakerNote.GetEntryCount(), 2);
  const auto* note = static_cast<const uint8_t*>(q.EXIF_MakerNote.Data.Memory());
  // The text is found through the entry's offset, counted from the start of the note's own data,
  // and not at a fixed 26. The offset must therefore fit the data as loaded.
  const uint32_t at = q.EXIF_MakerNote.GetEntries()[1].Value;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(note) + at, 5), "note!");
  ASSERT_TRUE(q.EXIF_Bitmap);
  EXPECT_EQ(q.EXIF_Bitmap->GetWidth(), 8);  // turned upright by orientation 6
  EXPECT_EQ(q.EXIF_Bitmap->GetHeight(), 16);
}

// The fifth byte decides: 'X' there must be refused and must leave EXIF_HasEXIF false. The
// accepted block stops after the byte order mark and has no directory, so a true result says that
// the signature was found, not that any field was read.
TEST(Exif, SignatureMustEndAtItsZeroByte) {
  TIOParamsVals p(nullptr);
  const uint8_t bad[] = {'E', 'x', 'i', 'f', 'X', 0, 'I', 'I'};
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(bad, sizeof bad, p));
  EXPECT_FALSE(p.EXIF_HasEXIF);
  const uint8_t good[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  EXPECT_TRUE(LoadEXIFFromStandardBuffer(good, sizeof good, p));
  EXPECT_TRUE(p.EXIF_HasEXIF);
}

// A 3 x 2 image of distinct pixels turned by each orientation; expected rows by hand.
TEST(Exif, OrientationTurnsUpright) {
  // Stored pixels:  a b c
  //                 d e f
  const struct {
    int32_t orientation;
    const char* rows;  // upright result, rows separated by '/'
  } cases[] = {{1, "abc/def"}, {2, "cba/fed"}, {3, "fed/cba"}, {4, "def/abc"},
               {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"}};
  for (const auto& c : cases) {
    TKVBitmap b;
    b.Allocate(3, 2, kv8g);
    // One byte per pixel lets each pixel be a letter: i / 3 is the row and i % 3 the column, so
    // index 4 puts 'e' in row 1, column 1.
    for (int32_t i = 0; i < 6; ++i) b.GetScanLine(i / 3)[i % 3] = uint8_t('a' + i);
    // The bitmap is changed in place. Orientations 5 to 8 swap the sides, so 3 x 2 becomes 2 x 3,
    // and the loops below must ask for the size again. For 6 the picture turns clockwise: the left
    // column read upwards, "da", becomes the top row.
    KVAdjustEXIFOrientation(b, c.orientation);
    std::string got;
    for (int32_t y = 0; y < b.GetHeight(); ++y) {
      if (y) got += '/';
      for (int32_t x = 0; x < b.GetWidth(); ++x) got += char(b.GetScanLine(y)[x]);
    }
    EXPECT_EQ(got, c.rows) << "orientation " << c.orientation;
  }
}

// Saves a JPEG with EXIF and IPTC data and reads it back with our loader and with exiftool. A
// thumbnail too large to store must not stop the save; data that cannot be written at all must
// stop it and leave the old file as it was.
TEST(Exif, JpegSaveWritesIptcAndExifMarkersThatReadBack) {
  const std::string path = (std::filesystem::temp_directory_path() / "kv_exif_save.jpg").string();
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(24, 16, kv24RGB);
  for (int32_t y = 0; y < 16; ++y) std::fill_n(io.GetKVBitmap()->GetScanLine(y), 72, uint8_t(90));
  FillFields(io.Params());
  // Replaces the 6 from FillFields, so the saved picture is tagged as already upright.
  io.Params().SetTIFF_Orientation(1);
  io.Params().IPTC_Info.AddStringItem(2, 120, "caption text");
  io.Params().EXIF_Bitmap = std::make_unique<TKVBitmap>();
  // A JPEG marker stores its length in 16 bits, so it holds at most 65533 bytes of data. This
  // thumbnail has 480000 bytes of pixels without a pattern that would compress well. The save must
  // still succeed with the other fields in place.
  io.Params().EXIF_Bitmap->Allocate(400, 400, kv24RGB);  // noise too big for a marker
  for (int32_t y = 0; y < 400; ++y)
    for (int32_t i = 0; i < 1200; ++i) io.Params().EXIF_Bitmap->GetScanLine(y)[i] = uint8_t((i * 7919 + y * 104729) >> 3);
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting);
  TKelvoraIO back;
  back.LoadFromFile(path);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(back.Params().IPTC_Info.GetStrings(back.Params().IPTC_Info.IndexOf(2, 120)), "caption text");
  EXPECT_TRUE(back.Params().EXIF_HasEXIF);
  EXPECT_DOUBLE_EQ(back.Params().EXIF_ExposureBiasValue, -0.7);
  EXPECT_EQ(back.Params().EXIF_Make, "Maker");
  EXPECT_EQ(back.Params().DpiX, 300);
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "exiftool is missing";  // the checks below need it
  } else {
    const std::string out = path + ".txt";
    // With -n the tool prints plain numbers, so the exposure value can be searched for as "-0.7".
    // Its output goes through a file because std::system returns only a status.
    std::system(("exiftool -n -ExposureCompensation -Make -Caption-Abstract " + path + " >" + out).c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("-0.7"), std::string::npos) << text;
    EXPECT_NE(text.find("Maker"), std::string::npos) << text;
    EXPECT_NE(text.find("caption text"), std::string::npos) << text;
  }

  TKelvoraIO tooBig;
  tooBig.GetKVBitmap()->Allocate(8, 8, kv24RGB);
  // 70000 characters cannot fit in one marker, and here the save must abort.
  tooBig.Params().IPTC_Info.AddStringItem(2, 120, std::string(70000, 'x'));
  const std::string kept = (std::filesystem::temp_directory_path() / "kv_iptc_big.jpg").string();
  // The file exists with known content before the save and is closed at the end of this statement.
  // Reading "old" again afterwards shows that an aborted save does not touch its target.
  std::ofstream(kept, std::ios::binary) << "old";
  tooBig.SaveToFile(kept);
  EXPECT_TRUE(tooBig.Aborting);
  std::ifstream old(kept);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), {}), "old");
}

}  // namespace

namespace {

// A JPEG tagged with each orientation loads as the reference tool turns it upright.
TEST(Exif, TaggedJpegsLoadUprightAsTheReferenceTool) {
  if (std::system("exiftool -ver >/dev/null 2>&1 && convert -version >/dev/null 2>&1") != 0) GTEST_SKIP();
  const std::string dir = (std::filesystem::temp_directory_path() / "kv_orient").string();
  std::filesystem::create_directories(dir);
  for (int32_t n = 1; n <= 8; ++n) {
    const std::string jpg = dir + "/o" + std::to_string(n) + ".jpg", ppm = dir + "/o" + std::to_string(n) + ".ppm";
    // Each round starts from a fresh copy, since exiftool changes the file itself; a copy left by
    // an earlier run is overwritten.
    std::filesystem::copy_file(std::string(BRELLWICK_TEST_DATA) + "/jpeg/base.jpg", jpg,
                               std::filesystem::copy_options::overwrite_existing);
    // With -n the number is written as the raw tag value and not looked up as a description.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation=" + std::to_string(n) + " -n " + jpg).c_str()), 0);
    ASSERT_EQ(std::system(("convert " + jpg + " -auto-orient " + ppm).c_str()), 0);
    const TPpm want = ReadPpm(ppm);
    TKelvoraIO io;
    // Turning on load is requested here, so that the bitmap can be compared with the picture
    // convert has turned upright.
    io.Params().JPEG_EnableAdjustOrientation = true;
    io.LoadFromFile(jpg);
    ASSERT_FALSE(io.Aborting);
    TKVBitmap& got = *io.GetKVBitmap();
    ASSERT_EQ(got.GetWidth(), want.width) << n;
    ASSERT_EQ(got.GetHeight(), want.height) << n;
    // Counts colour channels that are more than 8 apart. Two JPEG decoders may round differently,
    // so small differences pass, while a wrong turn would move whole areas and be counted.
    int32_t far = 0;
    for (int32_t y = 0; y < want.height; ++y)
      for (int32_t x = 0; x < want.width; ++x) {
        uint8_t px[3];
        PixelRGB(got, x, y, px);
        for (int k = 0; k < 3; ++k) far += std::abs(px[k] - want.rgb[size_t((y * want.width + x) * 3 + k)]) > 8;
      }
    EXPECT_EQ(far, 0) << "orientation " << n;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Builds one JPEG marker segment. The length is stored high byte first and counts its own two
// bytes but not the marker: the 58 bytes of the XMP payload below give 60, stored as 00 3C. The
// payload must stay within 65533 bytes.
std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

// Takes the whole stream by its size, whatever the position, so zero bytes inside it do not cut
// the text and searches reach the end.
std::string StreamText(TMemoryStream& s) { return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize())); }

// XMP survives both injections; EXIF placed after an XMP segment still loads.
TEST(Exif, XmpSurvivesInjectionsAndExifAfterItLoads) {
  const std::vector<uint8_t> base = ReadBytes(std::string(BRELLWICK_TEST_DATA) + "/jpeg/base.jpg");
  const std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta>kv-xmp</x:xmpmeta>");
  // The first two bytes of a JPEG are its start marker, which must stay in front, so the new
  // segment goes in right after them.
  const std::string withXmp = std::string(base.begin(), base.begin() + 2) + xmp + std::string(base.begin() + 2, base.end());
  TIOParamsVals p(nullptr);
  FillFields(p);
  TProgressRec progress;
  TMemoryStream in, exifOut, iptcOut;
  in.WriteBuffer(withXmp.data(), int64_t(withXmp.size()));
  // Writing leaves the position at the end, so each stream is set back to 0 before it is read. The
  // output of the EXIF step is the input of the IPTC step, so the final bytes show what survived
  // both.
  in.SetPosition(0);
  ASSERT_TRUE(KVJpegInjectEXIF(in, exifOut, p, progress));
  p.IPTC_Info.AddStringItem(2, 5, "object");
  exifOut.SetPosition(0);
  ASSERT_TRUE(KVJpegInjectIPTC(exifOut, iptcOut, p.IPTC_Info, progress));
  const std::string both = StreamText(iptcOut);
  EXPECT_NE(both.find("kv-xmp"), std::string::npos);
  EXPECT_NE(both.find(std::string("Exif\0\0", 6)), std::string::npos);

  // XMP first, EXIF second.
  const std::vector<uint8_t> payload = SaveEXIFToStandardBuffer(p);
  const std::string exif = Segment(0xE1, std::string(payload.begin(), payload.end()));
  // XMP and EXIF both use marker 0xE1 and differ only in the signature at the start of their data.
  // The loader must therefore pass over the first such segment and go on to the second.
  const std::string order = std::string(base.begin(), base.begin() + 2) + xmp + exif + std::string(base.begin() + 2, base.end());
  TMemoryStream file;
  file.WriteBuffer(order.data(), int64_t(order.size()));
  file.SetPosition(0);
  TKelvoraIO io;
  io.LoadFromStream(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Params().EXIF_HasEXIF);
  EXPECT_EQ(io.Params().EXIF_Make, "Maker");
}

}  // namespace

namespace {

// A JFIF density of 1 x 1 says nothing useful, so the EXIF resolution is taken instead and 300 is
// expected. With 72 the JFIF header holds a real value, which must win over the 300 in EXIF.
TEST(Exif, ExifResolutionStandsInForAJfifOneByOne) {
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP();
  const std::string dir = (std::filesystem::temp_directory_path() / "kv_dpi").string();
  std::filesystem::create_directories(dir);
  for (int32_t jfif : {1, 72}) {
    const std::string jpg = dir + "/d" + std::to_string(jfif) + ".jpg";
    std::filesystem::copy_file(std::string(BRELLWICK_TEST_DATA) + "/jpeg/base.jpg", jpg,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string j = std::to_string(jfif);
    // Both resolutions are in inches, but the two formats number the unit differently: 1 in JFIF
    // and 2 in EXIF.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -JFIF:ResolutionUnit=1 -JFIF:XResolution=" + j +
                           " -JFIF:YResolution=" + j + " -EXIF:XResolution=300 -EXIF:YResolution=300 "
                           "-EXIF:ResolutionUnit=2 -n " + jpg).c_str()), 0);
    TKelvoraIO io;
    io.LoadFromFile(jpg);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params().DpiX, jfif == 1 ? 300 : 72) << jfif;
    EXPECT_EQ(io.Params().DpiY, jfif == 1 ? 300 : 72) << jfif;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
