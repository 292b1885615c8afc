// A TIFF save writes back the fields the file carried and none it did not: the main directory's
// texts with or without an EXIF directory, XMP and GPS as read, the EXIF fields of a camera file
// and nothing more, in the types outside readers expect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/rotate.h"
#include "io_test_support.h"
#include "tests/support/exif_fields.h"
#include "tool_run.h"

namespace {

void RequireTool(const std::string& tool, const std::string& package) {
  ASSERT_EQ(std::system(("command -v " + tool + " >/dev/null").c_str()), 0)
      << tool << " is missing: scripts/install-deps.sh installs " << package;
}

class TiffSaveFields : public ::testing::Test {
protected:
  void SetUp() override {
    RequireTool("convert", "imagemagick");
    RequireTool("exiftool", "libimage-exiftool-perl");
    RequireTool("tiffinfo", "libtiff-tools");
    RequireTool("tiffcp", "libtiff-tools");
    dir_ = FreshDir("tiff_save_fields");
  }
  void Make(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Loads a file, turns it a quarter (when asked) as the window does, and writes it as written.
  void LoadTurnSave(const std::string& file, const std::string& written, bool turn) {
    TKelvoraIO io;
    io.LoadFromFile(Path(file));
    ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
    if (turn) {
      _RotateEx(io.GetKVBitmap(), -90, false, TRGB{0, 0, 0});
      io.Params().SetEXIF_Orientation(1);
    }
    io.SaveToFile(Path(written));
    ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
  }
  std::string dir_;
};

const std::string kTags =
    "exiftool -q -overwrite_original -n -Artist=Ann '-Copyright=(c) Ann' -Make=Mk -Model=Md -Software=Sw"
    " -ImageDescription=Desc '-IFD0:ModifyDate=2024:01:02 03:04:05' -XMP-dc:Title=Title -XMP-dc:Title-de=Titel"
    " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.1 -GPSLongitudeRef=E -GPSAltitude=250 ";
const std::string kExif =
    " -ExposureTime=0.004 -FNumber=4 -ISO=200 '-DateTimeOriginal=2024:01:02 03:04:05' -UserComment=hello"
    " '-LensModel=Lens 50' -SceneType=1 -FileSource=3 -ColorSpace=1 -SubSecTime=12 ";

// A colour profile of the given colour space: its header and a white point.
std::vector<uint8_t> Profile(const std::string& space) {
  std::vector<uint8_t> icc(164, 0);
  const auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), icc.begin() + long(at)); };
  icc[3] = 164, icc[8] = 2, icc[9] = 0x10;
  put(12, "mntr"), put(16, space), put(20, "XYZ "), put(36, "acsp");
  icc[131] = 1, put(132, "wtpt"), icc[139] = 144, icc[143] = 20;  // one tag: at 144, 20 bytes
  put(144, "XYZ "), icc[154] = 0xF6, icc[157] = 1, icc[162] = 0xD3;  // 0.96, 1, 0.82
  return icc;
}

// Little- and big-endian files, with and without an EXIF directory, with a colour profile, after
// a quarter turn: every field as it was but the size, no field added, nothing libtiff warns about.
TEST_F(TiffSaveFields, ATurnedTiffKeepsEveryFieldXmpAndGps) {
  struct TRow {
    const char* name;
    std::string make;
  };
  const std::string rgb = "convert -size 40x30 gradient:red-blue -depth 8 ";
  const TRow rows[] = {
      {"plain.tif", rgb + "plain.tif && " + kTags + "plain.tif"},
      {"exif.tif", rgb + "exif.tif && " + kTags + kExif + "exif.tif"},
      {"big.tif", rgb + "p.tif && tiffcp -B p.tif big.tif && " + kTags + kExif + "big.tif"},
      {"lzw.tif", rgb + "p.tif && tiffcp -c lzw p.tif lzw.tif && " + kTags + "lzw.tif"},
      {"nopage.tif", rgb + "p.tif && tiffcp -c lzw p.tif nopage.tif && exiftool -q -overwrite_original -PageNumber= nopage.tif"},
      {"unitonly.tif", "tiffcp '" BRELLWICK_TEST_DATA "/tiff/rgb.tif' unitonly.tif && exiftool -q -overwrite_original -n"
                       " -ResolutionUnit=3 unitonly.tif"},
      {"camera.tif", rgb + "camera.tif && exiftool -q -overwrite_original -tagsfromfile '" BRELLWICK_TEST_DATA
                         "/photos/flower.jpg' -exif:all camera.tif"},
      {"grey.tif", "convert -size 40x30 gradient: -colorspace Gray -depth 8 grey.tif && " + kTags + "grey.tif"},
      {"icc.tif", rgb + "p.tif && tiffcp -c lzw p.tif icc.tif && exiftool -q -overwrite_original '-ICC_Profile<=rgb.icc' icc.tif"},
      {"greyicc.tif", "convert -size 40x30 gradient: -colorspace Gray -depth 8 greyicc.tif && "
                      "exiftool -q -overwrite_original '-ICC_Profile<=grey.icc' greyicc.tif"},
  };
  WriteFile(Path("rgb.icc"), Profile("RGB "));
  WriteFile(Path("grey.icc"), Profile("GRAY"));
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    Make(row.make);
    for (const bool turn : {false, true}) {
      LoadTurnSave(row.name, "out.tif", turn);
      EXPECT_EQ(ExifToolChanges(Path(row.name), Path("out.tif"), turn ? std::set<std::string>{"ImageWidth", "ImageHeight"}
                                                                       : std::set<std::string>{}),
                "")
          << (turn ? "turned" : "as loaded");
      EXPECT_EQ(CommandOutput("tiffinfo '" + Path("out.tif") + "' 2>&1 >/dev/null"), "")
          << CommandOutput("tiffdump '" + Path("out.tif") + "'");
    }
  }
}

