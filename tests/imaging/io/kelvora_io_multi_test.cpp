/*
 * Checks counting, replacing, inserting and deleting images in multi-image GIF, TIFF, DCX and ICO
 * files. The rewriting tests work on a file in a folder of its own, so a temporary file left
 * behind shows up as a second entry there. An image filled in memory goes through a TKelvoraIO
 * whose index parameter picks the frame or page, and the resulting file is then counted or listed
 * again. The outside view comes from gifsicle, tiffinfo, tiffcp and tiffcmp, which must be
 * installed for the tests to pass. Failure shows in three ways that the tests keep apart: an
 * exception, the Aborting flag and the number of finish events.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "io_test_support.h"
#include "tool_run.h"
#include "platform/exceptions.h"

namespace {

namespace fs = std::filesystem;
const std::string kMulti = std::string(BRELLWICK_TEST_DATA) + "/multi/";

// A folder of its own holding a copy of a fixture.
std::string FixtureCopy(const std::string& dirName, const std::string& fixture) {
  // The folder has to start out empty, because FilesBeside later expects exactly one entry in it.
  const std::string dir = FreshDir(dirName);
  const std::string path = dir + "/" + fixture;
  fs::copy_file(kMulti + fixture, path);
  return path;
}

// A result of 1 after a rewrite means that only the target is left and no working copy stayed
// beside it.
size_t FilesBeside(const std::string& path) { return FilesIn(fs::path(path).parent_path()); }

// The three bytes of a pixel get value, value + 40 and value + 80, cut to eight bits: 200 gives
// 200, 240 and 24.
void Fill(TKVBitmap& image, int32_t width, int32_t height, uint8_t value) {
  image.Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * 3; ++x) image.GetScanLine(y)[x] = uint8_t(value + x % 3 * 40);
}

TEST(KelvoraIOMulti, CountsAgreeWithTheTools) {
  EXPECT_EQ(EnumGIFIm(kMulti + "five.gif"), 5);
  EXPECT_NE(RunTool("gifsicle --info " + kMulti + "five.gif").find("5 images"), std::string::npos);
  EXPECT_EQ(EnumTIFFIm(kMulti + "five.tif"), 5);
  EXPECT_EQ(KVGetFileFramesCount(kMulti + "five.tif"), 5);
  EXPECT_EQ(KVGetFileFramesCount(kMulti + "five.gif"), 5);
  EXPECT_EQ(KVGetFileFramesCount(kMulti + "photo.jpg"), 1);
  EXPECT_EQ(KVGetFileFramesCount(kMulti + "make_fixtures.sh"), 0);  // media count: none
  // Five frames alone do not make the file an animation for CheckAniGIF; the replace test below
  // expects true for the same fixture once it has been rewritten.
  EXPECT_FALSE(CheckAniGIF(kMulti + "five.gif"));
  TFileStream stream(kMulti + "five.tif", fmOpenRead);
  EXPECT_EQ(EnumTIFFStream(stream), 5);
}

// A missing file counts as zero GIF frames, while the TIFF and DCX counts and the deletes raise
// EFOpenError.
TEST(KelvoraIOMulti, MissingFilesRaiseWhereTheyShould) {
  const std::string missing = TempFile("missing.tif");
  EXPECT_EQ(EnumGIFIm(missing), 0);
  EXPECT_FALSE(CheckAniGIF(missing));
  EXPECT_THROW(EnumTIFFIm(missing), EFOpenError);
  EXPECT_THROW(DeleteTIFFIm(missing, 0), EFOpenError);
  EXPECT_THROW(DeleteTIFFImGroup(missing, {0}), EFOpenError);
  EXPECT_THROW(DeleteDCXIm(missing, 0), EFOpenError);
  EXPECT_THROW(EnumDCXIm(missing), EFOpenError);
  EXPECT_THROW(DeleteGIFIm(missing, 0), EFOpenError);
  TKelvoraIO io;
  Fill(*io.GetKVBitmap(), 4, 4, 10);
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  EXPECT_THROW(io.ReplaceFileGIF(missing), EFOpenError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  // Reset here so that the TIFF insert is counted by itself. It is not reset before the DCX
  // insert, so a count still at 1 proves that this one sends no event.
  finishes = 0;
  EXPECT_THROW(io.InsertToFileTIFF(missing), EFOpenError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_THROW(io.InsertToFileDCX(missing), EFOpenError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 1);  // no finish event
  // A failed insert or replace must not create the file it could not open.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(KelvoraIOMulti, ReplaceGIFKeepsTheFrameCountAndPutsTheImageInPlace) {
  const std::string path = FixtureCopy("replace_gif", "five.gif");
  TKelvoraIO io;
  Fill(*io.GetKVBitmap(), 30, 20, 200);
  // Indices start at 0, so this is the third of the five frames.
  io.Params().GIF_ImageIndex = 2;
  EXPECT_EQ(io.ReplaceFileGIF(path), 5);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(EnumGIFIm(path), 5);
  EXPECT_TRUE(CheckAniGIF(path));
  TKelvoraIO check;
  for (int32_t i = 0; i < 5; ++i) {
    // ParamsFromFile describes the frame chosen by GIF_ImageIndex, so the loop can tell the new 30
    // pixel frame from its 320 pixel neighbours.
    check.Params().GIF_ImageIndex = i;
    check.ParamsFromFile(path);
    EXPECT_EQ(check.Params().Width, i == 2 ? 30 : 320) << i;
  }
  EXPECT_EQ(FilesBeside(path), 1u);
}

// A frame written back keeps the file's looping block as it was, where a replace makes the file
// a looping animation.
TEST(KelvoraIOMulti, WriteBackGIFKeepsTheLoopingBlockAsItWas) {
  for (const std::string option : {"--no-loopcount", "--loopcount=3"}) {
    SCOPED_TRACE(option);
    const std::string path = FixtureCopy("write_back_gif", "five.gif");
    // gifsicle -b edits the copy in place, giving it either no looping block or one with a count
    // of 3.
    RunTool("gifsicle -b " + option + " " + path);
    // Comparing the tool's own line before and after covers both options, including the one where
    // grep finds no line at all.
    const std::string loop = RunTool("gifsicle --info " + path + " | grep loop");
    TKelvoraIO io;
    Fill(*io.GetKVBitmap(), 30, 20, 200);
    io.Params().GIF_ImageIndex = 2;
    EXPECT_EQ(io.WriteBackFileGIF(path), 5);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(RunTool("gifsicle --info " + path + " | grep loop"), loop);
    EXPECT_EQ(EnumGIFIm(path), 5);
  }
}

// The screen must reach the far edge of the placed image: 50 + 300 = 350 wide and 40 + 200 = 240
// high, although GIF_WinWidth and GIF_WinHeight ask for 320 x 200.
TEST(KelvoraIOMulti, InsertGIFWidensTheScreenToHoldTheImage) {
  const std::string path = FixtureCopy("insert_gif", "five.gif");
  TKelvoraIO io;
  Fill(*io.GetKVBitmap(), 300, 200, 50);
  io.Params().GIF_XPos = 50;
  io.Params().GIF_YPos = 40;
  io.Params().GIF_WinWidth = 320;
  io.Params().GIF_WinHeight = 200;
  // One past the last of five frames, so the image is appended as the sixth.
  io.Params().GIF_ImageIndex = 5;
  EXPECT_EQ(io.InsertToFileGIF(path), 6);
  const std::string info = RunTool("gifsicle --info " + path);
  EXPECT_NE(info.find("6 images"), std::string::npos) << info;
  EXPECT_NE(info.find("logical screen 350x240"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
}

TEST(KelvoraIOMulti, ReplaceTIFFPutsTheImageInThePlaceOfTheOldPage) {
  const std::string path = FixtureCopy("replace_tif", "five.tif");
  TKelvoraIO io;
  Fill(*io.GetKVBitmap(), 11, 9, 70);
  io.Params().TIFF_ImageIndex = 2;
  EXPECT_EQ(io.ReplaceFileTIFF(path), 5);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(EnumTIFFIm(path), 5);
  const std::string info = RunTool("tiffinfo " + path);
  EXPECT_EQ(info.find("Image Width: 60 "), std::string::npos) << info;  // page 2 is gone
  // The writer links the new page where TIFF_ImageIndex was: it takes the old page's place.
  const size_t p2 = info.find("Image Width: 50 Image Length: 35"), p3 = info.find("Image Width: 70 Image Length: 45");
  const size_t added = info.find("Image Width: 11 Image Length: 9");
  EXPECT_LT(p2, added) << info;
  EXPECT_LT(added, p3) << info;
  // npos is the largest size_t, so a missing page 3 would pass the comparison above. A missing p2
  // or added already fails one of the two comparisons.
  EXPECT_NE(p3, std::string::npos) << info;
  EXPECT_EQ(FilesBeside(path), 1u);
}

TEST(KelvoraIOMulti, DeleteTIFFGroupKeepsTheOtherPagesEqual) {
  const std::string path = FixtureCopy("delete_group", "five.tif");
  const std::string expected = fs::path(path).parent_path() / "expected.tif";
  // tiffcp selects pages by numbers from 0, so 1, 3 and 4 are what remains once 0 and 2 are
  // deleted.
  RunTool("tiffcp " + kMulti + "five.tif,1,3,4 " + expected);
  // The indices may come unsorted. The result is the number of pages left, here 5 - 2 = 3.
  EXPECT_EQ(DeleteTIFFImGroup(path, {2, 0}), 3);
  EXPECT_EQ(EnumTIFFIm(path), 3);
  // tiffcmp succeeds only when it finds no difference, and only then does the shell echo the word.
  EXPECT_EQ(RunTool("tiffcmp " + path + " " + expected + " >/dev/null && echo same"), "same\n");
  EXPECT_EQ(DeleteTIFFIm(path, 1), 2);
  EXPECT_EQ(EnumTIFFIm(path), 2);
}

TEST(KelvoraIOMulti, RewritesAbortedFromProgressLeaveTheFileAsItWas) {
  const std::function<void(TKelvoraIO&, const std::string&)> operations[] = {
      [](TKelvoraIO& io, const std::string& f) { io.InsertToFileTIFF(f); },
      [](TKelvoraIO& io, const std::string& f) { io.ReplaceFileTIFF(f); },
      [](TKelvoraIO& io, const std::string& f) { io.InsertToFileGIF(f); },
      [](TKelvoraIO& io, const std::string& f) { io.ReplaceFileGIF(f); },
  };
  // Runs parallel to operations: entry i is the fixture for operation i, so both arrays must be
  // changed together.
  const char* fixtures[] = {"five.tif", "five.tif", "five.gif", "five.gif"};
  for (size_t i = 0; i < std::size(operations); ++i) {
    const std::string path = FixtureCopy("aborted_" + std::to_string(i), fixtures[i]);
    const std::vector<uint8_t> before = ReadFile(path);
    TKelvoraIO io;
    Fill(*io.GetKVBitmap(), 40, 30, 90);
    io.Params().GIF_ImageIndex = 1;
    io.Params().TIFF_ImageIndex = 1;
    int progressCalls = 0;
    // Aborting is set from inside the running operation, at its first progress call.
    io.OnProgress = [&](void*, int32_t) {
      ++progressCalls;
      io.Aborting = true;
    };
    operations[i](io, path);
    // Without this check an operation that never reported progress would not have tested the abort
    // at all.
    EXPECT_GT(progressCalls, 0) << i;
    EXPECT_TRUE(io.Aborting) << i;
    EXPECT_EQ(ReadFile(path), before) << i;
    EXPECT_EQ(FilesBeside(path), 1u) << i;
  }
}

TEST(KelvoraIOMulti, DCXInsertAndDeleteWorkOnACopy) {
  const std::string dir = FreshDir("dcx");
  const std::string path = dir + "/pages.dcx";
  TKelvoraIO io;
  Fill(*io.GetKVBitmap(), 12, 8, 30);
  // No DCX fixture is used; the first page comes from the component's own writer.
  io.SaveToFileDCX(path);
  ASSERT_FALSE(io.Aborting);
  io.Params().DCX_ImageIndex = 1;
  io.InsertToFileDCX(path);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(EnumDCXIm(path), 2);
  EXPECT_EQ(io.Params().FileName, path);

  const std::vector<uint8_t> before = ReadFile(path);
  // From here on the insert is stopped at its first progress call, and the two-page file must keep
  // its bytes.
  io.OnProgress = [&](void*, int32_t) { io.Aborting = true; };
  io.InsertToFileDCX(path);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FilesBeside(path), 1u);

  EXPECT_EQ(DeleteDCXIm(path, 0), 1);
  EXPECT_EQ(EnumDCXIm(path), 1);
  EXPECT_EQ(KVGetFileFramesCount(path), 1);
}

TEST(KelvoraIOMulti, AnAsynchronousInsertIsQueuedAndLandsLater) {
  const std::string path = FixtureCopy("async_insert", "five.tif");
  TKVBitmap target;
  Fill(target, 6, 5, 20);
  TKelvoraIO io;
  // The attached bitmap is declared before io, so it is destroyed after it and outlives the
  // component that points to it.
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  // Far beyond the five pages, yet the insert succeeds and the file ends with six.
  io.Params().TIFF_ImageIndex = 99;
  // The page count is not known when the call returns, so an asynchronous insert gives -1.
  EXPECT_EQ(io.InsertToFileTIFF(path), -1);
  // The flag, the event count and the file may be looked at only after this wait; earlier they
  // would race with the worker.
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(EnumTIFFIm(path), 6);
  EXPECT_EQ(FilesBeside(path), 1u);
}

TEST(KelvoraIOMulti, DoPreviewsLeavesTheImageAsItIs) {
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(3, 2, kv48RGB);
  io.GetKVBitmap()->Fill(1234);
  int asked = 0;
  // Setting handled answers in place of the dialog, and DoPreviews then returns true.
  io.OnDoPreviews = [&](void*, bool& handled) {
    ++asked;
    handled = true;
  };
  EXPECT_TRUE(io.DoPreviews(TPreviewParams{ppALL}));
  EXPECT_EQ(asked, 1);
  io.OnDoPreviews = nullptr;
  io.OnIOPreview = [](void*, void* dialog) {
    auto* form = static_cast<QDialog*>(dialog);
    // The zero timer runs only once the dialog's event loop is turning, so the reject reaches a
    // dialog that is already open. With form as its context, the timer is dropped if the dialog
    // goes first.
    QTimer::singleShot(0, form, [form] { form->reject(); });
  };
  EXPECT_FALSE(io.DoPreviews(TPreviewParams{ppALL}));  // cancelled
  EXPECT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv48RGB);
}

TEST(KelvoraIOMulti, IconsOfSeveralViewsGoIntoOneFile) {
  const std::string dir = FreshDir("icons");
  const std::string path = dir + "/two.ico";
  // The old content is not a valid icon file, so a count of 2 below shows that it was replaced and
  // not extended.
  WriteFile(path, {'o', 'l', 'd'});
  TKelvoraView first, second;
  Fill(*first.GetKVBitmap(), 16, 16, 10);
  Fill(*second.GetKVBitmap(), 32, 32, 90);
  EXPECT_TRUE(KVWriteICOImages(path, {&first, &second}));
  EXPECT_EQ(EnumICOIm(path), 2);
  EXPECT_EQ(KVGetFileFramesCount(path), 2);
  EXPECT_EQ(FilesIn(dir), 1u);
  EXPECT_THROW(KVWriteICOImages(dir + "/no/such/folder.ico", {&first}), EFCreateError);
}

}  // namespace
