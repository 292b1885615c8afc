/*
 * Produces the frames and samples a media graph streams, from computed patterns, an AVI file or a
 * capture device. Whatever layout a video source stores or captures, ReadFrame hands out kv24RGB,
 * and it returns false both past the end and on failure. The test source can be reconfigured while
 * another thread reads it, so its format sits behind a mutex and its pattern in an atomic. The two
 * open functions return null unless the file or device opened, and a device must also be started
 * before it delivers.
 */
#include "imaging/io/media_sources.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/video_formats.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/progress.h"
#include "imaging/dialogs/video_property_pages.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"
#include "platform/v4l2.h"

// ---- test pattern ----

namespace {

// GetCaps advertises these limits and SetType enforces them, so the two stay in step.
constexpr int32_t kMinSide = 16, kMaxWidth = 1920, kMaxHeight = 1080;
// The 24 blocks need 192 pixels; a narrower frame carries just the leading bits that fit.
constexpr int kNumberBits = 24, kBitWidth = 8;

const TRGB kBars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

uint8_t Clamp(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Video-range Y'CbCr of the pixel pairs, as capture drivers deliver it.
std::vector<uint8_t> ToYuy2(TKVBitmap& frame) {
  // Width must be even, which SetType ensures: the loop takes whole pairs and would leave the last
  // column of an odd row at zero.
  const int32_t w = frame.GetWidth(), h = frame.GetHeight();
  std::vector<uint8_t> data(size_t(w) * size_t(h) * 2);
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(frame.GetScanLine(y));
    uint8_t* out = &data[size_t(y) * size_t(w) * 2];
    for (int32_t x = 0; x + 1 < w; x += 2) {
      double u = 0, v = 0;
      for (int k = 0; k < 2; ++k) {
        const TRGB& p = row[x + k];
        // The weights map 0..255 onto 16..235: black gives 16, white gives 16 + 219.859 * 255 /
        // 256 = 235.
        out[2 * (x + k)] = Clamp(16 + (65.738 * p.r + 129.057 * p.g + 25.064 * p.b) / 256);
        u += 128 + (-37.945 * p.r - 74.494 * p.g + 112.439 * p.b) / 256;
        v += 128 + (112.439 * p.r - 94.154 * p.g - 18.285 * p.b) / 256;
      }
      // Both pixels of a pair share one U and one V, the mean of their own values, stored as Y0 U
      // Y1 V.
      out[2 * x + 1] = Clamp(u / 2);
      out[2 * x + 3] = Clamp(v / 2);
    }
  }
  return data;
}

}  // namespace

// Returns a copy taken under the lock, so width, height and frame time come from the same SetType
// call.
TKVTestVideoSource::TFormat TKVTestVideoSource::Format() {
  std::lock_guard guard(formatLock_);
  return format_;
}

TKVVideoType TKVTestVideoSource::GetType() {
  const TFormat f = Format();
  TKVVideoType type;
  type.Subtype = f.yuy2 ? "YUY2" : "RGB24";
  type.Width = f.width;
  type.Height = f.height;
  type.AvgTimePerFrame = f.avgTime;
  // The product is formed in 64 bits because it exceeds 32: 320 x 240 x 24 bits x 10000000 /
  // 400000 gives 46080000 bits per second. The divisor stays positive, as SetType ignores frame
  // times of zero or less.
  type.BitRate = uint32_t(int64_t(f.width) * f.height * (f.yuy2 ? 16 : 24) * KVMediaUnitsPerSecond / f.avgTime);
  return type;
}

std::vector<TKVStreamCaps> TKVTestVideoSource::GetCaps() {
  std::vector<TKVStreamCaps> caps;
  for (const char* subtype : {"RGB24", "YUY2"}) {
    TKVStreamCaps c;
    c.Subtype = subtype;
    c.BitRate = GetType().BitRate;
    c.MinWidth = c.MinHeight = kMinSide;
    c.MaxWidth = kMaxWidth;
    c.MaxHeight = kMaxHeight;
    c.GranularityX = c.GranularityY = 2;
    caps.push_back(c);
  }
  return caps;
}

bool TKVTestVideoSource::SetType(const TKVVideoType& type) {
  if (type.Subtype != "RGB24" && type.Subtype != "YUY2") return false;
  // Sides must be even because YUY2 stores pixels in pairs. A refused type leaves the current
  // format as it was.
  if (type.Width < kMinSide || type.Height < kMinSide || type.Width > kMaxWidth || type.Height > kMaxHeight ||
      type.Width % 2 || type.Height % 2)
    return false;
  std::lock_guard guard(formatLock_);
  format_.yuy2 = type.Subtype == "YUY2";
  format_.width = type.Width;
  format_.height = type.Height;
  // A caller that has no frame time passes 0 and keeps the one already set.
  if (type.AvgTimePerFrame > 0) format_.avgTime = type.AvgTimePerFrame;
  return true;
}

