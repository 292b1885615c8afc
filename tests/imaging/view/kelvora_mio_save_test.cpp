// The multi-image component's saves: every item as one page, with its own parameters, checked
// with the Debian tools; failed saves leave the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/params/io_params.h"
#include "platform/safe_save.h"
#include "tests/imaging/view/kelvora_mio_test_support.h"
#include "tests/support/pdf_probe.h"

namespace {

using pdf_probe::Quote;
// Commands judged only by exit status throw their output away and end in "echo $?", so the
// returned text is "0\n" on success. Commands whose report is searched add 2>&1, so a tool's
// complaints appear in the failure message.
std::string Shell(const std::string& command) { return pdf_probe::Run(command); }

// Counts matches that do not overlap; a default-made sregex_iterator is the end. The pattern is a
// regular expression, so special characters in it need escaping.
int Count(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Three items: red 24 x 16, a black-and-white 32 x 20 checkerboard, blue 20 x 12.
void ThreeItems(TMioGrid& g) {
  // The middle colour is never read: item 1 takes the two-level branch below.
  const TRGB colours[] = {{255, 0, 0}, {0, 0, 0}, {0, 0, 255}};
  const int32_t sizes[][2] = {{24, 16}, {32, 20}, {20, 12}};
  for (int32_t i = 0; i < 3; ++i) {
    const bool bilevel = i == 1;
    TKVBitmap bitmap(sizes[i][0], sizes[i][1], bilevel ? kv1g : kv24RGB);
    // x / 4 + y / 4 changes every four pixels, so item 1 gets 4 x 4 squares: (3, 0) gives 0, (4,
    // 0) gives 1 and (4, 4) gives 0 again.
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
      for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
        if (bilevel)
          bitmap.SetPixels_kv1g(x, y, (x / 4 + y / 4) % 2);
        else
          bitmap.SetPixels_kv24RGB(x, y, colours[i]);
    // The grid must be empty on entry: items are appended at the end but filled, and later given
    // parameters, by the fixed indexes 0 to 2.
    g.grid.AppendImage();
    g.grid.SetKVBitmap(i, &bitmap);
  }
  // Group 4 coding holds two-level images only, so item 1 is described as one sample of one bit to
  // go with the G4 settings below.
  g.mio.GetParams(1)->BitsPerSample = 1;
  g.mio.GetParams(1)->SamplesPerPixel = 1;
  g.mio.GetParams(0)->TIFF_Compression = ioTIFF_LZW;
  g.mio.GetParams(1)->TIFF_Compression = ioTIFF_G4FAX;
  g.mio.GetParams(2)->TIFF_Compression = ioTIFF_JPEG;
  for (int32_t i = 0; i < 3; ++i) {
    g.mio.GetParams(i)->PDF_Compression = i == 1 ? ioPDF_G4FAX : ioPDF_LZW;
    g.mio.GetParams(i)->PS_Compression = i == 1 ? ioPS_G4FAX : ioPS_RLE;
  }
  // Two different titles, so that the one pdfinfo reports tells which item it came from.
  g.mio.GetParams(0)->PDF_Title = "First Page Title";
  g.mio.GetParams(2)->PDF_Title = "Not This One";
}

// Removes what an earlier run may have left, so a later check for the file sees this save's result
// only. Removing a missing file is no error.
std::string SavePath(const std::string& name) {
  const std::string path = MioTempDir() + "/" + name;
  std::filesystem::remove(path);
  return path;
}

}  // namespace

TEST(KelvoraMIOSave, GifOfThreeFramesLoops) {
  TMioGrid g;
  ThreeItems(g);
  const std::string path = SavePath("three.gif");
  g.mio.SaveToFile(path);
  EXPECT_FALSE(g.mio.Aborting);
  g.ExpectFinishedOnce();
  const std::string info = Shell("gifsicle --info " + Quote(path) + " 2>&1");
  EXPECT_NE(info.find("3 images"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;

  TMioGrid back;
  back.mio.LoadFromFileGIF(path);
  ASSERT_EQ(back.grid.GetImageCount(), 3);
  TKVBitmap frame;
  // The third item is 20 x 12 and covers only part of the 32 x 20 screen that holds all three;
  // pixel (1, 1) lies inside it.
  back.grid.CopyToKVBitmap(2, &frame);
  EXPECT_EQ(frame.GetPixels(1, 1), (TRGB{0, 0, 255}));
}

TEST(KelvoraMIOSave, TiffPagesEachWithTheirCompression) {
  TMioGrid g;
  ThreeItems(g);
  // The upper-case extension must still lead to the TIFF writer.
  const std::string path = SavePath("three.TIF");
  g.mio.SaveToFile(path);
  EXPECT_FALSE(g.mio.Aborting);
  const std::string info = Shell("tiffinfo " + Quote(path) + " 2>&1");
  EXPECT_EQ(Count(info, "TIFF Directory"), 3) << info;
  const std::vector<std::string> compressions = {"LZW", "CCITT Group 4", "JPEG"};
  // The search goes on from the previous match, so the schemes must appear in page order. After a
  // miss the position is npos and the later searches miss too.
  size_t at = 0;
  for (const std::string& compression : compressions) {
    at = info.find("Compression Scheme: " + compression, at);
    EXPECT_NE(at, std::string::npos) << compression << "\n" << info;
  }
  const std::string rgba = SavePath("three_rgba.tif");
  // tiffinfo as called above reports tags; tiff2rgba has to decode the pixel data, so its exit
  // status covers the compressed strips as well.
  EXPECT_EQ(Shell("tiff2rgba " + Quote(path) + " " + Quote(rgba) + " >/dev/null 2>&1; echo $?"), "0\n");
  // One "WxH;" per page, so a single comparison checks page count, order and sizes.
  const std::string pages = Shell("identify -format '%wx%h;' " + Quote(path) + " 2>/dev/null");
  EXPECT_EQ(pages, "24x16;32x20;20x12;");
}

TEST(KelvoraMIOSave, DcxPdfAndPostScriptDocuments) {
  TMioGrid g;
  ThreeItems(g);
  const std::string dcx = SavePath("three.dcx");
  g.mio.SaveToFileDCX(dcx);
  EXPECT_FALSE(g.mio.Aborting);
  g.ExpectFinishedOnce();
  EXPECT_EQ(Shell("identify -format '%wx%h;' " + Quote(dcx) + " 2>/dev/null"), "24x16;32x20;20x12;");

  const std::string pdf = SavePath("three.pdf");
  g.mio.SaveToFile(pdf);
  EXPECT_FALSE(g.mio.Aborting);
  g.ExpectFinishedOnce();
  const std::string info = Shell("pdfinfo " + Quote(pdf) + " 2>&1");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("First Page Title"), std::string::npos) << info;
  // qpdf exits with 0 only when it finds neither errors nor warnings.
  EXPECT_EQ(Shell("qpdf --check " + Quote(pdf) + " >/dev/null 2>&1; echo $?"), "0\n");

  const std::string ps = SavePath("three.ps");
  g.mio.SaveToFile(ps);
  EXPECT_FALSE(g.mio.Aborting);
  // The bbox device prints to standard error, hence 2>&1. Its %%HiResBoundingBox lines do not
  // match the pattern, which leaves one match per page.
  const std::string boxes = Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + Quote(ps) + " 2>&1");
  EXPECT_EQ(Count(boxes, "%%BoundingBox"), 3) << boxes;
}

TEST(KelvoraMIOSave, NothingToWriteOrNoWriterLeavesNoFile) {
  TMioGrid empty;
  const std::string path = SavePath("empty.tif");
  // With no items the save ends without creating a file, yet still reports its end once.
  empty.mio.SaveToFileTIFF(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  empty.ExpectFinishedOnce();
  TMemoryStream stream;
  empty.mio.SaveToStreamGIF(stream);
  EXPECT_EQ(stream.GetSize(), 0);

  TMioGrid g;
  ThreeItems(g);
  const std::string jpeg = SavePath("three.jpg");
  // No multi-page writer goes with .jpg: the save sets Aborting and creates nothing. A blank name
  // ends the same way.
  g.mio.SaveToFile(jpeg);
  EXPECT_TRUE(g.mio.Aborting);
  EXPECT_FALSE(std::filesystem::exists(jpeg));
  g.mio.SaveToFile(" ");
  EXPECT_TRUE(g.mio.Aborting);
  gKVAVICodecChooser = [] { return std::string(); };  // the user cancels
  g.mio.SaveToFileAVI(SavePath("three.avi"), "");
  // The chooser is a global, so it is cleared straight after the call, or it would answer for
  // later tests in the same process.
  gKVAVICodecChooser = nullptr;
  EXPECT_TRUE(g.mio.Aborting);
  EXPECT_FALSE(std::filesystem::exists(MioTempDir() + "/three.avi"));
}

TEST(KelvoraMIOSave, AFailedSaveLeavesTheOldFileAndNoStrayFile) {
  // A directory of its own, emptied first, so that the entry count below sees nothing but this
  // test's files.
  const std::string dir = MioTempDir() + "/failed_save";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* name : {"old.gif", "old.tif", "old.dcx", "old.pdf", "old.ps"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    // The same GIF bytes serve under every name: the old content is only compared byte for byte,
    // never loaded.
    const std::vector<uint8_t> old = ReadBytes(MioFixture("three.gif"));
    { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size())); }
    TMioGrid g;
    ThreeItems(g);
    const TSafeSaveCalls saved = gSafeSaveCalls;
    // Fails as POSIX calls do, with -1 and errno set, so the save meets a disk error without
    // needing a bad disk.
    gSafeSaveCalls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
    g.mio.SaveToFile(path);
    // Put back before the checks, so that the failing call is in force for this one save only.
    gSafeSaveCalls = saved;
    EXPECT_TRUE(g.mio.Aborting);
    g.ExpectFinishedOnce();
    EXPECT_EQ(ReadBytes(path), old);
    // One entry is the old file itself; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // Without this the next name would find two files in the directory and fail the count.
    std::filesystem::remove(path);
  }
}

