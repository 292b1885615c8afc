// JPEG 2000 reader: JP2 files and bare code streams, reduced to 1-bit grey or 24-bit colour.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/jpeg2000_internal.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/params/io_params.h"
#include "imaging/params/param_color_conversion.h"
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
  int alpha = -1;      // the component of opacity, -1 for none
  bool premultiplied = false;  // colours multiplied by that opacity
  bool profiled = false;       // the file's ICC profile describes the colours
  int32_t bits = 0;            // precision of the first channel
};

bool Subsampled(const opj_image_comp_t& c, const opj_image_comp_t& base) {
  return c.dx > base.dx || c.dy > base.dy;
}

constexpr char kUnsupported[] = "JPEG 2000 colour space or precision is not supported";

// The colour model a JP2 colour box names, or why it cannot be shown.
std::string ModelOfColourInfo(const TJ2KColourInfo& info, TChoice& choice) {
  if (info.method == 1) {
    switch (info.enumerated) {
      case 16: choice.model = TColourModel::rgb; return {};
      case 17: choice.model = TColourModel::gray; return {};
      case 18: choice.model = TColourModel::ycbcr; return {};
      default: return "JPEG 2000 colour space " + std::to_string(info.enumerated) + " is not supported";
    }
  }
  // A restricted profile (method 2) is a grey or a three-component RGB one, and so is any other
  // profile (method 3) that can be shown; its colour space is at byte 16.
  const std::vector<uint8_t>& icc = info.icc;
  const std::string space = icc.size() >= 128 ? std::string(icc.begin() + 16, icc.begin() + 20) : std::string();
  if (space == "GRAY") choice.model = TColourModel::gray;
  else if (space == "RGB ") choice.model = TColourModel::rgb;
  else return "JPEG 2000 colour profile is not a grey or RGB profile";
  choice.profiled = true;
  return {};
}

// Colour boxes of methods 1 to 3 name the colours; a reader ignores any other, as the codec does.
bool Understood(const TJ2KColourInfo& info) { return info.found && info.method >= 1 && info.method <= 3; }

// The colour model and the components that hold its channels and opacity, or why the image
// cannot be shown.
std::string Choose(const opj_image_t& image, const TJ2KColourInfo& info, TChoice& choice) {
  std::vector<int> colour;  // components not marked opacity
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    if (!image.comps[i].alpha) {
      colour.push_back(int(i));
    } else if (choice.alpha < 0) {
      choice.alpha = int(i);
      choice.premultiplied = image.comps[i].alpha == 2;
    }
  }
  if (Understood(info)) {
    if (std::string why = ModelOfColourInfo(info, choice); !why.empty()) return why;
  } else {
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
      default: return kUnsupported;
    }
  }
  choice.count = choice.model == TColourModel::gray ? 1 : 3;
  auto usable = [&](int index) {
    const OPJ_UINT32 prec = index < int(image.numcomps) ? image.comps[index].prec : 0;
    return prec >= 1 && prec <= 32;
  };
  for (int k = 0; k < choice.count; ++k) {
    const int fallback = choice.model == TColourModel::rgb ? k : 0;
    choice.index[k] = k < int(colour.size()) ? colour[size_t(k)] : fallback;
    if (!usable(choice.index[k])) return kUnsupported;
  }
  if (choice.alpha >= 0 && !usable(choice.alpha)) return kUnsupported;
  choice.bits = int32_t(image.comps[choice.index[0]].prec);
  return {};
}

// Before a palette applies, the header has its one component of indices: the model comes from
// the colour box or the palette's columns, the precision from its first column.
std::string ChooseBeforePalette(const opj_image_t& image, const TJ2KColourInfo& info, TChoice& choice) {
  if (image.numcomps < 1 || image.comps[0].prec < 1 || image.comps[0].prec > 32) return kUnsupported;
  if (Understood(info)) {
    if (std::string why = ModelOfColourInfo(info, choice); !why.empty()) return why;
  } else {
    choice.model = info.paletteColumns >= 3 ? TColourModel::rgb : TColourModel::gray;
  }
  choice.count = choice.model == TColourModel::gray ? 1 : 3;
  choice.bits = info.paletteBits;
  return {};
}

bool OneBit(const opj_image_t& image, const TChoice& choice) {
  return choice.model == TColourModel::gray && image.comps[choice.index[0]].prec == 1;
}

