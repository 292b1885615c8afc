#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/formats/little_endian.h"
#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "platform/exceptions.h"

namespace {

struct TAviIO {
  TKelvoraIO io;
  int finishes = 0;
  TAviIO() { io.OnFinishWork = [this](void*) { ++finishes; }; }
};

// Pixels that depend on the frame k, x and y.
void Paint(TKVBitmap& b, int k, int32_t width = 11, int32_t height = 6, TKVPixelFormat format = kv24RGB) {
  b.Allocate(width, height, format);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t i = 0; i < b.GetRowLen(); ++i) row[i] = uint8_t(k * 50 + i * 7 + y * 3);
  }
}

std::vector<uint8_t> Rows(TKVBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y) out.insert(out.end(), b.GetScanLine(y), b.GetScanLine(y) + 3 * b.GetWidth());
  return out;
}

// Three frames at 25 per second; the io's image is left at frame 2.
std::string WriteThree(TKelvoraIO& io, const std::string& name, const std::string& codec = "DIB ") {
  const std::string path = TempFile(name);
  io.CreateAVIFile(path, 25, codec);
  EXPECT_FALSE(io.Aborting);
  for (int k = 0; k < 3; ++k) {
    Paint(*io.GetKVBitmap(), k);
    io.SaveToAVI();
    EXPECT_FALSE(io.Aborting) << k;
  }
  io.CloseAVIFile();
  EXPECT_FALSE(io.Aborting);
  return path;
}

TEST(KelvoraIOAvi, FramesWrittenReadBack) {
  TAviIO w;
  const std::string path = WriteThree(w.io, "three.avi", "dib ");
  TAviIO r;
  ASSERT_EQ(r.io.OpenAVIFile(path), 3);
  EXPECT_TRUE(r.io.IsOpenAVI());
  EXPECT_EQ(r.io.Params().AVI_FrameCount, 3);
  for (const int k : {2, 0, 1}) {
    r.io.LoadFromAVI(k);
    EXPECT_FALSE(r.io.Aborting);
    TKVBitmap expected;
    Paint(expected, k);
    EXPECT_EQ(Rows(*r.io.GetKVBitmap()), Rows(expected)) << k;
  }
  EXPECT_EQ(r.finishes, 3);
  EXPECT_EQ(r.io.Params().AVI_FrameDelayTime, 40);
  EXPECT_EQ(r.io.Params().BitsPerSample, 8);
  EXPECT_EQ(r.io.Params().SamplesPerPixel, 3);
  EXPECT_EQ(r.io.Params().Width, 11);
  EXPECT_EQ(r.io.Params().DpiX, gDefaultDPIX);
  // past the end, and after closing: nothing changes but Aborting, one finish event each
  const std::vector<uint8_t> before = Rows(*r.io.GetKVBitmap());
  r.io.LoadFromAVI(3);
  EXPECT_TRUE(r.io.Aborting);
  r.io.CloseAVIFile();
  EXPECT_FALSE(r.io.IsOpenAVI());
  r.io.LoadFromAVI(0);
  EXPECT_TRUE(r.io.Aborting);
  EXPECT_EQ(r.finishes, 5);
  EXPECT_EQ(Rows(*r.io.GetKVBitmap()), before);
  EXPECT_EQ(r.io.OpenAVIFile(TempFile("missing.avi")), 0);
  EXPECT_TRUE(r.io.Aborting);
}

