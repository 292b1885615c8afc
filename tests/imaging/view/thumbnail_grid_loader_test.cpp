// The thumbnail grid's loads: synchronous, through the starter and its jobs, look-ahead, discard,
// the wrong-image picture, and lifetime while loads run.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "imaging/core/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/params/lzw_coders.h"
#include "platform/bitmap.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid_loader.h"
#include "platform/exceptions.h"
#include "platform/http_get.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"
#include "tests/support/avi_builder.h"

namespace {

// One column of 100 x 100 cells, 104 pixels apart, starting at y = 4.
void OneColumn(TKelvoraMView& grid, int32_t items) {
  // Update is called once, after the last insertion and before a test asks for positions or
  // visible items.
  grid.SetGridWidth(1);
  for (int32_t i = 0; i < items; ++i) grid.InsertImageEx(i);
  grid.Update();
}

// The width of 12 marks an item that was handed its pixels; the test format's pictures are 8 wide,
// so the width tells where an item's picture came from.
void SetSmallPicture(TKelvoraMView& grid, int32_t idx) {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(12, 7);
  grid.SetImage(idx, &picture);
}

// Exact matches only, so the blended pixels at the edge of a smoothed character count as neither
// blue nor grey.
bool IsBlue(TRGB p) { return p.r == 0 && p.g == 0 && p.b == 255; }
bool IsGrey(TRGB p) { return p.r == 128 && p.g == 128 && p.b == 128; }

}  // namespace

TEST(ThumbnailGridLoader, PoolSizeZeroLoadsVisibleItemsAtOnce) {
  // Declared before the grid, here and in the tests below, so that it is destroyed after the grid
  // and outlasts any load the grid still waits for.
  TTestFormat format;
  TParentedGrid t(150, 300);
  // With no pool the loads run inside LoadVisibleItems, so the results can be checked straight
  // after it without a wait.
  t.grid->ThreadPoolSize = 0;
  OneColumn(*t.grid, 6);
  for (int32_t i = 0; i < 6; ++i) t.grid->SetImageFileName(i, TestFormatFile("sync.tgrid", 'S'));
  t.grid->LoadVisibleItems();
  // Cells start at y = 4, 108 and 212; the fourth would start at 316, below the 300 pixel client,
  // so only items 0 to 2 are loaded.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(t.grid->GetImageWidth(i), 8) << i;
  for (int32_t i = 3; i < 6; ++i) EXPECT_FALSE(t.grid->HasImageEntry(i)) << i;
  EXPECT_EQ(t.grid->GetJobsRunning() + t.grid->GetJobsWaiting(), 0);
}

TEST(ThumbnailGridLoader, GifFrameItemsLoadSynchronouslyThroughOneIO) {
  TParentedGrid t(300, 300);
  t.grid->SetGridWidth(-1);
  t.grid->InsertImageEx(0);
  t.grid->InsertImageEx(1);
  t.grid->SetImageFileName(0, GridFixture("anim.gif") + "::1");
  t.grid->SetImageFileName(1, GridFixture("anim.gif") + "::2");
  t.grid->Update();
  // A frame of a multi-image file is refused for threaded loading, and LoadVisibleItems has to
  // load it itself.
  EXPECT_FALSE(t.grid->ObtainImageThreaded(0));
  t.grid->LoadVisibleItems();
  EXPECT_EQ(t.grid->GetJobsRunning() + t.grid->GetJobsWaiting(), 0);
  // Both items name the same file, so one IO object serves the two frames.
  EXPECT_EQ(t.grid->GetOnDemandIOCount(), 1);
  // The grid counts in milliseconds and a GIF in hundredths of a second, so 200 stands for a
  // stored delay of 20.
  EXPECT_EQ(t.grid->GetImageDelayTime(0), 200);
  EXPECT_EQ(t.grid->GetImageDelayTime(1), 300);
  TKVBitmap frame;
  t.grid->CopyToKVBitmap(0, &frame);
  ASSERT_EQ(frame.GetWidth(), 40);
  EXPECT_EQ(frame.GetPixels_kv24RGB(5, 5), (TRGB{0, 255, 0}));
  t.grid->CopyToKVBitmap(1, &frame);
  EXPECT_EQ(frame.GetPixels_kv24RGB(5, 5), (TRGB{255, 0, 0}));
}

