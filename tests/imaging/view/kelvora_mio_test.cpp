// The multi-image I/O component: its parameter list following the grid, and frame loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/params/io_params.h"
#include "imaging/view/kelvora_mio.h"
#include "platform/exceptions.h"
#include "tests/imaging/view/kelvora_mio_test_support.h"

namespace {

// Each item's ID and its parameter object's FileName carry the same marker.
void Mark(TKelvoraMView& grid, TKelvoraMIO& mio, int32_t idx, int32_t marker) {
  // Marker 12 gives ID 12 and FileName "m12". The ID belongs to the grid and the name to the
  // component, so a parameter object that does not move with its item shows as a mismatch.
  grid.SetImageID(idx, marker);
  mio.GetParams(idx)->FileName = "m" + std::to_string(marker);
}

// ASSERT leaves only this helper, not the test that called it; a caller that must stop has to ask
// HasFailure itself.
void ExpectAligned(TKelvoraMView& grid, TKelvoraMIO& mio) {
  ASSERT_EQ(mio.GetParamsCount(), grid.GetImageCount());
  for (int32_t i = 0; i < grid.GetImageCount(); ++i)
    ASSERT_EQ(mio.GetParams(i)->FileName, "m" + std::to_string(grid.GetImageID(i))) << "item " << i;
}

void LoadGIFBytes(TKelvoraMIO& mio, const std::vector<uint8_t>& gif) {
  TMemoryStream stream;
  stream.WriteBuffer(gif.data(), int64_t(gif.size()));
  // Writing leaves the position at the end, and the load reads from the current position, so
  // without the rewind it would find no data.
  stream.SetPosition(0);
  mio.LoadFromStreamGIF(stream);
}

}  // namespace

TEST(KelvoraMIOParams, AttachingCreatesOneObjectPerItemAndInsertsCopyCompression) {
  TKelvoraMView grid;
  for (int32_t i = 0; i < 3; ++i) grid.AppendImage();
  // The component is first asked for when the grid already has three items, so it has to make up
  // the parameter objects for items that were there before it.
  TKelvoraMIO& mio = *grid.GetKelvoraMIO();
  EXPECT_EQ(mio.GetAttachedMView(), &grid);
  ASSERT_EQ(mio.GetParamsCount(), 3);
  // An index outside the list gives nullptr on either side instead of an exception, so callers
  // must check an index they are not sure of.
  EXPECT_EQ(mio.GetParams(3), nullptr);
  EXPECT_EQ(mio.GetParams(-1), nullptr);
  mio.GetParams(0)->TIFF_Compression = ioTIFF_G4FAX;
  mio.GetParams(1)->TIFF_Compression = ioTIFF_LZW;
  mio.GetParams(2)->TIFF_Compression = ioTIFF_JPEG;
  // Kept to tell objects apart by address: the insert must shift this very object to index 2, not
  // copy it there.
  TIOParamsVals* oldOne = mio.GetParams(1);
  // The new object takes its compression from the one it pushes back, not from the one before it:
  // G4, LZW, JPEG becomes G4, LZW, LZW, JPEG.
  grid.InsertImageEx(1);
  ASSERT_EQ(mio.GetParamsCount(), 4);
  EXPECT_NE(mio.GetParams(1), oldOne);
  EXPECT_EQ(mio.GetParams(2), oldOne);
  EXPECT_EQ(mio.GetParams(1)->TIFF_Compression, ioTIFF_LZW);
  grid.AppendImage();  // appending copies the last object
  EXPECT_EQ(mio.GetParams(4)->TIFF_Compression, ioTIFF_JPEG);
  // Appending made the list G4, LZW, LZW, JPEG, JPEG, and deleting its head leaves LZW in front.
  grid.DeleteImage(0);
  EXPECT_EQ(mio.GetParams(0)->TIFF_Compression, ioTIFF_LZW);

  // Spreads item 0's compression over all items. The list is LZW, LZW, JPEG, JPEG here, so the
  // last two have to change.
  mio.DuplicateCompressionInfo();
  for (int32_t i = 0; i < mio.GetParamsCount(); ++i) EXPECT_EQ(mio.GetParams(i)->TIFF_Compression, ioTIFF_LZW);
}

