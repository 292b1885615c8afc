// Frame preparation for the GIF writers: depth, palette, indices, header values.
#include <algorithm>
#include <memory>
#include <span>
#include <unordered_map>

#include "imaging/core/bitmap.h"
#include "imaging/formats/gif_frame.h"
#include "imaging/formats/gif_internal.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/quantizer.h"

namespace gif {

namespace {

bool IndicesFit(TKVBitmap& b, int32_t colours) {
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* p = b.GetScanLine(y);
    if (std::any_of(p, p + b.GetWidth(), [&](uint8_t v) { return v >= colours; })) return false;
  }
  return true;
}

std::unique_ptr<TKVBitmap> ConvertedCopy(TKVBitmap& source, TKVPixelFormat format) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->AssignImage(&source);
  copy->SetPixelFormat(format);
  return copy;
}

// Indices of every transparent pixel become the entry after the image's colours.
void MarkTransparent(TKVBitmap& original, TFrame& f) {
  if (!f.alpha) return;
  TKVBitmap& alpha = *original.GetAlphaChannel();
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* a = alpha.GetScanLine(y);
    uint8_t* out = f.indices.data() + int64_t(y) * f.width;
    for (int32_t x = 0; x < f.width; ++x)
      if (a[x] < 255) out[x] = uint8_t(f.colours);
  }
}

// zero and one: the colours of clear and set bits.
void FromOneBit(TKVBitmap& bits, const TRGB& zero, const TRGB& one, TKVBitmap& original, TIOParamsVals& params,
                TFrame& f) {
  // With transparency a second bit gives the transparent pixels an entry of their own.
  f.bits = f.alpha ? 2 : 1;
  f.colours = f.alpha ? 3 : 2;
  f.palette[0] = zero;
  f.palette[1] = one;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = bits.GetScanLine(y);
    uint8_t* out = f.indices.data() + int64_t(y) * f.width;
    for (int32_t x = 0; x < f.width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  }
  MarkTransparent(original, f);
  f.background = uint8_t(_GetSimilColor(f.palette.data(), f.colours, params.GIF_Background));
  f.transparent = f.alpha ? uint8_t(f.colours) : uint8_t(_GetSimilColor(f.palette.data(), f.colours, params.GIF_TranspColor));
}

uint32_t Key(const TRGB& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// The palette of a 24-bit image whose colours fit the frame without loss: the frame's own table
// (the parameters' colour map) when it holds every colour, else the colours in order of first
// appearance. False when the image has more colours than the frame can hold. Pixels that are not
// opaque take the transparent entry, so their colours need none.
bool ExactPalette(TKVBitmap& image, TKVBitmap* alpha, const TIOParamsVals& params, TFrame& f,
                  std::unordered_map<uint32_t, uint8_t>& indexOf) {
  for (int32_t y = 0; y < f.height; ++y) {
    const auto* rgb = reinterpret_cast<const TRGB*>(image.GetScanLine(y));
    const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < f.width; ++x) {
      if ((a && a[x] < 255) || indexOf.contains(Key(rgb[x]))) continue;
      if (int32_t(indexOf.size()) == f.colours) return false;
      f.palette[indexOf.size()] = rgb[x];
      indexOf.emplace(Key(rgb[x]), uint8_t(indexOf.size()));
    }
  }
  const int32_t tableSize = params.ColorMapCount;
  if (tableSize <= 0 || tableSize > f.colours || tableSize > int32_t(params.ColorMap.size())) {
    f.colours = std::max<int32_t>(1, int32_t(indexOf.size()));
    return true;
  }
  std::unordered_map<uint32_t, uint8_t> ownIndex;
  for (int32_t i = tableSize - 1; i >= 0; --i) ownIndex[Key(params.ColorMap[size_t(i)])] = uint8_t(i);
  for (const auto& [key, index] : indexOf)
    if (!ownIndex.contains(key)) {
      f.colours = std::max<int32_t>(1, int32_t(indexOf.size()));
      return true;
    }
  std::copy_n(params.ColorMap.begin(), tableSize, f.palette.begin());
  indexOf = std::move(ownIndex);
  f.colours = tableSize;
  return true;
}