// A frame name ends in "::" and decimal digits; its file is the text before that last "::".
TEST(ThumbnailGridLoader, OnlyTrailingDigitsAfterTheLastDoubleColonMakeAFrameName) {
  const std::string dir = GridTempDir() + "/colons";
  std::filesystem::create_directories(dir);
  // Puts a fixture under a name with colons and returns the new path. Overwriting lets the test
  // run again over files left from an earlier run.
  const auto copy = [&](const char* fixture, const std::string& name) {
    std::filesystem::copy_file(GridFixture(fixture), dir + "/" + name, std::filesystem::copy_options::overwrite_existing);
    return dir + "/" + name;
  };
  const std::string photo = copy("photo.jpg", "a::b.jpg"), bare = copy("photo.jpg", "a::");
  const std::string anim = copy("anim.gif", "x::y.gif");
  // Only the name is judged here. "::3" counts as a frame although the GIF has just frames 0 to 2,
  // "::12x" does not because of the letter after the digits, and "a::" does not because no digit
  // follows.
  const struct {
    std::string name;
    bool frame;
  } cases[] = {{photo, false}, {bare, false}, {anim + "::2", true}, {GridFixture("anim.gif") + "::3", true},
               {dir + "/p::12x", false}};
  TKelvoraMView grid;
  for (const auto& c : cases) {
    grid.Clear();
    grid.AppendImage();
    grid.SetImageFileName(0, c.name);
    // The threaded path takes plain file names and refuses frame names, so its answer shows how
    // the name was read. For "p::12x" it accepts a file that was never made, so the file is not
    // looked for at this point.
    EXPECT_EQ(grid.ObtainImageThreaded(0), !c.frame) << c.name;
  }
  // These names hold "::" but are whole file names. The second has no extension either, so its
  // format has to be found from the contents.
  for (const std::string& file : {photo, bare}) {
    grid.Clear();
    grid.AppendImage();
    grid.SetImageFileName(0, file);
    EXPECT_TRUE(grid.ObtainImageNow(0)) << file;
    EXPECT_EQ(grid.GetImageOriginalWidth(0), 320) << file;
  }
  grid.Clear();
  grid.AppendImage();
  // The name now holds "::" twice. The split is at the last one, so the file is x::y.gif and the
  // frame is 2.
  grid.SetImageFileName(0, anim + "::2");
  ASSERT_TRUE(grid.ObtainImageNow(0));
  EXPECT_EQ(grid.GetImageDelayTime(0), 300);
  TKVBitmap frame;
  grid.CopyToKVBitmap(0, &frame);
  EXPECT_EQ(frame.GetPixels_kv24RGB(5, 5), (TRGB{255, 0, 0}));
}

// Background loads fill the multi-image component's parameters; it exists before any of them.
TEST(ThumbnailGridLoader, TheMultiImageComponentIsMadeWithTheGrid) {
  TKelvoraMView grid;
  int32_t made = 0;
  // Counts matching components by adding each comparison as 0 or 1. Looking through the list asks
  // the grid for nothing that might make the component on demand.
  for (int32_t i = 0; i < grid.ComponentCount(); ++i) made += dynamic_cast<TKelvoraMIO*>(grid.Components(i)) != nullptr;
  EXPECT_EQ(made, 1);
}

TEST(ThumbnailGridLoader, ExifThumbnailHintUpTo200) {
  TTestFormat format;
  const std::string file = TestFormatFile("hint.tgrid", 'S');
  // The limit of 200 is inclusive and holds for both sides: one pixel more in either width or
  // height turns the hint off.
  struct {
    int32_t width, height;
    bool hint;
  } cases[] = {{200, 200, true}, {201, 200, false}, {200, 201, false}};
  for (const auto& c : cases) {
    TKelvoraMView grid;
    grid.StoreType = kvtThumb;
    grid.SetThumbWidth(c.width);
    grid.SetThumbHeight(c.height);
    grid.AppendImage();
    // The load has finished when this returns, so the hint the format last recorded belongs to
    // this case.
    ASSERT_TRUE(grid.SetImageFromFile(0, file));
    EXPECT_EQ(TTestFormat::lastExifHint.load(), c.hint) << c.width << "x" << c.height;
  }
}

// A GIF's load leaves the requested thumbnail size in its parameters: the item's size is the
// image's own, read now or in the background, of one frame or several.
TEST(ThumbnailGridLoader, AGifItemReportsItsOwnSize) {
  const std::string dir = GridTempDir() + "/gif_size";
  std::filesystem::create_directories(dir);
  for (const std::string frames : {"xc:red", "xc:red xc:blue"}) {
    SCOPED_TRACE(frames);
    const std::string file = dir + "/g.gif";
    // Uses ImageMagick's convert to write the GIF, with one or two 245 x 245 frames; the test
    // stops if the command fails. At 245 the image is larger than a thumbnail, so the two sizes
    // cannot be mistaken for each other.
    ASSERT_EQ(std::system(("convert -size 245x245 " + frames + " '" + file + "'").c_str()), 0);
    TKelvoraMView now;
    now.StoreType = kvtThumb;
    now.AppendImage();
    now.SetImageFileName(0, file);
    // Asking for the bitmap loads the item at once. The matching ReleaseBitmap below gives it back
    // after the sizes are read.
    ASSERT_NE(now.GetTKVBitmap(0), nullptr);
    EXPECT_EQ(now.GetImageOriginalWidth(0), 245);
    EXPECT_EQ(now.GetImageOriginalHeight(0), 245);
    now.ReleaseBitmap(0);

    // The same file again, this time loaded by a background job, where the size has to come along
    // with the result.
    TParentedGrid t(300, 300);
    t.grid->StoreType = kvtThumb;
    t.grid->InsertImageEx(0);
    t.grid->SetImageFileName(0, file);
    t.grid->Update();
    t.grid->LoadVisibleItems();
    ASSERT_TRUE(WaitFor([&] { return t.grid->HasImageEntry(0); }));
    EXPECT_EQ(t.grid->GetImageOriginalWidth(0), 245);
    EXPECT_EQ(t.grid->GetImageOriginalHeight(0), 245);
  }
}

