// TKVDirectShow: capture from a video and an audio device, playback of a video file, frames
// grabbed as 24-bit RGB, written to an AVI file, over the media graph of media_graph.h.
//
// Threads: with a notify window the object is used on that window's thread; the streaming thread
// only posts to the window, by id, with the object's id (GraphId) as lParam. Without one, any
// thread may use it, one at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/io/media_graph.h"
#include "imaging/view/view_messages.h"
#include "platform/string_list.h"

class TKVBitmap;

enum TKVTimeFormat : uint8_t { tfNone, tfFrame, tfSample, tfField, tfByte, tfTime };
enum TKVPropertyPages : uint8_t { kvpVideoInput, kvpAudioInput, kvpVideoCodec, kvpAudioCodec, kvpVideoInputSource, kvpTuner };
enum TKVPropertyPagesType : uint8_t { kvtFilter, kvtInput, kvtOutput };

class TKVVideoFormat {
public:
  std::string Format;
  uint32_t BitRate = 0;
  std::string VideoStandard;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int32_t GranularityX = 0, GranularityY = 0;
};

// ---- devices ----
enum TKVDeviceCategory : uint8_t { dcVideoInput, dcAudioInput, dcVideoCodec, dcAudioCodec };

struct TKVMediaDevice {
  std::string FriendlyName;
  std::string Path;  // the device node, or what names a built-in device
  // Opens the source of an input device; null when it is gone.
  std::function<std::unique_ptr<TKVVideoSource>()> OpenVideo;
  std::function<std::unique_ptr<TKVAudioSource>()> OpenAudio;
};
using TKVMediaEnumerator = std::function<std::vector<TKVMediaDevice>(TKVDeviceCategory)>;
// Replaces the system's devices when set (tests).
extern TKVMediaEnumerator gKVMediaEnumerator;
// Lists the built-in test pattern and test tone among the inputs.
extern std::atomic<bool> gKVListTestSources;
// The devices of a category: gKVMediaEnumerator, or V4L2 devices, the test sources when
// switched on, and the "Motion JPEG" codec.
std::vector<TKVMediaDevice> KVEnumerateMediaDevices(TKVDeviceCategory category);

// ---- tables ----
// The subtype table's name of a subtype; "" when not in it.
std::string KVSubtypeName(const std::string& subtype);
// The subtype of a name; the first entry, "CLPL", for a name not in the table.
std::string KVSubtypeOfName(const std::string& name);
const std::vector<std::string>& KVSubtypeTable();
// Words of the analog standards mask, in table order, one blank apart.
std::string KVVideoStandardText(uint32_t mask);

class TKVDirectShow;
// Makes the media object the I/O component reads the frames of media files with; a plain
// TKVDirectShow unless set (tests put a double in its place).
extern std::function<std::unique_ptr<TKVDirectShow>()> gKVNewMediaFileObject;

// The operations the media-file reading calls are virtual, for such doubles.
class TKVDirectShow : public TKVVideoGraph {
public:
  TKVDirectShow();
  ~TKVDirectShow() override;

  // ---- devices and codecs ----
  TStringList* GetVideoInputs();
  TStringList* GetAudioInputs();
  TStringList* GetVideoCodecs();
  TStringList* GetAudioCodecs();
  void SetVideoInput(int32_t index, int32_t occurrence = 0);
  void SetAudioInput(int32_t index, int32_t occurrence = 0);
  void SetVideoCodec(int32_t index);
  void SetAudioCodec(int32_t index);
  // The device paths of the current choices; "" when none.
  std::string VideoInputPath() const { return videoInput_.Path; }
  std::string AudioInputPath() const { return audioInput_.Path; }
  std::string VideoCodecName() const { return videoCodec_.FriendlyName; }