TEST(KelvoraMIOSave, StreamSavesWriteAtThePositionAndReadBack) {
  TMioGrid g;
  ThreeItems(g);
  TMemoryStream stream;
  // The two bytes move the stream position to 2, so the TIFF does not begin at the start of the
  // stream. Reading it back from there works only if writer and reader count the file's offsets
  // from the same place.
  stream.WriteBuffer("xx", 2);
  g.mio.SaveToStreamTIFF(stream);
  EXPECT_FALSE(g.mio.Aborting);
  stream.SetPosition(2);
  TMioGrid back;
  back.mio.LoadFromStreamTIFF(stream);
  ASSERT_EQ(back.grid.GetImageCount(), 3);
  EXPECT_EQ(back.grid.GetImageWidth(1), 32);
  EXPECT_EQ(back.mio.GetParams(1)->TIFF_Compression, ioTIFF_G4FAX);
  EXPECT_EQ(back.mio.GetParams(0)->TIFF_Compression, ioTIFF_LZW);
}

namespace {

void AppendSolid(TMioGrid& g, int32_t width, int32_t height, TRGB colour) {
  TKVBitmap bitmap(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap.SetPixels_kv24RGB(x, y, colour);
  // AppendImage returns the new item's index, so this works whatever the grid already holds.
  g.grid.SetKVBitmap(g.grid.AppendImage(), &bitmap);
}

}  // namespace

// The logical screen holds every frame whole: the largest GIF_XPos + width and GIF_YPos + height.
TEST(KelvoraMIOSave, GifScreenHoldsEveryItem) {
  TMioGrid g;
  // No item is the largest both ways: the width of 80 comes from the second and the height of 60
  // from the third.
  AppendSolid(g, 40, 30, {255, 0, 0});
  AppendSolid(g, 80, 20, {0, 255, 0});
  AppendSolid(g, 20, 60, {0, 0, 255});
  const std::string path = SavePath("extent.gif");
  g.mio.SaveToFileGIF(path);
  ASSERT_FALSE(g.mio.Aborting);
  const std::string info = Shell("gifsicle --info " + Quote(path) + " 2>&1");
  EXPECT_NE(info.find("logical screen 80x60"), std::string::npos) << info;
  // Each coalesced frame shows its item's far corner in the item's colour.
  const std::string rgb = Shell("convert " + Quote(path) + " -coalesce -depth 8 rgb:-");
  // 43,200 bytes: three frames of 80 x 60 pixels at three bytes each. It must be an ASSERT, since
  // the lambda below indexes without a check.
  ASSERT_EQ(rgb.size(), size_t(3 * 80 * 60 * 3));
  // Frame 1, pixel (79, 19) is pixel 4800 + 1520 + 79 = 6399, at byte 19197. convert writes red,
  // green, blue and the braces take them in reverse, so the first value of a TRGB is compared with
  // the blue byte.
  const auto at = [&](int32_t frame, int32_t x, int32_t y) {
    const size_t i = size_t(frame * 80 * 60 + y * 80 + x) * 3;
    return TRGB{uint8_t(rgb[i + 2]), uint8_t(rgb[i + 1]), uint8_t(rgb[i])};
  };
  EXPECT_EQ(at(0, 39, 29), (TRGB{255, 0, 0}));
  EXPECT_EQ(at(1, 79, 19), (TRGB{0, 255, 0}));
  EXPECT_EQ(at(2, 19, 59), (TRGB{0, 0, 255}));

  // A loaded animation saved back keeps its screen.
  TMioGrid loaded;
  loaded.mio.LoadFromFileGIF(GifAnimFixture("disposals.gif"));
  const std::string back = SavePath("disposals_back.gif");
  loaded.mio.SaveToFileGIF(back);
  EXPECT_NE(Shell("gifsicle --info " + Quote(back) + " 2>&1").find("logical screen 40x30"), std::string::npos);
}

// 256 colours a frame come back exactly: an opaque composite keeps every palette entry.
TEST(KelvoraMIOSave, GifOf256ColoursRoundTripsExactly) {
  TMioGrid g;
  g.mio.LoadFromFileGIF(GifAnimFixture("palette256.gif"));
  ASSERT_EQ(g.grid.GetImageCount(), 3);
  const std::string path = SavePath("palette256_back.gif");
  g.mio.SaveToFileGIF(path);
  ASSERT_FALSE(g.mio.Aborting);
  const std::string coalesced = " -coalesce -depth 8 rgba:-";
  // Comparing composed pixels leaves the writer free to order palettes or frames' data
  // differently. EXPECT_TRUE on == keeps the raw bytes out of the failure message.
  EXPECT_TRUE(Shell("convert " + Quote(path) + coalesced) ==
              Shell("convert " + Quote(GifAnimFixture("palette256.gif")) + coalesced));
}

// Items given pixels without a load have no resolution of their own: none is written (never
// 0 dpi); an item given one keeps it.
TEST(KelvoraMIOSave, ItemsWithoutALoadGetTheDefaultResolution) {
  TMioGrid g;
  AppendSolid(g, 8, 8, {10, 20, 30});
  const std::string path = SavePath("default_dpi.tif");
  g.mio.SaveToFileTIFF(path);
  ASSERT_FALSE(g.mio.Aborting);
  const std::string info = Shell("tiffinfo " + Quote(path) + " 2>&1");
  EXPECT_EQ(info.find("Resolution:"), std::string::npos) << info;
  g.mio.GetParams(0)->SetDpiX(150);
  g.mio.GetParams(0)->SetDpiY(150);
  // Saves over the first file, so the resolution line found below must come from this second save.
  g.mio.SaveToFileTIFF(path);
  ASSERT_FALSE(g.mio.Aborting);
  const std::string given = Shell("tiffinfo " + Quote(path) + " 2>&1");
  EXPECT_NE(given.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << given;
}

namespace {

// Three items of 40 ms and different sizes saved as an AVI give 25 frames per second at the
// first item's size, and load back as three items of 40 ms; a file that is no AVI goes to the
// media path and fails.
TEST(KelvoraMIOSave, AviRoundTrip) {
  TMioGrid g;
  ThreeItems(g);
  for (int32_t i = 0; i < 3; ++i) g.grid.SetImageDelayTime(i, 40);
  const std::string path = SavePath("round_trip.avi");
  g.mio.SaveToFileAVI(path, "DIB ");
  ASSERT_FALSE(g.mio.Aborting);
  TMioGrid loaded;
  loaded.mio.LoadFromFileAVI(path);
  EXPECT_FALSE(loaded.mio.Aborting);
  EXPECT_EQ(loaded.finishes, 1);
  ASSERT_EQ(loaded.grid.GetImageCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.grid.GetImageDelayTime(i), 40);
    // An AVI video stream has one frame size, so the 32 x 20 and 20 x 12 items come back at the
    // first item's 24 x 16.
    EXPECT_EQ(loaded.grid.GetImageWidth(i), 24);
    EXPECT_EQ(loaded.grid.GetImageHeight(i), 16);
    EXPECT_EQ(loaded.mio.GetParams(i)->FileName, path);
  }
  // The bitmap obtained here is given back with ReleaseBitmap once its pixel has been read.
  TKVBitmap* last = loaded.grid.GetTKVBitmap(2);
  EXPECT_EQ(last->GetPixels_kv24RGB(5, 5), (TRGB{0, 0, 255}));  // the third item's colour, resized
  loaded.grid.ReleaseBitmap(2);

  const std::string notAvi = SavePath("not_really.avi");
  // A RIFF header whose form type is WAVE: the extension promises an AVI, the content is something
  // else.
  WriteBytes(notAvi, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  TMioGrid failed;
  failed.mio.LoadFromFileAVI(notAvi);
  EXPECT_TRUE(failed.mio.Aborting);
  EXPECT_EQ(failed.grid.GetImageCount(), 0);
}

}  // namespace
