// Channel shift, reordering and extraction of kv24RGB images.
#include <algorithm>
#include <cctype>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/color_spaces.h"
#include "imaging/processing/pixel_loops.h"

// Moves one channel by (dx, dy) and leaves the other two in place; channel counts the bytes of a
// pixel, 0 blue, 1 green, 2 red. Each result byte is fetched from (x - dx, y - dy), so a positive
// dx moves the content right. With dx = 1, column 0 asks for column -1: it gets fill, or column
// 0's own value when fill is negative, because the coordinates are then clamped to the nearest
// edge.
void KVShift(TKVBitmap* bitmap, int32_t dx, int32_t dy, int32_t channel, int32_t fill,
             const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || channel < 0 || channel > 2) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  // The source channel as a plane, so that the result can be written in place.
  std::vector<uint8_t> plane(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) plane[size_t(y) * width + x] = row[x * 3 + channel];
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    // Widened to 64 bits so that the subtraction cannot overflow, however large the offset is.
    const int64_t sy = int64_t(y) - dy;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = int64_t(x) - dx;
      uint8_t v;
      if (sx >= 0 && sx < width && sy >= 0 && sy < height)
        v = plane[size_t(sy) * width + size_t(sx)];
      else if (fill >= 0)
        v = static_cast<uint8_t>(fill);
      else
        v = plane[size_t(std::clamp<int64_t>(sy, 0, height - 1)) * width + size_t(std::clamp<int64_t>(sx, 0, width - 1))];
      row[x * 3 + channel] = v;
    }
    KVReportWholeRow(onProgress, sender, y, height);
  }
}

// The three letters name, for the result's blue, green and red in that order, the source channel
// to take. "BGR" therefore changes nothing, "RGB" swaps red and blue, and a repeated letter as in
// "GGG" is allowed and copies green into all three.
void KVDisposeChannels(TKVBitmap* bitmap, const std::string& order, const TKVProgressEvent& onProgress,
                       void* sender) {
  if (order.size() != 3) return;
  int source[3];
  for (int i = 0; i < 3; ++i) {
    // toupper is undefined for negative values, which a plain char above 127 may have, hence the
    // unsigned cast first.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(order[i])));
    source[i] = c == 'B' ? 0 : c == 'G' ? 1 : c == 'R' ? 2 : -1;
    // All letters are checked before the pixel loop starts, so a bad order leaves the image
    // unchanged.
    if (source[i] < 0) return;
  }
  KVForEachPixel(bitmap, onProgress, sender, [&source](TRGB& p) {
    const uint8_t in[3] = {p.b, p.g, p.r};
    p = TRGB{in[source[0]], in[source[1]], in[source[2]]};
  });
}

namespace {

// A new kv24RGB image of the source's size, grey from fn(source pixel).
template <typename GreyFn>
void FillGrey(TKVBitmap* source, TKVBitmap* dest, const TKVProgressEvent& onProgress, void* sender, GreyFn fn) {
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  dest->Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(source->GetScanLine(y));
    TRGB* out = reinterpret_cast<TRGB*>(dest->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = fn(in[x]);
      out[x] = TRGB{v, v, v};
    }
    KVReportWholeRow(onProgress, sender, y, height);
  }
}

// Stretches the small HSV ranges to a full byte: 1 is saturation, 2 is value, and any other
// channel number means hue. The division truncates, so hue 180 becomes 180 * 255 / 359 = 127 and
// saturation 50 becomes 128.
uint8_t HSVComponent(const TRGB& p, int32_t channel) {
  int32_t h, s, v;
  RGB2HSV(p, h, s, v);
  if (channel == 1) return static_cast<uint8_t>(s * 255 / 99);
  if (channel == 2) return static_cast<uint8_t>(v * 255 / 99);
  return static_cast<uint8_t>(h * 255 / 359);
}

bool IsRGB(TKVBitmap* bitmap) { return bitmap && bitmap->GetPixelFormat() == kv24RGB; }

}  // namespace

// Returns a new grey image owned by the caller, or null for a missing or non-kv24RGB source.
std::unique_ptr<TKVBitmap> _GetHSVChannel(TKVBitmap* bitmap, int32_t channel, const TKVProgressEvent& onProgress,
                                          void* sender) {
  if (!IsRGB(bitmap)) return nullptr;
  auto result = std::make_unique<TKVBitmap>();
  FillGrey(bitmap, result.get(), onProgress, sender, [channel](const TRGB& p) { return HSVComponent(p, channel); });
  return result;
}

std::unique_ptr<TKVBitmap> _GetRGBChannel(TKVBitmap* bitmap, int32_t channel, const TKVProgressEvent& onProgress,
                                          void* sender) {
  if (!IsRGB(bitmap)) return nullptr;
  // Out-of-range numbers go to the nearest channel, -5 to blue and 9 to red, whereas
  // _GetHSVChannel treats them as hue.
  const int32_t index = std::clamp(channel, 0, 2);
  auto result = std::make_unique<TKVBitmap>();
  FillGrey(bitmap, result.get(), onProgress, sender,
           [index](const TRGB& p) { return index == 0 ? p.b : index == 1 ? p.g : p.r; });
  return result;
}

// All four pointers are checked before any destination is allocated, so the call fills the three
// images or touches none of them.
void _GetHSVChannelAll(TKVBitmap* source, TKVBitmap* hue, TKVBitmap* saturation, TKVBitmap* value,
                       const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(source) || !hue || !saturation || !value) return;
  // One report per row of the three passes together.
  FillGrey(source, hue, nullptr, nullptr, [](const TRGB& p) { return HSVComponent(p, 0); });
  FillGrey(source, saturation, nullptr, nullptr, [](const TRGB& p) { return HSVComponent(p, 1); });
  // Only this last pass gets the callback; passing it to each pass would run the progress through
  // its range three times.
  FillGrey(source, value, onProgress, sender, [](const TRGB& p) { return HSVComponent(p, 2); });
}

// Works like _GetHSVChannelAll. The destinations come red first, the reverse of the channel
// numbers in _GetRGBChannel.
void _GetRGBChannelAll(TKVBitmap* source, TKVBitmap* red, TKVBitmap* green, TKVBitmap* blue,
                       const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(source) || !red || !green || !blue) return;
  FillGrey(source, red, nullptr, nullptr, [](const TRGB& p) { return p.r; });
  FillGrey(source, green, nullptr, nullptr, [](const TRGB& p) { return p.g; });
  FillGrey(source, blue, onProgress, sender, [](const TRGB& p) { return p.b; });
}
