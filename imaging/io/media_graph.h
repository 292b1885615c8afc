// The media graph behind TKVDirectShow: a video and an audio source, a frame grabber, a file
// writer (the AVI writer) or a null renderer, and one streaming thread paced by a clock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/avi.h"

class QWidget;
class TKVBitmap;
class TSafeSaveFile;

constexpr int64_t KVMediaUnitsPerSecond = 10000000;  // 100-nanosecond units

enum TKVDirectShowState : uint8_t { gsStopped, gsPaused, gsRunning };

// Event codes the graph queues.
constexpr int32_t KV_EC_COMPLETE = 1;
constexpr int32_t KV_EC_ERRORABORT = 3;

// One capture capability of a source.
struct TKVStreamCaps {
  std::string Subtype;  // a name of the subtype table
  uint32_t BitRate = 0;
  uint32_t Standards = 0;  // the analog standards mask
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int32_t GranularityX = 0, GranularityY = 0;
};

// The video a source delivers.
struct TKVVideoType {
  std::string Subtype;
  int32_t Width = 0, Height = 0;
  int64_t AvgTimePerFrame = 0;
  uint32_t BitRate = 0;
};

// A user control of a device (brightness, contrast, ...).
struct TKVDeviceControl {
  uint32_t Id = 0;
  std::string Name;
  int32_t Minimum = 0, Maximum = 0, Step = 1, Default = 0, Value = 0;
};

// A filter of the graph as property pages and saved graphs see it.
class TKVMediaFilter {
public:
  virtual ~TKVMediaFilter() = default;
  virtual std::string FilterName() const = 0;
  virtual bool HasPropertyPages() const { return false; }
  // Shows the pages modally; false when there are none.
  virtual bool ShowPropertyPages(QWidget* /*parent*/) { return false; }
  virtual bool HasInputPin() const { return false; }
  virtual bool HasOutputPin() const { return true; }
};

class TKVVideoSource : public TKVMediaFilter {
public:
  virtual TKVVideoType GetType() = 0;
  // Stream configuration: capabilities and the type to deliver.
  virtual bool HasStreamConfig() const { return false; }
  virtual std::vector<TKVStreamCaps> GetCaps() { return {}; }
  virtual bool SetType(const TKVVideoType& /*type*/) { return false; }
  // Frames in all, -1 for a live source.
  virtual int64_t FrameCount() { return -1; }
  virtual bool Seekable() const { return false; }
  virtual bool Start() { return true; }
  virtual void Stop() {}
  // Wakes a ReadFrame that waits for the device; any thread.
  virtual void Abort() {}
  // Frame index (live sources: the next one) as kv24RGB; false when there is none.
  virtual bool ReadFrame(int64_t index, TKVBitmap& frame) = 0;
  // The crossbar: the inputs a live source can switch between.
  virtual std::vector<std::string> Inputs() { return {}; }
  virtual int32_t GetInput() { return 0; }
  virtual void SetInput(int32_t /*index*/) {}
};

// 16-bit PCM, mono.
class TKVAudioSource : public TKVMediaFilter {
public:
  virtual int32_t SampleRate() const = 0;
  virtual void ReadSamples(int64_t first, int32_t count, std::vector<int16_t>& out) = 0;
};

// The graph's time in 100-nanosecond units.
class TKVMediaClock {
public:
  virtual ~TKVMediaClock() = default;
  virtual int64_t Now() = 0;
  // Waits on wake until due or a notification; lock is held on entry and return.
  virtual void WaitUntil(int64_t due, std::condition_variable& wake, std::unique_lock<std::mutex>& lock) = 0;
};
// The steady system clock.
std::shared_ptr<TKVMediaClock> KVSystemMediaClock();