TEST(ThumbnailGridLoader, BackgroundJpegLoadRecordsOriginalSize) {
  TParentedGrid t(300, 300);
  t.grid->StoreType = kvtThumb;
  t.grid->InsertImageEx(0);
  t.grid->SetImageFileName(0, GridFixture("photo.jpg"));
  t.grid->Update();
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(WaitFor([&] { return t.grid->HasImageEntry(0); }));
  EXPECT_EQ(t.grid->GetImageOriginalWidth(0), 320);
  EXPECT_EQ(t.grid->GetImageOriginalHeight(0), 240);
  // The stored picture is fitted to the 100 pixel cell: 320 x 240 scaled by 100 / 320 is 100 wide,
  // while the original size is kept apart from it.
  EXPECT_EQ(t.grid->GetImageWidth(0), 100);
}

TEST(ThumbnailGridLoader, ScrolledOutJobIsCancelledAndRequestedAgain) {
  TTestFormat format;
  TParentedGrid t(150, 300);
  OneColumn(*t.grid, 10);
  t.grid->SetImageFileName(0, TestFormatFile("never.tgrid", 'N'));
  t.grid->LoadVisibleItems();
  // The job must be inside the reader before the view moves; otherwise the test would only show a
  // request dropped from the queue.
  ASSERT_TRUE(TTestFormat::WaitBlocked(1));
  EXPECT_GE(t.grid->GetJobTag(0), 0);
  // Item 0 ends at y = 104, so at an offset of 600 it is well out of view. Ten rows are 1044
  // pixels high, which allows offsets up to 744.
  t.grid->SetViewY(600);
  ASSERT_FALSE(t.grid->IsVisible(0));
  // A tag of -2 means the item no longer has a job, although the blocked reader has not returned
  // yet.
  ASSERT_TRUE(WaitFor([&] { return t.grid->GetJobTag(0) == -2; }));
  TTestFormat::Release();
  ASSERT_TRUE(WaitFor([&] { return t.grid->GetJobsRunning() == 0; }));
  // The reader has finished by now, but its job was cancelled, so the result must not be stored.
  EXPECT_FALSE(t.grid->HasImageEntry(0));
  t.grid->SetViewY(0);
  // Back in view, the item is asked for again, and with the readers released this load runs to its
  // end.
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(WaitFor([&] { return t.grid->HasImageEntry(0); }));
  EXPECT_EQ(t.grid->GetImageWidth(0), 8);
}

TEST(ThumbnailGridLoader, ResultFollowsItsItemAfterDeletion) {
  TTestFormat format;
  TParentedGrid t(150, 800);
  OneColumn(*t.grid, 5);
  // The other four items get pixels directly, so item 3 is the only one left to load and the one
  // blocked reader is its own.
  for (int32_t i : {0, 1, 2, 4}) SetSmallPicture(*t.grid, i);
  t.grid->SetImageFileName(3, TestFormatFile("latch.tgrid", 'L'));
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(TTestFormat::WaitBlocked(1));
  t.grid->DeleteImage(0);
  TTestFormat::Release();
  // Deleting item 0 while the load is blocked makes item 3 item 2. The 8 pixel wide result must
  // arrive there, and the neighbours must keep their width of 12.
  ASSERT_TRUE(WaitFor([&] { return t.grid->GetJobsRunning() == 0 && t.grid->GetImageWidth(2) == 8; }));
  EXPECT_EQ(t.grid->GetImageWidth(3), 12);
  EXPECT_EQ(t.grid->GetImageWidth(1), 12);
}

