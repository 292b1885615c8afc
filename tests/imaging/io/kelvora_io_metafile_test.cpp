// ImportMetafile, MergeMetafile and metafile loads through the general entry points.
#include <gtest/gtest.h>

#include <QImage>
#include <QPolygon>
#include <QRegion>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/core/default_resolution.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/metafile_player.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/core/view_globals.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "tests/support/address_limit.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/child_cost.h"
#include "../../support/metafile_builder.h"

namespace {

using mfb::Rgb;

int Dpi() {
  KVInitViewGlobals();
  return gSystemDPIX > 0 ? gSystemDPIX : 96;
}

// A placeable WMF of width x height pixels at the screen's resolution: a red rectangle at
// (10, 10, 30, 30), a (3, 2, 1) one at (40, 10, 50, 20), the rest untouched.
std::string SampleWmf(int width, int height, const std::string& name = "sample.wmf") {
  mfb::Wmf wmf;
  wmf.Placeable(0, 0, int16_t(width), int16_t(height), uint16_t(Dpi())).WindowOrg(0, 0).WindowExt(width, height);
  wmf.Pen(5, 0, 0).Select(0).Brush(0, Rgb(255, 0, 0)).Select(1).Rectangle(10, 10, 30, 30);
  wmf.Brush(0, Rgb(3, 2, 1)).Select(2).Rectangle(40, 10, 50, 20);
  const std::string path = TempFile(name);
  mfb::Save(wmf.Bytes(), path);
  return path;
}

// A metafile painting all of its width x height box blue.
std::string FullWmf(int width, int height) {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(width, height);
  wmf.Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1).Rectangle(0, 0, width, height);
  const std::string path = TempFile("full.wmf");
  mfb::Save(wmf.Bytes(), path);
  return path;
}

struct TCounting {
  TKelvoraIO io;
  int finishes = 0;
  TCounting() { io.OnFinishWork = [this](void*) { ++finishes; }; }
  TKVBitmap& Image() { return *io.GetKVBitmap(); }
};

// Red, green, blue of a kv24RGB pixel.
std::array<int, 3> Pixel(TKVBitmap& image, int x, int y) {
  const uint8_t* p = image.GetScanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

void FillWhite(TKVBitmap& image, int width, int height) {
  image.Allocate(width, height, kv24RGB);
  for (int y = 0; y < height; ++y) std::memset(image.GetScanLine(y), 255, size_t(width) * 3);
}

}  // namespace

