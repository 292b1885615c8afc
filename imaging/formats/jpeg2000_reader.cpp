// JPEG 2000 reader: JP2 files and bare code streams, reduced to 1-bit grey or 24-bit colour.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/jpeg2000_internal.h"
#include "imaging/formats/raster_bound.h"
#include "imaging/params/io_params.h"
#include "imaging/core/default_resolution.h"

namespace {

// Decoded components may take at most this many bytes (4 a sample).
constexpr uint64_t kMaxComponentBytes = uint64_t(2) << 30;

enum class TColourModel { gray, rgb, ycbcr };

bool NextBytesAre(TStream& stream, const uint8_t* expected, int64_t count) {
  const int64_t pos = stream.GetPosition();
  uint8_t b[12];
  const bool same = stream.Read(b, count) == count && std::memcmp(b, expected, size_t(count)) == 0;
  stream.SetPosition(pos);
  return same;
}

struct TChoice {
  TColourModel model = TColourModel::gray;
  int count = 1;       // components used
  int index[3] = {};   // into the image's components
};

bool Subsampled(const opj_image_comp_t& c, const opj_image_comp_t& base) {
  return c.dx > base.dx || c.dy > base.dy;
}

// The colour model and the components that hold its channels; false when unsupported.
bool Choose(const opj_image_t& image, TChoice& choice) {
  std::vector<int> colour;  // components not marked alpha
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
    if (!image.comps[i].alpha) colour.push_back(int(i));
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: choice.model = TColourModel::gray; break;
    case OPJ_CLRSPC_SRGB: choice.model = TColourModel::rgb; break;
    case OPJ_CLRSPC_SYCC: choice.model = TColourModel::ycbcr; break;
    case OPJ_CLRSPC_UNSPECIFIED: case OPJ_CLRSPC_UNKNOWN:
      if (colour.size() < 3) choice.model = TColourModel::gray;
      else if (Subsampled(image.comps[colour[1]], image.comps[colour[0]]) &&
               Subsampled(image.comps[colour[2]], image.comps[colour[0]]))
        choice.model = TColourModel::ycbcr;
      else choice.model = TColourModel::rgb;
      break;
    default: return false;
  }
  choice.count = choice.model == TColourModel::gray ? 1 : 3;
  for (int k = 0; k < choice.count; ++k) {
    const int fallback = choice.model == TColourModel::rgb ? k : 0;
    choice.index[k] = k < int(colour.size()) ? colour[size_t(k)] : fallback;
    if (choice.index[k] >= int(image.numcomps)) return false;
    const OPJ_UINT32 prec = image.comps[choice.index[k]].prec;
    if (prec < 1 || prec > 32) return false;
  }
  return true;
}

// Image size that a bitmap can hold, and the decoded components with the bitmap they fill
// within the memory cap: sub-sampled components stay small while the image may be huge.
bool Plausible(const opj_image_t& image, const TChoice& choice) {
  if (image.x1 <= image.x0 || image.y1 <= image.y0) return false;
  const uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  if (width > uint32_t(INT32_MAX / 4) || height > uint32_t(INT32_MAX)) return false;
  uint64_t bytes = 0;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) bytes += uint64_t(image.comps[i].w) * image.comps[i].h * 4;
  const bool oneBit = choice.model == TColourModel::gray && image.comps[choice.index[0]].prec == 1;
  const uint64_t rowBytes = oneBit ? (width + 31) / 32 * 4 : (width * 3 + 3) / 4 * 4;
  if (rowBytes > kMaxComponentBytes / height) return false;
  const uint64_t raster = rowBytes * height;
  return raster <= uint64_t(KVRasterCeiling()) && bytes <= kMaxComponentBytes - std::min(raster, kMaxComponentBytes);
}

// Component sample positions of the image's rows or columns.
std::vector<uint32_t> Map(uint32_t imageOrigin, uint32_t count, uint32_t step, uint32_t compOrigin, uint32_t compSize) {
  std::vector<uint32_t> map(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t v = int64_t((uint64_t(imageOrigin) + i) / step) - compOrigin;
    map[i] = uint32_t(std::clamp<int64_t>(v, 0, int64_t(compSize) - 1));
  }
  return map;
}

struct TChannel {
  const opj_image_comp_t* comp;
  std::vector<uint32_t> rows, cols;
  bool direct;  // one sample per pixel, no shift
  uint32_t shift;
  int64_t offset;  // brings signed samples to unsigned

  uint8_t Reduce(int32_t v) const { return uint8_t((uint32_t(int64_t(v) + offset) << shift) >> 24); }
};

TChannel MakeChannel(const opj_image_t& image, const opj_image_comp_t& c) {
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  TChannel ch{&c, Map(image.y0, height, c.dy, c.y0, c.h), Map(image.x0, width, c.dx, c.x0, c.w), false, 32 - c.prec,
              c.sgnd ? int64_t(1) << (c.prec - 1) : 0};
  ch.direct = c.w == width && ch.cols.front() == 0 && ch.cols.back() == width - 1;
  return ch;
}

// One row of 8-bit values of a channel.
void ChannelRow(const TChannel& ch, uint32_t y, uint32_t width, uint8_t* out) {
  const OPJ_INT32* row = ch.comp->data + size_t(ch.rows[y]) * ch.comp->w;
  if (ch.direct) {
    for (uint32_t x = 0; x < width; ++x) out[x] = ch.Reduce(row[x]);
  } else {
    for (uint32_t x = 0; x < width; ++x) out[x] = ch.Reduce(row[ch.cols[x]]);
  }
}

