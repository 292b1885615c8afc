// Frame insertion, deletion and counting, and looping animation on GIF streams and files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/params/io_params.h"
#include "tests/imaging/formats/gif_test_support.h"
#include "tests/imaging/formats/png_bmp_test_support.h"

namespace {

// A kv8p frame of one colour index, with a palette that tells frames apart.
void Frame(TKVBitmap& b, int32_t width, int32_t height, uint8_t index) {
  b.Allocate(width, height, kv8p);
  // Entry i holds {i, i / 2, 255 - i}, so a colour read back names its index: index 7 gives {7, 3,
  // 248} and index 200 gives {200, 100, 55}.
  for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
  for (int32_t y = 0; y < height; ++y) std::fill_n(b.GetScanLine(y), width, index);
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = TempFile(name);
  SaveBytes(path, bytes.data(), bytes.size());
  return path;
}

// The insertion starts where the stream stands, so a test that has already used the stream must
// move it back to the GIF's first byte before calling this. The result is the frame count after
// the insertion, or 0 on failure.
int32_t Insert(TStream& stream, int32_t index, int32_t width, int32_t height) {
  TKVBitmap b;
  Frame(b, width, height, 7);
  TIOParamsVals p(nullptr);
  p.GIF_ImageIndex = index;
  TTestProgress progress;
  return _InsertGIFImStream(stream, b, p, progress.rec);
}

// Sizes of the frames as "WxH" in order, read with our reader.
std::vector<std::string> FrameSizes(const std::vector<uint8_t>& gif) {
  std::vector<std::string> sizes;
  // The loop has no bound of its own. It relies on the reader still reporting the count for an
  // index past the last frame, and each round reads a fresh copy of the bytes, so nothing carries
  // over from one frame to the next.
  for (int32_t i = 0;; ++i) {
    TMemoryStream s;
    FillStream(s, gif);
    TKVBitmap b;
    TIOParamsVals p(nullptr);
    p.GIF_ImageIndex = i;
    TTestProgress progress;
    int32_t count = 0;
    TKVMask* mask = nullptr;
    ReadGIFStream(s, b, count, p, progress.rec, true, mask, true);
    // Checked before the push, because a read past the last frame succeeds as well and would
    // otherwise add a size. Input refused on the first round gives an empty list.
    if (i >= count || progress.aborting) return sizes;
    sizes.push_back(std::to_string(p.Width) + "x" + std::to_string(p.Height));
  }
}

std::string Output(const std::string& command) {
  const std::string out = TempFile("tool.txt");
  // A tool that fails gives an empty string, so a caller that searches the output for a phrase
  // fails its check instead of passing unnoticed.
  if (RunTool(command + " > " + out) != 0) return "";
  const std::vector<uint8_t> bytes = ReadFixtureFile(out);
  return std::string(bytes.begin(), bytes.end());
}

TEST(GifEdit, InsertAtTheEndAppends) {
  TMemoryStream s;
  FillStream(s, ReadFixture("gif/gs_anim.gif"));
  // Index 3 is one past the last of the three frames, which is the highest index that still
  // inserts; the result is the new count.
  EXPECT_EQ(Insert(s, 3, 11, 5), 4);
  const std::vector<uint8_t> gif = StreamToBytes(s);
  EXPECT_EQ(FrameSizes(gif), (std::vector<std::string>{"70x46", "23x17", "35x23", "11x5"}));
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  // gifsicle parses the result independently, so an error shared by our writer and our reader
  // would still show here.
  const std::string info = Output("gifsicle --info " + WriteFile("appended.gif", gif));
  EXPECT_NE(info.find("4 images"), std::string::npos) << info;
  EXPECT_NE(info.find("image #3 11x5"), std::string::npos) << info;

  TKVBitmap back;
  TIOParamsVals p(nullptr);
  p.GIF_ImageIndex = 3;
  // In the native format each byte of a row is a palette index; otherwise the frame would arrive
  // as 24-bit colour and the index check below could not work.
  p.IsNativePixelFormat = true;
  TTestProgress progress;
  int32_t count = 0;
  TKVMask* mask = nullptr;
  s.SetPosition(0);
  ReadGIFStream(s, back, count, p, progress.rec, false, mask, false);
  // Row 4, column 10 is the last pixel of the 11 x 5 frame, so the whole frame must have been
  // decoded to reach it.
  EXPECT_EQ(back.GetScanLine(4)[10], 7);
  EXPECT_EQ(back.GetPalette(7), (TRGB{7, 3, 248}));
}

TEST(GifEdit, InsertAtTheStartWithAndWithoutControlBlock) {
  const std::vector<uint8_t> withControl = ReadFixture("gif/gs_anim.gif");
  const std::vector<uint8_t> without = ReadFixture("gif/pam_plain.gif");
  // The frames of gs_anim have graphic control blocks ahead of their descriptors, while pam_plain
  // is a GIF87a file and has none. The new frame has to come first in both layouts.
  for (const auto* bytes : {&withControl, &without}) {
    TMemoryStream s;
    FillStream(s, *bytes);
    const int32_t before = int32_t(FrameSizes(*bytes).size());
    EXPECT_EQ(Insert(s, 0, 9, 4), before + 1);
    const std::vector<std::string> sizes = FrameSizes(StreamToBytes(s));
    ASSERT_EQ(int32_t(sizes.size()), before + 1);
    EXPECT_EQ(sizes[0], "9x4");
  }
}

TEST(GifEdit, InsertInTheMiddleAndPastTheEnd) {
  TMemoryStream s;
  FillStream(s, ReadFixture("gif/gs_anim.gif"));
  EXPECT_EQ(Insert(s, 2, 3, 3), 4);
  // The old frame 2, 35x23, moves to index 3 and the frames before the insertion point keep their
  // places.
  EXPECT_EQ(FrameSizes(StreamToBytes(s)), (std::vector<std::string>{"70x46", "23x17", "3x3", "35x23"}));
  // The first insertion has moved the stream; the second must find the signature at the current
  // position again.
  s.SetPosition(0);
  EXPECT_EQ(Insert(s, 9, 3, 3), 4);  // nothing inserted
}

TEST(GifEdit, InsertKeepsWhatPrecedesTheStreamPosition) {
  // The GIF starts at byte 100 of the stream, so an insertion that counted its offsets from the
  // start of the stream would miss the signature or overwrite these bytes.
  std::vector<uint8_t> bytes(100, 0xAB);
  const std::vector<uint8_t> gif = ReadFixture("gif/pam_plain.gif");
  bytes.insert(bytes.end(), gif.begin(), gif.end());
  bytes.insert(bytes.end(), 5000, 0xCD);  // longer than what replaces the GIF
  TMemoryStream s;
  FillStream(s, bytes);
  s.SetPosition(100);
  EXPECT_EQ(Insert(s, 1, 4, 4), 2);
  const std::vector<uint8_t> after = StreamToBytes(s);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 100), std::vector<uint8_t>(100, 0xAB));
  // 0x3B is the GIF trailer. As the last byte of the stream it shows that the 5000 bytes of 0xCD
  // are gone: the stream is cut right after the new GIF.
  EXPECT_EQ(after.back(), 0x3B);
  EXPECT_EQ(FrameSizes(std::vector<uint8_t>(after.begin() + 100, after.end())),
            (std::vector<std::string>{"70x46", "4x4"}));
}