TEST(KelvoraMIOParams, RandomItemOperationsAndSortsKeepMarkersAligned) {
  TKelvoraMView grid;
  TKelvoraMIO& mio = *grid.GetKelvoraMIO();
  // A fixed seed gives the same sequence on every run, so a step number from a failure can be
  // reproduced.
  std::mt19937 random(7);
  int32_t next = 0;
  for (int32_t i = 0; i < 5; ++i) {
    grid.AppendImage();
    Mark(grid, mio, i, next++);
  }
  for (int step = 0; step < 1000; ++step) {
    const int32_t count = grid.GetImageCount();
    // On an empty grid both indexes are 0, which also avoids a division by zero; delete and move
    // are then still called and must cope with having no item.
    const int32_t a = count ? int32_t(random() % uint32_t(count)) : 0;
    // Runs up to count + 1, past the end on purpose. Insert and swap clamp it, while MoveImage
    // gets it as it is.
    const int32_t b = count ? int32_t(random() % uint32_t(count + 2)) : 0;
    // Two of the six values insert and one deletes, so the grid tends to grow and seldom runs
    // empty.
    switch (random() % 6) {
      case 0:
      case 1:
        grid.InsertImageEx(std::min(b, count));
        // The new item must be marked at once, at the same clamped index as the insert, or the
        // next check would find its ID and name unrelated.
        Mark(grid, mio, std::min(b, count), next++);
        break;
      case 2: grid.DeleteImage(a); break;
      case 3: grid.MoveImage(a, b); break;
      case 4:
        if (count) grid.SwapImages(a, std::min(b, count - 1));
        break;
      case 5:
        // The comparer gets item indexes and compares IDs modulo 7, so there are many ties: 3, 10
        // and 17 are equal. Whatever order the grid gives equal items, the parameter list has to
        // follow the same order.
        grid.Sort([&](int32_t x, int32_t y) {
          return int32_t(grid.GetImageID(x) % 7) - int32_t(grid.GetImageID(y) % 7);
        });
        break;
    }
    ExpectAligned(grid, mio);
    // Stops at the first step that breaks the match, since every later step would fail as well and
    // hide the cause.
    if (HasFailure()) FAIL() << "step " << step;
  }
}

TEST(KelvoraMIOParams, BackgroundLoadedItemsCarryFileNameAndType) {
  TParentedGrid t(300, 300);
  TKelvoraMIO& mio = *t.grid->GetKelvoraMIO();
  const std::string png = MioFixture("../multi/params.png");
  const std::string jpeg = MioFixture("../multi/photo.jpg");
  t.grid->InsertImageEx(0);
  t.grid->InsertImageEx(1);
  t.grid->SetImageFileName(0, png);
  t.grid->SetImageFileName(1, jpeg);
  t.grid->Update();
  t.grid->LoadVisibleItems();
  // The items are loaded by background jobs. Waiting for both images and for the jobs to end means
  // the parameters are read only after that work is over.
  ASSERT_TRUE(WaitFor([&] { return t.grid->HasImageEntry(0) && t.grid->HasImageEntry(1) && !t.grid->GetJobsRunning(); }));
  EXPECT_EQ(mio.GetParams(0)->FileName, png);
  EXPECT_EQ(mio.GetParams(0)->FileType, 8);
  EXPECT_EQ(mio.GetParams(1)->FileName, jpeg);
  EXPECT_EQ(mio.GetParams(1)->FileType, 3);
  // This value comes out of the JPEG itself, so the whole set of parameters read in the background
  // arrives, not just name and type.
  EXPECT_EQ(mio.GetParams(1)->DpiX, 150);
}

TEST(KelvoraMIOParams, AComponentOutlivingItsGridForgetsIt) {
  // Declared outside the block, so that the grid is destroyed first while the component is still
  // attached to it.
  TKelvoraMIO mio;
  {
    TKelvoraMView grid;
    grid.AppendImage();
    mio.SetAttachedMView(&grid);
    EXPECT_EQ(mio.GetParamsCount(), 1);
  }
  // The grid's end must clear the component's pointer; otherwise the load below would write into a
  // destroyed object.
  EXPECT_EQ(mio.GetAttachedMView(), nullptr);
  mio.LoadFromFileGIF(MioFixture("three.gif"));  // nothing to load into
  EXPECT_TRUE(mio.Aborting);
  TKVView* notAGrid = nullptr;
  mio.SetAttachedMView(notAGrid);
  EXPECT_EQ(mio.GetAttachedMView(), nullptr);
}