TEST(ThumbnailGridLoader, ClearThreadsWaitsAtMostTenSleeps) {
  TTestFormat format;
  TParentedGrid t(150, 300);
  int sleeps = 0;
  // Stands in for the pause between two looks at the running jobs, so the test can count the
  // pauses and keep them short.
  t.grid->ClearWaitSleep = [&] {
    ++sleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  t.grid->ClearThreadsAndRequests();
  // With no job running there is nothing to wait for, so not even one pause is made.
  EXPECT_EQ(sleeps, 0);
  OneColumn(*t.grid, 1);
  t.grid->SetImageFileName(0, TestFormatFile("stuck.tgrid", 'N'));
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(TTestFormat::WaitBlocked(1));
  t.grid->ClearThreadsAndRequests();
  // The reader stays blocked throughout, so the call gives up after ten pauses. The item's request
  // is gone all the same, and the job goes on by itself until it is released.
  EXPECT_EQ(sleeps, 10);
  EXPECT_EQ(t.grid->GetJobTag(0), -2);
  TTestFormat::Release();  // the grid waits for its jobs as it goes
}

TEST(ThumbnailGridLoader, LookAheadQueuesItemsAfterTheVisibleRun) {
  TTestFormat format;
  TParentedGrid t(150, 600);
  t.grid->LookAhead = 10;
  OneColumn(*t.grid, 20);
  for (int32_t i = 0; i < 20; ++i) t.grid->SetImageFileName(i, TestFormatFile("ahead.tgrid", 'L'));
  t.grid->LoadVisibleItems();
  std::vector<int32_t> expected;
  // Rows start every 104 pixels from 4, so in 600 pixels the last one in view is item 5, starting
  // at 524. The ten items after it are 6 to 15.
  for (int32_t i = 6; i <= 15; ++i) expected.push_back(i);
  EXPECT_EQ(t.grid->GetLookAheadIndices(), expected);
  EXPECT_TRUE(t.grid->IsLookAhead(15));
  EXPECT_FALSE(t.grid->IsLookAhead(16));
  // Six visible items and ten ahead. The readers are still held, so none has left the count yet.
  EXPECT_EQ(t.grid->GetJobsRunning() + t.grid->GetJobsWaiting(), 16);
}

// Counted, not timed: the loads of a full pool overlap, and the loader thread sleeps until one
// of them ends (a poll would run cycles that can change nothing).
TEST(ThumbnailGridLoader, LoadsFillThePoolAndTheStarterSleepsWhileEverySlotIsBlocked) {
  TTestFormat format;
  TParentedGrid t(1100, 1100);
  t.grid->SetThumbWidth(40);
  t.grid->SetThumbHeight(40);
  t.grid->SetGridWidth(-1);
  for (int32_t i = 0; i < 200; ++i) t.grid->InsertImageEx(i);
  const std::string file = TestFormatFile("held.tgrid", 'N');
  for (int32_t i = 0; i < 200; ++i) t.grid->SetImageFileName(i, file);
  t.grid->Update();
  // Cells of 40 pixels stand 44 apart, so 200 of them fit the 1100 x 1100 client many times over,
  // and each item is asked for as a visible one.
  ASSERT_TRUE(t.grid->IsVisible(199));
  const int pool = t.grid->ThreadPoolSize;
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(TTestFormat::WaitBlocked(pool));
  // Taken once every slot is blocked, so that cycles used to start those loads are not counted.
  const int64_t cycles = t.grid->GetStarterCycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // not a wait for an event: the starter must stay asleep
  // At most the wake-up of the last request may still be on its way.
  EXPECT_LE(t.grid->GetStarterCycles() - cycles, 1);
  EXPECT_EQ(t.grid->GetJobsRunning(), pool);
  EXPECT_EQ(t.grid->GetJobsWaiting(), 200 - pool);
  TTestFormat::Release();
  ASSERT_TRUE(WaitFor([&] {
    for (int32_t i = 0; i < 200; ++i)
      if (!t.grid->HasImageEntry(i)) return false;
    return t.grid->GetJobsRunning() == 0;
  }));
  // The peak equals the pool: the loads did run side by side, and at no time were there more than
  // allowed.
  EXPECT_EQ(TTestFormat::maxActive.load(), pool);
  // One read for each item, although all of them name the same file; no item was loaded twice or
  // served by another's load.
  EXPECT_EQ(TTestFormat::reads.load(), 200);
}

// Loads that fail before they start, or in their worker, still give their slot back.
TEST(ThumbnailGridLoader, BadInputsGetAPictureAndGiveTheirSlotsBack) {
  TTestFormat format;
  const std::string dir = GridTempDir() + "/bad_inputs";
  // The copies below do not overwrite, so files left from an earlier run would make them throw.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back(dir + "/unknown" + std::to_string(i) + ".qqq");
    std::ofstream(names.back(), std::ios::binary) << "not an image at all";
  }
  // The list is built in a fixed order that the checks rely on: 0 to 4 unknown files, 5 the web
  // address, 6 a file that does not exist, 7 to 26 good pictures.
  names.push_back("http://127.0.0.1:9/a.png");
  names.push_back(dir + "/gone.tif");
  for (int i = 0; i < 20; ++i) {
    names.push_back(dir + "/good" + std::to_string(i) + ".jpg");
    std::filesystem::copy_file(GridFixture("photo.jpg"), names.back());
  }
  // A global switch, so it is set back once the first fill is over and does not carry on into the
  // other tests.
  gHttpLibraryRefused = true;
  TParentedGrid t(1100, 1100);
  t.grid->SetThumbWidth(40);
  t.grid->SetThumbHeight(40);
  t.grid->SetGridWidth(-1);
  int sleeps = 0;
  t.grid->ClearWaitSleep = [&] { ++sleeps; };
  const auto fill = [&](const std::vector<std::string>& files) {
    for (size_t i = 0; i < files.size(); ++i) {
      t.grid->InsertImageEx(int32_t(i));
      t.grid->SetImageFileName(int32_t(i), files[i]);
    }
    t.grid->Update();
    t.grid->LoadVisibleItems();
    // Done means that every item has a picture and no job is running or waiting, so a slot that
    // was never given back shows up as a timeout.
    return WaitFor([&] {
      for (int32_t i = 0; i < t.grid->GetImageCount(); ++i)
        if (!t.grid->HasImageEntry(i)) return false;
      return t.grid->GetJobsRunning() == 0 && t.grid->GetJobsWaiting() == 0;
    });
  };
  EXPECT_TRUE(fill(names));
  gHttpLibraryRefused = false;
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(t.grid->GetImageWidth(i), 40) << names[size_t(i)];  // "?"
  EXPECT_EQ(t.grid->GetImageOriginalWidth(26), 320);
  t.grid->Clear();
  // All slots were returned, so Clear finds no job to wait for.
  EXPECT_EQ(sleeps, 0);
  std::vector<std::string> good(names.begin() + 7, names.end());
  // The second fill holds only the good files and shows that the pool still has its slots after
  // the failures and the Clear. Item 19 is the last of the twenty.
  EXPECT_TRUE(fill(good));
  EXPECT_EQ(t.grid->GetImageOriginalWidth(19), 320);
}