TEST(GifEdit, FailedInsertionLeavesTheStream) {
  std::vector<uint8_t> cut = ReadFixture("gif/gs_anim.gif");
  cut.resize(cut.size() - 40);  // the last frame's data run past the end
  std::vector<uint8_t> notGif = ReadFixture("gif/pam_plain.gif");
  notGif[1] = 'X';
  for (const auto* bytes : {&cut, &notGif}) {
    TMemoryStream s;
    FillStream(s, *bytes);
    // Appending at index 3 has to pass all the frames, so the damage in the last one is met; the
    // other input already fails at its signature.
    EXPECT_EQ(Insert(s, 3, 4, 4), 0);
    EXPECT_EQ(StreamToBytes(s), *bytes);
  }
  // No encoder installed.
  TMemoryStream s;
  FillStream(s, ReadFixture("gif/pam_plain.gif"));
  TKVBitmap b;
  Frame(b, 4, 4, 1);
  TIOParamsVals p(nullptr);
  p.GIF_ImageIndex = 1;
  // The parameters took over the default coder when they were built, so both this field and the
  // default below have to be cleared for the insertion to find no coder.
  p.GIF_LZWCompress = nullptr;
  const TGIFLZWCompFunc installed = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWCOMPFUNC = nullptr;
  TTestProgress progress;
  EXPECT_EQ(_InsertGIFImStream(s, b, p, progress.rec), 0);
  // The default is shared by the whole process and later tests need it. The check above is an
  // EXPECT, which does not leave the test, so this line is reached even when it fails.
  DefGIF_LZWCOMPFUNC = installed;
  EXPECT_EQ(StreamToBytes(s), ReadFixture("gif/pam_plain.gif"));
}