TEST(KelvoraMIOParams, CheckDPIFillsMissingResolutions) {
  TIOParamsVals params(nullptr);
  // A resolution of 1 counts as missing and is replaced by the default, while 300 is kept. Each
  // axis is judged by itself.
  params.SetDpiX(1);
  params.SetDpiY(300);
  TKelvoraMIO::CheckDPI(params);
  EXPECT_EQ(params.DpiX, gDefaultDPIX);
  EXPECT_EQ(params.DpiY, 300);
}

// ---- loads ----

TEST(KelvoraMIOLoad, GifDelaysFollowTheLastGivenDelay) {
  TMioGrid g;
  g.mio.LoadFromFileGIF(MioFixture("delays.gif"));
  EXPECT_FALSE(g.mio.Aborting);
  ASSERT_EQ(g.grid.GetImageCount(), 5);
  // Items 2 and 4 repeat the value before them: a frame that gives no delay takes over the last
  // one given, not a fixed default.
  const int32_t delays[] = {100, 200, 200, 300, 300};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g.grid.GetImageDelayTime(i), delays[i]) << i;
    EXPECT_EQ(g.grid.GetImageWidth(i), 16);
    EXPECT_EQ(g.mio.GetParams(i)->FileType, 2);
    EXPECT_EQ(g.mio.GetParams(i)->ImageIndex, i);
  }
  g.ExpectFinishedOnce();
}

TEST(KelvoraMIOLoad, FramesGoInAtTheSelectedItem) {
  TMioGrid g;
  for (int32_t i = 0; i < 5; ++i) {
    g.grid.AppendImage();
    g.grid.SetImageID(i, 10 + i);
  }
  // The three frames go in at index 2 and keep their order, so the item with ID 12 moves from 2 to
  // 5. New items have the ID -1.
  g.grid.SetSelectedItem(2);
  g.mio.LoadFromFileGIF(MioFixture("three.gif"));
  ASSERT_EQ(g.grid.GetImageCount(), 8);
  const int32_t ids[] = {10, 11, -1, -1, -1, 12, 13, 14};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(g.grid.GetImageID(i), ids[i]) << i;
  EXPECT_EQ(g.grid.GetImageWidth(3), 16);
  EXPECT_EQ(g.mio.GetParamsCount(), 8);
}