void FromColours(TKVBitmap& source, TKVBitmap& original, TIOParamsVals& params, TFrame& f) {
  f.colours = (1 << f.bits) - (f.alpha ? 1 : 0);
  std::unique_ptr<TKVBitmap> copy;
  TKVBitmap* image = &source;
  const TKVPixelFormat format = source.GetPixelFormat();
  if (format != kv24RGB && !(format == kv8p && IndicesFit(source, f.colours))) {
    copy = ConvertedCopy(source, kv24RGB);
    image = copy.get();
  }
  std::unordered_map<uint32_t, uint8_t> exact;
  const bool own = image->GetPixelFormat() == kv8p;
  const bool fits = !own && ExactPalette(*image, f.alpha ? original.GetAlphaChannel() : nullptr, params, f, exact);
  std::unique_ptr<TKVQuantizer> quantizer;
  if (!fits) quantizer = std::make_unique<TKVQuantizer>(image, std::span<TRGB>(f.palette), f.colours);
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = image->GetScanLine(y);
    uint8_t* out = f.indices.data() + int64_t(y) * f.width;
    if (own) {
      std::copy_n(in, f.width, out);
      continue;
    }
    const auto* rgb = reinterpret_cast<const TRGB*>(in);
    for (int32_t x = 0; x < f.width; ++x) {
      if (!fits) {
        out[x] = uint8_t(quantizer->GetRGBIndex(rgb[x]));
        continue;
      }
      const auto found = exact.find(Key(rgb[x]));
      out[x] = found != exact.end() ? found->second : 0;  // a transparent pixel, marked below
    }
  }
  MarkTransparent(original, f);
  std::fill(f.palette.begin() + f.colours, f.palette.end(), TRGB{});  // the spare entry is black
  auto lookUp = [&](const TRGB& colour) {
    return uint8_t(quantizer ? quantizer->GetRGBIndex(colour) : _GetSimilColor(f.palette.data(), f.colours, colour));
  };
  f.background = lookUp(params.GIF_Background);
  f.transparent = f.alpha ? uint8_t(f.colours) : lookUp(params.GIF_TranspColor);
}

}  // namespace

void PrepareFrame(TKVBitmap& bitmap, TIOParamsVals& params, bool oneBitKeepsColours, TFrame& f) {
  f = TFrame{};
  f.width = bitmap.GetWidth();
  f.height = bitmap.GetHeight();
  // Only pixels that are not fully opaque take a transparent entry: a composite carries an
  // alpha channel also where every pixel is covered.
  if (bitmap.GetHasAlphaChannel()) {
    TKVBitmap& alpha = *bitmap.GetAlphaChannel();
    alpha.SyncFull();  // rows written directly leave the flag as it was
    f.alpha = !alpha.Full;
  }
  f.indices.assign(size_t(std::max(f.width, 0)) * size_t(std::max(f.height, 0)), 0);
  const int32_t requested = std::clamp(params.BitsPerSample, 1, 8);
  if (f.alpha) params.GIF_Transparent = true;
  if (requested == 1) {
    if (bitmap.GetPixelFormat() == kv1g) return FromOneBit(bitmap, kBlackRGB, kWhiteRGB, bitmap, params, f);
    const TKVTwoColourImage two = KVTwoColourImage(bitmap, params.ColorMap.data(), params.ColorMapCount);
    if (two.bits) return FromOneBit(*two.bits, two.colours[0], two.colours[1], bitmap, params, f);
    if (!oneBitKeepsColours) return FromOneBit(*ConvertedCopy(bitmap, kv1g), kBlackRGB, kWhiteRGB, bitmap, params, f);
    f.bits = 8;
  } else {
    f.bits = requested;
  }
  if (bitmap.GetPixelFormat() == kv1g) return FromColours(*ConvertedCopy(bitmap, kv24RGB), bitmap, params, f);
  FromColours(bitmap, bitmap, params, f);
}

std::vector<uint8_t> TFrame::TableBytes() const {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < (1 << bits); ++i) {
    const TRGB& c = palette[size_t(i)];
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  return out;
}

std::vector<uint8_t> TFrame::GraphicControlBytes(const TIOParamsVals& params) const {
  std::vector<uint8_t> out{kExtension, kGraphicControl, 4,
                           uint8_t((int32_t(params.GIF_Action) & 7) << 2 | (params.GIF_Transparent ? 1 : 0))};
  PutU16(out, uint32_t(std::clamp(params.GIF_DelayTime, 0, 65535)));
  out.push_back(transparent);
  out.push_back(0);
  return out;
}

bool EncodeFrame(TStream& stream, const TIOParamsVals& params, const TFrame& f) {
  const TGIFLZWCompFunc encoder = params.GIF_LZWCompress ? params.GIF_LZWCompress : DefGIF_LZWCOMPFUNC;
  if (!encoder) return false;
  encoder(stream, f.height, f.width, params.GIF_Interlaced, f.indices.data(), f.bits);
  return true;
}

}  // namespace gif
