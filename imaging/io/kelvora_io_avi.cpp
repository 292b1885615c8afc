// AVI files: single frames read into the image, images appended as frames of a new file.
#include <algorithm>
#include <cctype>
#include <memory>

#include "imaging/core/default_resolution.h"
#include "imaging/core/engines/resample.h"
#include "imaging/dialogs/avi_codec_dialog.h"
#include "imaging/formats/avi.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"

std::function<std::string()> gKVAVICodecChooser;
TKVAVIStreamFilter gKVAVIStreamFilter;

std::string KVAVISelectCodec() { return gKVAVICodecChooser ? gKVAVICodecChooser() : KVShowAVICodecDialog(); }

struct TKelvoraIO::TAviState {
  // reading
  std::unique_ptr<TFileStream> file;
  std::unique_ptr<TAviReader> reader;
  // writing
  std::unique_ptr<TSafeSaveFile> target;
  std::unique_ptr<TStream> filter;  // the stream written through, when one is set
  std::unique_ptr<TAviWriter> writer;
  bool paletted = false;
  int32_t width = 0, height = 0;  // of the first frame
  bool failed = false;  // a write failed: the file is not put in place
};

namespace {

// "DIB " and no code at all are full frames, "MJPG" motion JPEG, in any case; else false.
bool CodecOf(const std::string& text, TAviCodec& codec) {
  std::string code(4, '\0');
  for (size_t i = 0; i < 4 && i < text.size(); ++i) code[i] = char(std::toupper(uint8_t(text[i])));
  if (code == "DIB " || code == std::string(4, '\0')) {
    codec = acFullFrames;
    return true;
  }
  if (code == "MJPG") {
    codec = acMotionJpeg;
    return true;
  }
  return false;
}

}  // namespace

bool TKelvoraIO::IsOpenAVI() const { return avi_ && avi_->reader; }

int32_t TKelvoraIO::OpenAVIFile(const std::string& fileName) {
  if (!IsInsideAsyncThreads()) WaitThreads(false);
  Aborting = false;
  abortReason_.clear();
  CloseAVIFile();
  params_->AVI_FrameCount = 0;
  params_->FileName = fileName;
  params_->FileType = 0;
  auto state = std::make_shared<TAviState>();
  try {
    state->file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception& e) {
    abortReason_ = e.what();
    Aborting = true;
    return 0;
  }
  state->reader = std::make_unique<TAviReader>();
  std::string reason;
  if (!state->reader->Open(*state->file, reason)) {
    abortReason_ = reason;
    Aborting = true;
    return 0;
  }
  avi_ = state;
  params_->AVI_FrameCount = avi_->reader->FrameCount();
  params_->AVI_FrameDelayTime = 0;
  return avi_->reader->FrameCount();
}

void TKelvoraIO::LoadFromAVI(int32_t index) {
  if (QueueIfAsync([=, this] { LoadFromAVI(index); })) return;
  LoadAVIFrame(index);
}

// A frame index out of range, nothing open or no image load nothing and set Aborting.
void TKelvoraIO::LoadAVIFrame(int32_t index) {
  Aborting = false;
  abortReason_.clear();
  TFinishGuard finish(*this);
  if (!Image() || !IsOpenAVI() || index < 0 || index >= avi_->reader->FrameCount()) {
    abortReason_ = "no such frame";
    Aborting = true;
    return;
  }
  // A frame starts from no file information, as every other load does.
  const std::string fileName = params_->FileName;
  params_->ResetForLoad();
  params_->FileName = fileName;
  TAviReader& reader = *avi_->reader;
  TKVBitmap& image = *Image();
  const int32_t bitCount = reader.ReadFrame(index, image);
  if (!bitCount) {
    abortReason_ = "unreadable frame";
    Aborting = true;
    return;
  }
  image.RemoveAlphaChannel();  // a frame is opaque: no transparency of the picture before
  params_->AVI_FrameCount = reader.FrameCount();
  params_->AVI_FrameDelayTime = AviFrameDelay(reader.Scale(), reader.Rate());
  AviSamplesOf(bitCount, params_->BitsPerSample, params_->SamplesPerPixel);
  params_->DpiX = gDefaultDPIX;
  params_->DpiY = gDefaultDPIY;
  params_->Width = image.GetWidth();
  params_->Height = image.GetHeight();
  params_->FreeColorMap();
  Update();
}

