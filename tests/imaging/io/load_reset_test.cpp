// Every load starts from default parameters: a file written after showing file B is the same
// whatever was loaded before B, and outside readers find nothing of that earlier file in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "io_test_support.h"
#include "tool_run.h"
#include "../../support/metafile_builder.h"

namespace {

// A tool the check needs; its absence fails the test, naming the package that brings it.
void RequireTool(const std::string& tool, const std::string& package) {
  ASSERT_EQ(std::system(("command -v " + tool + " >/dev/null").c_str()), 0)
      << tool << " is missing: scripts/install-deps.sh installs " << package;
}

// Earlier files, each carrying fields a writer could take: camera EXIF, IPTC and a comment with
// orientation 6 and a unit-less 2:1 ratio; CMYK; a JPEG-compressed TIFF with its texts; a grey
// LZW TIFF at an offset; a G4 fax page turned by its tag; a one-frame GIF at (20, 10) of a larger
// screen, interlaced, transparent and commented; a PNG with alpha, text and resolution; a
// three-image icon; an RLE BMP; an uncompressed Targa.
class LoadReset : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = FreshDir("load_reset");
    const auto make = [](const std::string& command) {
      ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    make("convert -size 64x48 gradient:red-blue -units Undefined -density 2x1 camera.jpg");
    make("convert -size 16x12 xc:green thumb.jpg");
    make("exiftool -q -overwrite_original -n -Make=ProbeMake -Model=ProbeModel -Orientation=6 -Artist=ProbeArtist"
         " -XPTitle=ProbeTitle -IPTC:Keywords=ProbeKeyword -Comment=ProbeComment '-ThumbnailImage<=thumb.jpg'"
         " camera.jpg");
    make("convert -size 40x30 gradient:orange-navy -colorspace CMYK cmyk.jpg");
    make("convert -size 40x30 gradient:green-yellow -compress JPEG jpeg.tif");
    make("tiffset -s 269 ProbeDocument jpeg.tif && tiffset -s 285 ProbePage jpeg.tif && tiffset -s 270 ProbeText jpeg.tif");
    make("convert -size 40x30 gradient: -colorspace Gray -depth 8 -compress LZW -page +5+7 grey.tif");
    make("convert -size 64x32 xc:white -fill black -draw 'rectangle 4,4 20,12' -monochrome -compress Group4 fax.tif");
    make("tiffset -s 274 6 fax.tif");
    make("convert -size 40x30 xc:red -fill blue -draw 'rectangle 0,0 9,9' -transparent blue -interlace GIF"
         " -set page 100x80+20+10 frame.gif && gifsicle -b --comment ProbeGif frame.gif");
    make("convert -size 40x30 xc:'rgba(0,128,255,0.5)' -fill red -draw 'rectangle 3,3 9,9' -set comment ProbePng"
         " -units PixelsPerInch -density 150 alpha.png");
    make("convert -size 48x48 xc:purple -fill yellow -draw 'circle 24,24 24,8' -define icon:auto-resize=48,32,16"
         " icons.ico");
    make("convert -size 40x30 gradient:gray-white -type Palette -colors 16 -compress RLE BMP3:rle.bmp");
    make("convert -size 40x30 gradient:teal-pink -compress None raw.tga");
    make("convert -size 40x30 gradient:white-black -strip plain.jpg");
    std::filesystem::copy_file(BRELLWICK_TEST_DATA "/avi/pal8.avi", dir_ + "/pal8.avi");
    mfb::Wmf wmf;
    wmf.Placeable(0, 0, 60, 40, 96).WindowOrg(0, 0).WindowExt(60, 40);
    wmf.Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(4, 4, 50, 30);
    wmf.Brush(0, mfb::Rgb(3, 2, 1)).Select(2).Rectangle(10, 10, 30, 20);
    mfb::Save(wmf.Bytes(), dir_ + "/shapes.wmf");
  }

  static std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // Loads every file in turn into one component, then writes its picture; the bytes written,
  // empty when the save failed.
  static std::vector<uint8_t> WrittenAfter(const std::vector<std::string>& loads, const std::string& written) {
    TKelvoraIO io;
    for (const std::string& file : loads) {
      io.LoadFromFile(Path(file));
      EXPECT_FALSE(io.Aborting) << file << ": " << io.GetAbortReason();
    }
    std::filesystem::remove(Path(written));
    io.SaveToFile(Path(written));
    if (io.Aborting) return {};
    return ReadFile(Path(written));
  }

  static inline std::string dir_;
};

const std::vector<std::string> kEarlier = {"camera.jpg", "cmyk.jpg", "jpeg.tif", "grey.tif", "fax.tif",
                                           "frame.gif", "alpha.png", "icons.ico", "rle.bmp", "raw.tga"};
const std::vector<std::string> kShown = {"plain.jpg", "pal8.avi", "shapes.wmf", "alpha.png", "frame.gif",
                                         "fax.tif", "icons.ico", "rle.bmp", "raw.tga"};
const std::vector<std::string> kWritten = {".jpg", ".tif", ".gif", ".png", ".bmp", ".ico", ".tga", ".pcx"};

// The whole matrix: the file written after earlier + shown equals, byte for byte, the one written
// after shown alone.
TEST_F(LoadReset, NoFieldOfAnEarlierFileReachesTheFileWrittenFromTheNextOne) {
  for (const std::string& shown : kShown)
    for (const std::string& type : kWritten) {
      const std::vector<uint8_t> alone = WrittenAfter({shown}, "alone" + type);
      ASSERT_FALSE(alone.empty()) << shown << " as " << type;
      for (const std::string& earlier : kEarlier)
        EXPECT_TRUE(WrittenAfter({earlier, shown}, "after" + type) == alone)
            << earlier << " then " << shown << " written as " << type;
    }
}