bool TKVTestVideoSource::ShowPropertyPages(QWidget* parent) {
  // The page edits a local copy, so the streaming thread sees a new pattern only once the page
  // call returns true.
  int32_t pattern = pattern_;
  if (KVShowTestPatternPage(parent, pattern)) pattern_ = TKVTestPattern(pattern);
  return true;
}

bool TKVTestVideoSource::ReadFrame(int64_t index, TKVBitmap& frame) {
  if (index < 0 || (count_ >= 0 && index >= count_)) return false;
  // One copy serves the whole frame; a SetType during drawing takes effect with the next frame
  // instead of changing the size midway.
  const TFormat f = Format();
  const int32_t w = f.width, h = f.height, split = h * 3 / 4;
  TKVBitmap out(w, h, kv24RGB);
  const bool bars = pattern_ == tpColourBars;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(out.GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      if (y < split && bars) {
        // Eight bars of equal width: at 320 pixels each is 40 wide, and x = 319 gives 319 * 8 /
        // 320 = 7, the last one.
        row[x] = kBars[std::min(7, x * 8 / w)];
      } else {
        // Above the split the ramp rises from 0 to 255, below it falls from 255 to 0, so the two
        // parts stay distinct under tpGreyRamp too. The max keeps the divisor from being zero.
        const uint8_t g = uint8_t(y < split ? x * 255 / std::max(1, w - 1) : 255 - x * 255 / std::max(1, w - 1));
        row[x] = {g, g, g};
      }
    }
  }
  // The number goes in after the picture because it overwrites the first row. Index 5 is binary
  // 101, so blocks 21 and 23 turn white, pixels 168..175 and 184..191.
  auto* first = reinterpret_cast<TRGB*>(out.GetScanLine(0));
  for (int bit = 0; bit < kNumberBits && (bit + 1) * kBitWidth <= w; ++bit) {
    const uint8_t level = (index >> (kNumberBits - 1 - bit)) & 1 ? 255 : 0;
    for (int x = bit * kBitWidth; x < (bit + 1) * kBitWidth; ++x) first[x] = {level, level, level};
  }
  // The picture is converted to YUY2 and back, so the RGB result shows the rounding and shared
  // chroma of that format. Number blocks start on even pixels, so no chroma pair spans two blocks.
  if (f.yuy2) {
    const std::vector<uint8_t> data = ToYuy2(out);
    if (!_CopyYUY2ToBitmap(data, &out, true)) return false;
  }
  frame.Assign(&out);
  return true;
}

// Samples the middle of each block and splits at 128, so the 16 and 235 levels of video range or
// softened block edges still read correctly. The number wraps at 2^24, and -1 means the bitmap
// cannot hold one.
int64_t TKVTestVideoSource::FrameNumberOf(TKVBitmap& frame) {
  if (frame.GetPixelFormat() != kv24RGB || frame.GetHeight() < 1) return -1;
  const auto* row = reinterpret_cast<const TRGB*>(frame.GetScanLine(0));
  int64_t number = 0;
  for (int bit = 0; bit < kNumberBits && (bit + 1) * kBitWidth <= frame.GetWidth(); ++bit)
    number = number << 1 | (row[bit * kBitWidth + kBitWidth / 2].g >= 128 ? 1 : 0);
  return number;
}

void TKVTestToneSource::ReadSamples(int64_t first, int32_t count, std::vector<int16_t>& out) {
  // A negative count empties the output, and the loop then does not run.
  out.resize(size_t(std::max(0, count)));
  // The phase comes from the absolute sample index, so consecutive calls join without a jump
  // although a period is about 100.2 samples, not a whole number.
  for (int32_t i = 0; i < count; ++i)
    out[size_t(i)] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440 * double(first + i) / SampleRate())));
}

// ---- AVI files ----

