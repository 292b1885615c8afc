// Frames of media files through the component's media object: the calls in their order, the
// frame count and step in either time format, and the positions asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/avi_builder.h"
#include "imaging/core/bitmap.h"
#include "imaging/formats/avi.h"
#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "../../support/allocation_watch.h"

namespace {

constexpr int64_t kClipTime = 100'000'000;  // 10 s in 100-nanosecond units
constexpr int64_t kFrameTime = 400'000;     // 25 frames a second

// What the double saw.
struct TMediaLog {
  std::vector<std::string> calls;
  std::vector<int64_t> positions;
};

// A 10 s, 25 fps clip of 8 x 2 frames; with acceptsFrames false the graph stays in time units.
class TClipDouble : public TKVDirectShow {
public:
  TClipDouble(TMediaLog& log, bool acceptsFrames) : log_(log), acceptsFrames_(acceptsFrames) {}
  void Connect() override { log_.calls.push_back("Connect " + FileInput + (EnableSampleGrabber ? " grabbing" : "")); }
  void Disconnect() override { log_.calls.push_back("Disconnect"); }
  void Pause() override { log_.calls.push_back("Pause"); }
  void SetXTimeFormat(TKVTimeFormat format) override {
    log_.calls.push_back(format == tfFrame ? "tfFrame" : "tfTime");
    frames_ = format == tfFrame && acceptsFrames_;
  }
  int64_t GetDuration() override { return frames_ ? kClipTime / kFrameTime : kClipTime; }
  int64_t GetAverageTimePerFrame() override { return kFrameTime; }
  void GetCurrentVideoFormat(int32_t& width, int32_t& height, std::string& format) override {
    width = 8, height = 2, format = "RGB24";
  }
  bool SetPosition(int64_t position) override {
    log_.positions.push_back(position);
    return true;
  }
  // The frame shows the last position asked for, in its first byte, as a multiple of 1000.
  void GetSample(TKVBitmap* bitmap) override {
    bitmap->Allocate(8, 2, kv24RGB);
    bitmap->GetScanLine(0)[0] = uint8_t(log_.positions.back() / 1000 % 256);
  }

private:
  TMediaLog& log_;
  bool acceptsFrames_;
  bool frames_ = false;
};

struct TMediaIO {
  TMediaLog log;
  TKelvoraIO io;
  explicit TMediaIO(bool acceptsFrames) {
    gKVNewMediaFileObject = [this, acceptsFrames] { return std::make_unique<TClipDouble>(log, acceptsFrames); };
  }
  ~TMediaIO() { gKVNewMediaFileObject = nullptr; }
};

}  // namespace

TEST(KelvoraIOMedia, FrameFormatRefusedStepsInTimeUnits) {
  TMediaIO m(false);
  ASSERT_EQ(m.io.OpenMediaFile("clip.mpg"), 250);
  EXPECT_FALSE(m.io.Aborting);
  EXPECT_TRUE(m.io.IsOpenMediaFile());
  EXPECT_EQ(m.log.calls, (std::vector<std::string>{"Connect clip.mpg grabbing", "Pause", "tfTime", "tfFrame"}));
  EXPECT_EQ(m.io.Params().MediaFile_FrameCount, 250);
  EXPECT_EQ(m.io.Params().Width, 8);
  EXPECT_EQ(m.io.Params().Height, 2);
  EXPECT_EQ(m.io.Params().FileName, "clip.mpg");
  for (const int32_t k : {0, 3, 249}) m.io.LoadFromMediaFile(k);
  EXPECT_EQ(m.log.positions, (std::vector<int64_t>{0, 1'200'000, 99'600'000}));
  EXPECT_EQ(m.io.GetKVBitmap()->GetScanLine(0)[0], uint8_t(99'600 % 256));
  EXPECT_EQ(m.io.Params().ImageIndex, 249);
  EXPECT_EQ(m.io.Params().MediaFile_FrameDelayTime, 4);
  m.io.CloseMediaFile();
  EXPECT_FALSE(m.io.IsOpenMediaFile());
  EXPECT_EQ(m.log.calls.back(), "Disconnect");
}

TEST(KelvoraIOMedia, FrameFormatAcceptedStepsByOne) {
  TMediaIO m(true);
  ASSERT_EQ(m.io.OpenMediaFile("clip.mpg"), 250);
  m.io.LoadFromMediaFile(7);
  m.io.LoadFromMediaFile(250);  // past the last frame: nothing asked
  EXPECT_TRUE(m.io.Aborting);
  EXPECT_EQ(m.log.positions, (std::vector<int64_t>{7}));
  EXPECT_EQ(m.io.Params().MediaFile_FrameDelayTime, 4);
}

namespace {

// Eight Motion JPEG frames of 32 x 16, each a different picture.
std::vector<uint8_t> MotionJpegClip() {
  TBytesStream stream;
  TAviWriter writer(stream, 25, acMotionJpeg, 90);
  for (int k = 0; k < 8; ++k) {
    TKVBitmap frame(32, 16, kv24RGB);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 32 * 3; ++x) frame.GetScanLine(y)[x] = uint8_t(k * 30 + (x < 48 ? y * 8 : 200 - x));
    EXPECT_TRUE(writer.AddFrame(frame));
  }
  writer.Finish();
  return stream.Bytes();
}

// The frames' JPEG data start with FF D8 FF, which entropy-coded data cannot hold: the k-th
// such start loses its marker.
void DamageFrame(std::vector<uint8_t>& clip, int k) {
  for (size_t i = 0; i + 3 <= clip.size(); ++i)
    if (clip[i] == 0xFF && clip[i + 1] == 0xD8 && clip[i + 2] == 0xFF && k-- == 0) {
      clip[i] = clip[i + 1] = 0;
      return;
    }
  ADD_FAILURE() << "no such frame";
}

std::vector<uint8_t> Pixels(TKVBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y) out.insert(out.end(), b.GetScanLine(y), b.GetScanLine(y) + 3 * b.GetWidth());
  return out;
}

// The frames as the file's reader decodes them (which equal djpeg's, see the reader's tests).
std::vector<std::vector<uint8_t>> ReaderFrames(const std::vector<uint8_t>& clip) {
  TBytesStream stream(clip);
  TAviReader reader;
  std::string reason;
  EXPECT_TRUE(reader.Open(stream, reason)) << reason;
  std::vector<std::vector<uint8_t>> frames;
  for (int32_t k = 0; k < reader.FrameCount(); ++k) {
    TKVBitmap frame;
    frames.push_back(reader.ReadFrame(k, frame) ? Pixels(frame) : std::vector<uint8_t>());
  }
  return frames;
}

}  // namespace