TEST(KelvoraMIOLoad, AnimationFramesEqualTheCoalescedFrames) {
  TMioGrid g;
  g.mio.LoadFromFileGIF(GifAnimFixture("disposals.gif"));
  ASSERT_EQ(g.grid.GetImageCount(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    TKVBitmap frame;
    g.grid.CopyToKVBitmap(i, &frame);
    const TIOParamsVals& params = *g.mio.GetParams(i);
    // Each item holds the whole composed screen and not just the frame's own rectangle, so its
    // offset is 0 whatever the frame's offset in the file was.
    EXPECT_EQ(params.GIF_XPos, 0);
    EXPECT_EQ(params.GIF_Action, ioGIF_DrawBackground);
    const TRGB background = params.GIF_Background;
    EXPECT_EQ(RgbaDifferences(frame, ReadBytes(GifAnimFixture("disposals_im_" + std::to_string(i) + ".rgba")), 40,
                              background),
              0);
  }
}

TEST(KelvoraMIOLoad, TiffPagesIcoImagesAndDcxPages) {
  struct TCase {
    const char* file;
    // A pointer to the loader, called through (g.mio.*c.load). Naming the loader directly leaves
    // the choice by extension out of this test.
    void (TKelvoraMIO::*load)(const std::string&);
    int32_t fileType;
    std::vector<std::pair<int32_t, int32_t>> sizes;
  };
  const TCase cases[] = {
      {"pages.tif", &TKelvoraMIO::LoadFromFileTIFF, 1, {{40, 30}, {24, 20}, {20, 16}}},
      {"icons.ico", &TKelvoraMIO::LoadFromFileICO, 6, {{32, 32}, {16, 16}}},
      {"pages.dcx", &TKelvoraMIO::LoadFromFileDCX, 19, {{30, 20}, {26, 18}, {22, 16}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TMioGrid g;
    (g.mio.*c.load)(MioFixture(c.file));
    EXPECT_FALSE(g.mio.Aborting);
    // An ASSERT, because the loop below uses the grid's count to index the expected sizes.
    ASSERT_EQ(g.grid.GetImageCount(), int32_t(c.sizes.size()));
    for (int32_t i = 0; i < g.grid.GetImageCount(); ++i) {
      EXPECT_EQ(g.grid.GetImageWidth(i), c.sizes[size_t(i)].first) << i;
      EXPECT_EQ(g.grid.GetImageHeight(i), c.sizes[size_t(i)].second) << i;
      // These formats carry no frame timing, so the items get the default delay of 100 ms.
      EXPECT_EQ(g.grid.GetImageDelayTime(i), 100);
      EXPECT_EQ(g.mio.GetParams(i)->FileType, c.fileType);
      // The loaders in this table leave the file name empty.
      EXPECT_EQ(g.mio.GetParams(i)->FileName, "");
    }
    g.ExpectFinishedOnce();
  }
}

TEST(KelvoraMIOLoad, TiffPagesWithoutResolutionGetTheDefault) {
  TMioGrid g;
  g.mio.LoadFromFileTIFF(MioFixture("pages.tif"));
  ASSERT_EQ(g.grid.GetImageCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.mio.GetParams(i)->DpiX, gDefaultDPIX);
    EXPECT_EQ(g.mio.GetParams(i)->DpiY, gDefaultDPIY);
  }
  // The default replaces only the resolution; the other parameters still come from each page.
  EXPECT_EQ(g.mio.GetParams(0)->TIFF_Compression, ioTIFF_G4FAX);
  EXPECT_EQ(g.mio.GetParams(1)->TIFF_PhotometInterpret, ioTIFF_RGBPALETTE);
  TKVBitmap page;
  g.grid.CopyToKVBitmap(2, &page);
  // A gradient from transparent to green: the last row is opaque green.
  EXPECT_EQ(page.GetPixels(5, 15).g > 100, true);
}

TEST(KelvoraMIOLoad, DispatchByExtensionTypeAndContent) {
  const std::string dir = MioTempDir();
  // Copies under misleading names: an upper-case extension, an unknown one and a wrong one. They
  // may be left from an earlier run, hence the overwrite option.
  std::filesystem::copy_file(MioFixture("pages.tif"), dir + "/CAPS.TIF", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(MioFixture("pages.tif"), dir + "/pages.bin", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(MioFixture("delays.gif"), dir + "/named.tif", std::filesystem::copy_options::overwrite_existing);
  const std::string png = MioFixture("../multi/params.png");
  struct TCase {
    // Picks the entry point: "file" goes by the extension, "format" by the given type number and
    // "auto" by the content.
    const char* how;
    std::string file;
    int32_t fileType;  // for LoadFromFileFormat
    int32_t items;     // added to 2 items, item 1 selected
    bool aborting;
  };
  const TCase cases[] = {
      {"file", dir + "/CAPS.TIF", 0, 3, false},
      {"file", MioFixture("pages.dcx"), 0, 3, false},
      {"file", png, 0, 1, false},
      {"file", dir + "/pages.bin", 0, 0, true},     // unknown extension: the media path
      {"file", dir + "/missing.gif", 0, 0, true},
      {"file", "  ", 0, 0, true},
      {"format", dir + "/pages.bin", 1, 3, false},
      {"format", MioFixture("icons.ico"), 6, 2, false},
      {"format", MioFixture("three.gif"), 2, 3, false},
      {"format", png, 8, 1, false},                  // through LoadFromFile
      {"auto", dir + "/pages.bin", 0, 3, false},
      {"auto", dir + "/named.tif", 0, 5, false},    // content wins over the extension
      {"auto", png, 0, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.file);
    TMioGrid g;
    g.grid.AppendImage();
    g.grid.AppendImage();
    g.grid.SetImageID(0, 100);
    g.grid.SetImageID(1, 101);
    // New items go in at index 1. Three pages make five items, with ID 100 still at 0 and ID 101
    // at 4; a failed load leaves ID 101 at 1.
    g.grid.SetSelectedItem(1);
    if (std::string(c.how) == "file") g.mio.LoadFromFile(c.file);
    if (std::string(c.how) == "format") g.mio.LoadFromFileFormat(c.file, c.fileType);
    if (std::string(c.how) == "auto") g.mio.LoadFromFileAuto(c.file);
    EXPECT_EQ(bool(g.mio.Aborting), c.aborting);
    ASSERT_EQ(g.grid.GetImageCount(), 2 + c.items);
    EXPECT_EQ(g.grid.GetImageID(0), 100);
    EXPECT_EQ(g.grid.GetImageID(1 + c.items), 101);  // pushed back behind the new items
    if (c.items) {
      EXPECT_GT(g.grid.GetImageWidth(1), 0);
    }
    // Has to be back at 0 after the failing cases too, since a grid left locked would no longer
    // repaint.
    EXPECT_EQ(g.grid.GetPaintLock(), 0);
  }
}

TEST(KelvoraMIOLoad, AThrowingStreamStillUnlocksAndFinishesOnce) {
  struct TCase {
    const char* file;
    void (TKelvoraMIO::*load)(TStream&);
  };
  const TCase cases[] = {{"delays.gif", &TKelvoraMIO::LoadFromStreamGIF},
                         {"pages.tif", &TKelvoraMIO::LoadFromStreamTIFF},
                         {"icons.ico", &TKelvoraMIO::LoadFromStreamICO},
                         {"pages.dcx", &TKelvoraMIO::LoadFromStreamDCX}};
  for (const TCase& c : cases) {
    // Three places to fail: on the first byte, near the start and in the middle of the data, so
    // the exception meets the loader in different states.
    for (int64_t failAt : {int64_t(0), int64_t(40), int64_t(ReadBytes(MioFixture(c.file)).size() / 2)}) {
      SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(failAt));
      TMioGrid g;
      // This item never gets pixels. The loaded items go in ahead of it, which is why the loop at
      // the end stops one short of the count.
      g.grid.AppendImage();
      TThrowingStream stream(ReadBytes(MioFixture(c.file)), failAt);
      (g.mio.*c.load)(stream);
      EXPECT_TRUE(g.mio.Aborting);
      EXPECT_EQ(g.grid.GetPaintLock(), 0);
      g.ExpectFinishedOnce();
      // The items read before the failure stay; none is left without pixels.
      for (int32_t i = 0; i + 1 < g.grid.GetImageCount(); ++i) EXPECT_TRUE(g.grid.HasImageEntry(i)) << i;
    }
  }
}

TEST(KelvoraMIOLoad, VideoFilesFailCleanly) {
  TMioGrid g;
  // Even when the video cannot be opened, the load has to release the paint lock, report its end
  // once and add no item.
  g.mio.LoadFromFile(MioTempDir() + "/clip.avi");
  EXPECT_TRUE(g.mio.Aborting);
  EXPECT_EQ(g.grid.GetImageCount(), 0);
  EXPECT_EQ(g.grid.GetPaintLock(), 0);
  g.ExpectFinishedOnce();
}

TEST(KelvoraMIOLoad, OnDemandItemsOfAMultiPageFile) {
  TKelvoraMView grid;
  TKelvoraMIO& mio = *grid.GetKelvoraMIO();
  // Makes one item per page, each named by the file and "::" with a page index from 0, so item 1
  // is the second page.
  grid.LoadFromFileOnDemand(MioFixture("pages.tif"));
  ASSERT_EQ(grid.GetImageCount(), 3);
  EXPECT_EQ(mio.GetParamsCount(), 3);
  EXPECT_EQ(grid.GetImageFileName(1), MioFixture("pages.tif") + "::1");
  // Loads this one page before returning, so there is nothing to wait for.
  ASSERT_TRUE(grid.ObtainImageNow(1));
  EXPECT_EQ(grid.GetImageWidth(1), 24);
  EXPECT_EQ(mio.GetParams(1)->FileType, 1);
  // Once loaded, the parameters hold the plain path without the "::1" that the grid's item name
  // carries.
  EXPECT_EQ(mio.GetParams(1)->FileName, MioFixture("pages.tif"));
}

// ---- hostile input ----

TEST(KelvoraMIOSanitizers, FilesCutAtEverySixteenthFailCleanlyKeepingEarlierItems) {
  struct TCase {
    const char* file;
    void (TKelvoraMIO::*load)(TStream&);
    // The most items a load may add; a cut file may give fewer.
    int32_t pages;
  };
  const TCase cases[] = {{"delays.gif", &TKelvoraMIO::LoadFromStreamGIF, 5},
                         {"pages.tif", &TKelvoraMIO::LoadFromStreamTIFF, 3},
                         {"icons.ico", &TKelvoraMIO::LoadFromStreamICO, 2},
                         {"pages.dcx", &TKelvoraMIO::LoadFromStreamDCX, 3}};
  for (const TCase& c : cases) {
    const std::vector<uint8_t> whole = ReadBytes(MioFixture(c.file));
    for (int32_t k = 0; k < 16; ++k) {
      // Multiplies before dividing to keep the remainder: 1,000 bytes with k = 3 give 187. k = 0
      // gives an empty stream, and k = 15 still cuts off the last sixteenth.
      const size_t size = whole.size() * size_t(k) / 16;
      SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(size));
      TMioGrid g;
      g.grid.AppendImage();
      g.grid.SetImageID(0, 7);
      g.grid.AppendImage();
      g.grid.SetImageID(1, 8);
      // The frames go in between the two marked items, so a load that overwrites or removes a
      // neighbour shows on either side.
      g.grid.SetSelectedItem(1);
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
      TMemoryStream stream;
      stream.WriteBuffer(cut.data(), int64_t(cut.size()));
      stream.SetPosition(0);
      (g.mio.*c.load)(stream);
      const int32_t added = g.grid.GetImageCount() - 2;
      EXPECT_GE(added, 0);
      EXPECT_LE(added, c.pages);
      // Some pages of a directory read and then a failure: the caller learns it. A GIF counts
      // only the frames that are there.
      if (added > 0 && added < c.pages && c.load != &TKelvoraMIO::LoadFromStreamGIF) {
        EXPECT_TRUE(g.mio.Aborting);
      }
      EXPECT_EQ(g.grid.GetImageID(0), 7);
      EXPECT_EQ(g.grid.GetImageID(1 + added), 8);
      // A page that failed halfway must not stay behind as an item without pixels.
      for (int32_t i = 1; i <= added; ++i) EXPECT_TRUE(g.grid.HasImageEntry(i)) << i;
      // Items taken back after a failure must take their parameter objects with them.
      EXPECT_EQ(g.mio.GetParamsCount(), g.grid.GetImageCount());
      EXPECT_EQ(g.grid.GetPaintLock(), 0);
      g.ExpectFinishedOnce();
    }
  }
}

TEST(KelvoraMIOSanitizers, AHugeLogicalScreenAbortsWithoutAllocating) {
  // Two 1 x 1 frames on a 65535 x 65535 screen.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int frame = 0; frame < 2; ++frame) {
    const uint8_t image[] = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    gif.insert(gif.end(), std::begin(image), std::end(image));
  }
  gif.push_back(0x3b);
  TMioGrid g;
  g.grid.AppendImage();
  // The file has 50 bytes. At the 4096 pixels per file byte that the next test counts with, it may
  // claim 204,800 pixels, while one such screen needs over four thousand million.
  LoadGIFBytes(g.mio, gif);
  EXPECT_TRUE(g.mio.Aborting);
  EXPECT_EQ(g.grid.GetImageCount(), 1);
  g.ExpectFinishedOnce();
}

TEST(KelvoraMIOSanitizers, TheComposedScreensOfOneLoadAreBoundedByTheFile) {
  // 100 frames of 1 x 1 on a 512 x 512 screen: each screen fits the file's budget, all of them
  // would not.
  constexpr int32_t kFrames = 100;
  constexpr int64_t kScreen = 512 * 512;
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 2, 0, 2, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int frame = 0; frame < kFrames; ++frame) {
    const uint8_t image[] = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    gif.insert(gif.end(), std::begin(image), std::end(image));
  }
  gif.push_back(0x3b);
  // A load may compose 4096 pixels for each byte of the file. The file has 19 + 100 * 15 + 1 =
  // 1520 bytes, so the budget is 6,225,920 pixels, or 23 whole screens of 262,144.
  const int64_t budgetFrames = 4096 * int64_t(gif.size()) / kScreen;
  // The two checks keep the test meaningful: the budget must run out after the first screen and
  // before the last frame, or the load would not stop midway.
  ASSERT_GT(budgetFrames, 1);
  ASSERT_LT(budgetFrames, kFrames);
  TMioGrid g;
  LoadGIFBytes(g.mio, gif);
  EXPECT_TRUE(g.mio.Aborting);
  // The screens composed before the budget ran out stay in the grid, although the load counts as
  // aborted.
  EXPECT_EQ(g.grid.GetImageCount(), budgetFrames);
  // The frame is 1 x 1, but the item is the whole screen, which is why the budget counts screens
  // and not frame rectangles.
  EXPECT_EQ(g.grid.GetImageOriginalWidth(0), 512);
  g.ExpectFinishedOnce();
}

