// Sources of the media graph: a test pattern, a test tone, AVI files and V4L2 devices.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/io/media_graph.h"

enum TKVTestPattern : uint8_t { tpColourBars, tpGreyRamp };

// Colour bars (or a grey ramp) over the top three quarters, a grey ramp below, and the frame
// number in the first row: 24 bits, most significant first, each a block of 8 pixels, white
// for 1. RGB24 or YUY2; endless unless given a frame count.
class TKVTestVideoSource : public TKVVideoSource {
public:
  explicit TKVTestVideoSource(int64_t frameCount = -1) : count_(frameCount) {}
  std::string FilterName() const override { return "Test Pattern"; }
  bool HasPropertyPages() const override { return true; }
  bool ShowPropertyPages(QWidget* parent) override;
  TKVVideoType GetType() override;
  bool HasStreamConfig() const override { return true; }
  std::vector<TKVStreamCaps> GetCaps() override;
  bool SetType(const TKVVideoType& type) override;
  int64_t FrameCount() override { return count_; }
  bool Seekable() const override { return count_ >= 0; }
  bool ReadFrame(int64_t index, TKVBitmap& frame) override;

  TKVTestPattern Pattern() const { return pattern_; }
  void SetPattern(TKVTestPattern pattern) { pattern_ = pattern; }
  // Reads the number a frame of this source carries in its first row.
  static int64_t FrameNumberOf(TKVBitmap& frame);

private:
  // Set by the application while the streaming thread reads frames: read and written whole.
  struct TFormat {
    int32_t width = 320, height = 240;
    int64_t avgTime = KVMediaUnitsPerSecond / 25;
    bool yuy2 = false;
  };
  TFormat Format();

  int64_t count_;
  std::mutex formatLock_;
  TFormat format_;
  std::atomic<TKVTestPattern> pattern_{tpColourBars};
};

// A 440 Hz sine.
class TKVTestToneSource : public TKVAudioSource {
public:
  std::string FilterName() const override { return "Test Tone"; }
  int32_t SampleRate() const override { return 44100; }
  void ReadSamples(int64_t first, int32_t count, std::vector<int16_t>& out) override;
};

// The frames of an AVI file; null when the file cannot be read.
std::unique_ptr<TKVVideoSource> KVOpenAviFileSource(const std::string& fileName);

// A V4L2 capture device (platform/v4l2.h); streaming YUYV or MJPG.
std::unique_ptr<TKVVideoSource> KVOpenV4L2Source(const std::string& devicePath, const std::string& card);