// The outside readers see in each written file only the shown file's picture: no EXIF, IPTC,
// comment or orientation of the camera photo, no compression, texts or position of the TIFF
// pages, no frame position or comment of the GIF, one icon image.
TEST_F(LoadReset, OutsideReadersFindNothingOfTheEarlierFiles) {
  RequireTool("exiftool", "libimage-exiftool-perl");
  RequireTool("tiffinfo", "libtiff-tools");
  RequireTool("gifsicle", "gifsicle");
  RequireTool("icotool", "icoutils");
  const std::vector<std::string> probes = {"Probe", "Orientation", "Thumbnail", "Copyright"};
  for (const char* shown : {"pal8.avi", "shapes.wmf", "plain.jpg"}) {
    for (const std::string& type : kWritten) {
      SCOPED_TRACE(std::string(shown) + " as " + type);
      std::vector<std::string> loads = kEarlier;
      loads.push_back(shown);
      ASSERT_FALSE(WrittenAfter(loads, "probe" + type).empty());
      const std::string file = Path("probe" + type);
      const std::string exif = RunTool("exiftool -a -G1 -s '" + file + "'");
      for (const std::string& probe : probes) EXPECT_EQ(exif.find(probe), std::string::npos) << probe << "\n" << exif;
      if (type == ".tif") {
        const std::string info = RunTool("tiffinfo -D '" + file + "'");
        EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
        for (const char* absent : {"JPEG", "Position", "Document Name", "Page Name", "Image Description", "rror"})
          EXPECT_EQ(info.find(absent), std::string::npos) << absent << "\n" << info;
      } else if (type == ".gif") {
        const std::string info = RunTool("gifsicle --info '" + file + "'");
        EXPECT_EQ(info.find("interlaced"), std::string::npos) << info;
        EXPECT_EQ(info.find("comment"), std::string::npos) << info;
        EXPECT_EQ(info.find(" at "), std::string::npos) << "a frame off its screen's corner\n" << info;
      } else if (type == ".ico") {
        const std::string list = RunTool("icotool -l '" + file + "'");  // one image, of the default size
        EXPECT_EQ(RunTool("icotool -l '" + file + "' 2>/dev/null | grep -c -- --icon"), "1\n") << list;
        EXPECT_NE(list.find("--width=64 --height=64"), std::string::npos) << list;
      }
    }
  }
}

// A 25-frame clip of 40 x 30 gradients, as the media object of a video file gives it.
class TFrameSource : public TKVDirectShow {
public:
  void Connect() override {}
  void Disconnect() override {}
  void Pause() override {}
  void SetXTimeFormat(TKVTimeFormat format) override { frames_ = format == tfFrame; }
  int64_t GetDuration() override { return frames_ ? 25 : 10'000'000; }
  int64_t GetAverageTimePerFrame() override { return 400'000; }
  void GetCurrentVideoFormat(int32_t& width, int32_t& height, std::string& format) override {
    width = 40, height = 30, format = "RGB24";
  }
  bool SetPosition(int64_t) override { return true; }
  void GetSample(TKVBitmap* bitmap) override {
    bitmap->Allocate(40, 30, kv24RGB);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40 * 3; ++x) bitmap->GetScanLine(y)[x] = uint8_t(x * 2 + y * 5);
  }

private:
  bool frames_ = false;
};

// A frame read through the media path after the camera photo or the JPEG TIFF, written as JPEG
// and TIFF: the outside readers find none of their fields.
TEST_F(LoadReset, AMediaFrameCarriesNothingOfTheFileShownBefore) {
  RequireTool("exiftool", "libimage-exiftool-perl");
  RequireTool("tiffinfo", "libtiff-tools");
  gKVNewMediaFileObject = [] { return std::make_unique<TFrameSource>(); };
  for (const char* earlier : {"camera.jpg", "jpeg.tif"})
    for (const std::string type : {".jpg", ".tif"}) {
      SCOPED_TRACE(std::string(earlier) + ", frame as " + type);
      TKelvoraIO io;
      io.LoadFromFile(Path(earlier));
      ASSERT_FALSE(io.Aborting);
      ASSERT_EQ(io.OpenMediaFile(Path("clip.mpg")), 25);
      io.LoadFromMediaFile(3);
      ASSERT_FALSE(io.Aborting);
      EXPECT_EQ(io.Params().FileName, Path("clip.mpg"));
      EXPECT_EQ(io.Params().ImageIndex, 3);
      EXPECT_EQ(io.Params().MediaFile_FrameCount, 25);
      EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), "");
      const std::string file = Path("frame" + type);
      std::filesystem::remove(file);
      io.SaveToFile(file);
      ASSERT_FALSE(io.Aborting);
      const std::string exif = RunTool("exiftool -a -G1 -s '" + file + "'");
      for (const char* probe : {"Probe", "Orientation", "Thumbnail", "[ExifIFD]", "[IPTC]"})
        EXPECT_EQ(exif.find(probe), std::string::npos) << probe << "\n" << exif;
      if (type == ".tif") {
        const std::string info = RunTool("tiffinfo -D '" + file + "'");
        for (const char* absent : {"JPEG", "Document Name", "Page Name", "Image Description"})
          EXPECT_EQ(info.find(absent), std::string::npos) << absent << "\n" << info;
      }
    }
  gKVNewMediaFileObject = nullptr;
}

}  // namespace
