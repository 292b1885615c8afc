// Feeds arbitrary bytes to the JPEG 2000 reader. Images of more than 65,536 pixels are only read
// for their parameters, which keeps the runs fast: the codec's cost grows with the tiles, and a
// column of a million pixels in tiles of 46 rows takes seconds. So does an image with more components
// than the bitmap uses: the codec decodes every one of them. A decoded image must have the size its
// parameters give, and its alpha channel, if any, the image's size.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

// The tile and component counts of the first image-size marker; 1 and 1 when there is none.
struct TSizeMarker {
  double tiles = 1, components = 1;
};

static TSizeMarker ReadSizeMarker(const uint8_t* data, size_t size) {
  auto u32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  TSizeMarker marker;
  for (size_t i = 0; i + 40 <= size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0x51) continue;
    const uint8_t* p = data + i + 6;  // past the marker, its length and the capabilities
    const uint64_t width = u32(p), height = u32(p + 4), tileWidth = u32(p + 16), tileHeight = u32(p + 20);
    const uint64_t tileX = u32(p + 24), tileY = u32(p + 28);
    if (tileWidth && tileHeight && width > tileX && height > tileY)
      marker.tiles = double((width - tileX + tileWidth - 1) / tileWidth) * double((height - tileY + tileHeight - 1) / tileHeight);
    marker.components = std::max<uint32_t>(uint32_t(p[32]) << 8 | p[33], 1);
    break;
  }
  return marker;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // The codec builds a record per tile and component while reading the header: tens of
  // thousands of tiles cost seconds under the sanitizers, whatever the reader does.
  const TSizeMarker marker = ReadSizeMarker(data, size);
  if (marker.tiles * marker.components > (1 << 14)) return 0;
  J2KReadStream(stream, bitmap, params, progress, true);
  const int64_t pixels = int64_t(params.Width) * params.Height;
  if (aborting || pixels > (1 << 16) || double(pixels) * marker.components > (1 << 18)) return 0;
  stream.SetPosition(0);
  J2KReadStream(stream, bitmap, params, progress, false);
  if (!aborting && (bitmap.GetWidth() != params.Width || bitmap.GetHeight() != params.Height)) __builtin_trap();
  // An opacity channel covers the image.
  if (!aborting && bitmap.GetHasAlphaChannel() &&
      (bitmap.GetAlphaChannel()->GetWidth() != bitmap.GetWidth() || bitmap.GetAlphaChannel()->GetHeight() != bitmap.GetHeight()))
    __builtin_trap();
  return 0;
}