TEST(ThumbnailGridLoader, FarOnDemandPixelsAreDiscarded) {
  TParentedGrid t(150, 900);
  t.grid->ThreadPoolSize = 0;
  OneColumn(*t.grid, 50);
  for (int32_t i = 0; i < 50; ++i) SetSmallPicture(*t.grid, i);
  // Items 20 and 40 now have both pixels and a file name, so their pixels could be read again; the
  // other items have only what they were handed.
  t.grid->SetImageFileName(40, GridFixture("photo.jpg"));
  t.grid->SetImageFileName(20, GridFixture("photo.jpg"));
  TKVBitmap drawn(10, 10, kv24RGB);
  // A drawn copy is kept apart from the item's pixels and must outlive them when they are
  // discarded.
  t.grid->StoreCacheEntry(40, drawn);
  t.grid->LoadVisibleItems();
  // The client shows items 0 to 8, the last starting at y = 836. Item 40 is past the limit of 8 +
  // 15 = 23 and loses its pixels.
  EXPECT_FALSE(t.grid->HasImageEntry(40));
  EXPECT_TRUE(t.grid->HasCacheEntry(40));
  EXPECT_TRUE(t.grid->HasImageEntry(20));  // 8 + 15 keeps it
  EXPECT_TRUE(t.grid->HasImageEntry(41));  // handed pixels cannot be loaded again
}

TEST(ThumbnailGridLoader, DefaultWrongImagePicture) {
  TKelvoraMView grid;
  TKVBitmap picture;
  // Called directly on an empty bitmap, which the grid itself has to size to its 100 x 100 cell.
  grid.DoWrongImage(&picture, 0);
  ASSERT_EQ(picture.GetWidth(), 100);
  ASSERT_EQ(picture.GetHeight(), 100);
  for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 99}, {99, 99}})
    EXPECT_EQ(picture.GetPixels_kv24RGB(x, y), (TRGB{255, 255, 255}));
  int blue = 0, grey = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const TRGB p = picture.GetPixels_kv24RGB(x, y);
      if (IsBlue(p)) {
        ++blue;
        // The grey mark lies 3 pixels right of and below the blue one. Under a blue pixel there
        // must be grey, or blue again where the character covers its own shadow; the bounds keep
        // the look-up inside the picture.
        if (x + 3 < 100 && y + 3 < 100) {
          const TRGB shifted = picture.GetPixels_kv24RGB(x + 3, y + 3);
          EXPECT_TRUE(IsGrey(shifted) || shifted.b > shifted.r) << x << "," << y;
        }
      }
      if (IsGrey(p)) {
        ++grey;
        // The same rule the other way round: a grey pixel needs something other than white 3
        // pixels up and to the left. These checks stop the test before it would read outside the
        // picture.
        ASSERT_GE(x, 3);
        ASSERT_GE(y, 3);
        const TRGB source = picture.GetPixels_kv24RGB(x - 3, y - 3);
        EXPECT_FALSE(source.r == 255 && source.g == 255 && source.b == 255) << x << "," << y;
      }
    }
  // Without lower limits a blank white picture would pass the loop above, since it has no blue or
  // grey pixel to check.
  EXPECT_GT(blue, 50);
  EXPECT_GT(grey, 10);
}

TEST(ThumbnailGridLoader, HandledWrongImageKeepsHandlerPicture) {
  TTestFormat format;
  TKelvoraMView grid;
  int calls = 0;
  grid.OnWrongImage = [&](void*, TKVBitmap* out, int32_t idx, bool& handled) {
    ++calls;
    EXPECT_EQ(idx, 0);
    // The bitmap already has the cell's size when the handler gets it, so the handler can draw
    // straight away.
    EXPECT_EQ(out->GetWidth(), 100);
    for (int32_t y = 0; y < out->GetHeight(); ++y)
      for (int32_t x = 0; x < out->GetWidth(); ++x) out->SetPixels_kv24RGB(x, y, TRGB{0, 0, 200});
    handled = true;
  };
  grid.AppendImage();
  // Returns false because the file could not be read, even though the item then holds the
  // handler's picture.
  EXPECT_FALSE(grid.SetImageFromFile(0, TestFormatFile("fail.tgrid", 'F')));
  EXPECT_EQ(calls, 1);
  TKVBitmap stored;
  grid.CopyToKVBitmap(0, &stored);
  EXPECT_EQ(stored.GetPixels_kv24RGB(50, 50), (TRGB{0, 0, 200}));
}