namespace {

class TAviFileSource : public TKVVideoSource {
public:
  bool Open(const std::string& fileName) {
    name_ = fileName;
    try {
      file_ = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception&) {
      return false;
    }
    std::string reason;
    // A file without frames counts as unreadable, so an opened source has at least one.
    return reader_.Open(*file_, reason) && reader_.FrameCount() > 0;
  }
  std::string FilterName() const override { return "File Source " + name_; }
  TKVVideoType GetType() override {
    TKVVideoType type;
    type.Subtype = "RGB24";
    type.Width = reader_.Width();
    type.Height = int32_t(std::min<int64_t>(std::abs(int64_t(reader_.Height())), INT32_MAX));  // -2^31 rows
    // Scale over rate is the frame time in seconds: 1001 / 30000 gives 333666 units. A zero rate
    // leaves the time at 0 instead of dividing by it.
    if (reader_.Rate()) type.AvgTimePerFrame = int64_t(reader_.Scale()) * KVMediaUnitsPerSecond / reader_.Rate();
    return type;
  }
  int64_t FrameCount() override { return reader_.FrameCount(); }
  bool Seekable() const override { return true; }
  // Decoded straight into frame.
  bool ReadFrame(int64_t index, TKVBitmap& frame) override {
    // The range is checked in 64 bits before the index is narrowed to 32.
    if (index < 0 || index >= reader_.FrameCount()) return false;
    std::lock_guard lock(lock_);
    if (!reader_.ReadFrame(int32_t(index), frame)) return false;
    if (frame.GetPixelFormat() != kv24RGB) frame.ConvertToPixelFormat(kv24RGB);
    return true;
  }

private:
  std::string name_;
  // Declared before the reader so that it is destroyed after it; the reader is opened on this
  // stream.
  std::unique_ptr<TFileStream> file_;
  TAviReader reader_;
  std::mutex lock_;
};

}  // namespace

std::unique_ptr<TKVVideoSource> KVOpenAviFileSource(const std::string& fileName) {
  auto source = std::make_unique<TAviFileSource>();
  if (!source->Open(fileName)) return nullptr;
  return source;
}

// ---- V4L2 devices ----

