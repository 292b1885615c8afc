/*
 * Turns the chosen devices, codec and files into a media graph and passes control calls, positions
 * and grabbed frames between that graph and the caller. The setters only record choices; Connect
 * opens the sources, fills a TKVGraphSetup and builds graph_ from it, so a changed choice counts
 * from the next Connect. Without a graph the control calls do nothing and the queries give neutral
 * values. The graph's callbacks post to the notify window, whose data notifyLock_ guards.
 * Positions are frames inside the graph and are converted here according to timeFormat_.
 */
#include "imaging/io/direct_show.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "imaging/io/media_sources.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "platform/v4l2.h"
#include "platform/window_post.h"

TKVMediaEnumerator gKVMediaEnumerator;
std::function<std::unique_ptr<TKVDirectShow>()> gKVNewMediaFileObject;
std::atomic<bool> gKVListTestSources{false};

// ---- tables ----

const std::vector<std::string>& KVSubtypeTable() {
  static const std::vector<std::string> table{
      "CLPL", "YUYV", "IYUV", "YVU9", "Y411",   "Y41P",   "YUY2",  "YVYU",  "UYVY",     "Y211",     "YV12",   "CLJR",
      "IF09", "CPLA", "MJPG", "TVMJ", "WAKE",   "CFCC",   "IJPG",  "Plum",  "DVCS",     "DVSD",     "MDVF",   "RGB1",
      "RGB4", "RGB8", "RGB565", "RGB555", "RGB24", "RGB32", "ARGB1555", "ARGB4444", "ARGB32", "AYUV", "AI44", "IA44"};
  return table;
}

std::string KVSubtypeName(const std::string& subtype) {
  const auto& table = KVSubtypeTable();
  return std::find(table.begin(), table.end(), subtype) != table.end() ? subtype : std::string();
}

std::string KVSubtypeOfName(const std::string& name) {
  const auto& table = KVSubtypeTable();
  return std::find(table.begin(), table.end(), name) != table.end() ? name : table.front();
}

