/*
 * Converts raw YUV frames to 24-bit RGB through a table that pairs each four-character code with a
 * size function and a converter. Packed layouts share one row loop that takes a decoder for a
 * small group of pixels, and planar layouts share another that depends on the chroma reduction and
 * the plane order. The copiers look up their entry, compare the frame size with the data at hand
 * and only then convert, because the converters themselves do no bounds checks. Other callers of a
 * table entry must make the same size check first.
 */
#include "imaging/core/engines/video_formats.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"

namespace {

// Products and sums that give -1 past int64.
int64_t Mul(int64_t a, int64_t b) {
  int64_t r;
  // A negative operand counts as an earlier failure, so -1 passes through nested calls and one
  // test at the end is enough.
  return (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) ? -1 : r;
}
int64_t Add(int64_t a, int64_t b) {
  int64_t r;
  return (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) ? -1 : r;
}

// Under the default rounding mode halves go to the even neighbour, so 2.5 becomes 2. Clamping
// comes before the cast, which would be undefined for values outside the byte range.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// Y, U and V of each pixel of one group.
struct TYUVGroup {
  // Eight is the largest group, that of Y41P; smaller groups leave the remaining entries unused.
  int32_t y[8], u[8], v[8];
};
using TGroupDecoder = void (*)(const uint8_t* g, TYUVGroup& out);

void SetChroma(TYUVGroup& out, int32_t from, int32_t to, int32_t u, int32_t v) {
  for (int32_t k = from; k < to; ++k) {
    out.u[k] = u;
    out.v[k] = v;
  }
}

void DecodeYUY2(const uint8_t* g, TYUVGroup& o) {
  // Bytes are Y0 U Y1 V, both pixels sharing one chroma pair.
  o.y[0] = g[0], o.y[1] = g[2];
  SetChroma(o, 0, 2, g[1], g[3]);
}
void DecodeUYVY(const uint8_t* g, TYUVGroup& o) {
  o.y[0] = g[1], o.y[1] = g[3];
  SetChroma(o, 0, 2, g[0], g[2]);
}
void DecodeYVYU(const uint8_t* g, TYUVGroup& o) {
  o.y[0] = g[0], o.y[1] = g[2];
  // Same luma places as YUY2 with the chroma bytes exchanged.
  SetChroma(o, 0, 2, g[3], g[1]);
}
void DecodeIYU1(const uint8_t* g, TYUVGroup& o) {
  // Bytes are U Y0 Y1 V Y2 Y3: four pixels in six bytes with one chroma pair.
  o.y[0] = g[1], o.y[1] = g[2], o.y[2] = g[4], o.y[3] = g[5];
  SetChroma(o, 0, 4, g[0], g[3]);
}
void DecodeIYU2(const uint8_t* g, TYUVGroup& o) {
  o.y[0] = g[1];
  SetChroma(o, 0, 1, g[0], g[2]);
}
void DecodeY41P(const uint8_t* g, TYUVGroup& o) {
  // The first four luma bytes alternate with chroma, the last four follow in one run.
  static constexpr int32_t luma[8] = {1, 3, 5, 7, 8, 9, 10, 11};
  for (int32_t k = 0; k < 8; ++k) o.y[k] = g[luma[k]];
  SetChroma(o, 0, 4, g[0], g[2]);
  SetChroma(o, 4, 8, g[4], g[6]);
}
void DecodeY211(const uint8_t* g, TYUVGroup& o) {
  // Luma is halved horizontally as well, so each sample serves two pixels.
  o.y[0] = o.y[1] = g[0];
  o.y[2] = o.y[3] = g[2];
  SetChroma(o, 0, 4, g[1], g[3]);
}
// 5-bit luma widened x 8, 6-bit chroma x 4.
void DecodeCLJR(const uint8_t* g, TYUVGroup& o) {
  // Assembled byte by byte as little-endian, so the result does not depend on the host's byte
  // order. V is in bits 0 to 5, U in bits 6 to 11, and the four luma values follow from bit 12,
  // the leftmost pixel lowest.
  const uint32_t w = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
  for (int32_t k = 0; k < 4; ++k) o.y[k] = int32_t((w >> (12 + 5 * k)) & 0x1F) * 8;
  SetChroma(o, 0, 4, int32_t((w >> 6) & 0x3F) * 4, int32_t(w & 0x3F) * 4);
}

template <int32_t Pixels, int32_t Bytes>
int64_t PackedFrameSize(int64_t width, int64_t height) {
  // A partly used group still takes all its bytes: 5 pixels of YUY2 need 3 groups, 12 bytes a row.
  return Mul(Mul((width + Pixels - 1) / Pixels, Bytes), height);
}

template <int32_t Pixels, int32_t Bytes, TGroupDecoder Decode>
void ConvertPacked(const uint8_t* data, int32_t width, int32_t height, bool topDown, const TRGBRowTarget& rows) {
  // Rows follow each other without padding beyond the last whole group.
  const int64_t rowBytes = PackedFrameSize<Pixels, Bytes>(width, 1);
  TYUVGroup g{};
  for (int32_t i = 0; i < height; ++i) {
    TRGB* out = rows(topDown ? i : height - 1 - i);
    const uint8_t* src = data + i * rowBytes;
    for (int32_t x = 0; x < width; x += Pixels, src += Bytes) {
      Decode(src, g);
      // The last group is decoded in full, which the frame size allows for, but only pixels inside
      // the width are stored. With width 5 and groups of 2 the third group stores one.
      const int32_t n = std::min(Pixels, width - x);
      for (int32_t k = 0; k < n; ++k) YUV2RGB(g.y[k], g.u[k], g.v[k], out[x + k]);
    }
  }
}

template <int32_t Sub>
int64_t PlanarFrameSize(int64_t width, int64_t height) {
  // Both chroma sides round up: 5 x 3 with Sub 2 has planes of 3 x 2, so a frame is 15 + 2 x 6 =
  // 27 bytes.
  const int64_t chroma = Mul((width + Sub - 1) / Sub, (height + Sub - 1) / Sub);
  return Add(Mul(width, height), Mul(chroma, 2));
}

// Luma plane, then the two chroma planes, U first or V first.
template <int32_t Sub, bool VFirst>
void ConvertPlanar(const uint8_t* data, int32_t width, int32_t height, bool topDown, const TRGBRowTarget& rows) {
  // Must round as PlanarFrameSize does, or the second plane would start at the wrong place.
  const int64_t cw = (int64_t(width) + Sub - 1) / Sub, ch = (int64_t(height) + Sub - 1) / Sub;
  const uint8_t* first = data + int64_t(width) * height;
  const uint8_t* second = first + cw * ch;
  const uint8_t* u = VFirst ? second : first;
  const uint8_t* v = VFirst ? first : second;
  for (int32_t i = 0; i < height; ++i) {
    TRGB* out = rows(topDown ? i : height - 1 - i);
    const uint8_t* luma = data + int64_t(i) * width;
    // With Sub 2, image rows 0 and 1 both use chroma row 0, and pixels 0 and 1 its first sample.
    const int64_t chromaRow = (i / Sub) * cw;
    for (int32_t x = 0; x < width; ++x) YUV2RGB(luma[x], u[chromaRow + x / Sub], v[chromaRow + x / Sub], out[x]);
  }
}

// The template arguments of both functions in an entry have to agree, since the size from the
// first is what bounds the reads of the second. Some codes are further names for a layout already
// listed.
constexpr TVideoFormat kFormats[] = {
    {KVFourCC("I420"), PlanarFrameSize<2>, ConvertPlanar<2, false>, false},
    {KVFourCC("IYUV"), PlanarFrameSize<2>, ConvertPlanar<2, false>, false},
    {KVFourCC("YV12"), PlanarFrameSize<2>, ConvertPlanar<2, true>, false},
    {KVFourCC("YVU9"), PlanarFrameSize<4>, ConvertPlanar<4, true>, false},
    {KVFourCC("YUY2"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeYUY2>, false},
    {KVFourCC("YUNV"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeYUY2>, false},
    {KVFourCC("UYVY"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeUYVY>, false},
    {KVFourCC("UYNV"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeUYVY>, false},
    {KVFourCC("cyuv"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeUYVY>, true},
    {KVFourCC("YVYU"), PackedFrameSize<2, 4>, ConvertPacked<2, 4, DecodeYVYU>, false},
    {KVFourCC("IYU1"), PackedFrameSize<4, 6>, ConvertPacked<4, 6, DecodeIYU1>, false},
    {KVFourCC("IYU2"), PackedFrameSize<1, 3>, ConvertPacked<1, 3, DecodeIYU2>, false},
    {KVFourCC("Y41P"), PackedFrameSize<8, 12>, ConvertPacked<8, 12, DecodeY41P>, true},
    {KVFourCC("Y211"), PackedFrameSize<4, 4>, ConvertPacked<4, 4, DecodeY211>, false},
    {KVFourCC("CLJR"), PackedFrameSize<4, 4>, ConvertPacked<4, 4, DecodeCLJR>, false},
};

bool CopyFrame(const char (&code)[5], std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  // The lookup result is used without a test, so a code passed here must be in kFormats, as those
  // of the copiers below are.
  const TVideoFormat* format = KVFindVideoFormat(KVFourCC(code));
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return false;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (width <= 0 || height <= 0) return false;
  const int64_t size = format->frameSize(width, height);
  // Longer data is accepted and its excess ignored; -1 marks a size beyond int64.
  if (size < 0 || size > int64_t(data.size())) return false;
  format->convert(data.data(), width, height, topDown,
                  [bitmap](int32_t y) { return reinterpret_cast<TRGB*>(bitmap->GetScanLine(y)); });
  return true;
}

}  // namespace

void YUV2RGB(int32_t y, int32_t u, int32_t v, TRGB& pixel) {
  // Luma 16 gives 0 and 235 gives 254.9, rounded to 255. With u and v at 128 the chroma terms
  // vanish and the pixel is grey.
  const double luma = 1.164 * (y - 16);
  pixel.b = Channel(luma + 2.018 * (u - 128));
  pixel.g = Channel(luma - 0.813 * (v - 128) - 0.391 * (u - 128));
  pixel.r = Channel(luma + 1.596 * (v - 128));
}

const TVideoFormat* KVFindVideoFormat(uint32_t fourCC) {
  // Codes compare exactly, including letter case, so "cyuv" is found only in lower case.
  for (const TVideoFormat& f : kFormats)
    if (f.fourCC == fourCC) return &f;
  return nullptr;
}

bool _CopyI420ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("I420", data, bitmap, topDown);
}
bool _CopyYV12ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("YV12", data, bitmap, topDown);
}
bool _CopyYVU9ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("YVU9", data, bitmap, topDown);
}
bool _CopyYUY2ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("YUY2", data, bitmap, topDown);
}
bool _CopyUYVYToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("UYVY", data, bitmap, topDown);
}
bool _CopyYVYUToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("YVYU", data, bitmap, topDown);
}
bool _CopyIYU1ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("IYU1", data, bitmap, topDown);
}
bool _CopyIYU2ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("IYU2", data, bitmap, topDown);
}
bool _CopyY41PToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  // The entry's bottomUpWhenPositive is not consulted; the caller's topDown alone sets the row
  // order.
  return CopyFrame("Y41P", data, bitmap, topDown);
}
bool _CopyY211ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("Y211", data, bitmap, topDown);
}
bool _CopyCLJRToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown) {
  return CopyFrame("CLJR", data, bitmap, topDown);
}