// 8-bit grey parameters give frames with a palette; a 1-bit image goes as 24 bits; a frame of
// another size is brought to the first one's.
TEST(KelvoraIOAvi, FrameFormats) {
  TAviIO w;
  const std::string path = TempFile("formats.avi");
  w.io.Params().BitsPerSample = 8;
  w.io.Params().SamplesPerPixel = 1;
  w.io.CreateAVIFile(path, 0, "DIB ");  // a rate below 1 counts as 1
  Paint(*w.io.GetKVBitmap(), 0, 11, 6, kv8g);
  w.io.SaveToAVI();
  Paint(*w.io.GetKVBitmap(), 1, 22, 12, kv8g);
  w.io.SaveToAVI();
  w.io.CloseAVIFile();
  ASSERT_FALSE(w.io.Aborting);
  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(KVLe32(&bytes[text.find("strf") + 4]), 1064u);
  TAviIO r;
  ASSERT_EQ(r.io.OpenAVIFile(path), 2);
  r.io.LoadFromAVI(1);
  EXPECT_EQ(r.io.GetKVBitmap()->GetWidth(), 11);
  EXPECT_EQ(r.io.Params().BitsPerSample, 8);
  EXPECT_EQ(r.io.Params().SamplesPerPixel, 1);
  EXPECT_EQ(r.io.Params().AVI_FrameDelayTime, 1000);
  r.io.LoadFromAVI(0);
  TKVBitmap grey;
  Paint(grey, 0, 11, 6, kv8g);
  const uint8_t* row = r.io.GetKVBitmap()->GetScanLine(3);
  for (int x = 0; x < 11; ++x) EXPECT_EQ(row[3 * x + 1], grey.GetScanLine(3)[x]) << x;

  TAviIO one;
  const std::string onePath = TempFile("one_bit.avi");
  one.io.CreateAVIFile(onePath, 25, "DIB ");
  Paint(*one.io.GetKVBitmap(), 0, 9, 4, kv1g);
  TKVBitmap expected;
  expected.Assign(one.io.GetKVBitmap());
  expected.ConvertToPixelFormat(kv24RGB);
  one.io.SaveToAVI();
  one.io.CloseAVIFile();
  ASSERT_EQ(r.io.OpenAVIFile(onePath), 1);
  r.io.LoadFromAVI(0);
  EXPECT_EQ(r.io.GetKVBitmap()->GetPixelFormat(), kv24RGB);
  EXPECT_EQ(r.io.Params().BitsPerSample, 8);
  EXPECT_EQ(Rows(*r.io.GetKVBitmap()), Rows(expected));
}

// Writes that end after a given number of bytes.
class TFailingStream : public TStream {
public:
  TFailingStream(TStream& target, int64_t budget) : target_(target), budget_(budget) {}
  int64_t Read(void* buffer, int64_t count) override { return target_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if ((budget_ -= count) < 0) throw EWriteError("disk full");
    return target_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, int origin) override { return target_.Seek(offset, origin); }

private:
  TStream& target_;
  int64_t budget_;
};

// Every failure leaves the old file as it was and no stray file beside it.
TEST(KelvoraIOAvi, FailuresLeaveTheOldFile) {
  const std::string dir = TempFile("avi_failures");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/old.avi";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const struct {
    const char* name;
    std::string codec;
    std::function<std::string()> chooser;
    int64_t writeBudget;  // 0: no failing writes
  } cases[] = {
      {"no codec of ours", "abc", nullptr, 0},
      {"cancelled chooser", "", [] { return std::string(); }, 0},
      {"write failing half-way", "DIB ", nullptr, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, old);
    gKVAVICodecChooser = c.chooser;
    if (c.writeBudget)
      gKVAVIStreamFilter = [&](TStream& file) { return std::make_unique<TFailingStream>(file, c.writeBudget); };
    TAviIO w;
    w.io.CreateAVIFile(path, 25, c.codec);
    for (int k = 0; k < 3; ++k) {
      Paint(*w.io.GetKVBitmap(), k);
      w.io.SaveToAVI();
    }
    EXPECT_TRUE(w.io.Aborting);
    w.io.CloseAVIFile();
    EXPECT_TRUE(w.io.Aborting);
    gKVAVICodecChooser = nullptr;
    gKVAVIStreamFilter = nullptr;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  }
  TAviIO none;
  none.io.SaveToAVI();
  EXPECT_TRUE(none.io.Aborting);
  // a chosen codec is used
  gKVAVICodecChooser = [] { return std::string("MJPG"); };
  TAviIO chosen;
  chosen.io.CreateAVIFile(path, 25, "");
  gKVAVICodecChooser = nullptr;
  Paint(*chosen.io.GetKVBitmap(), 0, 16, 16);
  chosen.io.SaveToAVI();
  chosen.io.CloseAVIFile();
  EXPECT_FALSE(chosen.io.Aborting);
  const std::vector<uint8_t> bytes = ReadFile(path);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("00dc"), std::string::npos);
  EXPECT_THROW(chosen.io.CreateAVIFile(dir + "/no/such/folder.avi", 25, "DIB "), EInvalidGraphic);
  EXPECT_TRUE(chosen.io.Aborting);
}