uint8_t Limit(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

struct TRowWriter {
  TColourModel model;
  bool oneBit;
  const TJ2KChromaTables& t = J2KChromaTables();

  void Put(const std::vector<uint8_t>* ch, uint32_t width, uint8_t* dest) const {
    const uint8_t* a = ch[0].data();
    if (oneBit) {
      std::memset(dest, 0, (width + 7) / 8);
      for (uint32_t x = 0; x < width; ++x)
        if (a[x]) dest[x >> 3] |= uint8_t(0x80 >> (x & 7));
      return;
    }
    if (model == TColourModel::gray) {
      for (uint32_t x = 0; x < width; ++x, dest += 3) dest[0] = dest[1] = dest[2] = a[x];
      return;
    }
    const uint8_t *b = ch[1].data(), *c = ch[2].data();
    if (model == TColourModel::rgb) {
      for (uint32_t x = 0; x < width; ++x, dest += 3) dest[0] = c[x], dest[1] = b[x], dest[2] = a[x];
      return;
    }
    for (uint32_t x = 0; x < width; ++x, dest += 3) {
      const int32_t y = a[x];
      dest[0] = Limit(y + t.cbToBlue[b[x]]);
      dest[1] = Limit(y + t.cbToGreen[b[x]] + t.crToGreen[c[x]]);
      dest[2] = Limit(y + t.crToRed[c[x]]);
    }
  }
};

void SetParams(TIOParamsVals& params, const opj_image_t& image, const TChoice& choice) {
  params.BitsPerSample = int32_t(image.comps[choice.index[0]].prec);
  params.SamplesPerPixel = choice.count;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.FreeColorMap();
  params.Width = int32_t(image.x1 - image.x0);
  params.Height = int32_t(image.y1 - image.y0);
}

void Fill(TKVBitmap& bitmap, const opj_image_t& image, const TChoice& choice, TProgressRec& progress) {
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  std::vector<TChannel> channels;
  for (int k = 0; k < choice.count; ++k) channels.push_back(MakeChannel(image, image.comps[choice.index[k]]));
  const bool oneBit = choice.model == TColourModel::gray && image.comps[choice.index[0]].prec == 1;
  bitmap.Allocate(int32_t(width), int32_t(height), oneBit ? kv1g : kv24RGB);
  progress.Factor = 100.0 / height;
  std::vector<uint8_t> values[3];
  for (auto& v : values) v.resize(width);
  const TRowWriter writer{choice.model, oneBit};
  for (uint32_t y = 0; y < height; ++y) {
    for (int k = 0; k < choice.count; ++k) ChannelRow(channels[size_t(k)], y, width, values[k].data());
    writer.Put(values, width, bitmap.GetScanLine(int32_t(y)));
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(y) * 100 / height));
    if (progress.Aborting && *progress.Aborting) return;
  }
}

constexpr char kTooLarge[] = "JPEG 2000 image is too large to decode";

// Decodes into handles.image; the reason it failed, or nullptr.
const char* Decode(TJ2KHandles& h, bool preview, TChoice& choice) {
  static constexpr char kBroken[] = "JPEG 2000 data cannot be decoded";
  static constexpr char kUnsupported[] = "JPEG 2000 colour space or precision is not supported";
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  J2KQuietCodec(h.codec);
  if (!opj_setup_decoder(h.codec, &parameters)) return kBroken;
  // The codec's lenient mode reads outside its buffers on some cut streams: stay strict.
  opj_decoder_set_strict_mode(h.codec, OPJ_TRUE);
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image) return kBroken;
  if (!Choose(*h.image, choice)) return kUnsupported;
  if (!Plausible(*h.image, choice)) return kTooLarge;
  if (preview) return nullptr;
  if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream)) return kBroken;
  // A JP2 file's colour box and palette apply only now.
  choice = TChoice{};
  if (!Choose(*h.image, choice)) return kUnsupported;
  if (!Plausible(*h.image, choice)) return kTooLarge;
  for (int k = 0; k < choice.count; ++k) {
    const opj_image_comp_t& c = h.image->comps[choice.index[k]];
    if (!c.data || c.w == 0 || c.h == 0) return kBroken;
  }
  return nullptr;
}

}  // namespace

bool J2KTryStreamJP2(TStream& stream) {
  static const uint8_t kBox[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  return NextBytesAre(stream, kBox, 12);
}

bool J2KTryStreamJ2K(TStream& stream) {
  static const uint8_t kMarkers[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return NextBytesAre(stream, kMarkers, 4);
}

void J2KReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  OPJ_CODEC_FORMAT format;
  if (J2KTryStreamJP2(stream)) format = OPJ_CODEC_JP2;
  else if (J2KTryStreamJ2K(stream)) format = OPJ_CODEC_J2K;
  else return KVAbort(progress, "not a JPEG 2000 file or code stream");
  TJ2KStreamContext context(stream);
  TChoice choice;
  const char* failure = nullptr;
  try {
    TJ2KHandles h;
    h.codec = opj_create_decompress(format);
    h.stream = J2KCreateStream(context, true);
    failure = h.codec && h.stream ? Decode(h, preview, choice) : kTooLarge;
    if (!failure && !context.error) {
      SetParams(params, *h.image, choice);
      if (!preview) Fill(bitmap, *h.image, choice, progress);
    }
  } catch (const std::bad_alloc&) {
    failure = kTooLarge;
  }
  if (context.error) std::rethrow_exception(context.error);
  if (failure) KVAbort(progress, failure);
}