TEST(ThumbnailGridLoader, BadFilesGiveTheWrongImage) {
  const std::string gone = GridTempDir() + "/gone.jpg";
  // The file must be there when its name is set and gone when it is loaded, so a copy is made here
  // and removed just before LoadVisibleItems.
  std::filesystem::copy_file(GridFixture("photo.jpg"), gone, std::filesystem::copy_options::overwrite_existing);
  const std::string names[] = {"truncated.jpg", "corrupt.jpg", "truncated.gif", "corrupt.gif", "float.tif"};
  TParentedGrid t(600, 300);
  t.grid->SetGridWidth(-1);
  std::vector<int32_t> failed;
  // Only notes the index and leaves handled alone, so the grid still puts its own picture in
  // place.
  t.grid->OnWrongImage = [&](void*, TKVBitmap*, int32_t idx, bool&) { failed.push_back(idx); };
  for (int32_t i = 0; i < 6; ++i) t.grid->InsertImageEx(i);
  for (int32_t i = 0; i < 4; ++i) t.grid->SetImageFileName(i, GridFixture(names[i]));
  t.grid->SetImageFileName(4, gone);
  // Index 4 is taken by the deleted file, so names[4], the TIFF, goes to item 5.
  t.grid->SetImageFileName(5, GridFixture(names[4]));
  std::filesystem::remove(gone);
  t.grid->Update();
  t.grid->LoadVisibleItems();
  ASSERT_TRUE(WaitFor([&] {
    for (int32_t i = 0; i < 6; ++i)
      if (!t.grid->HasImageEntry(i)) return false;
    return true;
  }));
  // The corrupt files, the deleted one and the samples no reader decodes fail; the readers show
  // what a truncated file holds.
  for (int32_t idx : {1, 3, 4, 5})
    EXPECT_NE(std::find(failed.begin(), failed.end(), idx), failed.end()) << idx;
  for (int32_t idx : {4, 5}) {
    EXPECT_EQ(t.grid->GetImageWidth(idx), 100) << idx;        // the wrong-image picture
    EXPECT_EQ(t.grid->GetImageOriginalWidth(idx), 0) << idx;  // and no size of a source
  }
  // Synchronously as well.
  t.grid->ThreadPoolSize = 0;
  // The answers are not checked, since a truncated file may still give a picture; the loads only
  // have to come back. The deleted file must give false.
  for (int32_t i = 0; i < 4; ++i) t.grid->SetImageFromFile(i, GridFixture(names[i]));
  EXPECT_FALSE(t.grid->SetImageFromFile(4, gone));
}

TEST(ThumbnailGridLoader, DestroyAndClearWhileJobsBlock) {
  TTestFormat format;
  for (bool destroy : {true, false}) {
    TParentedGrid t(150, 1100);
    // As many slots as items, and the client is high enough for all ten rows, so every load can be
    // blocked at the same time.
    t.grid->ThreadPoolSize = 10;
    t.grid->ClearWaitSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    OneColumn(*t.grid, 10);
    for (int32_t i = 0; i < 10; ++i) t.grid->SetImageFileName(i, TestFormatFile("block.tgrid", 'L'));
    // The counter is static and keeps its value from the round before; without the reset the
    // second round would not wait for its own ten readers.
    TTestFormat::blocked = 0;
    t.grid->LoadVisibleItems();
    ASSERT_TRUE(TTestFormat::WaitBlocked(10));
    // Both ways of dropping the items are tried with all ten readers still blocked: destroying the
    // grid, and clearing it while it lives on.
    if (destroy) {
      t.grid.reset();
    } else {
      t.grid->Clear();
      EXPECT_EQ(t.grid->GetImageCount(), 0);
    }
  }
}