// Image size that a bitmap can hold, and the decoded components with the bitmap they fill
// within the memory cap and what its packet data could become: sub-sampled components stay
// small while the image may be huge. paletteColumns: components a palette will add, each the
// size of the first.
bool Plausible(const opj_image_t& image, const TChoice& choice, int64_t codedBytes, int32_t paletteColumns = 0) {
  if (image.x1 <= image.x0 || image.y1 <= image.y0) return false;
  const uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  if (width > uint32_t(INT32_MAX / 4) || height > uint32_t(INT32_MAX)) return false;
  uint64_t bytes = 0;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) bytes += uint64_t(image.comps[i].w) * image.comps[i].h * 4;
  if (paletteColumns > 0) bytes += uint64_t(paletteColumns) * image.comps[0].w * image.comps[0].h * 4;
  // The fill's tables: each channel maps the image's columns (4 bytes, then 8 for its runs) and
  // rows (4 bytes) to its samples; a row's values take four more bytes a column.
  const uint64_t channels = uint64_t(choice.count) + (choice.alpha >= 0 ? 1 : 0);
  bytes += channels * (12 * width + 4 * height) + 4 * width;
  const uint64_t colourRow = OneBit(image, choice) ? (width + 31) / 32 * 4 : (width * 3 + 3) / 4 * 4;
  const uint64_t rowBytes = colourRow + (choice.alpha >= 0 ? (width + 3) / 4 * 4 : 0);
  if (rowBytes > kMaxComponentBytes / height) return false;
  const uint64_t raster = rowBytes * height;
  if (raster > uint64_t(KVRasterCeiling()) || bytes > kMaxComponentBytes - std::min(raster, kMaxComponentBytes))
    return false;
  // The fill visits every pixel: the work counts at least a byte a pixel, which the components'
  // samples already do unless they are sub-sampled.
  const uint64_t work = std::max(raster + bytes, width * height);
  return work <= uint64_t(kJ2KDecodeAllowance) ||
         (work - uint64_t(kJ2KDecodeAllowance)) / uint64_t(kJ2KRasterExpansion) < uint64_t(std::max<int64_t>(codedBytes, 0));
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

// A channel's sample repeated over `count` image columns.
struct TRun {
  uint32_t index, count;
};

// The runs of the image's columns that share a sample; neighbours of one sample merged.
std::vector<TRun> Runs(const std::vector<uint32_t>& map) {
  std::vector<TRun> runs;
  for (uint32_t x = 0; x < map.size(); ++x) {
    if (runs.empty() || runs.back().index != map[x])
      runs.push_back({map[x], 1});
    else
      ++runs.back().count;
  }
  return runs;
}

struct TChannel {
  const opj_image_comp_t* comp;
  std::vector<uint32_t> rows;
  std::vector<TRun> cols;
  bool direct;  // one sample per pixel, no shift
  uint32_t prec;
  int64_t offset;  // brings signed samples to unsigned

  // 8- and 16-bit samples keep their top 8 bits; any other precision is scaled so that its
  // largest value is 255, rounded.
  uint8_t Reduce(int32_t v) const {
    const uint32_t u = uint32_t(int64_t(v) + offset);
    if (prec == 8 || prec == 16) return uint8_t((u << (32 - prec)) >> 24);
    const uint64_t max = (uint64_t(1) << prec) - 1;
    return uint8_t((std::min<uint64_t>(u, max) * 255 + max / 2) / max);
  }
};

TChannel MakeChannel(const opj_image_t& image, const opj_image_comp_t& c) {
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  const std::vector<uint32_t> cols = Map(image.x0, width, c.dx, c.x0, c.w);
  TChannel ch{&c, Map(image.y0, height, c.dy, c.y0, c.h), {}, false, c.prec, c.sgnd ? int64_t(1) << (c.prec - 1) : 0};
  ch.direct = c.w == width && cols.front() == 0 && cols.back() == width - 1;
  if (!ch.direct) ch.cols = Runs(cols);
  return ch;
}

// One row of 8-bit values of a channel.
void ChannelRow(const TChannel& ch, uint32_t y, uint32_t width, uint8_t* out) {
  const OPJ_INT32* row = ch.comp->data + size_t(ch.rows[y]) * ch.comp->w;
  if (ch.direct) {
    for (uint32_t x = 0; x < width; ++x) out[x] = ch.Reduce(row[x]);
  } else {
    for (const TRun& run : ch.cols) {
      const uint8_t value = ch.Reduce(row[run.index]);
      if (run.count == 1)
        *out++ = value;
      else
        out = std::fill_n(out, run.count, value);
    }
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

// Colours multiplied by their opacity divided by it again, rounded; transparent pixels black.
void Unpremultiply(uint8_t* bgr, const uint8_t* alpha, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, bgr += 3) {
    const uint32_t a = alpha[x];
    for (int c = 0; c < 3; ++c) bgr[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (bgr[c] * 255u + a / 2) / a));
  }
}

// A row through the file's profile, as the other readers apply theirs.
void ApplyProfile(TIOParamsVals& params, TColourModel model, uint8_t* bgr, uint32_t width, std::vector<uint8_t>& source) {
  if (model == TColourModel::gray) {
    source.resize(width);
    for (uint32_t x = 0; x < width; ++x) source[x] = bgr[3 * x];
    KVDefaultConvertColorFunction(source.data(), kvcmsGray8, bgr, kvcmsBGR, int32_t(width), &params);
  } else {
    source.assign(bgr, bgr + size_t(width) * 3);
    KVDefaultConvertColorFunction(source.data(), kvcmsBGR, bgr, kvcmsBGR, int32_t(width), &params);
  }
}

