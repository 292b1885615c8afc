// Frames of video files, for the grid's paging: read through a media object of the component's
// own, opened in a paused graph whose position is set frame by frame.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"

struct TKelvoraIO::TMediaState {
  std::unique_ptr<TKVDirectShow> object;
  int32_t count = 0;
  int64_t step = 1;   // position increment between frames, in the graph's time format
  double delay = 0;   // hundredths of a second per frame
  ~TMediaState() {
    if (object) object->Disconnect();
  }
};

namespace {

std::unique_ptr<TKVDirectShow> NewMediaObject() {
  return gKVNewMediaFileObject ? gKVNewMediaFileObject() : std::make_unique<TKVDirectShow>();
}

}  // namespace

// A file without duration gives 0 with Aborting set; the media object stays open.
int32_t TKelvoraIO::OpenMediaFile(const std::string& fileName) {
  CloseMediaFile();
  Aborting = true;
  auto media = std::make_shared<TMediaState>();
  media->object = NewMediaObject();
  if (!media->object) return 0;
  TKVDirectShow& object = *media->object;
  object.FileInput = fileName;
  object.EnableSampleGrabber = true;
  media_ = media;
  object.Connect();
  object.Pause();
  object.SetXTimeFormat(tfTime);
  const int64_t time = object.GetDuration();
  if (time <= 0) return 0;
  object.SetXTimeFormat(tfFrame);
  const int64_t frames = object.GetDuration();
  const int64_t frameTime = object.GetAverageTimePerFrame();
  int64_t count = frames;
  if (frames == time) {
    // The graph stayed in time units: frames are frameTime apart.
    if (frameTime <= 0) return 0;
    count = time / frameTime;
    media->step = frameTime;
  }
  if (count <= 0) return 0;
  media->count = int32_t(std::min<int64_t>(count, INT32_MAX));
  media->delay = double(time) / 10000000 / double(count) * 100;
  Aborting = false;
  params_->MediaFile_FrameCount = media->count;
  params_->FileType = 0;
  params_->FileName = fileName;
  std::string format;
  object.GetCurrentVideoFormat(params_->Width, params_->Height, format);
  return media->count;
}

bool TKelvoraIO::IsOpenMediaFile() const { return media_ != nullptr; }

void TKelvoraIO::CloseMediaFile() { media_.reset(); }

// No finish event; a frame outside the count, or one that cannot be decoded in time, sets
// Aborting and leaves the image and its index as they were.
void TKelvoraIO::LoadFromMediaFile(int32_t frame) {
  if (!media_) return;
  Aborting = false;
  if (!Image() || frame < 0 || frame >= media_->count || !media_->object->SetPosition(int64_t(frame) * media_->step)) {
    Aborting = true;
    return;
  }
  // A frame starts from no file information, as every other load does.
  const std::string fileName = params_->FileName;
  params_->ResetForLoad();
  params_->FileName = fileName;
  params_->FileType = 0;
  params_->MediaFile_FrameCount = media_->count;
  params_->SetImageIndex(frame);
  media_->object->GetSample(Image());
  params_->MediaFile_FrameDelayTime = int32_t(std::clamp(std::nearbyint(media_->delay), 0.0, double(INT32_MAX)));
  params_->Width = Image()->GetWidth();
  params_->Height = Image()->GetHeight();
  params_->BitsPerSample = 8;  // frames are grabbed as 24-bit colour
  params_->SamplesPerPixel = 3;
  Update();
}