TEST(ThumbnailGridLoader, StressScrollDeleteSwapClear) {
  TTestFormat format;
  TParentedGrid t(300, 300);
  t.grid->SetGridWidth(-1);
  t.grid->SetThumbWidth(40);
  t.grid->SetThumbHeight(40);
  t.grid->LookAhead = 5;
  t.grid->ClearWaitSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  const std::string quick = TestFormatFile("stress.tgrid", 'S');
  const std::string bad = TestFormatFile("stressbad.tgrid", 'F');
  // The fixed seed repeats the same steps on each run; only the timing of the threads differs.
  std::mt19937 random(7);
  const auto fill = [&] {
    // Painting is locked while the 150 items go in, so the grid is not drawn half filled.
    t.grid->LockPaint();
    for (int32_t i = 0; i < 150; ++i) {
      t.grid->InsertImageEx(i);
      // Items 0, 7, 14 and so on use the file that fails, so failed and good loads are mixed
      // throughout.
      t.grid->SetImageFileName(i, i % 7 == 0 ? bad : quick);
    }
    t.grid->UnLockPaint();
  };
  fill();
  for (int step = 0; step < 300; ++step) {
    // Read anew at each step because deletions lower it; the checks below keep a count of 0 out of
    // the remainder.
    const int32_t count = t.grid->GetImageCount();
    switch (random() % 8) {
      case 0: t.grid->SetViewY(static_cast<int32_t>(random() % 2000)); break;
      case 1: if (count) t.grid->DeleteImage(static_cast<int32_t>(random() % count)); break;
      case 2: if (count > 1) t.grid->SwapImages(static_cast<int32_t>(random() % count), 0); break;
      // Clearing and refilling happens only when this case is drawn at step 3, 53, 103 and so on,
      // so most of the run works on a list that has been moved about and shortened.
      case 3: if (step % 50 == 3) { t.grid->Clear(); fill(); } break;
      case 4: if (count) t.grid->MoveImage(static_cast<int32_t>(random() % count), 0); break;
      default: break;
    }
    t.grid->LoadVisibleItems();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The pictures are not checked here. What counts is that after all the changes every job ends
  // and none is left waiting.
  EXPECT_TRUE(WaitFor([&] { return t.grid->GetJobsRunning() == 0 && t.grid->GetJobsWaiting() == 0; }));
}

TEST(ThumbnailGridLoader, MediaFramesFailUntilMediaFilesAreReadable) {
  TKelvoraMView grid;
  grid.AppendImage();
  grid.SetImageFileName(0, GridTempDir() + "/clip.avi::2");
  EXPECT_FALSE(grid.ObtainImageNow(0));
  EXPECT_EQ(grid.GetImageWidth(0), 100);  // the wrong-image picture
  // Fills the grid anew with one item for each frame, named by the file, "::" and a frame number
  // from 0. The count of 3 shows that the earlier item is gone.
  grid.LoadFromFileOnDemand(GridFixture("anim.gif"));
  ASSERT_EQ(grid.GetImageCount(), 3);
  EXPECT_EQ(grid.GetImageFileName(2), GridFixture("anim.gif") + "::2");
}

// A clip whose frames last 4,294,967,295 seconds each: their delay, saturated in hundredths,
// stays within the grid's milliseconds instead of overflowing to a negative one.
TEST(ThumbnailGridLoader, AMediaDelayPastTheRangeSaturates) {
  const std::string path = GridTempDir() + "/long_frames.avi";
  // Ten frames of 1 x 1 pixel in 24 bits: three colour bytes and one to fill the row up to four,
  // as a DIB needs.
  const std::vector<uint8_t> bytes = avib::AviFile(avib::Format(1, 1, 24, 0, 0),
                                                   std::vector<std::vector<uint8_t>>(10, {10, 20, 30, 0}), 0xFFFFFFFFu, 1);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  TKelvoraMView grid;
  grid.LoadFromFileOnDemand(path);
  ASSERT_EQ(grid.GetImageCount(), 10);
  for (const int32_t k : {0, 9}) {
    ASSERT_TRUE(grid.ObtainImageNow(k)) << k;
    // The frame time is over 429 thousand million hundredths of a second, far above the
    // 2,147,483,647 an int32_t holds, and going to milliseconds multiplies by ten once more. Both
    // the first and the last frame must end at the limit.
    EXPECT_EQ(grid.GetImageDelayTime(k), INT32_MAX) << k;
  }
}

// The paint pass holds gThreadCS for each cell it draws; loads that end early in a long pass
// still store their results before the pass ends. Each cell waits until a loader wants the lock
// (or the results are in), so the pass only ends early when loaders never get in between cells.
TEST(ThumbnailGridLoader, LoadsFinishDuringALongPaintPass) {
  TTestFormat format;
  TParentedGrid t(150, 1300);
  // Rows of 20 pixels stand 24 apart, so all 50 end at about 1204, inside the 1300 pixel client,
  // and one pass draws each of them.
  t.grid->SetThumbHeight(20);
  // Longer than the 30 seconds the draw handler waits, so the handler's own limit is reached
  // first.
  t.grid->LoaderYieldLimit = std::chrono::milliseconds(60000);
  OneColumn(*t.grid, 50);
  for (int32_t i = 0; i < 50; ++i) t.grid->SetImageFileName(i, TestFormatFile("held" + std::to_string(i) + ".tgrid", 'N'));
  ASSERT_EQ(t.grid->GetSelectedItem(), -1);
  ASSERT_TRUE(t.grid->IsVisible(49));
  const int32_t pool = t.grid->ThreadPoolSize;
  const auto stored = [&] {
    int32_t n = 0;
    for (int32_t i = 0; i < 50; ++i) n += t.grid->HasImageEntry(i);
    return n;
  };
  int32_t storedBeforeLastCell = 0;
  t.grid->OnImageDraw = [&](void*, int32_t idx, int32_t, int32_t, TCanvas*) {
    if (idx == 0) TTestFormat::Release();  // nothing can be stored before the pass
    // The first cell only lets the readers go and the last only takes the count; the cells between
    // do the waiting.
    if (idx == 0 || idx == 49) {
      if (idx == 49) storedBeforeLastCell = stored();
      return;
    }
    // If loaders never get the lock, the wait runs out and the test fails at its check instead of
    // hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.grid->GetLoaderLockWaiters() == 0 && stored() < pool && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::yield();
  };
  t.grid->Paint();
  // At least one full pool of results must have been stored between cells, before the last cell
  // was drawn.
  EXPECT_GE(storedBeforeLastCell, pool);
}

TEST(ThumbnailGridLoader, RepaintsAfterLoadsAreSpacedByThePaintTime) {
  using ms = std::chrono::milliseconds;
  // The wait runs from the last paint and grows with its cost: after a 10 ms paint the next may
  // come at 40 ms, after a 30 ms one at 60. With 5 ms gone after a 30 ms paint, 60 - 5 = 55 are
  // left. Once the time has passed the wait is 0, not negative.
  const struct {
    int since, paint, wait;
  } cases[] = {{0, 10, 40}, {30, 10, 10}, {40, 10, 0}, {5, 30, 55}, {59, 30, 1}, {60, 30, 0}, {200, 60, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(KVLoadRepaintDelay(ms(c.since), ms(c.paint)), ms(c.wait)) << c.since << " ms after a " << c.paint << " ms paint";
}

namespace {

// frames 8 x 8 squares crossing a 48 x 32 screen, each of its own colour, delay and disposal
// (kept, cleared, restored, none in turn).
std::string CrossingSquaresGIF(int32_t frames) {
  // The list handed to the writer holds plain pointers into these two vectors, so both must live
  // until the file is written. The unique_ptrs keep each object in place while the vectors grow.
  std::vector<std::unique_ptr<TKVBitmap>> bitmaps;
  std::vector<std::unique_ptr<TIOParamsVals>> params;
  std::vector<TGIFAnimationFrame> list;
  for (int32_t k = 0; k < frames; ++k) {
    bitmaps.push_back(std::make_unique<TKVBitmap>(8, 8, kv24RGB));
    const TRGB colour{uint8_t(k * 37), uint8_t(k * 11), uint8_t(255 - k)};
    for (int32_t y = 0; y < 8; ++y) std::fill_n(reinterpret_cast<TRGB*>(bitmaps.back()->GetScanLine(y)), 8, colour);
    params.push_back(std::make_unique<TIOParamsVals>(nullptr));
    TIOParamsVals& p = *params.back();
    // The remainders keep each square on the screen: x goes up to 40 and y up to 24, and with 8
    // more that is just 48 and 32.
    p.GIF_XPos = (k * 5) % 41;
    p.GIF_YPos = (k * 3) % 25;
    p.GIF_DelayTime = 1 + k % 7;
    static const TKVGIFAction actions[] = {ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev, ioGIF_None};
    p.GIF_Action = actions[k % 4];
    list.push_back({bitmaps.back().get(), &p});
  }
  TMemoryStream stream;
  TProgressRec progress;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_TRUE(WriteGIFAnimationStream(stream, list, 48, 32, progress));
  const std::string path = GridTempDir() + "/squares.gif";
  stream.SaveToFile(path);
  return path;
}

std::atomic<int32_t> gFramesDecoded{0};
// The decoder that was in place before the swap. It must be set before CountingDecoder is
// installed, which passes each call on to it.
TGIFLZWDecompFunc gDecoder = nullptr;
void CountingDecoder(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* out) {
  ++gFramesDecoded;
  gDecoder(stream, height, width, interlaced, out);
}

// Opacity of every pixel, and colour of those not fully transparent (the grid's store keeps its
// own colour under those).
std::vector<uint8_t> Pixels(TKVBitmap& b) {
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      // A bitmap without an alpha channel counts as fully opaque, so it compares equal to one
      // whose channel is 255 throughout.
      const uint8_t a = b.GetHasAlphaChannel() ? b.GetAlphaChannel()->GetScanLine(y)[x] : uint8_t(255);
      // The colour under a fully transparent pixel is replaced by zeros, so that it cannot make
      // two equal pictures differ.
      const TRGB c = a ? b.GetPixels(x, y) : TRGB{};
      all.insert(all.end(), {c.r, c.g, c.b, a});
    }
  return all;
}

}  // namespace

// Frames asked in order go on from the screen of the one before: playing 200 frames decodes
// each once, and every frame, an earlier one asked again too, equals its own load.
TEST(ThumbnailGridLoader, FramesInOrderAreComposedOnce) {
  const int32_t frames = 200;
  const std::string path = CrossingSquaresGIF(frames);
  TKelvoraMView grid;
  grid.LoadFromFileOnDemand(path);
  ASSERT_EQ(grid.GetImageCount(), frames);
  gDecoder = DefGIF_LZWDECOMPFUNC;
  // Swapped in after the file was listed, so only decoding done for the frames asked for below is
  // counted.
  DefGIF_LZWDECOMPFUNC = CountingDecoder;
  gFramesDecoded = 0;
  for (int32_t k = 0; k < frames; ++k) ASSERT_TRUE(grid.ObtainImageNow(k)) << k;
  // Taken before frame 37 is asked for again, since going back starts from an earlier screen and
  // decodes more frames.
  const int32_t played = gFramesDecoded;
  ASSERT_TRUE(grid.ObtainImageNow(37));  // an earlier frame starts again
  // The reference loads below decode many frames of their own and must not go through the counter.
  DefGIF_LZWDECOMPFUNC = gDecoder;
  // Composing each frame from the first would take 200 * 201 / 2 = 20100 decodes; going on from
  // the screen before takes about one for each frame.
  EXPECT_LE(played, frames + 2);
  // Checks frames 0 to 40 one by one and then each 23rd, up to 178, because every reference load
  // has to build its frame from the file anew.
  for (int32_t k = 0; k < frames; k += k < 40 ? 1 : 23) {
    SCOPED_TRACE(k);
    // A new object for each frame, so nothing composed for an earlier one can be carried over into
    // the reference.
    TKelvoraIO io;
    io.Params().SetImageIndex(k);
    // The load returns the number of images in the file, not the index that was asked for.
    ASSERT_EQ(io.LoadFromFileGIF(path), frames);
    TKVBitmap item;
    grid.CopyToKVBitmap(k, &item);
    EXPECT_EQ(Pixels(item), Pixels(*io.GetKVBitmap()));
    // The file holds hundredths of a second and the grid milliseconds: frame 10 was written with 1
    // + 10 % 7 = 4 and must report 40.
    EXPECT_EQ(grid.GetImageDelayTime(k), (1 + k % 7) * 10);
  }
}