// A frame whose data cannot be decoded is reported and shows nothing else: the image and its
// index stay those of the frame read before.
TEST(KelvoraIOMedia, ADamagedFrameSetsAbortingAndLeavesTheImage) {
  std::vector<uint8_t> clip = MotionJpegClip();
  const auto expected = ReaderFrames(clip);
  ASSERT_EQ(expected.size(), 8u);
  DamageFrame(clip, 5);
  const std::string path = TempFile("damaged_frame_5.avi");
  WriteFile(path, clip);
  TKelvoraIO io;
  ASSERT_EQ(io.OpenMediaFile(path), 8);
  io.LoadFromMediaFile(4);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Pixels(*io.GetKVBitmap()), expected[4]);
  io.LoadFromMediaFile(5);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(Pixels(*io.GetKVBitmap()), expected[4]);
  EXPECT_EQ(io.Params().ImageIndex, 4);
  io.LoadFromMediaFile(6);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(Pixels(*io.GetKVBitmap()), expected[6]);
  EXPECT_EQ(io.Params().ImageIndex, 6);

  std::vector<uint8_t> first = MotionJpegClip();
  DamageFrame(first, 0);
  WriteFile(path, first);
  ASSERT_EQ(io.OpenMediaFile(path), 8);
  io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
  io.LoadFromMediaFile(0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 3);
  io.LoadFromMediaFile(1);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(Pixels(*io.GetKVBitmap()), expected[1]);
}

// Stepping onto a frame that cannot be decoded reports it, and the grabber keeps the frame before.
TEST(KelvoraIOMedia, ASteppedToDamagedFrameIsReported) {
  std::vector<uint8_t> clip = MotionJpegClip();
  const auto expected = ReaderFrames(clip);
  DamageFrame(clip, 5);
  const std::string path = TempFile("damaged_step_5.avi");
  WriteFile(path, clip);
  TKVDirectShow ds;
  ds.FileInput = path;
  ds.EnableSampleGrabber = true;
  ds.Connect();
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  TKVBitmap frame;
  ASSERT_TRUE(ds.SetPosition(3));
  ASSERT_TRUE(ds.Step(1));
  ds.GetSample(&frame);
  EXPECT_EQ(Pixels(frame), expected[4]);
  EXPECT_FALSE(ds.Step(1));
  ds.GetSample(&frame);
  EXPECT_EQ(Pixels(frame), expected[4]);
  EXPECT_TRUE(ds.Step(1));
  ds.GetSample(&frame);
  EXPECT_EQ(Pixels(frame), expected[6]);
  EXPECT_TRUE(ds.Step(1));
  EXPECT_FALSE(ds.Step(1));  // past the last frame
}

namespace {

using avib::AviFile;
using avib::Format;

}  // namespace