TEST(KelvoraMIOLoad, UnequalResolutionsAreEvenedOutWhenAsked) {
  struct TCase {
    int32_t dpiX, dpiY;
    bool adjust;
    int32_t height, dpiYAfter;  // of a 12 x 8 image: landscape, so its height changes
  };
  // At 100 x 200 dpi the height is brought to the horizontal resolution: 8 * 100 / 200 = 4 rows,
  // and both values become 100. Equal resolutions leave the image alone even with the option on.
  const TCase cases[] = {{100, 200, true, 4, 100}, {100, 200, false, 8, 200}, {150, 150, true, 8, 150}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpiX) + "x" + std::to_string(c.dpiY) + (c.adjust ? " adjusted" : ""));
    TMioGrid source;
    TKVBitmap bitmap(12, 8, kv24RGB);
    source.grid.AppendImage();
    source.grid.SetKVBitmap(0, &bitmap);
    source.mio.GetParams(0)->SetDpiX(c.dpiX);
    source.mio.GetParams(0)->SetDpiY(c.dpiY);
    TMemoryStream stream;
    source.mio.SaveToStreamTIFF(stream);
    ASSERT_FALSE(source.mio.Aborting);
    stream.SetPosition(0);
    TMioGrid g;
    // Must be set before the load, which does the adjusting.
    g.mio.AutoAdjustDPI = c.adjust;
    g.mio.LoadFromStreamTIFF(stream);
    EXPECT_FALSE(g.mio.Aborting);
    ASSERT_EQ(g.grid.GetImageCount(), 1);
    EXPECT_EQ(g.grid.GetImageOriginalWidth(0), 12);
    EXPECT_EQ(g.grid.GetImageOriginalHeight(0), c.height);
    // The horizontal resolution and the width stay as they were in all three cases; only the
    // vertical side is changed.
    EXPECT_EQ(g.mio.GetParams(0)->DpiX, c.dpiX);
    EXPECT_EQ(g.mio.GetParams(0)->DpiY, c.dpiYAfter);
    g.ExpectFinishedOnce();
  }
}

