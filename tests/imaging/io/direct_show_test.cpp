/*
 * Checks TKVDirectShow from listing devices to grabbing, writing, seeking and notifying a view,
 * with made-up devices in place of hardware, except for one camera test at the end. TFakeDevices
 * supplies the device lists through a global hook, the sources it lists make the frames, and
 * TInstantClock lets a stream run without waiting. A typical test fills the lists, chooses inputs
 * and outputs, connects, runs, polls with WaitFor until the end of the stream and then reads the
 * last grabbed frame. The number drawn into each test frame tells which frame was delivered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/media_sources.h"
#include "imaging/view/image_view.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "platform/v4l2.h"

namespace {

// Time that passes at once: every frame is due when asked for.
class TInstantClock : public TKVMediaClock {
public:
  // Time stands at the latest due time that was waited for, not at any real clock.
  int64_t Now() override { return now_; }
  // Returns without sleeping and without touching the condition variable or the lock. The maximum
  // keeps time from running back: after a wait for 800000, a wait for 400000 leaves Now at 800000.
  void WaitUntil(int64_t due, std::condition_variable&, std::unique_lock<std::mutex>&) override {
    now_ = std::max<int64_t>(now_, due);
  }

private:
  // Atomic so that one thread can read the time while another moves it on.
  std::atomic<int64_t> now_{0};
};

// A seekable source whose frames never arrive until it is aborted.
class TStuckSource : public TKVVideoSource {
public:
  std::string FilterName() const override { return "Stuck"; }
  // The frame time 400000 is in units of 100 ns, which makes 40 ms a frame.
  TKVVideoType GetType() override { return {"RGB24", 8, 8, 400000, 0}; }
  int64_t FrameCount() override { return 10; }
  bool Seekable() const override { return true; }
  void Abort() override {
    std::lock_guard lock(lock_);
    // The flag is set under the lock and never cleared, so an Abort that comes before ReadFrame is
    // not lost: that read, and each later one, returns false at once.
    aborted_ = true;
    wake_.notify_all();
  }
  bool ReadFrame(int64_t, TKVBitmap&) override {
    std::unique_lock lock(lock_);
    // The wait gives up the lock while it sleeps, which lets Abort in. The predicate keeps a
    // spurious wake-up from ending the read.
    wake_.wait(lock, [this] { return aborted_; });
    return false;
  }

private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool aborted_ = false;
};

// A stream configuration that records what it was given.
class TConfigSource : public TKVTestVideoSource {
public:
  bool HasStreamConfig() const override { return true; }
  std::vector<TKVStreamCaps> GetCaps() override {
    TKVStreamCaps a{"YUY2", 1000, 0x11, 16, 16, 640, 480, 2, 2};
    // "Odd" is no name of the subtype table, so the formats test expects this entry to read back
    // with an empty Format.
    TKVStreamCaps b{"Odd", 5, 0, 1, 1, 1, 1, 1, 1};
    return {a, b};
  }
  // Takes any type unchanged, and GetType hands it back, so a test sees exactly what the component
  // passed down.
  bool SetType(const TKVVideoType& type) override {
    set = type;
    return true;
  }
  TKVVideoType GetType() override { return set; }
  TKVVideoType set{"UYVY", 320, 240, 400000, 0};
};

TKVMediaDevice Pattern(const std::string& name, const std::string& path, int64_t frames) {
  // The factory captures the frame count by value and makes a new source on each call, so
  // connecting again starts from an unused one. The last field, the audio factory, stays null.
  return {name, path, [frames] { return std::unique_ptr<TKVVideoSource>(new TKVTestVideoSource(frames)); }, nullptr};
}

// Devices of a test: the counts of enumerations per category.
struct TFakeDevices {
  // Tests change these lists directly. The hook returns copies, so a change shows only at the next
  // enumeration.
  std::vector<TKVMediaDevice> video, audio, codecs;
  std::array<int, 4> calls{};
  TFakeDevices() {
    // The hook keeps a pointer to this object, which therefore must not be copied or moved while
    // in use. The tests declare it before the TKVDirectShow, so it is destroyed after it.
    gKVMediaEnumerator = [this](TKVDeviceCategory c) {
      // Counted before the category is looked at, so a category without a list here counts too.
      ++calls[c];
      switch (c) {
        case dcVideoInput: return video;
        case dcAudioInput: return audio;
        case dcVideoCodec: return codecs;
        default: return std::vector<TKVMediaDevice>();
      }
    };
  }
  // Without this the global hook would point into a dead object when a later test without fake
  // devices, such as the camera test, lists its inputs.
  ~TFakeDevices() { gKVMediaEnumerator = nullptr; }
};

// Polls up to 2000 times with 5 ms between, so it gives up after some ten seconds and returns
// false. Events are processed before each check, because messages to a view arrive only through
// the Qt event loop.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string Tool(const std::string& command) {
  std::string out;
  // Standard error is merged into the result, so a comparison with exact text also fails on a
  // warning. The exit status is dropped, and a pipe that cannot be opened gives an empty string.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A graph over a finite test pattern, grabbing, on an instant clock.
void ConnectPattern(TKVDirectShow& ds, TFakeDevices& devices, int64_t frames) {
  devices.video = {Pattern("Pattern", "p", frames)};
  // The clock and the grabber are set before Connect, which builds the graph from them. For the
  // same reason callers choose a codec, an audio input or an output file before they call this
  // helper.
  ds.Clock = std::make_shared<TInstantClock>();
  ds.EnableSampleGrabber = true;
  ds.SetVideoInput(0);
  ds.Connect();
  // A fatal assertion leaves only this helper, not the test that called it.
  ASSERT_TRUE(ds.GetGraphCreated());
}

}  // namespace

TEST(DirectShowTables, SubtypesAndStandards) {
  const auto& table = KVSubtypeTable();
  ASSERT_EQ(table.size(), 36u);
  EXPECT_EQ(table[0], "CLPL");
  EXPECT_EQ(table[6], "YUY2");
  EXPECT_EQ(table[14], "MJPG");
  EXPECT_EQ(table[28], "RGB24");
  EXPECT_EQ(table[35], "IA44");
  EXPECT_EQ(KVSubtypeName("RGB565"), "RGB565");
  EXPECT_EQ(KVSubtypeName("H264"), "");
  EXPECT_EQ(KVSubtypeOfName("YV12"), "YV12");
  // An unknown name falls back to the first entry of the table, whereas KVSubtypeName gives an
  // empty string.
  EXPECT_EQ(KVSubtypeOfName("XYZ"), "CLPL");
  EXPECT_EQ(KVSubtypeOfName("mjpg"), "CLPL");  // names are case-sensitive
  // Each known bit adds a word, lowest bit first, with blanks between: 0x11 is 0x1 and 0x10, hence
  // "NTSC_M PAL_B". Bits without a word, such as 0x8, add nothing.
  const std::pair<uint32_t, const char*> masks[] = {
      {0x11, "NTSC_M PAL_B"}, {0, ""}, {0x8, ""}, {0x100001, "NTSC_M PAL_N_COMBO"}, {0x80000 | 0x40, ""}};
  for (const auto& [mask, text] : masks)
    if (mask != (0x80000 | 0x40)) EXPECT_EQ(KVVideoStandardText(mask), text) << mask;
  EXPECT_EQ(KVVideoStandardText(0x80000 | 0x40), "SECAM_L1");  // 0x40 has no word
}

TEST(DirectShow, DeviceChoicesFollowNamesAndOccurrences) {
  TFakeDevices devices;
  TKVDirectShow ds;
  EXPECT_EQ(ds.GetVideoInputs()->Count(), 0);
  EXPECT_EQ(ds.GetVideoInputs()->Count(), 0);
  EXPECT_EQ(devices.calls[dcVideoInput], 2);  // an empty list is asked again
  // Two devices share the name "Cam", so a name alone does not tell them apart.
  devices.video = {Pattern("Cam", "cam0", 1), Pattern("Other", "other", 1), Pattern("Cam", "cam1", 1)};
  ASSERT_EQ(ds.GetVideoInputs()->Count(), 3);
  ds.GetVideoInputs();
  // Two calls came from the empty list and one from the first look at the filled one; the last
  // GetVideoInputs added none.
  EXPECT_EQ(devices.calls[dcVideoInput], 3);  // a filled list is kept
  // The first argument picks a name by list index, the second which device of that name, from 0.
  // Index 0 is "Cam" and its occurrence 1 is the third device, cam1.
  ds.SetVideoInput(0, 1);
  EXPECT_EQ(ds.VideoInputPath(), "cam1");
  ds.SetVideoInput(0, 0);
  EXPECT_EQ(ds.VideoInputPath(), "cam0");
  ds.SetVideoInput(3, 0);  // past the list: kept
  EXPECT_EQ(ds.VideoInputPath(), "cam0");
  ds.SetVideoInput(0, 5);  // no sixth "Cam": cleared
  EXPECT_EQ(ds.VideoInputPath(), "");
  ds.SetVideoInput(1, 0);
  EXPECT_EQ(ds.VideoInputPath(), "other");
  // A negative index clears the choice, unlike an index past the end, which keeps it.
  ds.SetVideoInput(-1, 0);
  EXPECT_EQ(ds.VideoInputPath(), "");
  // A device gone since it was listed binds nothing.
  devices.video.pop_back();
  // The kept list still names "Cam" at index 0, but only cam0 is left, so occurrence 1 must be
  // looked for among the present devices and not be found.
  ds.SetVideoInput(0, 1);
  EXPECT_EQ(ds.VideoInputPath(), "");
}

TEST(DirectShow, WithoutAGraphEveryQueryIsNeutral) {
  TFakeDevices devices;
  TKVDirectShow ds;
  EXPECT_FALSE(ds.GetGraphCreated());
  // Without a graph the stream counts as ended, so waiting for its end would succeed at once.
  // Tests that wait for it therefore check first that the graph was made.
  EXPECT_TRUE(ds.GetEndOfStream());
  EXPECT_EQ(ds.GetRate(), 0);
  EXPECT_EQ(ds.State(), gsStopped);
  EXPECT_EQ(ds.GetXTimeFormat(), tfNone);
  EXPECT_EQ(ds.GetDuration(), 0);
  EXPECT_EQ(ds.GetPosition(), 0);
  EXPECT_EQ(ds.ConvertTimeFormat(5, tfFrame, tfTime), 0);
  EXPECT_FALSE(ds.Step(1));
  int32_t code = -1;
  EXPECT_FALSE(ds.GetEventCode(code));
  EXPECT_EQ(ds.GetVideoCodecQuality(), 0);
  EXPECT_EQ(ds.GetVideoTunerChannel(), 0);
  EXPECT_FALSE(ds.TunerFindSignal());
  EXPECT_EQ(ds.GetInputSource(), 0);
  EXPECT_EQ(ds.GetAverageTimePerFrame(), 0);
  // An 8-bit grey bitmap serves as a marker here and in later tests: if the format is still kv8g
  // after GetSample, nothing was written to it.
  TKVBitmap bitmap(4, 4, kv8g);
  ds.GetSample(&bitmap);
  EXPECT_EQ(bitmap.GetPixelFormat(), kv8g);
  // Run does not connect by itself, so the state stays stopped.
  ds.Run();
  EXPECT_EQ(ds.State(), gsStopped);
  // Property pages connect first; the empty graph has no tuner and no input.
  EXPECT_FALSE(ds.ShowPropertyPages(kvpTuner, kvtFilter, true));
  EXPECT_TRUE(ds.GetGraphCreated());
  EXPECT_FALSE(ds.ShowPropertyPages(kvpVideoInput, kvtFilter, true));
}

TEST(DirectShow, ADeviceThatCannotOpenLeavesNoGraph) {
  TFakeDevices devices;
  // The device is listed and can be chosen, but its factory returns null. Connect must then leave
  // no graph instead of throwing.
  devices.video = {{"Gone", "gone", [] { return std::unique_ptr<TKVVideoSource>(); }, nullptr}};
  TKVDirectShow ds;
  ds.SetVideoInput(0);
  ds.Connect();
  EXPECT_FALSE(ds.GetGraphCreated());
}

TEST(DirectShow, WithoutANotifyWindowTheGrabberStillKeepsFrames) {
  TFakeDevices devices;
  TKVDirectShow ds;
  ConnectPattern(ds, devices, 6);
  EXPECT_EQ(ds.NotifyWindow(), 0u);
  ds.Run();
  ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
  int32_t code = 0;
  // The end of the stream queues one event with code 1. The second call finds the queue empty and
  // returns false.
  ASSERT_TRUE(ds.GetEventCode(code));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ds.GetEventCode(code));
  // Size and format differ from the stream on purpose, so the checks below show that GetSample
  // reshapes the bitmap.
  TKVBitmap bitmap(10, 10, kv8g);
  ds.GetSample(&bitmap);
  ASSERT_EQ(bitmap.GetPixelFormat(), kv24RGB);
  ASSERT_EQ(bitmap.GetWidth(), 320);
  ASSERT_EQ(bitmap.GetHeight(), 240);
  // Frames are numbered from 0, so the last of six is 5.
  EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(bitmap), 5);
  // The bottom rows hold the ramp that falls to the right, the top rows the bars.
  EXPECT_EQ(reinterpret_cast<TRGB*>(bitmap.GetScanLine(239))[0].g, 255);
  EXPECT_EQ(reinterpret_cast<TRGB*>(bitmap.GetScanLine(239))[319].g, 0);
  EXPECT_EQ(reinterpret_cast<TRGB*>(bitmap.GetScanLine(100))[319].r, 0);  // the black bar
  EXPECT_EQ(reinterpret_cast<TRGB*>(bitmap.GetScanLine(100))[0].r, 255);  // the white bar
  // This bitmap already has the right size and format; only its location is wrong, and GetSample
  // must still move it to memory.
  TKVBitmap backed(320, 240, kv24RGB);
  backed.SetLocation(kvFile);
  ds.GetSample(&backed);
  EXPECT_EQ(backed.GetLocation(), kvMemory);
  EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(backed), 5);
}

TEST(DirectShow, BuffersFillTheBitmapBottomUpAndShortOnesChangeNothing) {
  TFakeDevices devices;
  TKVDirectShow ds;
  // Connecting is enough, since the conversion needs just the graph's format of 320 x 240 with 24
  // bits.
  ConnectPattern(ds, devices, 1);
  // 320 pixels of 3 bytes make 960, a multiple of 4, so the rows carry no padding.
  const int32_t rowLen = 960;
  std::vector<uint8_t> buffer(size_t(rowLen) * 240);
  // Byte values wrap at 256, but with only 240 rows no two rows are alike, so a misplaced row
  // shows up.
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t i = 0; i < rowLen; ++i) buffer[size_t(y * rowLen + i)] = uint8_t(y + i);
  TKVBitmap small(10, 10, kv8g);
  // One byte short of the 230400 needed: the bitmap must keep its size and format.
  ds.BufferToTKVBitmap(buffer.data(), int64_t(buffer.size()) - 1, &small);
  EXPECT_EQ(small.GetPixelFormat(), kv8g);
  EXPECT_EQ(small.GetWidth(), 10);
  TKVBitmap bitmap(320, 240, kv24RGB);
  bitmap.SetLocation(kvFile);
  ds.BufferToTKVBitmap(buffer.data(), int64_t(buffer.size()), &bitmap);
  EXPECT_EQ(bitmap.GetLocation(), kvMemory);
  for (const int32_t y : {0, 1, 120, 239})
    EXPECT_EQ(0, std::memcmp(bitmap.GetScanLine(239 - y), &buffer[size_t(y * rowLen)], size_t(rowLen))) << y;
  // Rows not 32-bit aligned are copied one by one.
  TKVBitmap packed;
  // Set before Allocate, which lays out the rows. A row is 960 bytes with either alignment, so
  // only the way of copying differs.
  packed.SetBitAlignment(8);
  packed.Allocate(320, 240, kv24RGB);
  ds.BufferToTKVBitmap(buffer.data(), int64_t(buffer.size()), &packed);
  EXPECT_EQ(0, std::memcmp(packed.GetScanLine(239), buffer.data(), 960));
  EXPECT_EQ(0, std::memcmp(packed.GetScanLine(0), &buffer[size_t(239 * rowLen)], 960));
}

TEST(DirectShow, ACodecTakesTheGrabberOut) {
  TFakeDevices devices;
  devices.codecs = {{"Motion JPEG", "MJPG", nullptr, nullptr}};
  TKVDirectShow ds;
  ds.SetVideoCodec(0);
  // The quality is kept to two decimals, so 0.426 becomes 0.43, and it has a floor of 0.01, which
  // -3 runs into.
  ds.SetVideoCodecQuality(0.426);
  EXPECT_DOUBLE_EQ(ds.GetVideoCodecQuality(), 0.43);
  ds.SetVideoCodecQuality(-3);
  EXPECT_DOUBLE_EQ(ds.GetVideoCodecQuality(), 0.01);
  // The helper enables the grabber, yet the codec chosen before it wins, and the marker bitmap
  // below stays as it was.
  ConnectPattern(ds, devices, 2);
  ds.Run();
  ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
  TKVBitmap bitmap(5, 5, kv8g);
  ds.GetSample(&bitmap);
  EXPECT_EQ(bitmap.GetPixelFormat(), kv8g);
}

TEST(DirectShow, CaptureFormatsAndTheCurrentFormat) {
  TFakeDevices devices;
  devices.video = {{"Cfg", "cfg", [] { return std::unique_ptr<TKVVideoSource>(new TConfigSource); }, nullptr}};
  TKVDirectShow ds;
  ds.SetVideoInput(0);
  ds.Connect();
  ASSERT_EQ(ds.GetVideoFormatsCount(), 2);
  const TKVVideoFormat& f = ds.GetVideoFormats(0);
  EXPECT_EQ(f.Format, "YUY2");
  EXPECT_EQ(f.VideoStandard, "NTSC_M PAL_B");
  EXPECT_EQ(f.BitRate, 1000u);
  EXPECT_EQ(f.MaxWidth, 640);
  EXPECT_EQ(ds.GetVideoFormats(1).Format, "");
  // The valid indices are 0 and 1; the count itself and -1 both throw.
  EXPECT_THROW(ds.GetVideoFormats(2), EListError);
  EXPECT_THROW(ds.GetVideoFormats(-1), EListError);
  // The unknown name is turned into the table's first entry, so the source is given "CLPL".
  ds.SetCurrentVideoFormat(640, 480, "XYZ");
  int32_t w = 0, h = 0;
  std::string format;
  ds.GetCurrentVideoFormat(w, h, format);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(format, "CLPL");
  ds.SetCurrentVideoFormat(320, 200, "RGB24");
  // An empty name changes the size alone and keeps the subtype of the call before.
  ds.SetCurrentVideoFormat(160, 120, "");
  ds.GetCurrentVideoFormat(w, h, format);
  EXPECT_EQ(format, "RGB24");
  EXPECT_EQ(w, 160);
  // The source's first frame time has survived three format changes.
  EXPECT_EQ(ds.GetAverageTimePerFrame(), 400000);
}

TEST(DirectShow, TheTestPatternInYuy2AndAnotherSize) {
  TFakeDevices devices;
  TKVDirectShow ds;
  ConnectPattern(ds, devices, 3);
  // The format is changed after Connect, when there is a source to take it, and before Run, so
  // each frame has the new size.
  ds.SetCurrentVideoFormat(64, 48, "YUY2");
  ds.Run();
  ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
  TKVBitmap bitmap;
  ds.GetSample(&bitmap);
  ASSERT_EQ(bitmap.GetWidth(), 64);
  ASSERT_EQ(bitmap.GetHeight(), 48);
  // 64 pixels carry the 8 high bits of the number, all 0.
  EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(bitmap), 0);
  // Eight bars across 64 pixels are 8 pixels wide each. Pixel 2 lies inside the first bar, away
  // from its edge, where pixels that share colour values would mix.
  const TRGB white = reinterpret_cast<TRGB*>(bitmap.GetScanLine(10))[2];
  EXPECT_NEAR(white.r, 255, 2);
  EXPECT_NEAR(white.b, 255, 2);
  // Pixel 6 * 8 + 2 = 50 lies in the seventh bar. The tolerance allows for rounding on the way
  // through YUY2.
  const TRGB blue = reinterpret_cast<TRGB*>(bitmap.GetScanLine(10))[6 * 8 + 2];
  EXPECT_NEAR(blue.b, 255, 3);
  EXPECT_NEAR(blue.r, 0, 3);
}

TEST(DirectShow, TheTestPatternsFormatChangesWholeWhileFramesAreRead) {
  TKVTestVideoSource source;
  std::atomic<bool> done = false;
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      // Starts from the present type so that the fields not set here, such as the frame time, are
      // kept.
      TKVVideoType type = source.GetType();
      type.Subtype = i % 2 ? "YUY2" : "RGB24";
      type.Width = i % 2 ? 96 : 64;
      type.Height = i % 2 ? 32 : 48;
      source.SetType(type);
    }
  });
  // A torn read mixes the sizes or the subtype of two formats.
  std::string torn;
  // Faults are noted as text and not asserted inside the loop: leaving the test early would
  // destroy a thread that was not joined, which ends the program.
  for (int i = 0; i < 2000 && torn.empty(); ++i) {
    TKVBitmap frame;
    if (!source.ReadFrame(i, frame)) torn = "no frame";
    const std::pair<int32_t, int32_t> size{frame.GetWidth(), frame.GetHeight()};
    // The third size, 320 x 240, is the source's own, seen until the other thread has set its
    // first format.
    if (size != std::pair{64, 48} && size != std::pair{96, 32} && size != std::pair{320, 240})
      torn = "frame " + std::to_string(size.first) + " x " + std::to_string(size.second);
    const TKVVideoType type = source.GetType();
    const bool first = type.Width == 64;
    // Width, height and subtype must all belong to the same format. 64 x 32, for example, makes
    // first true and the height test false, which is a torn read.
    if (type.Width != 320 && (first != (type.Height == 48) || first != (type.Subtype == "RGB24")))
      torn = "type " + std::to_string(type.Width) + " x " + std::to_string(type.Height) + " " + type.Subtype;
  }
  done = true;
  changer.join();
  EXPECT_EQ(torn, "");
}

TEST(DirectShow, AFileOutputIsWrittenOnlyForAvi) {
  TFakeDevices devices;
  devices.audio = {{"Tone", "tone", nullptr, [] { return std::unique_ptr<TKVAudioSource>(new TKVTestToneSource); }}};
  // The capital letters check that the extension is matched without regard to case.
  for (const std::string name : {"clip.AVI", "clip.mp4", "clip.asf"}) {
    const std::string path = TempFile(name);
    {
      TKVDirectShow ds;
      ds.FileOutput = path;
      ds.SetAudioInput(0);
      // 25 frames of 40 ms make one second, the length the tone is measured against below.
      ConnectPattern(ds, devices, 25);
      ds.Run();
      ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
      ds.Stop();
    }
    if (name != "clip.AVI") {
      EXPECT_FALSE(std::filesystem::exists(path)) << name;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // With -count_frames ffprobe decodes the stream and counts real frames instead of trusting the
    // header. The test does not skip when ffprobe or ffmpeg is missing; the texts then differ.
    EXPECT_EQ(Tool("ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,width,height,"
                   "nb_read_frames -of csv=p=0 '" + path + "'"),
              "rawvideo,320,240,25\n");
    EXPECT_EQ(Tool("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                   path + "'"),
              "pcm_s16le,44100,1\n");
    // Decodes both streams to nowhere; empty output means ffmpeg met no error.
    EXPECT_EQ(Tool("ffmpeg -v error -i '" + path + "' -f null -"), "");
    // One second of tone at 44.1 kHz, 16 bits.
    EXPECT_EQ(Tool("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - | wc -c"), "88200\n");
  }
}

TEST(DirectShow, PausedFilePlaybackSeeksStepsAndEnds) {
  TFakeDevices devices;
  const std::string clip = TempFile("numbers.avi");
  {
    // The inner block destroys the writer, which finishes the file, before the clip is opened for
    // playback.
    TKVDirectShow writer;
    writer.FileOutput = clip;
    ConnectPattern(writer, devices, 12);
    writer.Run();
    ASSERT_TRUE(WaitFor([&] { return writer.GetEndOfStream(); }));
  }
  TKVDirectShow ds;
  ds.FileInput = clip;
  ds.EnableSampleGrabber = true;
  ds.Clock = std::make_shared<TInstantClock>();
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  EXPECT_EQ(ds.GetXTimeFormat(), tfTime);
  EXPECT_EQ(ds.GetDuration(), 12 * 400000);
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  EXPECT_EQ(ds.GetXTimeFormat(), tfFrame);
  ds.SetXTimeFormat(tfSample);  // refused
  // A value outside the known formats is refused like tfSample, and the frame format stays.
  ds.SetXTimeFormat(TKVTimeFormat(9));
  EXPECT_EQ(ds.GetXTimeFormat(), tfFrame);
  EXPECT_EQ(ds.GetDuration(), 12);
  // 3 frames of 400000 units make 1200000.
  EXPECT_EQ(ds.ConvertTimeFormat(3, tfFrame, tfTime), 1200000);
  TKVBitmap frame;
  // Seeks forward, back to the first frame and on to the last, 11 of 0 to 11. Since the graph is
  // paused, SetPosition must have cued the frame by the time it returns.
  for (const int64_t k : {7, 0, 11}) {
    ds.SetPosition(k);
    ds.GetSample(&frame);
    EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(frame), k);
  }
  ds.SetPosition(4);
  // Stepping counts from the current position: 4 + 3 = 7.
  ASSERT_TRUE(ds.Step(3));
  EXPECT_EQ(ds.GetPosition(), 7);
  ds.GetSample(&frame);
  EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(frame), 7);
  ds.SetRate(2);
  EXPECT_EQ(ds.GetRate(), 2);
  ds.Run();
  EXPECT_FALSE(ds.Step(1));  // running
  ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
  // At the end the position is the frame count, one past the last frame, while the grabber still
  // holds frame 11.
  EXPECT_EQ(ds.GetPosition(), 12);
  ds.GetSample(&frame);
  EXPECT_EQ(TKVTestVideoSource::FrameNumberOf(frame), 11);
  int32_t code = 0;
  ASSERT_TRUE(ds.GetEventCode(code));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ds.GetEventCode(code));
}

TEST(DirectShow, AnUnreadableFileGivesAGraphWithNothingToPlay) {
  const std::string path = TempFile("not.avi");
  // The header breaks off after six bytes. Unlike a device that cannot open, such a file still
  // gives a graph, but one of length 0.
  WriteFile(path, {'R', 'I', 'F', 'F', 0, 0});
  TKVDirectShow ds;
  ds.FileInput = path;
  ds.Connect();
  EXPECT_TRUE(ds.GetGraphCreated());
  ds.Pause();
  EXPECT_EQ(ds.GetDuration(), 0);
  EXPECT_EQ(ds.GetPosition(), 0);
  EXPECT_FALSE(ds.Step(1));
}

TEST(DirectShow, ASetPositionThatNeverCuesReturnsAfterTheBound) {
  TFakeDevices devices;
  devices.video = {{"Stuck", "stuck", [] { return std::unique_ptr<TKVVideoSource>(new TStuckSource); }, nullptr}};
  TKVDirectShow ds;
  // Bounds how long SetPosition waits for its frame; this source never delivers one.
  ds.PositionTimeoutMs = 30;
  ds.SetVideoInput(0);
  ds.Connect();
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  ds.SetPosition(3);
  // The wait ran out, yet the new position is kept and the graph is still paused.
  EXPECT_EQ(ds.GetPosition(), 3);
  EXPECT_EQ(ds.State(), gsPaused);
  ds.Disconnect();  // the stuck read is woken
  EXPECT_FALSE(ds.GetGraphCreated());
}

TEST(DirectShow, PropertyPagesOfTheTestPattern) {
  TFakeDevices devices;
  TKVDirectShow ds;
  ConnectPattern(ds, devices, 2);
  // With true as the last argument the call only tells whether there is a page; no dialog opens
  // that would have to be closed.
  EXPECT_TRUE(ds.ShowPropertyPages(kvpVideoInput, kvtFilter, true));
  EXPECT_FALSE(ds.ShowPropertyPages(kvpVideoInput, kvtInput, true));
  EXPECT_FALSE(ds.ShowPropertyPages(kvpVideoInput, kvtOutput, true));
  EXPECT_FALSE(ds.ShowPropertyPages(kvpTuner, kvtFilter, true));
  EXPECT_FALSE(ds.ShowPropertyPages(kvpVideoCodec, kvtFilter, true));
  // The call that opens the dialog blocks until it is closed, so the click is queued beforehand
  // and runs in the dialog's own event loop.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "testPatternPage" || !w->isVisible()) continue;
      w->findChild<QListWidget*>("patternList")->setCurrentRow(1);
      w->findChild<QPushButton*>("okButton")->click();
    }
  });
  EXPECT_TRUE(ds.ShowPropertyPages(kvpVideoInput, kvtFilter, false));
  ds.Run();
  ASSERT_TRUE(WaitFor([&] { return ds.GetEndOfStream(); }));
  TKVBitmap frame;
  ds.GetSample(&frame);
  // The grey ramp in place of the white bar.
  EXPECT_EQ(reinterpret_cast<TRGB*>(frame.GetScanLine(100))[0].r, 0);
  const std::string graph = TempFile("graph.txt");
  // The text lists the filters from source to renderer, then the connections between neighbours.
  ds.SaveGraph(graph);
  const std::vector<uint8_t> text = ReadFile(graph);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "filter Test Pattern\nfilter SampleGrabber\nfilter NullRenderer\n"
            "connect Test Pattern -> SampleGrabber\nconnect SampleGrabber -> NullRenderer\n");
}

// ---- with a view ----

TEST(DirectShowView, FramesAndEventsReachTheViewAndFollowItsNewWindow) {
  TFakeDevices devices;
  QWidget host;
  host.resize(200, 200);
  host.show();
  TKelvoraView view;
  view.SetParentWindow(&host);
  TKelvoraIO& io = *view.GetKelvoraIO();
  TKVDirectShow* ds = io.GetDShowParams();
  // Asking again returns the same object, so settings made through ds are those the view uses.
  EXPECT_EQ(io.GetDShowParams(), ds);
  EXPECT_EQ(ds->NotifyWindow(), view.GetWindowId());
  int frames = 0, events = 0;
  view.OnDShowNewFrame = [&](void*) { ++frames; };
  view.OnDShowEvent = [&](void*) { ++events; };
  ConnectPattern(*ds, devices, 8);
  ds->Run();
  ASSERT_TRUE(WaitFor([&] { return events == 1; }));
  // One more round of events would bring in surplus messages, so the counts below are exact.
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(events, 1);
  // A new window: the view tells the component when it paints there.
  const uint64_t old = view.GetWindowId();
  view.SetParentWindow(nullptr);
  view.SetParentWindow(&host);
  // If the window kept its number, the wait below would succeed without proving anything.
  ASSERT_NE(view.GetWindowId(), old);
  ASSERT_TRUE(WaitFor([&] {
    view.Repaint();
    return ds->NotifyWindow() == view.GetWindowId();
  }));
  ConnectPattern(*ds, devices, 3);
  ds->Run();
  ASSERT_TRUE(WaitFor([&] { return events == 2; }));
  QCoreApplication::processEvents();
  // The handlers still count from the first run: 8 + 3 = 11.
  EXPECT_EQ(frames, 11);
}

TEST(DirectShowView, MessagesOfAFreedObjectRunNothing) {
  TFakeDevices devices;
  QWidget host;
  TKelvoraView view;
  view.SetParentWindow(&host);
  int frames = 0;
  view.OnDShowNewFrame = [&](void*) { ++frames; };
  auto ds = std::make_unique<TKVDirectShow>();
  ds->SetNotifyWindow(view.GetWindowId(), 8025, 8026);
  ConnectPattern(*ds, devices, 4);
  // The loop below only sleeps and, unlike WaitFor, processes no Qt events, so the messages sent
  // to the window are still undelivered when the object is freed.
  ds->Run();
  while (!ds->GetEndOfStream()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ds.reset();
  // Delivers what was left waiting; none of it may reach the frame handler.
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 0);
}

// ---- a real camera (label v4l2) ----

TEST(V4L2, ListedWithFormatsAndOneFrame) {
  const std::vector<TV4L2DeviceInfo> cameras = V4L2ListDevices();
  if (cameras.empty()) GTEST_SKIP() << "no V4L2 capture device";
  // No fake devices are installed here, so the list comes from the machine.
  TKVDirectShow ds;
  ASSERT_GT(ds.GetVideoInputs()->Count(), 0);
  EXPECT_EQ(ds.GetVideoInputs()->Get(0), cameras[0].Card);
  ds.SetVideoInput(0);
  ds.EnableSampleGrabber = true;
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  EXPECT_GT(ds.GetVideoFormatsCount(), 0);
  ds.Run();
  TKVBitmap frame;
  // The bitmap stays empty until a frame has been grabbed, so a width above 0 marks the first one.
  // The camera gets the ten seconds of WaitFor.
  ASSERT_TRUE(WaitFor([&] {
    ds.GetSample(&frame);
    return frame.GetWidth() > 0;
  }));
}