void SetParams(TIOParamsVals& params, const opj_image_t& image, const TChoice& choice, const TJ2KColourInfo& info) {
  params.BitsPerSample = choice.bits;
  params.SamplesPerPixel = choice.count;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.FreeColorMap();
  params.Width = int32_t(image.x1 - image.x0);
  params.Height = int32_t(image.y1 - image.y0);
  if (choice.profiled) params.GetInputICC().LoadFromBuffer(info.icc.data(), int64_t(info.icc.size()));
}

void Fill(TKVBitmap& bitmap, const opj_image_t& image, const TChoice& choice, TIOParamsVals& params,
          TProgressRec& progress) {
  const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  std::vector<TChannel> channels;
  for (int k = 0; k < choice.count; ++k) channels.push_back(MakeChannel(image, image.comps[choice.index[k]]));
  const bool oneBit = OneBit(image, choice);
  bitmap.Allocate(int32_t(width), int32_t(height), oneBit ? kv1g : kv24RGB);
  progress.Factor = 100.0 / height;
  std::vector<uint8_t> values[3], opacity(width), source;
  for (auto& v : values) v.resize(width);
  const TRowWriter writer{choice.model, oneBit};
  std::unique_ptr<TChannel> alphaChannel;
  TKVBitmap* alpha = nullptr;
  if (choice.alpha >= 0) {
    alphaChannel = std::make_unique<TChannel>(MakeChannel(image, image.comps[choice.alpha]));
    alpha = bitmap.GetAlphaChannel();
  }
  const bool profiled = choice.profiled && kvgEnableCMS && !oneBit;
  for (uint32_t y = 0; y < height; ++y) {
    for (int k = 0; k < choice.count; ++k) ChannelRow(channels[size_t(k)], y, width, values[k].data());
    uint8_t* dest = bitmap.GetScanLine(int32_t(y));
    writer.Put(values, width, dest);
    if (alpha) {
      ChannelRow(*alphaChannel, y, width, opacity.data());
      if (choice.premultiplied && !oneBit) Unpremultiply(dest, opacity.data(), width);
      std::memcpy(alpha->GetScanLine(int32_t(y)), opacity.data(), width);
    }
    if (profiled) ApplyProfile(params, choice.model, dest, width, source);
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(y) * 100 / height));
    if (progress.Aborting && *progress.Aborting) break;
  }
  if (alpha) alpha->SyncFull();
}

constexpr char kTooLarge[] = "JPEG 2000 image is too large to decode";

// Decodes into handles.image; the reason it failed, or an empty text.
std::string Decode(TJ2KHandles& h, const TJ2KColourInfo& info, int64_t codedBytes, bool preview, TChoice& choice) {
  static constexpr char kBroken[] = "JPEG 2000 data cannot be decoded";
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  J2KQuietCodec(h.codec);
  if (!opj_setup_decoder(h.codec, &parameters)) return kBroken;
  // The codec's lenient mode reads outside its buffers on some cut streams: stay strict.
  opj_decoder_set_strict_mode(h.codec, OPJ_TRUE);
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image) return kBroken;
  const bool palette = info.paletteColumns > 0;
  if (std::string why = palette ? ChooseBeforePalette(*h.image, info, choice) : Choose(*h.image, info, choice); !why.empty())
    return why;
  if (!Plausible(*h.image, choice, codedBytes, info.paletteColumns)) return kTooLarge;
  if (preview) return {};
  if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream)) return kBroken;
  // A JP2 file's channel definitions and palette apply only now: the colours are chosen again.
  choice = TChoice{};
  if (std::string why = Choose(*h.image, info, choice); !why.empty()) return why;
  if (!Plausible(*h.image, choice, codedBytes)) return kTooLarge;
  for (int k = 0; k <= choice.count; ++k) {
    const int index = k < choice.count ? choice.index[k] : choice.alpha;
    if (index < 0) continue;
    const opj_image_comp_t& c = h.image->comps[index];
    if (!c.data || c.w == 0 || c.h == 0) return kBroken;
  }
  return {};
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
  const TJ2KColourInfo info = format == OPJ_CODEC_JP2 ? J2KReadColourInfo(stream) : TJ2KColourInfo{};
  const TJ2KCodeStreamCheck check = J2KCheckCodeStream(stream, format == OPJ_CODEC_JP2);
  if (!check.refusal.empty()) return KVAbort(progress, check.refusal);
  TJ2KStreamContext context(stream);
  TChoice choice;
  std::string failure;
  try {
    TJ2KHandles h;
    h.codec = opj_create_decompress(format);
    h.stream = J2KCreateStream(context, true);
    failure = h.codec && h.stream ? Decode(h, info, check.codedBytes, preview, choice) : kTooLarge;
    if (failure.empty() && !context.error) {
      SetParams(params, *h.image, choice, info);
      if (!preview) Fill(bitmap, *h.image, choice, params, progress);
      if (params.InputICC) params.InputICC->FreeTransform();
    }
  } catch (const std::bad_alloc&) {
    failure = kTooLarge;
  }
  if (context.error) std::rethrow_exception(context.error);
  if (!failure.empty()) KVAbort(progress, failure);
}