TEST(KelvoraMIOSanitizers, ThousandsOfTinyFramesLoadOneItemEach) {
  constexpr int32_t kFrames = 2000;
  // Four colours: black, white, red, blue.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0,
                              0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    // Odd frames are white (index 1), even ones black (index 0).
    const uint8_t code = frame % 2 ? 0x4C : 0x44;
    const uint8_t image[] = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, code, 0x01, 0};
    gif.insert(gif.end(), std::begin(image), std::end(image));
  }
  gif.push_back(0x3b);
  TMioGrid g;
  // The file has 25 + 2000 * 15 + 1 = 30,026 bytes and its screens add up to 2,000 pixels, far
  // below the budget, so the number of frames alone must not stop a load.
  LoadGIFBytes(g.mio, gif);
  EXPECT_FALSE(g.mio.Aborting);
  ASSERT_EQ(g.grid.GetImageCount(), kFrames);
  EXPECT_EQ(g.mio.GetParamsCount(), kFrames);
  TKVBitmap frame;
  // Frame 1999 is odd and so white, frame 1998 even and so black. Checking two neighbours shows
  // that each item has its own pixels and not a shared last frame.
  g.grid.CopyToKVBitmap(kFrames - 1, &frame);
  EXPECT_EQ(frame.GetPixels(0, 0), (TRGB{255, 255, 255}));
  g.grid.CopyToKVBitmap(kFrames - 2, &frame);
  EXPECT_EQ(frame.GetPixels(0, 0), (TRGB{0, 0, 0}));
  g.ExpectFinishedOnce();
}

