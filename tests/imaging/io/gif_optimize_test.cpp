/*
 * Runs the GIF optimizer over sample animations and judges the result mainly by the picture a
 * viewer would see. Composite renders single frames with the library's own reader, and
 * ExpectSameAnimation compares those frames between input and output before having ImageMagick's
 * convert coalesce both files. FrameInfo cuts one frame's part out of gifsicle's listing, where
 * frame rectangles and disposal can be checked. Other tests look at the file itself: its size, its
 * mode, what remains after a failure, and how often the streams are called. The convert and
 * gifsicle programs must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "imaging/core/bitmap.h"
#include "imaging/io/gif_optimize.h"
#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
const std::string kAnim = std::string(BRELLWICK_TEST_DATA) + "/gif_anim/";

// The composite of frame index, as RGBA bytes.
std::vector<uint8_t> Composite(const std::string& file, int32_t index) {
  TKelvoraIO io;
  io.Params().SetImageIndex(index);
  io.LoadFromFileGIF(file);
  EXPECT_FALSE(io.Aborting);
  TKVBitmap& image = *io.GetKVBitmap();
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      const TRGB p = image.GetPixels(x, y);
      // An image without an alpha channel counts as opaque, so it compares equal to one that has a
      // channel filled with 255.
      bytes.insert(bytes.end(), {p.r, p.g, p.b, image.GetHasAlphaChannel() ? image.GetAlpha(x, y) : uint8_t(255)});
    }
  return bytes;
}

// The lines gifsicle --info gives for frame index.
std::string FrameInfo(const std::string& info, int32_t index) {
  // The space after the number keeps a search for #1 from stopping at #10.
  const size_t start = info.find("+ image #" + std::to_string(index) + " ");
  if (start == std::string::npos) return "";
  // The search for the next header starts one character on, or it would find this frame's own. For
  // the last frame it returns npos, and npos - start is still more than the text left, so substr
  // runs to the end.
  return info.substr(start, info.find("+ image #", start + 1) - start);
}

// Two decoders are used so that a mistake shared by the library's writer and reader still shows.
// The loop covers only the first frames given by the count; the convert comparison takes in
// whatever frames the files hold, so an extra one in the output would show there.
void ExpectSameAnimation(const std::string& input, const std::string& output, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) EXPECT_EQ(Composite(output, i), Composite(input, i)) << "frame " << i;
  EXPECT_EQ(RunTool("convert " + output + " -coalesce -depth 8 rgba:-"),
            RunTool("convert " + input + " -coalesce -depth 8 rgba:-"));
}

TEST(GIFOptimize, FramesShrinkToTheChangedSquareAndStayOnScreen) {
  const std::string output = FreshDir("optimize_square") + "/out.gif";
  KVOptimizeGIF(kAnim + "square.gif", output);
  const std::string info = RunTool("gifsicle --info " + output);
  EXPECT_NE(info.find("4 images"), std::string::npos) << info;
  EXPECT_NE(info.find("logical screen 40x30"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  EXPECT_EQ(FrameInfo(info, 0).find("+ image #0 40x30"), 0u) << info;
  // "+ image #1" is 10 characters long, so a match at 10 means the size and offset follow the
  // header directly.
  for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(FrameInfo(info, i).find(" 10x10 at 12,8"), 10u) << info;
  // A 10x10 patch carries only the changed square, so the frames before it have to stay on screen
  // to supply the rest. The last frame has no successor and is not checked.
  for (int32_t i = 0; i < 3; ++i) EXPECT_NE(FrameInfo(info, i).find("disposal asis"), std::string::npos) << info;
  ExpectSameAnimation(kAnim + "square.gif", output, 4);
  EXPECT_LT(fs::file_size(output), fs::file_size(kAnim + "square.gif"));
}

// Frames that differ only in column 0 stay whole; whole frames do not make the file smaller, so
// the input is what is written.
TEST(GIFOptimize, ChangeInColumnZeroOnlyKeepsFramesWhole) {
  const std::string output = FreshDir("optimize_column0") + "/out.gif";
  KVOptimizeGIF(kAnim + "column0.gif", output);
  EXPECT_EQ(ReadFile(output), ReadFile(kAnim + "column0.gif"));
  ExpectSameAnimation(kAnim + "column0.gif", output, 4);
}

TEST(GIFOptimize, TwoColourFramesKeepTheirColours) {
  const std::string output = FreshDir("optimize_two_colours") + "/out.gif";
  KVOptimizeGIF(kAnim + "two_colours.gif", output);
  ExpectSameAnimation(kAnim + "two_colours.gif", output, 3);
}

TEST(GIFOptimize, InPlaceKeepsTheAnimationAndTheMode) {
  const std::string dir = FreshDir("optimize_in_place");
  const std::string path = dir + "/square.gif";
  fs::copy_file(kAnim + "square.gif", path);
  // This is mode 0640, set before the call. A file newly created under the usual umask of 022
  // would have 0644, so a replacement that does not take over the mode is noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  KVOptimizeGIF(path, path);
  // One file means that no temporary is left beside the result.
  EXPECT_EQ(FilesIn(dir), 1u);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ExpectSameAnimation(kAnim + "square.gif", path, 4);
  EXPECT_LT(fs::file_size(path), fs::file_size(kAnim + "square.gif"));
}

TEST(GIFOptimize, UnreadableInputRaisesAndLeavesTheOutput) {
  const std::string dir = FreshDir("optimize_bad_input");
  const std::string output = dir + "/out.gif";
  fs::copy_file(kAnim + "column0.gif", output);
  const std::string cut = dir + "/cut.gif";
  std::vector<uint8_t> bytes = ReadFile(kAnim + "square.gif");
  // The GIF header and screen descriptor take 13 bytes. The 7 that remain cannot hold an image
  // descriptor, which needs 10, so the cut file has no frame.
  bytes.resize(20);
  WriteFile(cut, bytes);
  EXPECT_THROW(KVOptimizeGIF(cut, output), Exception);
  EXPECT_THROW(KVOptimizeGIF(dir + "/missing.gif", output), EFOpenError);
  EXPECT_EQ(ReadFile(output), ReadFile(kAnim + "column0.gif"));
  // The two files are out.gif and cut.gif; neither failed call may leave another.
  EXPECT_EQ(FilesIn(dir), 2u);
}

TEST(GIFOptimize, FailedWriteLeavesTheOldOutput) {
  const std::string dir = FreshDir("optimize_bad_write");
  const std::string output = dir + "/out.gif";
  fs::copy_file(kAnim + "column0.gif", output);
  // A child whose files cannot grow past 200 bytes: the writes fail part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process. With the signal ignored, a write past the limit fails
    // with EFBIG instead and the library can report it.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // The optimized square.gif has to be larger than 200 bytes for this call to fail.
      KVOptimizeGIF(kAnim + "square.gif", output);
    } catch (const std::exception&) {
      // Status 3 stands for the expected exception and 0 for a call that returned. _exit skips the
      // exit handlers and stream buffers copied from the parent, which would otherwise run or be
      // flushed twice.
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(output), ReadFile(kAnim + "column0.gif"));
  EXPECT_EQ(FilesIn(dir), 1u);
}

}  // namespace

namespace {

// 256 colours a frame: the partial frames keep every colour, and the file shrinks.
TEST(GIFOptimize, PaletteOf256ColoursStaysExact) {
  const std::string output = FreshDir("optimize_palette256") + "/out.gif";
  KVOptimizeGIF(kAnim + "palette256.gif", output);
  const std::string info = RunTool("gifsicle --info " + output);
  EXPECT_EQ(FrameInfo(info, 1).find("+ image #1 12x12 at 30,30"), 0u) << info;
  ExpectSameAnimation(kAnim + "palette256.gif", output, 3);
  EXPECT_LT(fs::file_size(output), fs::file_size(kAnim + "palette256.gif"));
}

// What cannot be made smaller is written as it was.
TEST(GIFOptimize, NeverLargerThanItsInput) {
  const std::string dir = FreshDir("optimize_sizes");
  for (const char* name : {"square", "column0", "two_colours", "disposals", "grows", "single", "palette256"}) {
    const std::string input = kAnim + name + ".gif", output = dir + "/" + name + ".gif";
    KVOptimizeGIF(input, output);
    EXPECT_LE(fs::file_size(output), fs::file_size(input)) << name;
  }
}

// The input is read once, the frames are written in one pass and the output written once,
// whatever the frame count: the calls and bytes stay within a constant and the sizes of the files.
TEST(GIFOptimize, ReadsItsInputOnceAndWritesItsFramesAndOutputOnce) {
  const std::string dir = FreshDir("optimize_reads");
  for (const int32_t frames : {10, 1000}) {
    SCOPED_TRACE(frames);
    const std::vector<uint8_t> gif = TinyFramesGIF(frames);
    TCountingStream input, output, written;
    input.WriteBuffer(gif.data(), int64_t(gif.size()));
    input.SetPosition(0);
    // Filling the stream is not part of the measurement, so the counters start again from zero
    // here.
    input.Reads = input.BytesRead = 0;
    KVOptimizeGIFStream(input, output, written);
    // Two calls are allowed, plus one for each full mebibyte; an input below that size may take no
    // more than two.
    EXPECT_LE(input.Reads, 2 + input.GetSize() / (1 << 20));
    EXPECT_LE(input.BytesRead, input.GetSize());
    // The frame writer: one write of the whole animation, no frame inserted into what it wrote.
    EXPECT_LE(written.Writes, 2);
    // Bytes written equal to the final size show that no part was written over. Inserting frames
    // one by one would push the total far above it.
    EXPECT_EQ(written.BytesWritten, written.GetSize());
    // The bound is 1664 bytes for 10 frames and 65024 for 1000.
    EXPECT_LT(written.GetSize(), 64 * frames + 1024);
    EXPECT_LE(output.Writes, 2);
    EXPECT_EQ(output.BytesWritten, output.GetSize());
    WriteFile(dir + "/out.gif", std::vector<uint8_t>(static_cast<const uint8_t*>(output.Memory()),
                                                     static_cast<const uint8_t*>(output.Memory()) + output.GetSize()));
    // Each coalesced frame is a single pixel of 3 bytes, so 10 frames give 30 and 1000 give 3000.
    // A lost or added frame changes the count. The newline is the one wc prints.
    EXPECT_EQ(RunTool("convert " + dir + "/out.gif -coalesce -depth 8 rgb:- | wc -c"), std::to_string(3 * frames) + "\n");
  }
}

}  // namespace