// LoadFromFile of an .avi: open, load and close as one job.
void TKelvoraIO::LoadAVIFromFile(const std::string& fileName, int32_t index) {
  if (OpenAVIFile(fileName) == 0) {
    DoFinishWork();
    return;
  }
  LoadAVIFrame(index);
  const bool failed = Aborting;
  CloseAVIFile();
  params_->FileName = fileName;
  params_->FileType = 15;
  Aborting = failed;
}

void TKelvoraIO::CreateAVIFile(const std::string& fileName, int32_t rate, const std::string& codecText) {
  if (!IsInsideAsyncThreads()) WaitThreads(false);
  Aborting = false;
  abortReason_.clear();
  CloseAVIFile();
  const std::string text = codecText.empty() ? KVAVISelectCodec() : codecText;
  TAviCodec codec = acFullFrames;
  if (text.empty() || !CodecOf(text, codec)) {
    abortReason_ = text.empty() ? "no codec chosen" : "no codec for \"" + text + "\"";
    Aborting = true;
    return;
  }
  auto state = std::make_shared<TAviState>();
  try {
    state->target = std::make_unique<TSafeSaveFile>(fileName);
  } catch (const std::exception&) {
    Aborting = true;
    throw EInvalidGraphic("unable to create AVI file");
  }
  TStream* out = &state->target->Stream();
  if (gKVAVIStreamFilter) {
    state->filter = gKVAVIStreamFilter(*out);
    out = state->filter.get();
  }
  state->paletted = codec == acFullFrames && params_->BitsPerSample == 8 && params_->SamplesPerPixel == 1;
  state->writer = std::make_unique<TAviWriter>(*out, uint32_t(std::max(rate, 1)), codec, params_->JPEG_Quality);
  avi_ = state;
}

// The frame as the file takes it: the first frame's size, 24 bits or a palette of 256.
std::unique_ptr<TKVBitmap> TKelvoraIO::AVIFrameOf(TKVBitmap& image, int32_t width, int32_t height) {
  auto frame = std::make_unique<TKVBitmap>();
  frame->Assign(&image);
  if (frame->GetPixelFormat() != kv24RGB) frame->ConvertToPixelFormat(kv24RGB);
  if (width > 0 && (frame->GetWidth() != width || frame->GetHeight() != height)) {
    auto resized = std::make_unique<TKVBitmap>(width, height, kv24RGB);
    _ResampleEx(frame.get(), resized.get(), rfLinear);
    frame = std::move(resized);
  }
  if (avi_->paletted) frame->ConvertToPixelFormat(kv8p);
  return frame;
}

void TKelvoraIO::SaveToAVI() {
  if (!IsInsideAsyncThreads()) WaitThreads(false);
  Aborting = false;
  abortReason_.clear();
  if (!avi_ || !avi_->writer || avi_->failed) {
    abortReason_ = "no AVI file is being written";
    Aborting = true;
    return;
  }
  if (!Image()) return;
  TAviWriter& writer = *avi_->writer;
  try {
    const auto frame = AVIFrameOf(*Image(), avi_->width, avi_->height);
    if (avi_->width == 0) avi_->width = frame->GetWidth(), avi_->height = frame->GetHeight();
    if (!writer.AddFrame(*frame)) {
      abortReason_ = "the frame does not fit in the AVI file";
      Aborting = true;
    }
  } catch (const std::exception& e) {
    abortReason_ = e.what();
    avi_->failed = true;
    Aborting = true;
  }
}

// Completes a file being written and puts it in place, unless a write failed; a file being read
// is closed.
void TKelvoraIO::CloseAVIFile() {
  if (!avi_) return;
  std::shared_ptr<TAviState> state = std::move(avi_);
  if (!state->writer) return;
  bool failed = state->failed;
  if (!failed) {
    try {
      state->writer->Finish();
      state->filter.reset();
      state->target->Commit();
    } catch (const std::exception& e) {
      abortReason_ = e.what();
      failed = true;
    }
  }
  if (failed) Aborting = true;
}