// A frame read through the media object is decoded into one bitmap that the grabber takes over,
// and copied once into the image: a 7000 x 7000 RLE8 frame of some 200 KB peaks under 2.5 times
// its 24-bit raster (frame, grabber and scratch copies held four).
TEST(KelvoraIOMedia, AFrameIsHeldByTheGrabberAndCopiedOnceIntoTheImage) {
  std::vector<uint8_t> runs;
  for (int32_t y = 0; y < 3500; ++y) {
    for (int i = 0; i < 27; ++i) runs.insert(runs.end(), {255, uint8_t(1 + y % 200)});
    runs.insert(runs.end(), {115, 201, 0, 0});  // 27 x 255 + 115 = 7000; the end of the row
  }
  runs.insert(runs.end(), {0, 1});  // the rows above keep colour 0
  const std::string path = TempFile("rle_7000.avi");
  WriteFile(path, AviFile(Format(7000, 7000, 8, 1, 256), {runs}, 1, 25));
  EXPECT_LT(ReadFile(path).size(), 210000u);
  const int64_t frameBytes = int64_t(7000) * 7000 * 3;
  TKelvoraIO io;
  TAllocationWatch watch;
  ASSERT_EQ(io.OpenMediaFile(path), 1);
  io.LoadFromMediaFile(0);
  ASSERT_FALSE(io.Aborting);
  const int64_t peak = watch.PeakHeld();
  TKVBitmap& image = *io.GetKVBitmap();
  ASSERT_EQ(image.GetWidth(), 7000);
  ASSERT_EQ(image.GetHeight(), 7000);
  const auto pixel = [&](int32_t x, int32_t y) { return reinterpret_cast<const TRGB*>(image.GetScanLine(y))[x].g; };
  EXPECT_EQ(pixel(0, 6999), 1);  // the first row given is the bottom one
  EXPECT_EQ(pixel(6999, 6999), 201);
  EXPECT_EQ(pixel(10, 6999 - 250), 51);
  EXPECT_EQ(pixel(10, 0), 0);
  if (peak >= 0) {
    EXPECT_LT(peak, frameBytes * 5 / 2);
  }
}

// Rates whose frame times pass any clip length saturate: a clip of 300 one-pixel frames of
// 4,294,967,295 seconds each opens with a saturated duration, and its frames' delay is clamped to
// a non-negative int32; so is a clip of 10 such frames (the sanitizer build reports any overflow).
TEST(KelvoraIOMedia, HostileRatesSaturate) {
  const std::vector<uint8_t> pixel{10, 20, 30, 0};
  for (const int frames : {300, 10}) {
    SCOPED_TRACE(frames);
    const std::string path = TempFile("hostile_rate.avi");
    WriteFile(path, AviFile(Format(1, 1, 24, 0, 0), std::vector<std::vector<uint8_t>>(size_t(frames), pixel),
                            0xFFFFFFFFu, 1));
    TKelvoraIO io;
    ASSERT_EQ(io.OpenMediaFile(path), frames);
    for (const int32_t k : {0, frames - 1}) {
      io.LoadFromMediaFile(k);
      EXPECT_FALSE(io.Aborting);
      EXPECT_EQ(io.Params().MediaFile_FrameDelayTime, INT32_MAX);
      EXPECT_EQ(reinterpret_cast<const TRGB*>(io.GetKVBitmap()->GetScanLine(0))[0].r, 30);
    }
    io.CloseMediaFile();
    TKVDirectShow ds;
    ds.FileInput = path;
    ds.EnableSampleGrabber = true;
    ds.Connect();
    ds.Pause();
    EXPECT_EQ(ds.GetDuration(), frames == 300 ? INT64_MAX : int64_t(frames) * 0xFFFFFFFFll * 10000000);
    EXPECT_EQ(ds.ConvertTimeFormat(frames, tfFrame, tfTime), ds.GetDuration());
    ds.SetXTimeFormat(tfFrame);
    ASSERT_TRUE(ds.SetPosition(frames - 1));
    ds.SetXTimeFormat(tfTime);
    EXPECT_EQ(ds.GetPosition(), frames == 300 ? INT64_MAX : int64_t(frames - 1) * 0xFFFFFFFFll * 10000000);
  }
}

// A format of -2^31 rows (top-down) opens without a report; its frame cannot be read.
TEST(KelvoraIOMedia, AFormatOfMinusTwoToTheThirtyOneRowsIsRefusedFrameByFrame) {
  const std::string path = TempFile("rows_int_min.avi");
  WriteFile(path, AviFile(Format(1, INT32_MIN, 24, 0, 0), {{1, 2, 3, 0}}, 1, 25));
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(2, 2, kv24RGB);
  if (io.OpenMediaFile(path) == 0) return;  // refused whole: as good
  io.LoadFromMediaFile(0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 2);
}