struct TKVGraphSetup {
  std::unique_ptr<TKVVideoSource> Video;
  std::unique_ptr<TKVAudioSource> Audio;
  bool Grabber = false;
  // Empty: the null renderer.
  std::string OutputFile;
  TAviCodec Codec = acFullFrames;
  int32_t JpegQuality = 75;
  std::shared_ptr<TKVMediaClock> Clock;
  // Called on the streaming thread for each frame the grabber keeps.
  std::function<void()> OnGrabbed;
  // Called on the streaming thread for each event queued.
  std::function<void(int32_t code)> OnEvent;
};

class TKVMediaGraph {
public:
  explicit TKVMediaGraph(TKVGraphSetup setup);
  // Stops streaming and completes the file being written.
  ~TKVMediaGraph();
  TKVMediaGraph(const TKVMediaGraph&) = delete;
  TKVMediaGraph& operator=(const TKVMediaGraph&) = delete;

  void Run();
  void Pause();
  // Completes the file being written.
  void Stop();
  TKVDirectShowState State();

  TKVVideoSource* Video() const { return video_.get(); }
  TKVAudioSource* Audio() const { return audio_.get(); }
  bool HasGrabber() const { return grabber_; }
  bool WritesFile() const { return !output_.empty(); }

  // In frames of the video source.
  int64_t Position();
  // Paused: cues the frame and waits for it at most timeoutMs; false when it did not arrive.
  bool SetPosition(int64_t frame, int64_t timeoutMs);
  // Paused, seekable source only: as SetPosition, frames on from the position.
  bool Step(int32_t frames, int64_t timeoutMs);
  void SetRate(double rate);
  double GetRate();

  // The grabber's frame: width, height and frame time of its type; false without a grabber.
  bool GrabberType(int32_t& width, int32_t& height, int64_t& avgTimePerFrame);
  // Calls use with the grabber's frame (kv24RGB) while the grabber holds it; false, without a
  // call, when there is none.
  bool WithGrabbedFrame(const std::function<void(TKVBitmap& frame)>& use);

  // The oldest queued event; false when none.
  bool GetEvent(int32_t& code);
  bool Completed();
  // Filters and connections, one per line.
  std::vector<std::string> Describe() const;

private:
  void Loop();
  bool StartStreaming(std::unique_lock<std::mutex>& lock);
  void StopStreaming(std::unique_lock<std::mutex>& lock);
  bool Cue(std::unique_lock<std::mutex>& lock, int64_t timeoutMs);
  bool Deliver(std::unique_ptr<TKVBitmap> frame, int64_t index, bool write);
  void WriteAudio(int64_t untilFrame);
  void FinishFile();
  void QueueEvent(int32_t code);
  int64_t Period() const;

  std::unique_ptr<TKVVideoSource> video_;
  std::unique_ptr<TKVAudioSource> audio_;
  bool grabber_;
  std::string output_;
  TAviCodec codec_;
  int32_t quality_;
  std::shared_ptr<TKVMediaClock> clock_;
  std::function<void()> onGrabbed_;
  std::function<void(int32_t)> onEvent_;
  int64_t count_ = -1;
  int64_t period_ = KVMediaUnitsPerSecond / 25;

  std::mutex lock_;
  std::condition_variable wake_;
  TKVDirectShowState state_ = gsStopped;
  bool started_ = false;  // sources started, file open
  bool quit_ = false;
  bool completed_ = false;
  int64_t position_ = 0;
  bool cueWanted_ = false;
  uint64_t cueServed_ = 0, cueAsked_ = 0;
  bool cued_ = false;  // the frame at position_ was delivered while paused
  double rate_ = 1.0;
  int64_t runStart_ = 0, runStartFrame_ = 0;
  std::vector<int32_t> events_;

  std::mutex grabLock_;
  std::unique_ptr<TKVBitmap> grabbed_;
  int32_t grabWidth_ = 0, grabHeight_ = 0;

  // The writer is used by the streaming thread, and by Stop once the thread is idle.
  std::mutex fileLock_;
  std::unique_ptr<TSafeSaveFile> file_;
  std::unique_ptr<TAviWriter> writer_;
  int64_t audioWritten_ = 0;

  std::thread thread_;
};