// LoadFromFile of an .avi on a borrowed image with Asynchronous: queued as one job that opens,
// loads the frame of ImageIndex and closes.
TEST(KelvoraIOAvi, LoadFromFileRunsAsOneJob) {
  TAviIO w;
  const std::string path = WriteThree(w.io, "async.avi");
  TKVBitmap target;
  TAviIO r;
  r.io.SetAttachedKVBitmap(&target);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async);
    r.io.Asynchronous = async;
    r.io.Params().ImageIndex = 1;
    r.io.LoadFromFile(path);
    r.io.WaitThreads(false);
    EXPECT_FALSE(r.io.Aborting);
    EXPECT_FALSE(r.io.IsOpenAVI());
    EXPECT_EQ(r.io.Params().FileType, 15);
    EXPECT_EQ(r.io.Params().FileName, path);
    TKVBitmap expected;
    Paint(expected, 1);
    EXPECT_EQ(Rows(target), Rows(expected));
  }
  EXPECT_EQ(r.finishes, 2);
  r.io.Params().ImageIndex = 3;
  r.io.LoadFromFile(path);
  r.io.WaitThreads(false);
  EXPECT_TRUE(r.io.Aborting);
  EXPECT_EQ(r.finishes, 3);
}

}  // namespace

namespace {

std::string WriteClip(const std::string& name, int32_t rate, int32_t frames) {
  TKelvoraIO io;
  const std::string path = TempFile(name);
  io.CreateAVIFile(path, rate, "DIB ");
  for (int k = 0; k < frames; ++k) {
    Paint(*io.GetKVBitmap(), k, 4, 3);
    io.SaveToAVI();
  }
  io.CloseAVIFile();
  EXPECT_FALSE(io.Aborting);
  return path;
}

// Frames of a video file through the media object: count, delay in hundredths, a frame by
// index; a file without duration leaves the object open.
TEST(KelvoraIOAvi, MediaFileFrames) {
  TAviIO r;
  const std::string clip = WriteClip("ten_seconds.avi", 25, 250);
  ASSERT_EQ(r.io.OpenMediaFile(clip), 250);
  EXPECT_TRUE(r.io.IsOpenMediaFile());
  EXPECT_EQ(KVGetFileFramesCount(clip), 250);
  r.io.LoadFromMediaFile(249);
  EXPECT_FALSE(r.io.Aborting);
  EXPECT_EQ(r.io.Params().MediaFile_FrameDelayTime, 4);
  TKVBitmap expected;
  Paint(expected, 249, 4, 3);
  EXPECT_EQ(Rows(*r.io.GetKVBitmap()), Rows(expected));
  r.io.LoadFromMediaFile(250);
  EXPECT_TRUE(r.io.Aborting);
  EXPECT_EQ(Rows(*r.io.GetKVBitmap()), Rows(expected));
  EXPECT_EQ(r.finishes, 0);

  ASSERT_EQ(r.io.OpenMediaFile(WriteClip("eight.avi", 8, 2)), 2);
  r.io.LoadFromMediaFile(0);
  EXPECT_EQ(r.io.Params().MediaFile_FrameDelayTime, 12);  // 12.5 to even

  const std::string unreadable = TempFile("not_a_video.avi");  // the graph gets no source, so no stream length
  WriteFile(unreadable, std::vector<uint8_t>(300, 'x'));
  EXPECT_EQ(r.io.OpenMediaFile(unreadable), 0);
  EXPECT_TRUE(r.io.Aborting);
  EXPECT_TRUE(r.io.IsOpenMediaFile());  // without a stream length the media object stays open
  r.io.Aborting = false;
  r.io.CloseMediaFile();
  EXPECT_FALSE(r.io.IsOpenMediaFile());
  r.io.LoadFromMediaFile(0);  // nothing open: nothing happens
  EXPECT_FALSE(r.io.Aborting);
}

}  // namespace

// Loading by content (the thumbnail grid's way) finds an AVI file and reads its frame, also when
// its name does not say so.
TEST(KelvoraIOAvi, LoadFromFileAutoReadsTheFrameOfTheImageIndex) {
  TAviIO w;
  const std::string path = WriteThree(w.io, "auto.avi");
  const std::string renamed = TempFile("auto.video");
  std::filesystem::copy_file(path, renamed, std::filesystem::copy_options::overwrite_existing);
  for (const std::string& file : {path, renamed}) {
    TAviIO r;
    r.io.Params().SetImageIndex(1);
    r.io.LoadFromFileAuto(file);
    EXPECT_FALSE(r.io.Aborting) << file;
    TKVBitmap expected;
    Paint(expected, 1);
    EXPECT_EQ(Rows(*r.io.GetKVBitmap()), Rows(expected)) << file;
    EXPECT_EQ(r.finishes, 1) << file;
  }
}
