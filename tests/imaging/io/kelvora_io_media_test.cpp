// Frames of media files through the component's media object: the calls in their order, the
// frame count and step in either time format, and the positions asked for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"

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
  void SetPosition(int64_t position) override { log_.positions.push_back(position); }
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
