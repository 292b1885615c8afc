// Feeds arbitrary bytes, as a video file, to the I/O component's media object: open it, read the
// first, middle and last frame (each once) and one past the end, at the product's limits. A frame read is an
// image with every row and a delay that is not negative; a frame refused sets Aborting and leaves
// the image as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "imaging/io/kelvora_io.h"

namespace {

// One file a process, written again for each input.
const std::string& InputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("media_frames_fuzz_" + std::to_string(getpid()) + ".avi")).string();
  return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// A fingerprint of the image (its size, first, middle and last rows), enough to see whether a
// refused frame changed it.
uint64_t Fingerprint(TKVBitmap& image) {
  uint64_t hash = uint64_t(image.GetWidth()) << 32 | uint32_t(image.GetHeight());
  if (image.IsEmpty()) return hash;
  const int32_t height = image.GetHeight();
  for (const int32_t y : {0, height / 2, height - 1}) {
    const uint8_t* row = image.GetScanLine(y);
    for (int32_t i = 0; i < image.GetRowLen(); ++i) hash = hash * 1099511628211u ^ row[i];
  }
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return 0;
  TKelvoraIO io;
  io.GetKVBitmap()->MinFileSize = INT64_MAX;
  const int32_t count = io.OpenMediaFile(InputPath());
  FuzzCheck(io.IsOpenMediaFile());
  FuzzCheck(count >= 0 && (count > 0) == !io.Aborting);
  bool read = false;
  if (count > 0) {
    FuzzCheck(io.Params().MediaFile_FrameCount == count);
    int32_t last = -1;
    for (const int32_t frame : {0, count / 2, count - 1, count}) {
      if (frame == last) continue;  // a short clip's frames once each
      last = frame;
      const uint64_t before = Fingerprint(*io.GetKVBitmap());
      io.LoadFromMediaFile(frame);
      if (io.Aborting) {
        FuzzCheck(Fingerprint(*io.GetKVBitmap()) == before);
        continue;
      }
      FuzzCheck(frame < count);
      FuzzCheck(!io.GetKVBitmap()->IsEmpty());
      FuzzCheck(io.Params().MediaFile_FrameDelayTime >= 0);
      FuzzCheck(io.Params().ImageIndex == frame);
      read = true;
    }
  }
  // every row of the last frame read (once: a tall frame has millions)
  if (read) FuzzCheckBitmap(*io.GetKVBitmap());
  io.CloseMediaFile();
  FuzzCheck(!io.IsOpenMediaFile());
  return 0;
}