std::string KVVideoStandardText(uint32_t mask) {
  static const std::pair<uint32_t, const char*> words[] = {
      {0x0, "None"},         {0x1, "NTSC_M"},       {0x2, "NTSC_M_J"},     {0x4, "NTSC_433"},
      {0x10, "PAL_B"},       {0x20, "PAL_D"},       {0x80, "PAL_H"},       {0x100, "PAL_I"},
      {0x200, "PAL_M"},      {0x400, "PAL_N"},      {0x800, "PAL_60"},     {0x1000, "SECAM_B"},
      {0x2000, "SECAM_D"},   {0x4000, "SECAM_G"},   {0x8000, "SECAM_H"},   {0x10000, "SECAM_K"},
      {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"},  {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"}};
  std::string text;
  // Words are joined in table order, so 0x11 gives "NTSC_M PAL_B"; a bit without an entry, such as
  // 0x40, adds nothing.
  for (const auto& [bit, word] : words)
    if (mask & bit) text += std::string(word) + " ";
  // Drops the blank after the last word; pop_back on an empty string would be undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

// ---- devices ----

std::vector<TKVMediaDevice> KVEnumerateMediaDevices(TKVDeviceCategory category) {
  if (gKVMediaEnumerator) return gKVMediaEnumerator(category);
  std::vector<TKVMediaDevice> devices;
  switch (category) {
    case dcVideoInput:
      for (const TV4L2DeviceInfo& d : V4L2ListDevices()) {
        // Copies for the lambda to capture by value: d belongs to a list that is gone after the
        // loop, while the opener is kept until Connect calls it.
        const std::string path = d.Path, card = d.Card;
        devices.push_back({card, path, [path, card] { return KVOpenV4L2Source(path, card); }, nullptr});
      }
      if (gKVListTestSources)
        devices.push_back({"Test Pattern", "test:pattern",
                           [] { return std::unique_ptr<TKVVideoSource>(std::make_unique<TKVTestVideoSource>()); }, nullptr});
      break;
    case dcAudioInput:
      if (gKVListTestSources)
        devices.push_back({"Test Tone", "test:tone", nullptr,
                           [] { return std::unique_ptr<TKVAudioSource>(std::make_unique<TKVTestToneSource>()); }});
      break;
    case dcVideoCodec:
      // A codec has no opener; Connect only looks at whether a codec name is set.
      devices.push_back({"Motion JPEG", "MJPG", nullptr, nullptr});
      break;
    case dcAudioCodec:
      break;
  }
  return devices;
}

// ---- the object ----

TKVDirectShow::TKVDirectShow() = default;

TKVDirectShow::~TKVDirectShow() {
  // The graph must go before the members do: its callbacks use notifyLock_ and notify_ through
  // this, and those two, declared after graph_, would otherwise be destroyed before it.
  Disconnect();
  ClearVideoFormats();
}

TStringList* TKVDirectShow::List(TKVDeviceCategory category, TStringList& list) {
  // Filled once and then kept, so indexes stay stable for the caller: a device plugged in later
  // does not appear. An empty list is enumerated again at the next call.
  if (list.Count() == 0)
    for (const TKVMediaDevice& device : KVEnumerateMediaDevices(category)) list.Add(device.FriendlyName);
  return &list;
}

TStringList* TKVDirectShow::GetVideoInputs() { return List(dcVideoInput, videoInputs_); }
TStringList* TKVDirectShow::GetAudioInputs() { return List(dcAudioInput, audioInputs_); }
TStringList* TKVDirectShow::GetVideoCodecs() { return List(dcVideoCodec, videoCodecs_); }
TStringList* TKVDirectShow::GetAudioCodecs() { return List(dcAudioCodec, audioCodecs_); }

// The occurrence-th device named as entry index; none clears the choice, an index past the list
// keeps it.
TKVMediaDevice TKVDirectShow::Bind(TKVDeviceCategory category, TStringList& list, int32_t index, int32_t occurrence,
                                   const TKVMediaDevice& current) {
  if (index < 0) return {};
  List(category, list);
  if (index >= list.Count()) return current;
  // The index refers to the kept list, while the devices are enumerated afresh below, so the name
  // links the two.
  const std::string wanted = list[index];
  int32_t seen = 0;
  TKVMediaDevice bound;
  // seen counts only devices of the wanted name: with two cameras called "Cam", occurrence 1 binds
  // the second. When none matches, bound stays empty and the choice is cleared.
  for (const TKVMediaDevice& device : KVEnumerateMediaDevices(category))
    if (device.FriendlyName == wanted && seen++ == occurrence) bound = device;
  return bound;
}

void TKVDirectShow::SetVideoInput(int32_t index, int32_t occurrence) {
  videoInput_ = Bind(dcVideoInput, videoInputs_, index, occurrence, videoInput_);
}
void TKVDirectShow::SetAudioInput(int32_t index, int32_t occurrence) {
  audioInput_ = Bind(dcAudioInput, audioInputs_, index, occurrence, audioInput_);
}
void TKVDirectShow::SetVideoCodec(int32_t index) { videoCodec_ = Bind(dcVideoCodec, videoCodecs_, index, 0, videoCodec_); }
void TKVDirectShow::SetAudioCodec(int32_t index) { audioCodec_ = Bind(dcAudioCodec, audioCodecs_, index, 0, audioCodec_); }

uint64_t TKVDirectShow::NotifyWindow() const { return Notify().window; }

TKVDirectShow::TNotify TKVDirectShow::Notify() const {
  // The copy is taken under the lock, so the window and its message numbers come from the same
  // SetNotifyWindow call, and the lock is free again before anything is posted.
  std::lock_guard lock(notifyLock_);
  return notify_;
}

void TKVDirectShow::SetNotifyWindow(uint64_t window, uint32_t newFrameMessage, uint32_t eventMessage) {
  std::lock_guard lock(notifyLock_);
  notify_ = {window, newFrameMessage, eventMessage};
}

// A device that cannot be opened leaves no graph. A file that cannot be read gives no source.
void TKVDirectShow::Connect() {
  // The old graph goes first, so a device it held can be opened again; the early returns below
  // then leave no graph at all.
  Disconnect();
  TKVGraphSetup setup;
  if (videoInput_.OpenVideo) {
    setup.Video = videoInput_.OpenVideo();
    if (!setup.Video) return;
  }
  if (audioInput_.OpenAudio) {
    setup.Audio = audioInput_.OpenAudio();
    if (!setup.Audio) return;
  }
  // A chosen video device wins over FileInput.
  if (!FileInput.empty() && !setup.Video) setup.Video = KVOpenAviFileSource(FileInput);
  // Searching for the slash as well keeps a dot in a folder name from counting: "/a.b/clip" stops
  // at the slash and has no extension, while "clip.AVI" gives ".avi".
  const size_t dot = FileOutput.find_last_of("./");
  std::string ext = dot != std::string::npos && FileOutput[dot] == '.' ? FileOutput.substr(dot) : std::string();
  // The unsigned char parameter matters: tolower is undefined for negative char values, which
  // bytes above 127 can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".avi") setup.OutputFile = FileOutput;  // ".asf": no writer here, like other names
  const bool codec = !videoCodec_.FriendlyName.empty();
  setup.Codec = codec ? acMotionJpeg : acFullFrames;
  // Read here only, so a later SetVideoCodecQuality affects the next Connect.
  setup.JpegQuality = jpegQuality_;
  // A chosen codec switches the grabber off, whatever EnableSampleGrabber says.
  setup.Grabber = EnableSampleGrabber && !codec;
  setup.Clock = Clock;
  const intptr_t id = GraphId();
  // New-frame messages need a notify window before Connect, because their callback is installed
  // only then. Once installed, it reads the window afresh for each frame, so a changed window is
  // followed and window 0 stops the posts.
  const bool notifying = Notify().window != 0;
  if (setup.Grabber && notifying)
    setup.OnGrabbed = [this, id] {
      const TNotify n = Notify();
      if (n.window) KVPostMessageById(n.window, n.newFrame, 0, id);
    };
  // Installed even without a window, so one set later still gets events. The code is not part of
  // the message; the receiver fetches it with GetEventCode.
  setup.OnEvent = [this, id](int32_t) {
    const TNotify n = Notify();
    if (n.window) KVPostMessageById(n.window, n.event, 0, id);
  };
  graph_ = std::make_unique<TKVMediaGraph>(std::move(setup));
  // A frame format chosen for the previous graph is not carried over, since the new source may not
  // count frames.
  timeFormat_ = tfTime;
  FillVideoFormats();
  FillVideoInputSources();
}

// Drops the graph alone: the device choices stay for the next Connect, and the lists of formats
// and input names keep their last contents.
void TKVDirectShow::Disconnect() { graph_.reset(); }

void TKVDirectShow::Run() {
  if (graph_) graph_->Run();
}
void TKVDirectShow::Pause() {
  if (graph_) graph_->Pause();
}
void TKVDirectShow::Stop() {
  if (graph_) graph_->Stop();
}
TKVDirectShowState TKVDirectShow::State() { return graph_ ? graph_->State() : gsStopped; }

void TKVDirectShow::SetRate(double rate) {
  if (graph_) graph_->SetRate(rate);
}
double TKVDirectShow::GetRate() { return graph_ ? graph_->GetRate() : 0; }

namespace {

// a x b, held at the int64 limits: a stream's frame time may be thousands of years.
int64_t SaturatedProduct(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // The sign of the true product follows from the operands; a zero factor cannot overflow, so it
  // never gets here.
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

}  // namespace

// Frames count on file sources and test sources with an end.
bool TKVDirectShow::FramesFormat() { return graph_ && graph_->Video() && graph_->Video()->FrameCount() >= 0; }

int64_t TKVDirectShow::FrameTime() {
  const TKVVideoType type = graph_ && graph_->Video() ? graph_->Video()->GetType() : TKVVideoType();
  // A source that states no positive frame time is taken to run at 25 frames a second, which also
  // keeps the divisions in SetPosition and ConvertTimeFormat away from zero.
  return type.AvgTimePerFrame > 0 ? type.AvgTimePerFrame : KVMediaUnitsPerSecond / 25;
}

void TKVDirectShow::SetXTimeFormat(TKVTimeFormat format) {
  if (!graph_) return;
  // Other formats, and tfFrame on a source without a frame count, are ignored and the current
  // format stays.
  if (format == tfTime || (format == tfFrame && FramesFormat())) timeFormat_ = format;
}

TKVTimeFormat TKVDirectShow::GetXTimeFormat() { return graph_ ? timeFormat_ : tfNone; }

int64_t TKVDirectShow::ConvertTimeFormat(int64_t source, TKVTimeFormat sourceFormat, TKVTimeFormat targetFormat) {
  if (!graph_ || !graph_->Video()) return 0;
  const auto known = [this](TKVTimeFormat f) { return f == tfTime || (f == tfFrame && FramesFormat()); };
  // 0 stands for "cannot convert" too, so the caller cannot tell it from a converted 0.
  if (!known(sourceFormat) || !known(targetFormat)) return 0;
  if (sourceFormat == targetFormat) return source;
  // One side is tfFrame and the other tfTime by now. With a frame time of 400000, frame 10 becomes
  // 4000000, while 4100000 goes back to frame 10: the remainder is cut off.
  return sourceFormat == tfFrame ? SaturatedProduct(source, FrameTime()) : source / FrameTime();
}

int64_t TKVDirectShow::GetDuration() {
  // Also covers a missing graph or video source, so the next line can use both unchecked. A live
  // source has no frame count and gives 0.
  if (!FramesFormat()) return 0;
  const int64_t frames = graph_->Video()->FrameCount();
  return timeFormat_ == tfFrame ? frames : SaturatedProduct(frames, FrameTime());
}

int64_t TKVDirectShow::GetPosition() {
  if (!graph_ || !graph_->Video()) return 0;
  const int64_t frame = graph_->Position();
  return timeFormat_ == tfFrame ? frame : SaturatedProduct(frame, FrameTime());
}

bool TKVDirectShow::SetPosition(int64_t position) {
  if (!graph_ || !graph_->Video()) return false;
  // A time inside a frame selects that frame: at 400000 units per frame, 1000000 becomes frame 2.
  return graph_->SetPosition(timeFormat_ == tfFrame ? position : position / FrameTime(), PositionTimeoutMs);
}

// No graph counts as ended, so a loop that waits for the end does not hang.
bool TKVDirectShow::GetEndOfStream() { return graph_ ? graph_->Completed() : true; }

bool TKVDirectShow::Step(int32_t frames) { return graph_ && graph_->Step(frames, PositionTimeoutMs); }

bool TKVDirectShow::GetEventCode(int32_t& code) { return graph_ && graph_->GetEvent(code); }

// A text file of the filters and their connections; nothing when it cannot be written.
void TKVDirectShow::SaveGraph(const std::string& fileName) {
  if (!graph_) return;
  std::string text;
  for (const std::string& line : graph_->Describe()) text += line + "\n";
  try {
    TSafeSaveFile file(fileName);
    file.Stream().WriteBuffer(text.data(), int64_t(text.size()));
    file.Commit();
  } catch (const std::exception&) {
  }
}

// ---- capture formats ----

TKVVideoFormat& TKVDirectShow::GetVideoFormats(int32_t index) {
  if (index < 0 || index >= GetVideoFormatsCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // The reference points into videoFormats_ and dangles once the list is cleared or refilled,
  // which a successful Connect also does.
  return videoFormats_[size_t(index)];
}

void TKVDirectShow::FillVideoFormats() {
  // Cleared before the checks, so a source without stream configuration leaves an empty list, not
  // that of the source before.
  ClearVideoFormats();
  if (!graph_ || !graph_->Video() || !graph_->Video()->HasStreamConfig()) return;
  for (const TKVStreamCaps& caps : graph_->Video()->GetCaps()) {
    TKVVideoFormat f;
    // A subtype outside the table gives an empty name but keeps its entry, so indexes match the
    // order of GetCaps.
    f.Format = KVSubtypeName(caps.Subtype);
    f.BitRate = caps.BitRate;
    f.VideoStandard = KVVideoStandardText(caps.Standards);
    f.MinWidth = caps.MinWidth;
    f.MinHeight = caps.MinHeight;
    f.MaxWidth = caps.MaxWidth;
    f.MaxHeight = caps.MaxHeight;
    f.GranularityX = caps.GranularityX;
    f.GranularityY = caps.GranularityY;
    videoFormats_.push_back(f);
  }
}

void TKVDirectShow::SetCurrentVideoFormat(int32_t width, int32_t height, const std::string& format) {
  if (!graph_ || !graph_->Video() || !graph_->Video()->HasStreamConfig()) return;
  // Starting from the current type carries over what is not set here, such as the frame time; an
  // empty format keeps the subtype too.
  TKVVideoType type = graph_->Video()->GetType();
  type.Width = width;
  type.Height = height;
  if (!format.empty()) type.Subtype = KVSubtypeOfName(format);
  graph_->Video()->SetType(type);
}

void TKVDirectShow::GetCurrentVideoFormat(int32_t& width, int32_t& height, std::string& format) {
  if (graph_ && graph_->Video() && graph_->Video()->HasStreamConfig()) {
    const TKVVideoType type = graph_->Video()->GetType();
    width = type.Width;
    height = type.Height;
    format = KVSubtypeName(type.Subtype);
    return;
  }
  // Without stream configuration only the size can come, from the grabber. format keeps the
  // caller's value, and without a graph so do width and height, so callers should initialise them.
  int64_t avg = 0;
  if (graph_) graph_->GrabberType(width, height, avg);
}

int64_t TKVDirectShow::GetAverageTimePerFrame() {
  if (!graph_) return 0;
  // The source's own value, without the fallback to 25 frames a second that FrameTime applies.
  if (graph_->Video() && graph_->Video()->HasStreamConfig()) return graph_->Video()->GetType().AvgTimePerFrame;
  int32_t w = 0, h = 0;
  int64_t avg = 0;
  return graph_->GrabberType(w, h, avg) ? avg : 0;
}

// ---- inputs ----

void TKVDirectShow::FillVideoInputSources() {
  inputSources_.Clear();
  if (!graph_ || !graph_->Video()) return;
  for (const std::string& name : graph_->Video()->Inputs()) inputSources_.Add(name);
}

int32_t TKVDirectShow::GetInputSource() {
  // 0 is both the first input and the answer for a source without inputs.
  return graph_ && graph_->Video() && !graph_->Video()->Inputs().empty() ? graph_->Video()->GetInput() : 0;
}

void TKVDirectShow::SetInputSource(int32_t index) {
  if (graph_ && graph_->Video() && !graph_->Video()->Inputs().empty()) graph_->Video()->SetInput(index);
}

// ---- compression ----

void TKVDirectShow::SetVideoCodecQuality(double quality) {
  // NaN would pass through clamp, and its conversion to an integer is undefined.
  if (videoCodec_.FriendlyName.empty() || !std::isfinite(quality)) return;
  // 0.756 gives 76, 0 is raised to 1 and 2.5 is held at 100.
  jpegQuality_ = int32_t(std::clamp<double>(std::round(quality * 100), 1, 100));
}

// Reads 0 without a codec, though the stored quality is kept and shows again once one is chosen.
double TKVDirectShow::GetVideoCodecQuality() { return videoCodec_.FriendlyName.empty() ? 0 : jpegQuality_ / 100.0; }

// ---- frames ----

namespace {

// A kv24RGB bitmap of w x h in memory.
void PrepareFrameBitmap(TKVBitmap* bitmap, int32_t w, int32_t h) {
  if (bitmap->GetLocation() == kvFile) bitmap->SetLocation(kvMemory);
  // A bitmap that already fits is reused, so repeated grabs into it do not allocate each time.
  if (bitmap->GetPixelFormat() != kv24RGB || bitmap->GetWidth() != w || bitmap->GetHeight() != h)
    bitmap->Allocate(w, h, kv24RGB);
}

// Rows of rowLen bytes in one block in memory, the bottom row first.
bool OneBlock(TKVBitmap& bitmap, int32_t rowLen) {
  // Bottom-up rows put row 0 at the highest address: with 3 rows of 12 bytes it must lie 24 bytes
  // past row 2. A single row has no distance to check. The height must be at least 1.
  const int32_t h = bitmap.GetHeight();
  return bitmap.GetLocation() == kvMemory && bitmap.GetRowLen() == rowLen &&
         (h == 1 || bitmap.GetScanLine(0) - bitmap.GetScanLine(h - 1) == int64_t(rowLen) * (h - 1));
}

// The frame's pixels into a bitmap of its size: in one move when both lie alike in memory.
void CopyFrame(TKVBitmap& frame, TKVBitmap& bitmap) {
  const int32_t w = frame.GetWidth(), h = frame.GetHeight(), rowLen = frame.GetRowLen();
  if (OneBlock(frame, rowLen) && OneBlock(bitmap, rowLen)) {
    // Row h - 1 has the lowest address, so the block starts there and includes the row padding.
    std::memcpy(bitmap.GetScanLine(h - 1), frame.GetScanLine(h - 1), size_t(int64_t(rowLen) * h));
    return;
  }
  // Row lengths may differ here, so only the 3 bytes of each pixel are copied and the padding is
  // left alone.
  for (int32_t y = 0; y < h; ++y) std::memcpy(bitmap.GetScanLine(y), frame.GetScanLine(y), size_t(w) * 3);
}

}  // namespace

// Without a buffer the grabber's frame is copied row by row into the bitmap, under the grabber's
// lock: no other copy of it is made.
void TKVDirectShow::BufferToTKVBitmap(const uint8_t* buffer, int64_t bufferLength, TKVBitmap* bitmap) {
  int32_t w = 0, h = 0;
  int64_t avg = 0;
  if (!bitmap || !graph_ || !graph_->GrabberType(w, h, avg) || w <= 0 || h <= 0) return;
  if (!buffer) {
    graph_->WithGrabbedFrame([&](TKVBitmap& frame) {
      // The size was read before the lock was taken, so the frame is checked against it again; one
      // that does not match leaves the bitmap unchanged.
      if (frame.GetWidth() != w || frame.GetHeight() != h || frame.GetPixelFormat() != kv24RGB) return;
      PrepareFrameBitmap(bitmap, w, h);
      CopyFrame(frame, *bitmap);
    });
    return;
  }
  // Buffer rows are padded to 32 bits: 5 pixels take 15 bytes in a row of 16, so 4 such rows need
  // 64 bytes.
  const int32_t rowLen = KVBitmapRowLen(w, 24, 32);
  const int64_t frameSize = int64_t(rowLen) * h;
  // Tested before the bitmap is prepared, so a short buffer does not cost the caller the old
  // picture.
  if (bufferLength < frameSize) return;
  PrepareFrameBitmap(bitmap, w, h);
  // One move is possible only if the bitmap's rows lie exactly as in the buffer; otherwise, and
  // for a single row, the loop below copies.
  if (bitmap->GetBitAlignment() == 32 && bitmap->GetLocation() == kvMemory && bitmap->GetRowLen() == rowLen &&
      h > 1 && bitmap->GetScanLine(0) - bitmap->GetScanLine(h - 1) == int64_t(rowLen) * (h - 1)) {
    std::memcpy(bitmap->GetScanLine(h - 1), buffer, size_t(frameSize));
    return;
  }
  // The buffer starts with the bottom row, so its row 0 goes to scan line h - 1.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(bitmap->GetScanLine(h - 1 - y), buffer + int64_t(y) * rowLen, size_t(w) * 3);
}

// ---- property pages ----

TKVMediaFilter* TKVDirectShow::PageFilter(TKVPropertyPages page) {
  if (!graph_) return nullptr;
  switch (page) {
    case kvpVideoInput: return graph_->Video();
    case kvpAudioInput:
      if (graph_->Audio()) return graph_->Audio();
      // A file source stands in for a missing audio device, but a video device does not. The
      // returned filter belongs to the graph and is valid only until Disconnect.
      return videoInput_.OpenVideo ? nullptr : graph_->Video();  // the file source
    default: return nullptr;  // codecs, crossbar and tuner have no pages here
  }
}

bool TKVDirectShow::ShowFilterPropertyPages(TKVMediaFilter* filter, bool checkOnly) {
  if (!filter || !filter->HasPropertyPages()) return false;
  // With checkOnly the answer is just that pages exist; nothing is shown.
  return checkOnly || filter->ShowPropertyPages(nullptr);
}

// Pins have no pages of their own here.
bool TKVDirectShow::ShowPinPropertyPages(TKVMediaFilter*, bool, bool) { return false; }

bool TKVDirectShow::ShowPropertyPages(TKVPropertyPages page, TKVPropertyPagesType pageType, bool checkOnly) {
  // Even a mere check builds the graph and so opens the chosen devices; it stays connected
  // afterwards.
  if (!graph_) Connect();
  TKVMediaFilter* filter = PageFilter(page);
  if (!filter) return false;
  if (pageType == kvtFilter) return ShowFilterPropertyPages(filter, checkOnly);
  const bool output = pageType == kvtOutput;
  if (output ? !filter->HasOutputPin() : !filter->HasInputPin()) return false;
  return ShowPinPropertyPages(filter, output, checkOnly);
}
