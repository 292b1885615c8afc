// Frames of video files, for the grid's paging: read through the AVI reader, the one source of
// video frames; other files give none.
#include <cmath>
#include <memory>

#include "imaging/formats/avi.h"
#include "imaging/io/kelvora_io.h"
#include "platform/stream.h"

struct TKelvoraIO::TMediaState {
  std::unique_ptr<TFileStream> file;
  TAviReader reader;
  double delay = 0;  // hundredths of a second per frame
};

// A file without frames or without a duration gives 0 with Aborting set and nothing open.
int32_t TKelvoraIO::OpenMediaFile(const std::string& fileName) {
  CloseMediaFile();
  Aborting = true;
  auto media = std::make_shared<TMediaState>();
  std::string reason;
  try {
    media->file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    return 0;
  }
  if (!media->reader.Open(*media->file, reason) || media->reader.Scale() == 0 || media->reader.Rate() == 0)
    return 0;
  const int32_t count = media->reader.FrameCount();
  media->delay = double(media->reader.Scale()) / media->reader.Rate() * 100;
  media_ = media;
  Aborting = false;
  params_->MediaFile_FrameCount = count;
  params_->FileType = 0;
  params_->FileName = fileName;
  params_->Width = media->reader.Width();
  params_->Height = std::abs(media->reader.Height());
  return count;
}

bool TKelvoraIO::IsOpenMediaFile() const { return media_ != nullptr; }

void TKelvoraIO::CloseMediaFile() { media_.reset(); }

// No finish event; a frame past the end or one that cannot be read sets Aborting and leaves
// the image.
void TKelvoraIO::LoadFromMediaFile(int32_t frame) {
  if (!media_) return;
  Aborting = false;
  TKVBitmap bitmap;
  if (!Image() || frame < 0 || frame >= media_->reader.FrameCount() || !media_->reader.ReadFrame(frame, bitmap)) {
    Aborting = true;
    return;
  }
  params_->SetImageIndex(frame);
  Image()->Assign(&bitmap);
  params_->MediaFile_FrameDelayTime = int32_t(std::nearbyint(media_->delay));
  Update();
}