// An XMP packet that tells the image's size and orientation tells those of the image written:
// after a quarter turn the sizes swap and the orientation is the one the file now has.
TEST_F(TiffSaveFields, XmpLayoutFieldsFollowATurn) {
  Make("convert -size 40x30 gradient:red-blue -depth 8 x.tif && exiftool -q -overwrite_original -n"
       " -Orientation=6 -XMP-tiff:Orientation=6 -XMP-tiff:ImageWidth=40 -XMP-tiff:ImageHeight=30"
       " -XMP-exif:ExifImageWidth=40 -XMP-exif:ExifImageHeight=30 -XMP-dc:Title=Title x.tif");
  const std::string fields = "exiftool -s3 -n -XMP-tiff:Orientation -XMP-tiff:ImageWidth -XMP-tiff:ImageHeight "
                             "-XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight -XMP-dc:Title '";
  ASSERT_EQ(CommandOutput(fields + Path("x.tif") + "'"), "6\n40\n30\n40\n30\nTitle\n");
  LoadTurnSave("x.tif", "same.tif", false);
  EXPECT_EQ(CommandOutput(fields + Path("same.tif") + "'"), "6\n40\n30\n40\n30\nTitle\n");
  LoadTurnSave("x.tif", "turned.tif", true);
  EXPECT_EQ(CommandOutput(fields + Path("turned.tif") + "'"), "1\n30\n40\n30\n40\nTitle\n");
  EXPECT_EQ(CommandOutput("tiffinfo '" + Path("turned.tif") + "' 2>&1 >/dev/null"), "");
}

// A TIFF written from a camera photo carries the photo's EXIF fields and no other: no exposure,
// ISO or flash the camera did not record; the standard types, read back by exiftool.
TEST_F(TiffSaveFields, ATiffFromACameraPhotoInventsNoExifField) {
  std::filesystem::copy_file(BRELLWICK_TEST_DATA "/photos/flower.jpg", Path("flower.jpg"));
  Make("convert -size 40x30 gradient:red-blue few.jpg && exiftool -q -overwrite_original -Make=Mk"
       " '-DateTimeOriginal=2024:01:02 03:04:05' -FNumber=2.8 few.jpg");
  for (const char* photo : {"flower.jpg", "few.jpg"}) {
    SCOPED_TRACE(photo);
    LoadTurnSave(photo, "out.tif", false);
    const auto jpeg = ExifToolFields(Path(photo)), tiff = ExifToolFields(Path("out.tif"));
    for (const auto& [key, value] : tiff) {
      if (key.rfind("ExifIFD:", 0) != 0 && key.rfind("GPS:", 0) != 0 && key.rfind("InteropIFD:", 0) != 0) continue;
      const auto it = jpeg.find(key);
      ASSERT_NE(it, jpeg.end()) << "added " << key << " = " << value;
      EXPECT_EQ(it->second, value) << key;
    }
    EXPECT_EQ(tiff.count("ExifIFD:ISO"), jpeg.count("ExifIFD:ISO"));
    // libtiff knows no interoperability directory; the link to the camera's is kept all the same.
    const std::string warnings = CommandOutput("tiffinfo '" + Path("out.tif") + "' 2>&1 >/dev/null");
    EXPECT_EQ(std::regex_replace(warnings, std::regex(".*Unknown field with tag 40965 .*\n"), ""), "") << warnings;
  }
  // The few fields of the second come back, and the versions as UNDEFINED.
  const auto few = ExifToolFields(Path("out.tif"));
  EXPECT_EQ(few.count("ExifIFD:ExposureTime") + few.count("ExifIFD:ISO") + few.count("ExifIFD:Flash"), 0u);
  EXPECT_EQ(few.count("ExifIFD:FNumber"), 1u);
  const std::string types = RunTool("exiftool -v3 '" + Path("out.tif") + "'");
  for (const char* tag : {"ExifVersion", "FlashpixVersion"}) {
    const size_t at = types.find(std::string(tag) + " = ");
    ASSERT_NE(at, std::string::npos) << tag << "\n" << types;
    const size_t line = types.find('\n', at) + 1;
    EXPECT_NE(types.substr(line, types.find('\n', line) - line).find("undef[4])"), std::string::npos) << tag;
  }
}

// A GPS link that leads back to the main directory, and an entry typed as a directory link: the
// save keeps no strip offsets, sizes or links from them, so libtiff reads it without a warning.
TEST_F(TiffSaveFields, KeptEntriesCarryNoLinksOrLayout) {
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    for (const uint32_t v : {uint32_t(tag), uint32_t(type)}) file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)});
    for (const uint32_t v : {count, value})
      file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  const uint32_t pixel = 8 + 2 + 9 * 12 + 4;
  entry(256, 3, 1, 1), entry(257, 3, 1, 1), entry(258, 3, 1, 8), entry(259, 3, 1, 1), entry(262, 3, 1, 1);
  entry(273, 4, 1, pixel), entry(279, 4, 1, 1), entry(34853, 4, 1, 8), entry(50000, 13, 1, 8);
  file.insert(file.end(), {0, 0, 0, 0, 0x80});
  WriteFile(Path("linked.tif"), file);
  LoadTurnSave("linked.tif", "out.tif", false);
  EXPECT_EQ(CommandOutput("tiffinfo '" + Path("out.tif") + "' 2>&1 >/dev/null"), "")
      << CommandOutput("tiffdump '" + Path("out.tif") + "'");
  EXPECT_EQ(CommandOutput("tiffdump '" + Path("out.tif") + "' | grep -c '^50000'"), "0\n");
}

}  // namespace