namespace {

// One table serves both directions, so a subtype name that GetCaps reports can be passed back to
// SetType. An unlisted code becomes an empty name, which SetType refuses.
struct TFourCCName {
  uint32_t code;
  const char* name;
};
const TFourCCName kV4L2Names[] = {
    {KVFourCC("YUYV"), "YUYV"}, {KVFourCC("MJPG"), "MJPG"},   {KVFourCC("UYVY"), "UYVY"},
    {KVFourCC("YV12"), "YV12"}, {KVFourCC("YU12"), "IYUV"},   {KVFourCC("BGR3"), "RGB24"},
    {KVFourCC("BGR4"), "RGB32"}, {KVFourCC("RGBP"), "RGB565"}, {KVFourCC("RGBO"), "RGB555"}};

// V4L2 standard bits to the analog-standard mask words.
const std::pair<uint64_t, uint32_t> kStandards[] = {
    {0x1, 0x10},         {0x2, 0x10},         {0x8, 0x80},         {0x10, 0x100},       {0x20, 0x20},
    {0x40, 0x20},        {0x100, 0x200},      {0x200, 0x400},      {0x400, 0x100000},   {0x800, 0x800},
    {0x1000, 0x1},       {0x2000, 0x2},       {0x4000, 0x4},       {0x10000, 0x1000},   {0x20000, 0x2000},
    {0x40000, 0x4000},   {0x80000, 0x8000},   {0x100000, 0x10000}, {0x200000, 0x20000}, {0x400000, 0x40000},
    {0x800000, 0x80000}};

std::string NameOfFourCC(uint32_t code) {
  for (const TFourCCName& n : kV4L2Names)
    if (n.code == code) return n.name;
  return std::string();
}

uint32_t FourCCOfName(const std::string& name) {
  for (const TFourCCName& n : kV4L2Names)
    if (name == n.name) return n.code;
  return 0;
}

class TV4L2Source : public TKVVideoSource {
public:
  TV4L2Source(std::string card) : card_(std::move(card)) {}
  bool Open(const std::string& path) { return camera_.Open(path); }
  std::string FilterName() const override { return card_; }
  bool HasPropertyPages() const override { return true; }
  bool ShowPropertyPages(QWidget* parent) override {
    std::vector<TKVDeviceControl> controls;
    for (const TV4L2Control& c : camera_.Controls()) {
      // Value starts at the default, and GetControl may then replace it with the device's current
      // setting.
      TKVDeviceControl d{c.Id, c.Name, c.Minimum, c.Maximum, c.Step, c.Default, c.Default};
      camera_.GetControl(c.Id, d.Value);
      controls.push_back(d);
    }
    // Accepting the page writes back every listed control, including those the user left alone.
    if (KVShowDeviceControlsPage(parent, card_, controls))
      for (const TKVDeviceControl& c : controls) camera_.SetControl(c.Id, c.Value);
    return true;
  }
  TKVVideoType GetType() override {
    TKVVideoType type;
    uint32_t code = 0, w = 0, h = 0;
    // On failure the caller gets an empty subtype and zero sizes.
    if (!camera_.GetFormat(code, w, h)) return type;
    type.Subtype = NameOfFourCC(code);
    type.Width = int32_t(w);
    type.Height = int32_t(h);
    type.AvgTimePerFrame = camera_.FrameInterval();
    return type;
  }
  bool HasStreamConfig() const override { return true; }
  std::vector<TKVStreamCaps> GetCaps() override {
    uint32_t standards = 0;
    const uint64_t mask = camera_.Standards();
    // Several device bits may share one mask word: 0x1 and 0x2 both give 0x10, and the OR merges
    // them.
    for (const auto& [bit, word] : kStandards)
      if (mask & bit) standards |= word;
    std::vector<TKVStreamCaps> caps;
    for (const TV4L2FrameSize& s : camera_.FrameSizes()) {
      TKVStreamCaps c;
      c.Subtype = NameOfFourCC(s.PixelFormat);
      c.Standards = standards;
      c.MinWidth = int32_t(s.Width);
      c.MinHeight = int32_t(s.Height);
      c.MaxWidth = int32_t(s.MaxWidth);
      c.MaxHeight = int32_t(s.MaxHeight);
      c.GranularityX = int32_t(s.StepWidth);
      c.GranularityY = int32_t(s.StepHeight);
      caps.push_back(c);
    }
    return caps;
  }
  bool SetType(const TKVVideoType& type) override {
    const uint32_t code = FourCCOfName(type.Subtype);
    return code && camera_.SetFormat(code, uint32_t(type.Width), uint32_t(type.Height));
  }
  bool Start() override {
    // Cleared before streaming starts, otherwise an Abort from the previous run would end the
    // first ReadFrame at once.
    aborted_ = false;
    return camera_.StartStreaming();
  }
  void Stop() override { camera_.StopStreaming(); }
  void Abort() override { aborted_ = true; }
  bool ReadFrame(int64_t, TKVBitmap& frame) override {
    std::vector<uint8_t> data;
    // The wait is cut into 50 short ones so that Abort from another thread is noticed between
    // them. The first buffer that arrives decides the result: if it does not decode, no further
    // one is tried.
    for (int tries = 0; tries < 50 && !aborted_; ++tries) {
      if (camera_.ReadFrame(data, 100)) return Decode(data, frame);
    }
    return false;
  }
  std::vector<std::string> Inputs() override { return camera_.Inputs(); }
  int32_t GetInput() override { return camera_.GetInput(); }
  void SetInput(int32_t index) override { camera_.SetInput(index); }

private:
  bool Decode(const std::vector<uint8_t>& data, TKVBitmap& frame) {
    uint32_t code = 0, w = 0, h = 0;
    // The format is asked for with each buffer, since layout and size decide how its bytes are
    // read.
    if (!camera_.GetFormat(code, w, h) || w == 0 || h == 0) return false;
    if (code == KVFourCC("MJPG")) {
      TKVMemStream stream(data.data(), int64_t(data.size()));
      TKVBitmap decoded;
      TIOParamsVals params(nullptr);
      std::atomic<bool> aborting{false};
      TProgressRec progress;
      progress.Aborting = &aborting;
      try {
        ReadJPegStream(stream, nullptr, decoded, params, progress, false, false, false, false, true);
      } catch (const std::exception&) {
        return false;
      }
      // The JPEG reader can signal failure by an exception or through the abort flag, and either
      // makes the frame false. Decoding goes into a local bitmap, so frame keeps its old content
      // then.
      if (aborting || decoded.IsEmpty()) return false;
      if (decoded.GetPixelFormat() != kv24RGB) decoded.ConvertToPixelFormat(kv24RGB);
      frame.Assign(&decoded);
      return true;
    }
    // Two layouts go by different codes in V4L2 and in the converter table, so they are renamed
    // before the lookup.
    const uint32_t layout = code == KVFourCC("YUYV") ? KVFourCC("YUY2") : code == KVFourCC("YU12") ? KVFourCC("IYUV") : code;
    const TVideoFormat* format = KVFindVideoFormat(layout);
    // A short buffer is refused here, before the converter reads a full frame's worth of bytes
    // from it.
    if (!format || int64_t(data.size()) < format->frameSize(w, h)) return false;
    TKVBitmap decoded(int32_t(w), int32_t(h), kv24RGB);
    format->convert(data.data(), int32_t(w), int32_t(h), true,
                    [&](int32_t y) { return reinterpret_cast<TRGB*>(decoded.GetScanLine(y)); });
    frame.Assign(&decoded);
    return true;
  }

  std::string card_;
  TV4L2Camera camera_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::unique_ptr<TKVVideoSource> KVOpenV4L2Source(const std::string& devicePath, const std::string& card) {
  auto source = std::make_unique<TV4L2Source>(card);
  if (!source->Open(devicePath)) return nullptr;
  return source;
}