TEST(GifEdit, InsertIntoAFileKeepsItsMode) {
  const std::string file = WriteFile("insert.gif", ReadFixture("gif/pam_plain.gif"));
  // With the common umask 022 a newly created file would get 0644, so 0640 shows whether the mode
  // was carried over when the file was rewritten.
  chmod(file.c_str(), 0640);
  TKVBitmap b;
  Frame(b, 5, 5, 2);
  TIOParamsVals p(nullptr);
  p.GIF_ImageIndex = 1;
  TTestProgress progress;
  EXPECT_EQ(_InsertGIFIm(file, b, p, progress.rec), 2);
  EXPECT_EQ(_DeleteGIFIm(file, -1, false), 2);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(GifEdit, DeleteAndCount) {
  const std::vector<uint8_t> original = ReadFixture("gif/gs_anim.gif");
  const std::string file = WriteFile("delete.gif", original);
  // With false as the last argument the call only reports how many frames would remain: index -1
  // removes none and gives 3, index 1 gives 2. The comparison below shows that the file is not
  // touched.
  EXPECT_EQ(_DeleteGIFIm(file, -1, false), 3);
  EXPECT_EQ(_DeleteGIFIm(file, 1, false), 2);
  EXPECT_EQ(ReadFixtureFile(file), original);
  EXPECT_EQ(_DeleteGIFIm(file, 1, true), 2);
  const std::vector<uint8_t> after = ReadFixtureFile(file);
  EXPECT_EQ(FrameSizes(after), (std::vector<std::string>{"70x46", "35x23"}));
  // The dropped frame's control block went with it: frame 1 is now the interlaced one.
  TMemoryStream s;
  FillStream(s, after);
  TKVBitmap b;
  TIOParamsVals p(nullptr);
  p.GIF_ImageIndex = 1;
  TTestProgress progress;
  int32_t count = 0;
  TKVMask* mask = nullptr;
  ReadGIFStream(s, b, count, p, progress.rec, false, mask, false);
  // Delay 7 belongs to the old frame 2. The deleted frame had delay 25 and a transparent index, so
  // a control block left behind would show up in these fields and in the mask.
  EXPECT_EQ(p.GIF_DelayTime, 7);
  EXPECT_FALSE(p.GIF_Transparent);
  EXPECT_EQ(mask, nullptr);

  // A file with two frames is the smallest that can lose one and still hold an image.
  const std::string two = WriteFile("two.gif", after);
  EXPECT_EQ(_DeleteGIFIm(two, 0, false), 1);
  EXPECT_EQ(ReadFixtureFile(two), after);
  EXPECT_EQ(_DeleteGIFIm(two, 0, true), 1);
  EXPECT_EQ(_DeleteGIFIm(two, -1, false), 1);
  EXPECT_NE(Output("gifsicle --info " + two).find("1 image"), std::string::npos);
}

TEST(GifEdit, DeleteLeavesBrokenAndForeignFiles) {
  std::vector<uint8_t> cut = ReadFixture("gif/gs_anim.gif");
  cut.resize(cut.size() - 40);
  const std::string broken = WriteFile("broken.gif", cut);
  // Two whole frames come before the cut one, and without frame 0 one remains. Although true asks
  // for the deletion, the file must stay as it was, byte for byte.
  EXPECT_EQ(_DeleteGIFIm(broken, 0, true), 1);  // frames kept before the broken one
  EXPECT_EQ(ReadFixtureFile(broken), cut);
  // At 14 bytes the file is longer than a GIF header with its screen descriptor (6 + 7 = 13), so
  // it is the signature that gets it refused and not its length.
  const std::string foreign = WriteFile("foreign.gif", {'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(_DeleteGIFIm(foreign, 0, true), 0);
  EXPECT_FALSE(_CheckGIFAnimate(foreign));
  _GIFMakeAnimate(foreign, 1, 2, 3);
  EXPECT_EQ(ReadFixtureFile(foreign), (std::vector<uint8_t>{'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(GifEdit, MakeAnimateLeavesOneLoopingBlock) {
  const std::string file = WriteFile("animate.gif", ReadFixture("gif/pam_plain.gif"));
  EXPECT_FALSE(_CheckGIFAnimate(file));
  // The arguments after the name are the loop count, the screen width and the screen height, as
  // the checks below read them back.
  _GIFMakeAnimate(file, 5, 80, 60);
  EXPECT_TRUE(_CheckGIFAnimate(file));
  _GIFMakeAnimate(file, 7, 80, 60);
  EXPECT_TRUE(_CheckGIFAnimate(file));
  const std::vector<uint8_t> gif = ReadFixtureFile(file);
  const std::string all(gif.begin(), gif.end());
  // Equal first and last positions mean that there are not two blocks. Both would also be npos if
  // there were none, which the loop count found below rules out.
  EXPECT_EQ(all.find("NETSCAPE2.0"), all.rfind("NETSCAPE2.0"));
  // The source was GIF87a, a version without extension blocks, so adding the looping block has to
  // raise the version.
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  // The screen size is stored low byte first: 80 is the bytes 80, 0 and 300 would be 44, 1.
  EXPECT_EQ(gif[6] | gif[7] << 8, 80);
  EXPECT_EQ(gif[8] | gif[9] << 8, 60);
  const std::string info = Output("gifsicle --info " + file);
  EXPECT_NE(info.find("loop count 7"), std::string::npos) << info;
  EXPECT_NE(info.find("logical screen 80x60"), std::string::npos) << info;
  // Only the logical screen is resized; the frame keeps its own 70x46.
  EXPECT_EQ(FrameSizes(gif), (std::vector<std::string>{"70x46"}));
  // A tool-made looping block is replaced too.
  const std::string looped = WriteFile("looped.gif", ReadFixture("gif/gs_anim.gif"));
  EXPECT_TRUE(_CheckGIFAnimate(looped));
  // A loop count of 0 means endless repetition, which gifsicle reports in words and not as a
  // number.
  _GIFMakeAnimate(looped, 0, 70, 46);
  EXPECT_NE(Output("gifsicle --info " + looped).find("loop forever"), std::string::npos);
  EXPECT_EQ(_DeleteGIFIm(looped, -1, false), 3);
}

TEST(GifEdit, ScreenSizesAndDelaysAreClampedToSixteenBits) {
  const std::string file = WriteFile("clamped.gif", ReadFixture("gif/pam_plain.gif"));
  // Plain truncation to 16 bits would store 70000 as 4464 and -5 as 65531; the limits 65535 and 0
  // are expected instead.
  _GIFMakeAnimate(file, 1, 70000, -5);
  const std::vector<uint8_t> gif = ReadFixtureFile(file);
  EXPECT_EQ(gif[6] | gif[7] << 8, 65535);
  EXPECT_EQ(gif[8] | gif[9] << 8, 0);

  for (const auto& [delay, written] : {std::pair{70000, 65535}, std::pair{-3, 0}, std::pair{65535, 65535}}) {
    TKVBitmap b(2, 2, kv24RGB);
    TIOParamsVals p(nullptr);
    p.GIF_DelayTime = delay;
    TMemoryStream s;
    TTestProgress progress;
    WriteGIFStream(s, b, p, progress.rec);
    const std::vector<uint8_t> bytes = StreamToBytes(s);
    // Six signature bytes and a seven-byte screen descriptor make 13. The low three bits n of byte
    // 10 give a global table of 2 << n entries of three bytes, so n = 7 means 768 bytes and the
    // control block at 781.
    const size_t at = 13 + 3 * (size_t(2) << (bytes[10] & 7));  // the graphic control block
    // Confirms that a control block really follows the table, since otherwise the delay would be
    // read from unrelated bytes.
    ASSERT_EQ(bytes[at + 1], 0xF9);
    // The block runs 0x21, 0xF9, its length, the packed flags and then the delay, low byte first,
    // at offsets 4 and 5.
    EXPECT_EQ(bytes[at + 4] | bytes[at + 5] << 8, written) << delay;
  }
}

}  // namespace

#include "imaging/io/kelvora_io.h"

namespace {

TEST(GifEdit, TheIOComponentSavesAndLoadsGif) {
  const std::string file = TempFile("through_io.gif");
  TKelvoraIO io;
  Frame(*io.GetKVBitmap(), 13, 7, 9);
  // A single pixel unlike the rest shows whether rows and columns survive the trip; a frame of one
  // colour would hide a shift.
  io.GetKVBitmap()->GetScanLine(3)[4] = 200;
  io.Params().GIF_Comments.Add("via the component");
  io.SaveToFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(_DeleteGIFIm(file, -1, false), 1);

  TKelvoraIO reader;
  reader.Params().IsNativePixelFormat = true;
  reader.LoadFromFile(file);
  ASSERT_FALSE(reader.Aborting);
  TKVBitmap& b = *reader.GetKVBitmap();
  ASSERT_EQ(b.GetWidth(), 13);
  // The colour is looked up through the pixel's index, so the check holds even if saving numbers
  // the palette differently.
  EXPECT_EQ(b.GetPalette(b.GetScanLine(3)[4]), (TRGB{200, 100, 55}));
  EXPECT_EQ(b.GetPalette(b.GetScanLine(0)[0]), (TRGB{9, 4, 246}));
  ASSERT_EQ(reader.Params().GIF_Comments.Count(), 1);
  EXPECT_EQ(reader.Params().GIF_Comments[0], "via the component");
}

}  // namespace