  // ---- graph ----
  // Builds the graph, stopped; a device that cannot be opened leaves none.
  virtual void Connect();
  virtual void Disconnect();
  bool GetGraphCreated() override { return graph_ != nullptr; }
  void Run();
  virtual void Pause();
  void Stop();
  TKVDirectShowState State();
  void SetRate(double rate);
  double GetRate();
  virtual void SetXTimeFormat(TKVTimeFormat format);
  TKVTimeFormat GetXTimeFormat();
  int64_t ConvertTimeFormat(int64_t source, TKVTimeFormat sourceFormat, TKVTimeFormat targetFormat);
  virtual int64_t GetDuration();
  int64_t GetPosition();
  // Paused: waits for the frame at most PositionTimeoutMs; false when it was not decoded in
  // that time (the grabber keeps the frame before it) or there is nothing to position.
  virtual bool SetPosition(int64_t position);
  bool GetEndOfStream();
  // Paused: false when the frame stepped to was not decoded in time (the grabber keeps the one before).
  bool Step(int32_t frames);
  void SaveGraph(const std::string& fileName);
  void SetNotifyWindow(uint64_t window, uint32_t newFrameMessage, uint32_t eventMessage);
  bool GetEventCode(int32_t& code);

  // ---- capture formats ----
  int32_t GetVideoFormatsCount() const { return int32_t(videoFormats_.size()); }
  // Raises EListError outside 0 .. count - 1.
  TKVVideoFormat& GetVideoFormats(int32_t index);
  void ClearVideoFormats() { videoFormats_.clear(); }
  void FillVideoFormats();
  void SetCurrentVideoFormat(int32_t width, int32_t height, const std::string& format);
  virtual void GetCurrentVideoFormat(int32_t& width, int32_t& height, std::string& format);
  virtual int64_t GetAverageTimePerFrame();

  // ---- inputs and tuner (no tuner here) ----
  TStringList* InputSources() { return &inputSources_; }
  void FillVideoInputSources();
  int32_t GetInputSource();
  void SetInputSource(int32_t index);
  void SetVideoTunerChannel(int32_t) {}
  int32_t GetVideoTunerChannel() { return 0; }
  bool TunerFindSignal() { return false; }

  // ---- compression: q gives JPEG quality round(q x 100) in 1 .. 100 ----
  void SetVideoCodecQuality(double quality);
  double GetVideoCodecQuality();

  // ---- frames ----
  // Buffer, when given, holds a bottom-up BGR24 frame of the grabber's size in bufferLength bytes;
  // a shorter one changes nothing.
  void BufferToTKVBitmap(const uint8_t* buffer, int64_t bufferLength, TKVBitmap* bitmap);
  virtual void GetSample(TKVBitmap* bitmap) { BufferToTKVBitmap(nullptr, 0, bitmap); }

  // ---- property pages ----
  bool ShowFilterPropertyPages(TKVMediaFilter* filter, bool checkOnly);
  bool ShowPinPropertyPages(TKVMediaFilter* filter, bool output, bool checkOnly);
  bool ShowPropertyPages(TKVPropertyPages page, TKVPropertyPagesType pageType, bool checkOnly);

  std::string FileInput;
  std::string FileOutput;
  bool EnableSampleGrabber = false;
  bool RenderAudio = false;  // no audio renderer here: ignored
  uint64_t NotifyWindow() const;
  // How long a paused SetPosition or Step waits for its frame.
  int64_t PositionTimeoutMs = 5000;
  // The graph's clock; the system's when null.
  std::shared_ptr<TKVMediaClock> Clock;

private:
  struct TNotify {
    uint64_t window = 0;
    uint32_t newFrame = 0, event = 0;
  };
  TNotify Notify() const;
  TStringList* List(TKVDeviceCategory category, TStringList& list);
  TKVMediaDevice Bind(TKVDeviceCategory category, TStringList& list, int32_t index, int32_t occurrence,
                      const TKVMediaDevice& current);
  TKVMediaFilter* PageFilter(TKVPropertyPages page);
  bool FramesFormat();
  int64_t FrameTime();

  TStringList audioInputs_, videoInputs_, videoCodecs_, audioCodecs_, inputSources_;
  std::vector<TKVVideoFormat> videoFormats_;
  TKVMediaDevice videoInput_, audioInput_, videoCodec_, audioCodec_;
  std::unique_ptr<TKVMediaGraph> graph_;
  TKVTimeFormat timeFormat_ = tfTime;
  int32_t jpegQuality_ = 75;
  mutable std::mutex notifyLock_;
  TNotify notify_;
};