// ---- file reads of the frame loops ----

// 1,000 frames of 1 x 1 (15 KB): every frame path reads the file a number of times bounded by its
// size, not by its frame count.
TEST(KelvoraMIOLoad, FrameLoopsReadTheFileOnce) {
  constexpr int32_t kFrames = 1000;
  const std::string file = MioTempDir() + "/thousand_frames.gif";
  WriteBytes(file, TinyFramesGIF(kFrames));
  // The measure for every read check below: the reads allowed depend on this size and not on the
  // number of frames.
  const int64_t fileSize = int64_t(std::filesystem::file_size(file));
  TMioGrid g;
  {
    // Its scope holds the load alone, so reads made by the checks afterwards do not count.
    TCountFileReads counted;
    g.mio.LoadFromFileGIF(file);
    // Reading the 15 KB file anew for each of the 1,000 frames would come to about 15 MB.
    EXPECT_TRUE(ReadOnce(counted.calls, fileSize));
  }
  EXPECT_FALSE(g.mio.Aborting);
  ASSERT_EQ(g.grid.GetImageCount(), kFrames);
  TKVBitmap frame;
  g.grid.CopyToKVBitmap(kFrames - 1, &frame);
  EXPECT_EQ(frame.GetPixels(0, 0), (TRGB{255, 255, 255}));

  // On-demand frame items: each costs a few reads, whatever its index.
  TKelvoraMView grid;
  grid.LoadFromFileOnDemand(file);
  ASSERT_EQ(grid.GetImageCount(), kFrames);
  // Late frames on purpose: a loader that read through the file again for each frame before the
  // wanted one would do the most work here.
  for (int32_t i : {kFrames - 1, kFrames - 2, kFrames / 2}) {
    TCountFileReads counted;
    ASSERT_TRUE(grid.ObtainImageNow(i));
    EXPECT_TRUE(ReadOnce(counted.calls, fileSize)) << i;
    grid.CopyToKVBitmap(i, &frame);
    // 999 is odd and white, 998 and 500 are even and black, so a frame taken from the wrong
    // neighbour is noticed.
    EXPECT_EQ(frame.GetPixels(0, 0), i % 2 ? (TRGB{255, 255, 255}) : (TRGB{0, 0, 0})) << i;
  }
}