TEST(KelvoraIOMetafile, AWmfLoadsAtItsOwnSizeWithAlpha) {
  const std::string path = SampleWmf(120, 60);
  TCounting c;
  c.io.SetReBackground(clYellow);
  c.io.Params().DpiX = 1;
  c.io.LoadFromFile(path);
  EXPECT_FALSE(c.io.Aborting);
  EXPECT_EQ(c.finishes, 1);
  TKVBitmap& image = c.Image();
  ASSERT_EQ(image.GetWidth(), 120);
  ASSERT_EQ(image.GetHeight(), 60);
  EXPECT_EQ(c.io.Params().FileType, 9);
  EXPECT_EQ(c.io.Params().FileName, path);
  EXPECT_EQ(c.io.Params().Width, 120);
  EXPECT_EQ(c.io.Params().DpiX, gDefaultDPIX);
  EXPECT_EQ(c.io.Params().DpiY, gDefaultDPIY);
  EXPECT_EQ((Pixel(image, 10, 10)), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ((Pixel(image, 29, 29)), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ((Pixel(image, 30, 30)), (std::array<int, 3>{255, 255, 0}));  // the background
  ASSERT_TRUE(image.GetHasAlphaChannel());
  TKVBitmap* alpha = image.GetAlphaChannel();
  EXPECT_EQ(alpha->GetScanLine(10)[10], 255);
  EXPECT_EQ(alpha->GetScanLine(29)[29], 255);
  EXPECT_EQ(alpha->GetScanLine(30)[30], 0);
  EXPECT_EQ(alpha->GetScanLine(59)[119], 0);
  EXPECT_EQ(alpha->GetScanLine(15)[45], 0);  // drawn in the key colour
  EXPECT_FALSE(alpha->Full);
}

TEST(KelvoraIOMetafile, AnEmfHasFileType10) {
  mfb::Emf emf(96, 48, Dpi());
  emf.Brush(1, 0, Rgb(0, 255, 0)).Select(1).Rectangle(0, 0, 96, 48);
  const std::string path = TempFile("sample.emf");
  mfb::Save(emf.Bytes(), path);
  TCounting c;
  c.io.ImportMetafile(path, -1, -1, false);
  EXPECT_EQ(c.finishes, 1);
  EXPECT_EQ(c.io.Params().FileType, 10);
  EXPECT_EQ(c.Image().GetWidth(), 96);
  EXPECT_FALSE(c.Image().GetHasAlphaChannel());
  EXPECT_EQ((Pixel(c.Image(), 50, 20)), (std::array<int, 3>{0, 255, 0}));
}

TEST(KelvoraIOMetafile, ImportSizes) {
  const std::string path = SampleWmf(400, 300);
  struct Case {
    int w, h, wantW, wantH;
    bool aborting;
  };
  const Case cases[] = {{800, -1, 800, 600, false}, {-1, 150, 200, 150, false}, {50, 70, 50, 70, false},
                        {0, -1, 7, 5, false},      {-1, 0, 7, 5, false}};
  for (const Case& k : cases) {
    TCounting c;
    c.Image().Allocate(7, 5, kv24RGB);
    c.io.ImportMetafile(path, k.w, k.h, false);
    EXPECT_EQ(c.finishes, 1) << k.w << "x" << k.h;
    EXPECT_EQ(c.io.Aborting, k.aborting) << k.w << "x" << k.h;
    EXPECT_EQ(c.Image().GetWidth(), k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(c.Image().GetHeight(), k.wantH) << k.w << "x" << k.h;
  }
  // 800 wide: the red square grows twice.
  TCounting c;
  c.io.ImportMetafile(path, 800, -1, false);
  EXPECT_EQ((Pixel(c.Image(), 59, 59)), (std::array<int, 3>{255, 0, 0}));
  EXPECT_NE((Pixel(c.Image(), 60, 60)), (std::array<int, 3>{255, 0, 0}));
}

TEST(KelvoraIOMetafile, AMetafileWithoutSizeAborts) {
  mfb::Wmf wmf;  // no placeable box, no window extent
  wmf.Rectangle(0, 0, 10, 10);
  const std::string path = TempFile("nosize.wmf");
  mfb::Save(wmf.Bytes(), path);
  for (bool merge : {false, true}) {
    TCounting c;
    FillWhite(c.Image(), 7, 5);
    if (merge)
      c.io.MergeMetafile(path, 0, 0, -1, -1);
    else
      c.io.ImportMetafile(path, -1, -1, true);
    EXPECT_TRUE(c.io.Aborting) << merge;
    EXPECT_EQ(c.finishes, 1) << merge;
    EXPECT_EQ(c.Image().GetWidth(), 7) << merge;
  }
}

TEST(KelvoraIOMetafile, ANonMetafileRaisesAfterOneFinishEvent) {
  const std::string path = TempFile("not.wmf");
  WriteFile(path, std::vector<uint8_t>(300, 'x'));
  for (bool merge : {false, true}) {
    TCounting c;
    FillWhite(c.Image(), 7, 5);
    int finishesAtThrow = -1;
    try {
      if (merge)
        c.io.MergeMetafile(path, 0, 0, 10, 10);
      else
        c.io.LoadFromFile(path);
    } catch (const EInvalidGraphic&) {
      finishesAtThrow = c.finishes;
    }
    EXPECT_EQ(finishesAtThrow, 1) << merge;
    EXPECT_TRUE(c.io.Aborting) << merge;
    EXPECT_EQ(c.Image().GetWidth(), 7) << merge;
    EXPECT_EQ((Pixel(c.Image(), 3, 3)), (std::array<int, 3>{255, 255, 255})) << merge;
  }
}

TEST(KelvoraIOMetafile, MergeChangesOnlyItsRectangle) {
  const std::string path = FullWmf(200, 100);
  TCounting c;
  FillWhite(c.Image(), 300, 200);
  c.io.Params().FileType = 5;
  c.io.Params().DpiX = 123;
  c.io.MergeMetafile(path, 10, 20, -1, 100);
  EXPECT_FALSE(c.io.Aborting);
  EXPECT_EQ(c.finishes, 1);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool inside = x >= 10 && x < 210 && y >= 20 && y < 120;
      ASSERT_EQ((Pixel(c.Image(), x, y)), (inside ? std::array<int, 3>{0, 0, 255} : std::array<int, 3>{255, 255, 255}))
          << x << "," << y;
    }
  EXPECT_EQ(c.io.Params().FileType, 5);
  EXPECT_EQ(c.io.Params().DpiX, 123);

  // Partly outside the image: clipped; a transparent play keeps what it does not draw.
  c.io.MergeMetafile(SampleWmf(100, 50), 250, 180, -1, -1);
  EXPECT_EQ((Pixel(c.Image(), 260, 190)), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ((Pixel(c.Image(), 255, 185)), (std::array<int, 3>{255, 255, 255}));
}

TEST(KelvoraIOMetafile, MergeIntoAnImageNotOf24BitsChangesNothing) {
  const std::string path = FullWmf(20, 10);
  TCounting c;
  c.Image().Allocate(30, 20, kv8g);
  for (int y = 0; y < 20; ++y) std::memset(c.Image().GetScanLine(y), 77, 30);
  c.io.MergeMetafile(path, 0, 0, -1, -1);
  EXPECT_TRUE(c.io.Aborting);
  EXPECT_EQ(c.finishes, 1);
  EXPECT_EQ(c.Image().GetPixelFormat(), kv8g);
  EXPECT_EQ(c.Image().GetScanLine(5)[5], 77);
}

TEST(KelvoraIOMetafile, AnAsynchronousLoadRunsOnAWorker) {
  const std::string path = SampleWmf(64, 32, "async.wmf");
  TKVBitmap target;
  TKelvoraIO io;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  io.LoadFromFileAuto(path);
  io.WaitThreads(false);
  EXPECT_EQ(finishes, 1);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(target.GetWidth(), 64);
  EXPECT_EQ(io.Params().FileType, 9);
}

namespace {

// A WMF of nothing but a window extent of width x height.
std::string ExtentOnlyWmf(int width, int height) {
  mfb::Wmf wmf;
  wmf.WindowExt(width, height);
  const std::string path = TempFile("extent_only.wmf");
  mfb::Save(wmf.Bytes(), path);
  return path;
}

}  // namespace

// The import holds the image, its alpha channel and one band it plays into, not three or four
// pictures of full size; a thumbnail's load takes the size it is shown at.
TEST(KelvoraIOMetafile, ImportHoldsOneImageAndThumbnailsLoadAtTheirSize) {
  const std::string path = ExtentOnlyWmf(16000, 16000);
  {
    TCounting c;
    TAllocationWatch peak;
    if (!peak.Available()) GTEST_SKIP() << "allocations are counted in sanitizer builds";
    c.io.ImportMetafile(path, 16000, -1, true);
    ASSERT_FALSE(c.io.Aborting);
    ASSERT_EQ(c.Image().GetWidth(), 16000);
    ASSERT_EQ(c.Image().GetHeight(), 16000);
    EXPECT_TRUE(c.Image().GetHasAlphaChannel());
    EXPECT_LT(peak.PeakHeld(), 1'100'000'000);
  }
  TCounting c;
  TAllocationWatch peak;
  c.io.Params().JPEG_Scale = ioJPEG_AUTOCALC;  // the grid's hints for a 160 x 120 thumbnail
  c.io.Params().Width = 160;
  c.io.Params().Height = 120;
  c.io.LoadFromFile(path);
  ASSERT_FALSE(c.io.Aborting);
  EXPECT_EQ(c.Image().GetWidth(), 120);
  EXPECT_EQ(c.Image().GetHeight(), 120);
  EXPECT_LT(peak.PeakHeld(), 50'000'000);
}

// A picture of several bands comes out as one play of the whole picture does, alpha included.
TEST(KelvoraIOMetafile, BandsJoinIntoTheWholePicture) {
  constexpr int kW = 16000, kH = 1200;  // three bands
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(kW, kH).Pen(0, 3, Rgb(0, 0, 255)).Select(0).Brush(0, Rgb(255, 0, 0)).Select(1);
  wmf.Ellipse(100, 50, 15900, 1150).Rectangle(7000, 400, 9000, 800);
  const std::string path = TempFile("bands.wmf");
  mfb::Save(wmf.Bytes(), path);
  TMetafile metafile;
  metafile.LoadFromFile(path);
  ASSERT_EQ(metafile.GetWidth(), kW);
  QImage whole(kW, kH, QImage::Format_RGB32);
  whole.fill(0xFF030201);
  metafile.Play(whole, 0, 0);
  TCounting c;
  c.io.SetReBackground(clYellow);
  c.io.ImportMetafile(path, kW, kH, true);
  ASSERT_FALSE(c.io.Aborting);
  ASSERT_EQ(c.Image().GetWidth(), kW);
  TKVBitmap* alpha = c.Image().GetAlphaChannel();
  int64_t differences = 0, transparent = 0;
  for (int y = 0; y < kH; ++y) {
    const auto* want = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
    const uint8_t* a = alpha->GetScanLine(y);
    for (int x = 0; x < kW; ++x) {
      const bool key = want[x] == 0xFF030201;
      const std::array<int, 3> expected = key ? std::array<int, 3>{255, 255, 0}
                                              : std::array<int, 3>{qRed(want[x]), qGreen(want[x]), qBlue(want[x])};
      differences += Pixel(c.Image(), x, y) != expected || a[x] != (key ? 0 : 255);
      transparent += key;
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(transparent, 0);
}

namespace {

// A 40 x 30 WMF whose records read the destination over the box (10, 10, 30, 20).
std::string DestinationWmf(uint32_t rop, uint32_t brush) {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(40, 30).Brush(0, brush).Select(0);
  wmf.Rec(0x061D, {int32_t(rop & 0xFFFF), int32_t(rop >> 16), 10, 20, 10, 10});  // PatBlt: h, w, y, x
  const std::string path = TempFile("destination.wmf");
  mfb::Save(wmf.Bytes(), path);
  return path;
}

}  // namespace

// Raster operations combine with the background the picture is drawn on, not the transparency key.
TEST(KelvoraIOMetafile, RasterOperationsCombineWithTheBackground) {
  struct Case {
    const char* name;
    uint32_t rop, brush;
    std::array<int, 3> inside;
  };
  const Case cases[] = {{"DSTINVERT", 0x00550009, Rgb(0, 0, 0), {0, 0, 0}},
                        {"PATINVERT", 0x005A0049, Rgb(0, 255, 0), {255, 0, 255}}};
  for (const Case& k : cases) {
    for (bool withAlpha : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (withAlpha ? " with alpha" : ""));
      TCounting c;
      c.io.SetReBackground(clWhite);
      c.io.ImportMetafile(DestinationWmf(k.rop, k.brush), -1, -1, withAlpha);
      ASSERT_FALSE(c.io.Aborting);
      EXPECT_EQ(Pixel(c.Image(), 15, 15), k.inside);
      EXPECT_EQ(Pixel(c.Image(), 29, 19), k.inside);
      EXPECT_EQ((Pixel(c.Image(), 30, 20)), (std::array<int, 3>{255, 255, 255}));
      ASSERT_EQ(c.Image().GetHasAlphaChannel(), withAlpha);
      if (!withAlpha) continue;
      EXPECT_EQ(c.Image().GetAlphaChannel()->GetScanLine(15)[15], 255);
      EXPECT_EQ(c.Image().GetAlphaChannel()->GetScanLine(20)[30], 0);
    }
  }
}

namespace {

// A 100 x 100 image with an alpha channel, each pixel and alpha value telling where it is.
void FillMarked(TKVBitmap& image) {
  image.Allocate(100, 100, kv24RGB);
  TKVBitmap* alpha = image.GetAlphaChannel();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      uint8_t* p = image.GetScanLine(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
      alpha->GetScanLine(y)[x] = uint8_t(x * 2 + y);
    }
}

bool StillMarked(TKVBitmap& image) {
  if (image.GetWidth() != 100 || image.GetHeight() != 100 || !image.GetHasAlphaChannel()) return false;
  TKVBitmap* alpha = image.GetAlphaChannel();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint8_t* p = image.GetScanLine(y) + 3 * x;
      if (p[0] != uint8_t(x) || p[1] != uint8_t(y) || p[2] != uint8_t(x + y) ||
          alpha->GetScanLine(y)[x] != uint8_t(x * 2 + y))
        return false;
    }
  return true;
}

}  // namespace

// Memory for the picture but not for its alpha channel: the import fails with the image and its
// alpha as they were.
TEST(KelvoraIOMetafileDeathTest, AnImportWithoutMemoryLeavesTheImage) {
  const std::string path = ExtentOnlyWmf(16000, 16000);
  // a child started afresh, whose sanitizer lets a failed allocation return nothing
  const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan ? asan : "";
  setenv("ASAN_OPTIONS", (savedAsan + ":allocator_may_return_null=1").c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TCounting c;
        c.Image().MinFileSize = INT64_MAX;  // everything in memory, where the limit counts
        FillMarked(c.Image());
        if (!LimitAddressSpaceAbove(uint64_t(900) << 20)) _exit(3);
        c.io.ImportMetafile(path, 16000, 16000, true);
        _exit(!c.io.Aborting ? 4 : c.finishes != 1 ? 5 : !StillMarked(c.Image()) ? 6 : 0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, savedStyle);
  if (asan)
    setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

// Aborting set from the progress event ends the import after that band, the image untouched.
TEST(KelvoraIOMetafile, AbortingFromTheProgressEventEndsTheImport) {
  const std::string path = FullWmf(4000, 4000);
  TCounting c;
  FillMarked(c.Image());
  int reports = 0;  // of bands: the finish reports 100 %
  c.io.OnProgress = [&](void*, int32_t percent) {
    if (percent == 100) return;
    ++reports;
    c.io.Aborting = true;
  };
  c.io.ImportMetafile(path, -1, -1, true);
  EXPECT_TRUE(c.io.Aborting);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(c.finishes, 1);
  EXPECT_TRUE(StillMarked(c.Image()));
}

// Aborting set from the progress event of the last band (of one band, or of several) still
// ends the import with the image as it was: the picture is not put in place.
TEST(KelvoraIOMetafile, AbortingFromTheLastBandsProgressLeavesTheImage) {
  for (const std::string& path : {SampleWmf(120, 60), FullWmf(4000, 4000)}) {
    SCOPED_TRACE(path);
    TCounting c;
    FillMarked(c.Image());
    bool asked = false;
    c.io.OnProgress = [&](void*, int32_t percent) {
      if (percent < 100 || asked) return;
      asked = true;  // the last band's report, before the finish's
      c.io.Aborting = true;
    };
    c.io.ImportMetafile(path, -1, -1, true);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(c.io.Aborting);
    EXPECT_EQ(c.finishes, 1);
    EXPECT_TRUE(StillMarked(c.Image()));
  }
}

namespace {

// A 1000 x 750 slide: a gradient of 256 nested filled rectangles, a red box and a title.
std::string SlideWmf() {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(1000, 750).Pen(5, 0, 0).Select(0);
  for (int i = 0; i < 256; ++i)
    wmf.Brush(0, Rgb(i, i, 255)).Select(1).Rectangle(i * 500 / 256, i * 375 / 256, 1000 - i * 500 / 256, 750 - i * 375 / 256).Delete(1);
  wmf.Brush(0, Rgb(255, 0, 0)).Select(1).Rectangle(100, 100, 300, 200);
  wmf.Font(60, "DejaVu Sans").Select(2).TextOut(100, 600, "Slide title");
  const std::string path = TempFile("slide.wmf");
  mfb::Save(wmf.Bytes(), path);
  return path;
}

// Dark pixels of the title, in the picture scaled by scale.
int TitlePixels(TKVBitmap& image, double scale) {
  int dark = 0;
  for (int y = int(600 * scale); y < int(680 * scale); ++y)
    for (int x = int(100 * scale); x < int(500 * scale); ++x) dark += Pixel(image, x, y)[2] < 128;
  return dark;
}

// 10000 run-length bitmaps stretched over a 100 x 100 picture: far more than it can hold.
std::string HostileWmf() {
  const std::vector<uint8_t> endOnly = mfb::Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(100, 100);
  for (int i = 0; i < 10000; ++i) wmf.StretchDib(0, 0, 100, 100, 0, 0, 2048, 2048, endOnly);
  const std::string path = TempFile("hostile.wmf");
  mfb::Save(wmf.Bytes(), path);
  return path;
}

}  // namespace

// Ordinary pictures never reach the play's budget: a slide's gradient of 256 nested rectangles
// leaves its box and title drawn, at its own size and a thumbnail's, with alpha and without.
TEST(KelvoraIOMetafile, ASlideWithADeepGradientIsDrawnWhole) {
  const std::string path = SlideWmf();
  for (int size : {-1, 256})
    for (bool withAlpha : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (withAlpha ? " with alpha" : ""));
      TCounting c;
      c.io.ImportMetafile(path, size, -1, withAlpha);
      ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
      const double scale = size < 0 ? 1 : 0.256;
      ASSERT_EQ(c.Image().GetWidth(), int(1000 * scale));
      EXPECT_EQ((Pixel(c.Image(), int(200 * scale), int(150 * scale))), (std::array<int, 3>{255, 0, 0}));
      EXPECT_GT(TitlePixels(c.Image(), scale), size < 0 ? 500 : 20);
      if (size > 0) continue;
      // each ring two pixels wide shows its own colour
      for (int i = 0; i + 1 < 256; ++i) {
        const int x = i * 500 / 256;
        if ((i + 1) * 500 / 256 - x < 2) continue;
        ASSERT_EQ((Pixel(c.Image(), x + 1, 375)), (std::array<int, 3>{i, i, 255})) << i;
      }
    }
}

// A picture that passes the play's budget is damaged or hostile: the import, a plain load and
// the merge fail with a reason, the image and its alpha as they were.
TEST(KelvoraIOMetafile, APictureBeyondTheBudgetFailsAndLeavesTheImage) {
  const std::string path = HostileWmf();
  for (const char* how : {"import", "load", "merge"}) {
    SCOPED_TRACE(how);
    TCounting c;
    FillMarked(c.Image());
    if (how == std::string("merge"))
      c.io.MergeMetafile(path, 0, 0, -1, -1);
    else if (how == std::string("load"))
      c.io.LoadFromFile(path);
    else
      c.io.ImportMetafile(path, -1, -1, true);
    EXPECT_TRUE(c.io.Aborting);
    EXPECT_FALSE(c.io.GetAbortReason().empty());
    EXPECT_EQ(c.finishes, 1);
    EXPECT_TRUE(StillMarked(c.Image()));
  }
}

// Without records that read the pixels under them, the import plays each band once, on the key:
// its colours and alpha are those of a play on the background and one on the key, pixels drawn
// in the key colour transparent with the background's colour as untouched ones.
TEST(KelvoraIOMetafile, OnePlayOnTheKeyGivesWhatTwoPlaysGive) {
  constexpr int kW = 6000, kH = 1500;  // two bands
  std::vector<std::vector<uint32_t>> rows(300, std::vector<uint32_t>(400));
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) rows[size_t(y)][size_t(x)] = uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | 0x40;
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(kW, kH).Pen(0, 7, Rgb(0, 0, 255)).Select(0).Brush(0, Rgb(255, 0, 0)).Select(1);
  wmf.Ellipse(100, 50, 2900, 1450).Delete(1).Brush(2, Rgb(0, 128, 0), 3).Select(1).Rectangle(200, 900, 1400, 1400);
  wmf.Delete(1).Brush(0, Rgb(3, 2, 1)).Select(1).Rectangle(1500, 600, 1700, 800);  // the key colour
  wmf.StretchDib(1800, 300, 800, 600, 0, 0, 400, 300, mfb::Dib24(400, rows));
  wmf.Font(120, "DejaVu Sans").Select(2).TextOut(300, 200, "One play");
  const std::string path = TempFile("oneplay.wmf");
  mfb::Save(wmf.Bytes(), path);
  TMetafile metafile;
  metafile.LoadFromFile(path);
  ASSERT_EQ(metafile.GetWidth(), kW);
  QImage colours(kW, kH, QImage::Format_RGB32), keyed(kW, kH, QImage::Format_RGB32);
  colours.fill(qRgb(255, 255, 0));
  keyed.fill(0xFF030201);
  bool readsDestination = true;
  ASSERT_TRUE(metafile.Play(colours, 0, 0, nullptr, &readsDestination));
  EXPECT_FALSE(readsDestination);
  ASSERT_TRUE(metafile.Play(keyed, 0, 0));
  TCounting c;
  c.io.SetReBackground(clYellow);
  c.io.ImportMetafile(path, kW, kH, true);
  ASSERT_FALSE(c.io.Aborting);
  ASSERT_EQ(c.Image().GetWidth(), kW);
  TKVBitmap* alpha = c.Image().GetAlphaChannel();
  int64_t differences = 0, transparent = 0;
  for (int y = 0; y < kH; ++y) {
    const auto* k = reinterpret_cast<const QRgb*>(keyed.constScanLine(y));
    const auto* want = reinterpret_cast<const QRgb*>(colours.constScanLine(y));
    for (int x = 0; x < kW; ++x) {
      const bool key = k[x] == 0xFF030201;
      const QRgb v = key ? qRgb(255, 255, 0) : want[x];
      differences += Pixel(c.Image(), x, y) != std::array<int, 3>{qRed(v), qGreen(v), qBlue(v)} ||
                     alpha->GetScanLine(y)[x] != (key ? 0 : 255);
      transparent += key;
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(transparent, 0);
  EXPECT_EQ(alpha->GetScanLine(700)[1600], 0);  // drawn in the key colour
  EXPECT_EQ((Pixel(c.Image(), 1600, 700)), (std::array<int, 3>{255, 255, 0}));
}

namespace {

std::string Saved(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = TempFile(name);
  mfb::Save(bytes, path);
  return path;
}

}  // namespace

// The file loaded in a child over a marked image: passed when refused with a reason and the image
// left as it was.
TChildCost RefusedInChild(const std::string& path) {
  return CostInChild([&] {
    TCounting c;
    FillMarked(c.Image());
    c.io.LoadFromFile(path);
    return c.io.Aborting && !c.io.GetAbortReason().empty() && StillMarked(c.Image());
  });
}

// Thin diagonal fills pay for the pixels they cover, not for their boxes: a gradient of 1024
// slanting strips and a page of hatching load at their own size with every pixel right, while
// 2000 full-page rectangles are still refused, and soon.

TEST(KelvoraIOMetafile, ThinDiagonalShapesLoadAtTheirSize) {
  {
    TCounting c;
    c.io.LoadFromFile(Saved(mfb::DiagonalGradient(), "gradient.wmf"));
    ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
    ASSERT_EQ(c.Image().GetWidth(), 4000);
    ASSERT_EQ(c.Image().GetHeight(), 4000);
    std::vector<int> strip(8002, -1);  // strip by x + y + 1, -1 on an edge
    for (int k = 0; k < 1024; ++k)
      for (int v = mfb::GradientEdge(k) + 1; v < mfb::GradientEdge(k + 1) && v < 8002; ++v) strip[size_t(v)] = k;
    int64_t wrong = 0, checked = 0;
    for (int y = 0; y < 4000; y += 3)
      for (int x = 0; x < 4000; ++x) {
        const int k = strip[size_t(x + y + 1)];
        if (k < 0) continue;
        const uint32_t want = mfb::GradientColour(k);
        ++checked;
        wrong += Pixel(c.Image(), x, y) != std::array<int, 3>{int(want & 255), int(want >> 8 & 255), int(want >> 16)};
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 4'000'000);
  }
  {
    TCounting c;
    c.io.SetReBackground(clWhite);
    c.io.LoadFromFile(Saved(mfb::Hatching(), "hatching.wmf"));
    ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
    ASSERT_EQ(c.Image().GetWidth(), 2000);
    TKVBitmap* alpha = c.Image().GetAlphaChannel();
    int64_t wrong = 0;
    for (int y = 0; y < 2000; ++y)
      for (int x = 0; x < 2000; ++x) {
        const bool white = mfb::HatchingWhite(x, y);
        wrong += Pixel(c.Image(), x, y) != (white ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{0, 0, 0}) ||
                 alpha->GetScanLine(y)[x] != (white ? 0 : 255);
      }
    EXPECT_EQ(wrong, 0);
  }
  const std::string hostile = Saved(mfb::FullWindowShapes(2000, 4000), "rectangles.wmf");
  const TChildCost cost = RefusedInChild(hostile);
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "2000 full-page rectangles were drawn";
  EXPECT_LT(cost.cpuSeconds, 4.0);
}

// A fill pays for the rows its edges cross as well as for its ink: three polygons of 32,000
// edges running down a two-pixel column (128 KB each) pass the budget, and a disc of as many
// edges still draws.
TEST(KelvoraIOMetafile, AFillOfManyEdgesPaysItsScanConversion) {
  const std::string hostile = Saved(mfb::ZigzagPolygons(3, 32000, 4000), "zigzag.wmf");
  const TChildCost cost = RefusedInChild(hostile);
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the zigzag polygons were drawn";
  std::vector<int> disc;
  for (int i = 0; i < 32000; ++i) {
    const double a = 2 * M_PI * i / 32000;
    disc.insert(disc.end(), {int(std::lround(2000 + 1900 * std::cos(a))), int(std::lround(2000 + 1900 * std::sin(a)))});
  }
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(4000, 4000).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1).Polygon(disc);
  TCounting c;
  c.io.LoadFromFile(Saved(wmf.Bytes(), "disc.wmf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  EXPECT_EQ((Pixel(c.Image(), 2000, 2000)), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ((Pixel(c.Image(), 2000, 3890)), (std::array<int, 3>{0, 0, 255}));
  EXPECT_NE((Pixel(c.Image(), 2000, 3910)), (std::array<int, 3>{0, 0, 255}));
}

// The scan conversion of a fill whose rows are each crossed by thousands of its edges grows with
// their count times the places they take: a series of 16,000 points across 4000 x 250 (64 KB,
// about 20 s to fill) is refused; one of 4,000 points, about half the budget, still draws, and so
// do 32,000 edges crossing every row in a column two pixels wide.
TEST(KelvoraIOMetafile, AFillCrossedByThousandsOfEdgesOnEachRowPaysForOrderingThem) {
  const std::string hostile = Saved(mfb::FilledSeries(16000, 4000), "series16000.wmf");
  const TChildCost cost = RefusedInChild(hostile);
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the series was filled";
  TCounting c;
  c.io.LoadFromFile(Saved(mfb::FilledSeries(4000, 4000), "series4000.wmf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  ASSERT_EQ(c.Image().GetWidth(), 4000);
  for (int x = 0; x < 4000; x += 333) {
    EXPECT_NE((Pixel(c.Image(), x, 10)), (std::array<int, 3>{0, 0, 255})) << x;
    EXPECT_EQ((Pixel(c.Image(), x, 240)), (std::array<int, 3>{0, 0, 255})) << x;
  }
  TCounting column;
  column.io.LoadFromFile(Saved(mfb::ZigzagPolygons(1, 32000, 4000), "zigzag1.wmf"));
  ASSERT_FALSE(column.io.Aborting) << column.io.GetAbortReason();
  EXPECT_EQ(column.Image().GetWidth(), 4000);
}

// A wide line is filled as its outline, two edges a segment: a noisy series of 16,000 points
// drawn with a 3-pixel pen (64 KB) took 24 s. The outline pays for ordering its edges as a fill
// does; 2,000 points with that pen, and 16,000 with a one-pixel pen, which is not filled, draw.
TEST(KelvoraIOMetafile, AWideLinePaysForTheEdgesOnEachRow) {
  const TChildCost cost = RefusedInChild(Saved(mfb::StrokedSeries(16000, 4000, 3), "stroked16000.wmf"));
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the wide line was drawn";
  const std::array<int, 3> blue{0, 0, 255};
  for (const auto& [points, pen] : {std::pair{2000, 3}, std::pair{16000, 1}}) {
    TCounting c;
    c.io.LoadFromFile(Saved(mfb::StrokedSeries(points, 4000, pen), "stroked.wmf"));
    ASSERT_FALSE(c.io.Aborting) << points << ": " << c.io.GetAbortReason();
    ASSERT_EQ(c.Image().GetWidth(), 4000);
    // the line near each point (the painter may leave the tip of a sharp spike out)
    const auto near = [&](int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (Pixel(c.Image(), x + dx, y + dy) == blue) return true;
      return false;
    };
    const std::vector<int> xy = mfb::NoisySeries(points, 4000);
    for (size_t k = 2; k + 2 < xy.size(); k += 2 * 97) EXPECT_TRUE(near(xy[k], xy[k + 1])) << points << " " << k;
    EXPECT_FALSE(near(2000, 5));
    EXPECT_FALSE(near(2000, 240));
  }
}

// A cubic can cross a row three times, and a wide line's outline follows it on both sides: 300
// such curves drawn with a 3-pixel pen across 2000 x 2000 (7 KB) took about 4 s, and 700 of them
// 22 s, while their work was counted as one edge a curve. As many curves that run straight down
// and up again, as a chart's smoothed line does, still draw.
TEST(KelvoraIOMetafile, AWideCurvePaysForEachTimeItCrossesARow) {
  const TChildCost cost = RefusedInChild(Saved(mfb::StrokedCurves(300, 3, 2000, true), "curves.emf"));
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the turning curves were drawn";
  TCounting c;
  c.io.LoadFromFile(Saved(mfb::StrokedCurves(300, 3, 2000, false), "straight_curves.emf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  ASSERT_EQ(c.Image().GetWidth(), 2000);
  const std::array<int, 3> blue{0, 0, 255};
  for (int i = 1; i < 300; i += 37) EXPECT_EQ(Pixel(c.Image(), i * 2000 / 300, i % 2 ? 1999 : 0), blue) << i;
}

// Letters set over one another cross each other's edges on every row: 2,048 letters of 1,000
// pixels, each a pixel right of the one before (12 KB), took 17 s. Text pays for ordering the
// edges of its letters; a dense page of 150 lines of 200 letters still draws, its last line too.
TEST(KelvoraIOMetafile, TextPaysForTheEdgesOfItsLetters) {
  const TChildCost cost = RefusedInChild(Saved(mfb::CloseSetLetters(2048, 1000, 4000), "letters.emf"));
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the letters were drawn";
  TCounting c;
  c.io.LoadFromFile(Saved(mfb::TextPage(150, 200, 10, 1600), "page.emf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  const auto inked = [&](int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < 1600; ++x) dark += Pixel(c.Image(), x, y)[0] < 128;
    return dark;
  };
  const int lineHeight = 10 * 5 / 4;
  EXPECT_GT(inked(0, lineHeight + 2), 1000);
  EXPECT_GT(inked(150 * lineHeight - 9, 150 * lineHeight + 3), 1000);
}

// A clip path is made into a region row by row: only the picture's rows, and paid as a fill. A
// 1,463-byte EMF whose clip path, under a degenerate world transform, spans rows far past the
// picture took two minutes; a clip path within the picture still clips what follows.
TEST(KelvoraIOMetafile, AClipPathCostsItsRowsInThePicture) {
  const std::string path = std::string(BRELLWICK_TEST_DATA) + "/metafile/clip_path_far_rows.emf";
  const TChildCost cost = CostInChild([&] {
    TCounting c;
    c.io.LoadFromFile(path);
    return true;
  });
  ASSERT_TRUE(cost.finished);
  EXPECT_LT(cost.cpuSeconds, 20.0);
  mfb::Emf clipped(400, 300);
  clipped.Rec(59, {}).Poly(3, {0, 0, 200, 0, 200, 300, 0, 300}).Rec(60, {}).Rec(67, {5});
  clipped.Brush(1, 0, Rgb(0, 0, 255)).Select(1).Rectangle(0, 0, 400, 300);
  TCounting c;
  c.io.LoadFromFile(Saved(clipped.Bytes(), "clip_left.emf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  EXPECT_EQ((Pixel(c.Image(), 100, 150)), (std::array<int, 3>{0, 0, 255}));
  EXPECT_NE((Pixel(c.Image(), 300, 150)), (std::array<int, 3>{0, 0, 255}));
}

// A clip path's region is built from its polygon as it stands, off the picture too: a triangle
// reaching past the picture clips a fill to exactly the region of its points. Building a region
// costs about the square of its rectangles: a zigzag clip path of 100 full-height edges (1 KB,
// 100,000 rectangles) took 7 s and is refused.
TEST(KelvoraIOMetafile, AClipPathKeepsItsPointsAndPaysForItsRegion) {
  const std::vector<int> triangle{-317, -211, 523, 97, 181, 389};
  mfb::Emf clipped(400, 300);
  clipped.Rec(59, {}).Poly(3, triangle).Rec(60, {}).Rec(67, {5});
  clipped.Pen(2, 5, 0, 0).Select(2).Brush(1, 0, Rgb(0, 0, 255)).Select(1).Rectangle(0, 0, 400, 300);
  TCounting c;
  c.io.LoadFromFile(Saved(clipped.Bytes(), "clip_triangle.emf"));
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  const QRegion region(QPolygon({QPoint(-317, -211), QPoint(523, 97), QPoint(181, 389)}), Qt::OddEvenFill);
  int differences = 0, inside = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool in = region.contains(QPoint(x, y));
      inside += in;
      differences += in != (Pixel(c.Image(), x, y) == std::array<int, 3>{0, 0, 255});
    }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(inside, 10000);
  EXPECT_LT(inside, 400 * 300 - 10000);

  mfb::Emf zigzag(2000, 2000);
  std::vector<int> xy;
  for (int i = 0; i < 100; ++i) xy.insert(xy.end(), {i * 20, i % 2 ? 1999 : 0});
  zigzag.Rec(59, {}).Poly(3, xy).Rec(60, {}).Rec(67, {5});
  zigzag.Brush(1, 0, Rgb(0, 0, 255)).Select(1).Rectangle(0, 0, 2000, 2000);
  const TChildCost cost = RefusedInChild(Saved(zigzag.Bytes(), "clip_zigzag.emf"));
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "the zigzag clip path's region was built";

  // an ellipse over 16,000 rows, as tall as clip paths come, is still taken
  mfb::Emf tall(16, 16000);
  tall.Rec(59, {}).Ellipse(0, 0, 16, 16000).Rec(60, {}).Rec(67, {5});
  tall.Pen(2, 5, 0, 0).Select(2).Brush(1, 0, Rgb(0, 0, 255)).Select(1).Rectangle(0, 0, 16, 16000);
  TCounting t;
  t.io.LoadFromFile(Saved(tall.Bytes(), "clip_tall_ellipse.emf"));
  ASSERT_FALSE(t.io.Aborting) << t.io.GetAbortReason();
  EXPECT_EQ((Pixel(t.Image(), 8, 8000)), (std::array<int, 3>{0, 0, 255}));
  EXPECT_NE((Pixel(t.Image(), 0, 100)), (std::array<int, 3>{0, 0, 255}));
}

// An import that fails keeps the image's metadata with its pixels: for want of memory, and past
// the play's budget.
TEST(KelvoraIOMetafile, AFailedImportKeepsTheMetadata) {
  const auto mark = [](TKelvoraIO& io) {
    io.Params().TIFF_ImageDescription = "kept description";
    io.Params().GetInputICC().Assign_sRGBProfile();
    io.Params().GetImagingAnnot().AddObject(std::make_unique<TKVImagingObject>());
  };
  const auto kept = [](TKelvoraIO& io) {
    return io.Aborting && io.Params().TIFF_ImageDescription == "kept description" && io.Params().InputICC &&
           io.Params().InputICC->IsValid() && io.Params().ImagingAnnot &&
           io.Params().ImagingAnnot->GetObjectsCount() == 1;
  };
  {
    TCounting c;
    FillMarked(c.Image());
    mark(c.io);
    c.io.ImportMetafile(HostileWmf(), -1, -1, true);
    EXPECT_TRUE(kept(c.io)) << "past the budget";
    EXPECT_TRUE(StillMarked(c.Image()));
  }
  const std::string path = Saved(mfb::ExtentOnly(16000, 16000), "extent_only_meta.wmf");
  const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan ? asan : "";
  setenv("ASAN_OPTIONS", (savedAsan + ":allocator_may_return_null=1").c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TCounting c;
        c.Image().MinFileSize = INT64_MAX;
        FillMarked(c.Image());
        mark(c.io);
        if (!LimitAddressSpaceAbove(uint64_t(900) << 20)) _exit(3);
        c.io.ImportMetafile(path, 16000, 16000, true);
        _exit(!kept(c.io) ? 4 : !StillMarked(c.Image()) ? 5 : 0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, savedStyle);
  if (asan)
    setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

// Small files cannot ask for long plays or large pictures: a stated own size is lowered to what
// the file's bytes can fill, and one budget with a ceiling covers all bands of an import.
TEST(KelvoraIOMetafile, SmallFilesImportWithinABound) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"255 full-window rectangles", mfb::FullWindowShapes(255, 16000)},
                        {"255 full-window ellipses", mfb::FullWindowShapes(255, 16000, true)},
                        {"60 stretched run-length bitmaps", mfb::StretchedEndOnlyBitmaps(60, 16000)},
                        {"an empty picture", mfb::ExtentOnly(16000, 16000)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = Saved(k.bytes, "small.wmf");
    const TChildCost cost = CostInChild([&] {
      TCounting c;
      FillMarked(c.Image());
      c.io.LoadFromFile(path);
      // refused with its reason and the image kept, or drawn at a size its bytes can fill, or
      // at the one the work ceiling pays for
      if (c.io.Aborting) return !c.io.GetAbortReason().empty() && StillMarked(c.Image());
      const int64_t w = c.Image().GetWidth(), h = c.Image().GetHeight();
      const bool ownSize = w * h <= kMetafileOwnPixels + kMetafilePixelsPerByte * int64_t(k.bytes.size()) &&
                           w * h > kMetafileOwnPixels / 2;
      return w == h && (ownSize || (w * h <= kMetafileBudgetArea && w * h > kMetafileBudgetArea / 2));
    });
    ASSERT_TRUE(cost.finished);
    EXPECT_TRUE(cost.passed);
    // sanitizer build on a loaded machine (the bitmaps' plays take some 10 s); unbounded, the
    // plays at the 16000 side take about a minute. bench/README.md has the release figures.
    EXPECT_LT(cost.cpuSeconds, 25.0);
    if (cost.peakHeld >= 0) {
      EXPECT_LT(cost.peakHeld, int64_t(300) << 20);
    }
  }
  // a size asked for is kept, and a file whose bytes can fill its stated size keeps it
  TCounting c;
  c.io.ImportMetafile(Saved(mfb::ExtentOnly(6000, 3000), "asked.wmf"), 6000, -1, false);
  EXPECT_EQ(c.Image().GetWidth(), 6000);
  EXPECT_EQ(c.Image().GetHeight(), 3000);
  TMetafile m;
  m.LoadFromBytes(mfb::ExtentOnly(6000, 3000));
  KVSizeMetafileBounded(m, -1, -1);
  EXPECT_NEAR(double(m.GetWidth()) / m.GetHeight(), 2.0, 0.002);
  EXPECT_LE(int64_t(m.GetWidth()) * m.GetHeight(), kMetafileOwnPixels + 44 * kMetafilePixelsPerByte);
  EXPECT_GT(int64_t(m.GetWidth()) * m.GetHeight(), kMetafileOwnPixels * 99 / 100);
}

// A merge plays only the part of the picture on the image: an empty picture of 16000 x 16000
// merged into 100 x 100 holds little and changes nothing.
TEST(KelvoraIOMetafile, AMergePlaysOnlyThePartOnTheImage) {
  const std::string path = Saved(mfb::ExtentOnly(16000, 16000), "merge_empty.wmf");
  TCounting c;
  FillMarked(c.Image());
  TAllocationWatch peak;
  c.io.MergeMetafile(path, 50, 50, -1, -1);
  EXPECT_FALSE(c.io.Aborting);
  if (peak.Available()) {
    EXPECT_LT(peak.PeakHeld(), int64_t(100) << 20);
  }
  EXPECT_TRUE(StillMarked(c.Image()));
  // and what it draws lands where it did: the full picture from (30, 40) on
  TCounting d;
  FillWhite(d.Image(), 100, 100);
  d.io.MergeMetafile(FullWmf(16000, 16000), 30, 40, -1, -1);
  EXPECT_FALSE(d.io.Aborting);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ((Pixel(d.Image(), x, y)), (x >= 30 && y >= 40 ? std::array<int, 3>{0, 0, 255} : std::array<int, 3>{255, 255, 255}))
          << x << "," << y;
}

// A photo enlarged onto a picture of more than 2^27 pixels (a poster of a 600 x 600 picture, its
// file of some 1 MB) imports whole at its size: the bitmap budget's ceiling grows with the bytes.
TEST(KelvoraIOMetafile, APhotoEnlargedOntoALargePictureImportsWhole) {
  constexpr int kSource = 600, kSide = 11700;
  std::vector<std::vector<uint32_t>> rows(kSource, std::vector<uint32_t>(kSource));
  for (int y = 0; y < kSource; ++y)
    for (int x = 0; x < kSource; ++x) rows[size_t(y)][size_t(x)] = uint32_t(x * 255 / kSource) << 16 | uint32_t(y * 255 / kSource) << 8 | 0x40;
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(kSide, kSide).StretchDib(0, 0, kSide, kSide, 0, 0, kSource, kSource, mfb::Dib24(kSource, rows));
  const std::string path = Saved(wmf.Bytes(), "poster.wmf");
  TCounting c;
  c.io.ImportMetafile(path, -1, -1, false);
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  ASSERT_EQ(c.Image().GetWidth(), kSide);
  ASSERT_EQ(c.Image().GetHeight(), kSide);
  for (const int y : {0, 5000, kSide - 1})
    for (const int x : {0, 7000, kSide - 1}) {
      const uint32_t want = rows[size_t(y * kSource / kSide)][size_t(x * kSource / kSide)];
      EXPECT_EQ((Pixel(c.Image(), x, y)), (std::array<int, 3>{int(want >> 16), int(want >> 8 & 255), int(want & 255)}))
          << x << "," << y;
    }
}

namespace {

// Red, green, blue of a builder colour.
std::array<int, 3> Channels(uint32_t colour) { return {int(colour & 255), int(colour >> 8 & 255), int(colour >> 16)}; }

// The file loaded here over a marked image: refused with a reason and the image left as it was.
// (Patterned fills run on Qt's worker threads, which a forked child does not have.)
bool RefusedHere(const std::string& path) {
  TCounting c;
  FillMarked(c.Image());
  c.io.LoadFromFile(path);
  return c.io.Aborting && !c.io.GetAbortReason().empty() && StillMarked(c.Image());
}

}  // namespace

// A letter page in twips whose own size is large passes the work ceiling only for that size: its
// gradient of 200 nested rectangles, or of 256 rings, imports at the largest size the ceiling
// pays 256 pages for, aspect kept, the innermost ring at the centre and the outer one at the
// corners. 2,000 full-page rectangles are still refused, before the picture is allocated.
TEST(KelvoraIOMetafile, AGradientPageLargerThanTheBudgetImportsAtTheSizeItPaysFor) {
  for (const bool radial : {false, true}) {
    SCOPED_TRACE(radial ? "radial256_twips" : "nested200_twips");
    const int rings = radial ? 256 : 200;
    TCounting c;
    c.io.LoadFromFile(Saved(mfb::TwipsGradient(rings, radial), "gradient_twips.wmf"));
    ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
    const int64_t w = c.Image().GetWidth(), h = c.Image().GetHeight();
    EXPECT_LE(w * h, kMetafileBudgetArea);
    EXPECT_GT(w * h, kMetafileBudgetArea * 99 / 100);
    EXPECT_NEAR(double(w) / double(h), 12240.0 / 15840.0, 0.002);
    EXPECT_EQ(c.io.Params().Width, w);
    EXPECT_EQ((Pixel(c.Image(), int(w / 2), int(h / 2))), Channels(mfb::RingColour(rings - 1, rings)));
    for (const auto& [x, y] : {std::pair{0L, 0L}, std::pair{w - 1, h - 1}})
      EXPECT_EQ((Pixel(c.Image(), int(x), int(y))), Channels(mfb::RingColour(0, rings))) << x << "," << y;
  }
  const TChildCost cost = RefusedInChild(Saved(mfb::FullWindowShapes(2000, 16000), "rectangles16000.wmf"));
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed) << "2000 full-page rectangles were drawn";
  if (cost.peakHeld >= 0) {
    EXPECT_LT(cost.peakHeld, int64_t(64) << 20) << "the picture was allocated first";
  }
}

// The own size grows with the bytes of the records that draw: 20 KB of SetBkMode records after a
// 16000 window import at the size of an empty file (2896 x 2896; 10,753 x 10,753 and some 500 MB
// when every byte counted), while 20 KB of rectangles keep a larger one.
TEST(KelvoraIOMetafile, RecordsThatDrawNothingAllowNoLargerPicture) {
  const std::vector<uint8_t> idle = mfb::StateOnly(16000, 20000);
  const TChildCost cost = CostInChild([&] {
    TCounting c;
    c.io.LoadFromFile(Saved(idle, "idle.wmf"));
    return !c.io.Aborting && c.Image().GetWidth() == 2896 && c.Image().GetHeight() == 2896;
  });
  ASSERT_TRUE(cost.finished);
  EXPECT_TRUE(cost.passed);
  if (cost.peakHeld >= 0) {
    EXPECT_LT(cost.peakHeld, int64_t(200) << 20);
  }
  mfb::Wmf drawing;
  drawing.WindowOrg(0, 0).WindowExt(16000, 16000).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1);
  for (int i = 0; i < 1430; ++i) drawing.Rectangle(i * 11, i * 11, i * 11 + 20, i * 11 + 20);
  TMetafile m;
  m.LoadFromBytes(drawing.Bytes());
  ASSERT_TRUE(KVSizeMetafileBounded(m, -1, -1));
  EXPECT_EQ(m.GetWidth(), m.GetHeight());
  EXPECT_GT(int64_t(m.GetWidth()) * m.GetHeight(), 3 * kMetafileOwnPixels);
}

// A page of text in twips without a size header opens at a size its text can use, not at tens of
// megapixels (70 lines of 140 letters: 7719 x 9991 and 362 MB when each byte of text allowed
// 4096 pixels), every line drawn.
TEST(KelvoraIOMetafile, APageOfTextWithoutASizeHeaderOpensAtASaneSize) {
  for (const auto& [lines, columns] : {std::pair{70, 140}, std::pair{300, 80}}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    const std::vector<uint8_t> bytes = mfb::TwipsTextPage(lines, columns);
    const std::string path = Saved(bytes, "text_page.wmf");
    const TChildCost cost = CostInChild([&] {
      TCounting c;
      c.io.SetReBackground(clWhite);
      c.io.LoadFromFile(path);
      if (c.io.Aborting) return false;
      const int64_t w = c.Image().GetWidth(), h = c.Image().GetHeight();
      if (w * h > kMetafileOwnPixels + kMetafilePixelsPerTextByte * int64_t(bytes.size()) ||
          std::abs(double(w) / double(h) - 12240.0 / 15840.0) > 0.002)
        return false;
      // a dark pixel within each line's rows
      for (int line = 0; line < lines; ++line) {
        const int top = int(mfb::TwipsLineTop(line, lines) * h / 15840);
        const int bottom = int(mfb::TwipsLineTop(line + 1, lines) * h / 15840);
        bool inked = false;
        for (int y = top; y < bottom && !inked; ++y)
          for (int x = 0; x < w && !inked; ++x) inked = Pixel(c.Image(), x, y)[0] < 100;
        if (!inked) return false;
      }
      return true;
    });
    ASSERT_TRUE(cost.finished);
    EXPECT_TRUE(cost.passed);
    if (cost.peakHeld >= 0) {
      EXPECT_LT(cost.peakHeld, int64_t(150) << 20);
    }
  }
}

// A page of text larger than the work ceiling is measured before its picture is allocated and
// drawn in two bands: each line's letters are built once for all three plays, and every line is
// drawn.
TEST(KelvoraIOMetafile, APageOfTextPastTheCeilingBuildsItsLettersOnce) {
  constexpr int kLines = 200, kSize = 14, kWidth = 3000;
  const std::string path = Saved(mfb::TextPage(kLines, 200, kSize, kWidth), "page200.emf");
  const int64_t before = KVMetafileOutlinesBuilt();
  TCounting c;
  c.io.SetReBackground(clWhite);
  c.io.ImportMetafile(path, -1, -1, false);
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  const int64_t w = c.Image().GetWidth(), h = c.Image().GetHeight();
  ASSERT_EQ(w, kWidth);
  ASSERT_GT(w * h, kMetafileBudgetArea);
  EXPECT_EQ(KVMetafileOutlinesBuilt() - before, kLines);
  const int pitch = kSize * 5 / 4;
  for (int line = 0; line < kLines; ++line) {
    bool inked = false;
    for (int y = (line + 1) * pitch; y < (line + 2) * pitch && !inked; ++y)  // set from its top
      for (int x = 0; x < kWidth && !inked; ++x) inked = Pixel(c.Image(), x, y)[0] < 100;
    EXPECT_TRUE(inked) << line;
  }
}

// Region records are built from their rectangles sorted into bands, once for all the plays of a
// picture: four regions of 5,000 rectangles in no order (240 KB, some 5 s when each rectangle was
// added to the region in turn, and built again by every play) and one of 300 rectangles in band
// order are filled where their rectangles lie.
TEST(KelvoraIOMetafile, RegionRecordsAreBuiltOnceFromTheirRectangles) {
  struct Case {
    const char* name;
    int side, size;
    std::vector<std::vector<mfb::Box>> regions;
  };
  Case unordered{"four regions of 5,000 rectangles in no order", 16000, 4000, {}};
  for (int g = 0; g < 4; ++g) {
    std::vector<mfb::Box> boxes;
    for (int i = 0; i < 5000; ++i) {
      const int l = 4 * ((i * 7919 + g * 1237) % 3900), t = 4 * ((i * 104729 + g * 31) % 3900);
      boxes.push_back({l, t, l + 4 * (5 + (i * 13) % 60), t + 4 * (5 + (i * 17) % 60)});
    }
    unordered.regions.push_back(boxes);
  }
  Case banded{"300 rectangles in band order", 400, 400, {{}}};
  for (int row = 0; row < 20; ++row)
    for (int k = 0; k < 15; ++k) banded.regions[0].push_back({k * 26 + row % 3, row * 20, k * 26 + row % 3 + 13, row * 20 + 11});
  for (const Case& k : {unordered, banded}) {
    SCOPED_TRACE(k.name);
    const int64_t before = KVMetafileRegionsBuilt();
    TCounting c;
    c.io.SetReBackground(clWhite);
    c.io.ImportMetafile(Saved(mfb::FilledRegions(k.side, Rgb(0, 0, 255), k.regions), "regions.wmf"), k.size, k.size, false);
    ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
    ASSERT_EQ(c.Image().GetWidth(), k.size);
    EXPECT_EQ(KVMetafileRegionsBuilt() - before, int64_t(k.regions.size()));
    const int scale = k.side / k.size;
    std::vector<uint8_t> inside(size_t(k.size) * size_t(k.size), 0);
    for (const auto& boxes : k.regions)
      for (const mfb::Box& b : boxes)
        for (int y = b.top / scale; y < std::min(b.bottom / scale, k.size); ++y)
          for (int x = b.left / scale; x < std::min(b.right / scale, k.size); ++x) inside[size_t(y) * size_t(k.size) + size_t(x)] = 1;
    int64_t wrong = 0;
    for (int y = 0; y < k.size; ++y)
      for (int x = 0; x < k.size; ++x)
        wrong += Pixel(c.Image(), x, y) != (inside[size_t(y) * size_t(k.size) + size_t(x)] ? std::array<int, 3>{0, 0, 255}
                                                                                            : std::array<int, 3>{255, 255, 255});
    EXPECT_EQ(wrong, 0);
  }
}

// Hatched and pattern brushes pay for the pixels they fill at their own rate: 63 full-window
// rectangles of each (a solid brush's 63 pages) and 80 hatched ellipses are refused, while a page
// with one hatched rectangle draws its hatch on the background.
TEST(KelvoraIOMetafile, PatternedFillsPayForWhatTheyCost) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } hostile[] = {{"hatched rectangles", mfb::PatternedShapes(63, 1000, false)},
                 {"pattern rectangles", mfb::PatternedShapes(63, 1000, true)},
                 {"hatched ellipses", mfb::PatternedShapes(80, 1000, false, true)}};
  for (const auto& k : hostile) EXPECT_TRUE(RefusedHere(Saved(k.bytes, "patterned.wmf"))) << k.name << " drawn";
  TCounting solid;
  solid.io.LoadFromFile(Saved(mfb::FullWindowShapes(63, 1000), "solid63.wmf"));
  EXPECT_FALSE(solid.io.Aborting) << solid.io.GetAbortReason();
  for (const bool pattern : {false, true}) {
    TCounting c;
    c.io.SetReBackground(clWhite);
    c.io.LoadFromFile(Saved(mfb::PatternedShapes(1, 400, pattern), "patterned1.wmf"));
    ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
    ASSERT_EQ(c.Image().GetWidth(), 400);
    int red = 0, other = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        const auto p = Pixel(c.Image(), x, y);
        red += p == std::array<int, 3>{255, 0, 0};
        other += p != std::array<int, 3>{255, 0, 0} && p != std::array<int, 3>{255, 255, 255} &&
                 p != std::array<int, 3>{0, 0, 0};
      }
    EXPECT_GT(red, 400 * 400 / 5) << pattern;
    EXPECT_LT(red, 400 * 400 * 4 / 5) << pattern;
    EXPECT_EQ(other, 0) << pattern;
  }
}

// A clip of many rectangles costs its setting up and its rectangles on the rows drawn under it:
// 2,000 squares each excluded just before a small rectangle is drawn are refused; 1,000
// excluded first and 2,500 rectangles drawn after them (49 KB) draw, and so does a chart
// whose bars are each clipped by an IntersectClipRect of their own.
TEST(KelvoraIOMetafile, DrawingUnderAClipOfManyRectanglesPaysForIt) {
  EXPECT_TRUE(RefusedHere(Saved(mfb::ExcludedSquares(2000, 2000, 4000, true), "alternating.wmf"))) << "drawn";

  TCounting c;
  c.io.SetReBackground(clWhite);
  c.io.ImportMetafile(Saved(mfb::ExcludedSquares(1000, 2500, 5792, false), "excluded.wmf"), -1, -1, false);
  ASSERT_FALSE(c.io.Aborting) << c.io.GetAbortReason();
  ASSERT_EQ(c.Image().GetWidth(), 5792);
  EXPECT_EQ((Pixel(c.Image(), 3, 3)), (std::array<int, 3>{255, 255, 255}));  // excluded by the first square
  EXPECT_EQ((Pixel(c.Image(), 9, 3)), (std::array<int, 3>{0, 0, 255}));

  constexpr int kBars = 1000, kW = 4000, kH = 3000;
  TCounting chart;
  chart.io.SetReBackground(clWhite);
  chart.io.ImportMetafile(Saved(mfb::ClippedBarChart(kBars, kW, kH), "chart.wmf"), -1, -1, false);
  ASSERT_FALSE(chart.io.Aborting) << chart.io.GetAbortReason();
  ASSERT_EQ(chart.Image().GetWidth(), kW);
  for (int i = 0; i < kBars; i += 37) {
    const int x = i * kW / kBars + 1, top = mfb::BarTop(i, kH);
    EXPECT_EQ((Pixel(chart.Image(), x, top - 1)), (std::array<int, 3>{255, 255, 255})) << i;
    EXPECT_EQ((Pixel(chart.Image(), x, top)), Channels(mfb::BarColour(i))) << i;
    EXPECT_EQ((Pixel(chart.Image(), x, kH - 1)), Channels(mfb::BarColour(i))) << i;
  }
}

// A clip of a few rectangles over the whole picture is set up cheaply for its rows: a chart of
// 1,000 bars each drawn with the legend's box excluded (a new clip for every bar) draws at its
// size, the legend's box left clear.
TEST(KelvoraIOMetafile, BarsDrawnEachUnderAClipOfTheirOwnDraw) {
  constexpr int kBars = 1000, kW = 4000, kH = 3000;
  TCounting chart;
  chart.io.SetReBackground(clWhite);
  chart.io.ImportMetafile(Saved(mfb::LegendExcludedBarChart(kBars, kW, kH), "legend.wmf"), -1, -1, false);
  ASSERT_FALSE(chart.io.Aborting) << chart.io.GetAbortReason();
  ASSERT_EQ(chart.Image().GetWidth(), kW);
  ASSERT_EQ(chart.Image().GetHeight(), kH);
  int l, t, r, b;
  mfb::LegendBox(kW, kH, l, t, r, b);
  for (int i = 0; i < kBars; i += 37) {
    const int x = i * kW / kBars + 1, top = mfb::BarTop(i, kH);
    EXPECT_EQ((Pixel(chart.Image(), x, top - 1)), (std::array<int, 3>{255, 255, 255})) << i;
    const bool legend = x >= l && x < r && top < b;
    EXPECT_EQ((Pixel(chart.Image(), x, legend ? b : top)), Channels(mfb::BarColour(i))) << i;
    if (legend) EXPECT_EQ((Pixel(chart.Image(), x, b - 1)), (std::array<int, 3>{255, 255, 255})) << i;
  }
}