// A file that cannot be read leaves no item behind.
TEST(KelvoraMIOLoad, AFailedSingleImageLoadLeavesNoItem) {
  const std::vector<uint8_t> bmp = ReadBytes(std::string(BRELLWICK_TEST_DATA) + "/bmp/im_bmp3.bmp");
  // Makes sure that both cuts really shorten the file and stay inside the vector.
  ASSERT_GT(bmp.size(), 100u);
  // A BMP file header takes 14 bytes and the info header follows it, so 10 ends within the first
  // and 40 within the second.
  for (size_t cut : {size_t(10), size_t(40)}) {  // inside the file header, inside the info header
    SCOPED_TRACE(cut);
    const std::string file = MioTempDir() + "/cut.bmp";
    WriteBytes(file, std::vector<uint8_t>(bmp.begin(), bmp.begin() + ptrdiff_t(cut)));
    TMioGrid g;
    g.grid.AppendImage();
    g.mio.LoadFromFile(file);
    EXPECT_TRUE(g.mio.Aborting);
    // The one item left is the blank one from before; the item made for the image is gone, along
    // with its parameters.
    EXPECT_EQ(g.grid.GetImageCount(), 1);
    EXPECT_EQ(g.mio.GetParamsCount(), 1);
    g.ExpectFinishedOnce();
  }
}
