// PNG writer over libpng. The image is prepared (source copy, colour type, palette) before
// libpng is entered; libpng errors then leave through longjmp to WritePNGStream, whose frames
// between hold no objects with destructors.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/kept_profile.h"
#include "imaging/formats/png.h"
#include "imaging/formats/resolution.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/quantizer.h"
#include "platform/codepage_1252.h"
#include "platform/exceptions.h"

namespace {

// TwoColours: 1-bit palette indices, written as they are stored. MaskedTwoColours: the same
// indices one up, under a transparent entry 0, two bits deep.
enum class TKind { Grey1, TwoColours, MaskedTwoColours, Grey, Palette, MaskedPalette, RGB, RGBA };

// What is written and from what.
struct TPlan {
  TKind kind = TKind::RGB;
  int depth = 8;
  TKVBitmap* source = nullptr;
  std::unique_ptr<TKVBitmap> copy;
  std::unique_ptr<TKVQuantizer> quantizer;
  std::vector<TRGB> palette;  // PLTE entries
  std::unordered_map<uint32_t, uint8_t> fileIndex;  // colour -> entry, when the file's palette is kept
  TKVMask* mask = nullptr;    // counts only when given and not full
  int32_t width = 0;
  int32_t height = 0;
};

struct TWriteContext {
  TStream& stream;
  TProgressRec& progress;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
  // Built before libpng is entered: no frame that libpng may jump over owns a buffer.
  std::vector<png_text> texts;
  std::vector<png_color> plte;
  std::vector<uint8_t> profile;  // the colour profile the file came with, when it fits
  std::string profileName;
  ~TWriteContext() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}
void OnFlush(png_structp) {}

void OnWrite(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<TWriteContext*>(png_get_io_ptr(png));
  if (c->stream.Write(data, static_cast<int64_t>(length)) != static_cast<int64_t>(length) && c->progress.Aborting)
    *c->progress.Aborting = true;
}

bool Aborted(const TProgressRec& progress) { return progress.Aborting && *progress.Aborting; }

// Depths PNG allows: grey 1, 2, 4, 8, 16; palette up to 8.
int RoundDepth(int32_t bits, bool palette) {
  const int depth = bits <= 2 ? 2 : bits <= 4 ? 4 : bits <= 8 ? 8 : 16;
  return palette ? std::min(depth, 8) : depth;
}

bool IsGreyImage(TKVBitmap& b) {
  const TKVPixelFormat f = b.GetPixelFormat();
  if (f == kv8g || f == kv16g) return true;
  if (f != kv24RGB) return false;
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* p = b.GetScanLine(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// A copy in the given format; the plan's source becomes it.
// The bitmap may be the plan's current copy, so the new one is built before the old one goes.
void UseCopy(TPlan& plan, TKVBitmap& bitmap, TKVPixelFormat format) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->Assign(&bitmap);
  copy->SetPixelFormat(format);
  plan.copy = std::move(copy);
  plan.source = plan.copy.get();
}

void PlanMaskedPalette(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params);

// Two colours with transparency: entry 0 transparent as in the masked palette, then the two
// colours; an image of more colours is quantised to two.
void PlanMaskedTwoColours(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params) {
  TRGB colours[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (bitmap.GetPixelFormat() != kv1g) {
    TKVTwoColourImage two = KVTwoColourImage(bitmap, params.ColorMap.data(), params.ColorMapCount);
    if (!two.bits) return PlanMaskedPalette(plan, bitmap, params);
    plan.copy = std::move(two.bits);
    plan.source = plan.copy.get();
    std::copy(two.colours, two.colours + 2, colours);
  }
  plan.kind = TKind::MaskedTwoColours;
  plan.depth = 2;
  plan.palette = {params.PNG_Background, colours[0], colours[1]};
}

// Black and white as 1-bit grey; any other one or two colours as a two-entry palette; more
// colours reduced to black and white.
void PlanOneBit(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params) {
  plan.source = &bitmap;
  plan.depth = 1;
  plan.kind = TKind::Grey1;
  if (plan.mask) return PlanMaskedTwoColours(plan, bitmap, params);
  if (bitmap.GetPixelFormat() == kv1g) return;
  TKVTwoColourImage two = KVTwoColourImage(bitmap, params.ColorMap.data(), params.ColorMapCount);
  if (!two.bits) return UseCopy(plan, bitmap, kv1g);
  plan.copy = std::move(two.bits);
  plan.source = plan.copy.get();
  if (two.IsBlackAndWhite()) return;
  plan.kind = TKind::TwoColours;
  plan.palette.assign(std::begin(two.colours), std::end(two.colours));
}

void PlanMaskedPalette(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params) {
  if (bitmap.GetPixelFormat() != kv24RGB) UseCopy(plan, bitmap, kv24RGB);
  plan.kind = TKind::MaskedPalette;
  plan.depth = 8;
  const int64_t n = std::min<int64_t>(int64_t(1) << std::min(params.BitsPerSample, 16), 255);
  std::vector<TRGB> colours(static_cast<size_t>(n));
  plan.quantizer = std::make_unique<TKVQuantizer>(plan.source, std::span<TRGB>(colours), int32_t(n), -1, 0);
  plan.palette.assign(1, params.PNG_Background);
  plan.palette.insert(plan.palette.end(), colours.begin(), colours.begin() + plan.quantizer->Colors());
}

uint32_t ColourKey(const TRGB& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// The palette the file came with, in its order, when it holds every colour of a 24-bit picture.
bool KeepFilePalette(TPlan& plan, const TIOParamsVals& params, int32_t n) {
  if (params.ColorMapCount <= 0 || params.ColorMapCount > n || plan.source->GetPixelFormat() != kv24RGB) return false;
  std::unordered_map<uint32_t, uint8_t> index;
  for (int32_t i = params.ColorMapCount - 1; i >= 0; --i) index[ColourKey(params.ColorMap[size_t(i)])] = uint8_t(i);
  for (int32_t y = 0; y < plan.height; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(plan.source->GetScanLine(y));
    for (int32_t x = 0; x < plan.width; ++x)
      if (!index.count(ColourKey(row[x]))) return false;
  }
  plan.palette.assign(params.ColorMap.begin(), params.ColorMap.begin() + params.ColorMapCount);
  plan.fileIndex = std::move(index);
  return true;
}

void PlanPalette(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params) {
  const TKVPixelFormat f = bitmap.GetPixelFormat();
  const int paletteDepth = RoundDepth(params.BitsPerSample, true);
  if (f != kv24RGB && f != kv8g && f != kv16g && !(f == kv8p && paletteDepth == 8)) UseCopy(plan, bitmap, kv24RGB);
  if (IsGreyImage(*plan.source)) {
    plan.kind = TKind::Grey;
    plan.depth = RoundDepth(params.BitsPerSample, false);
    return;
  }
  plan.kind = TKind::Palette;
  plan.depth = paletteDepth;
  const int32_t n = 1 << paletteDepth;
  if (KeepFilePalette(plan, params, n)) return;
  plan.palette.assign(size_t(n), TRGB{});
  plan.quantizer = std::make_unique<TKVQuantizer>(plan.source, std::span<TRGB>(plan.palette), n, -1, 0);
  plan.palette.resize(size_t(std::max(1, plan.quantizer->Colors())));
}

void MakePlan(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params, TKVMask* mask) {
  plan.width = bitmap.GetWidth();
  plan.height = bitmap.GetHeight();
  const bool fits = mask && mask->GetWidth() == plan.width && mask->GetHeight() == plan.height;
  plan.mask = fits && !mask->Full && mask->GetBitsPerPixel() != 0 ? mask : nullptr;
  plan.source = &bitmap;
  if (params.SamplesPerPixel == 1) {
    if (params.BitsPerSample == 1) return PlanOneBit(plan, bitmap, params);
    return plan.mask ? PlanMaskedPalette(plan, bitmap, params) : PlanPalette(plan, bitmap, params);
  }
  if (bitmap.GetPixelFormat() != kv24RGB) UseCopy(plan, bitmap, kv24RGB);
  plan.kind = plan.mask ? TKind::RGBA : TKind::RGB;
}


int ColorType(TKind kind) {
  switch (kind) {
    case TKind::Grey1: case TKind::Grey: return PNG_COLOR_TYPE_GRAY;
    case TKind::TwoColours: case TKind::MaskedTwoColours: case TKind::Palette: case TKind::MaskedPalette:
      return PNG_COLOR_TYPE_PALETTE;
    case TKind::RGB: return PNG_COLOR_TYPE_RGB;
    case TKind::RGBA: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB;
}

// Grey level of an 8-bit value at the plan's depth.
uint32_t GreyAtDepth(uint32_t v8, int depth) { return depth == 16 ? v8 * 257 : v8 >> (8 - std::min(depth, 8)); }

// A bKGD chunk goes into the file when the file read had one (written back as it came while
// PNG_Background keeps its colour) or when PNG_Background was set to another than its default.
bool BackgroundAsRead(const TIOParamsVals& params) {
  return params.PNG_FileBackground.Present && params.PNG_Background == params.PNG_FileBackground.Colour;
}

bool WritesBackground(const TIOParamsVals& params) {
  return BackgroundAsRead(params) || !(params.PNG_Background == TIOParamsFields().PNG_Background);
}

// The background's own entry in a palette that has room for it: one no pixel uses.
void AddBackgroundEntry(TPlan& plan, const TIOParamsVals& params) {
  if (plan.kind != TKind::Palette || !WritesBackground(params)) return;
  const TRGB c = params.PNG_Background;
  if (std::find(plan.palette.begin(), plan.palette.end(), c) != plan.palette.end()) return;
  if (plan.palette.size() < (size_t(1) << plan.depth)) return plan.palette.push_back(c);
  std::vector<bool> used(plan.palette.size(), false);
  const bool indexed = plan.source->GetPixelFormat() == kv8p;
  for (int32_t y = 0; y < plan.height; ++y) {
    const uint8_t* row = plan.source->GetScanLine(y);
    for (int32_t x = 0; x < plan.width; ++x) {
      const size_t index = indexed ? row[x] : size_t(plan.quantizer->GetRGBIndex(reinterpret_cast<const TRGB*>(row)[x]));
      if (index < used.size()) used[index] = true;
    }
  }
  const auto free = std::find(used.begin(), used.end(), false);
  if (free != used.end()) plan.palette[size_t(free - used.begin())] = c;
}

void SetBackground(const TPlan& plan, const TIOParamsVals& params, png_structp png, png_infop info) {
  if (!WritesBackground(params)) return;
  const TIOPngFileBackground& file = params.PNG_FileBackground;
  const bool asRead = BackgroundAsRead(params);
  png_color_16 bg{};
  const TRGB c = params.PNG_Background;
  const auto entry = std::find(plan.palette.begin(), plan.palette.end(), c);
  switch (plan.kind) {
    case TKind::MaskedPalette: case TKind::MaskedTwoColours: bg.index = 0; break;
    case TKind::Palette:
      bg.index = png_byte(entry != plan.palette.end() ? entry - plan.palette.begin() : plan.quantizer->GetRGBIndex(c));
      break;
    case TKind::TwoColours: bg.index = png_byte(_GetSimilColor(plan.palette.data(), 2, c)); break;
    case TKind::Grey: {
      const bool grey = file.ColorType == PNG_COLOR_TYPE_GRAY || file.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA;
      bg.gray = asRead && grey && file.Depth == plan.depth ? file.Grey : png_uint_16(GreyAtDepth(c.r, plan.depth));
      break;
    }
    case TKind::Grey1: bg.gray = c.r >= 128 ? 1 : 0; break;
    default: bg.red = c.r, bg.green = c.g, bg.blue = c.b;
  }
  png_set_bKGD(png, info, &bg);
}

void MakePlanWithBackground(TPlan& plan, TKVBitmap& bitmap, const TIOParamsVals& params, TKVMask* mask) {
  MakePlan(plan, bitmap, params, mask);
  AddBackgroundEntry(plan, params);
}

// The name the profile came with, or one of ours for a profile that came without one (a PNG
// profile needs a name of 1 to 79 Latin-1 characters, not all spaces).
std::string ProfileName(const std::string& name) {
  const bool printable = std::any_of(name.begin(), name.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return (u > 32 && u < 127) || u > 160;
  });
  return printable && name.size() <= 79 ? name : "ICC profile";
}

// Texts longer than this are written compressed.
constexpr size_t kLongText = 1024;

void PrepareArrays(TWriteContext& c, const TPlan& plan, const TIOParamsVals& params) {
  const int32_t n = std::min(params.PNG_TextKeys.Count(), params.PNG_TextValues.Count());
  c.texts.assign(static_cast<size_t>(n), png_text{});
  for (int32_t i = 0; i < n; ++i) {
    const bool compressed = params.PNG_TextValues[i].size() > kLongText;
    const TIOPngTextForm* form = size_t(i) < params.PNG_TextForms.size() ? &params.PNG_TextForms[size_t(i)] : nullptr;
    if (form && form->Chunk == "iTXt") {
      c.texts[i].compression = form->Compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
      c.texts[i].lang = const_cast<char*>(form->Language.c_str());
      c.texts[i].lang_key = const_cast<char*>(form->TranslatedKeyword.c_str());
    } else if (form && (form->Chunk == "tEXt" || form->Chunk == "zTXt")) {
      // the bytes of a text that came as Latin-1 keep their meaning only in the kind they came in
      c.texts[i].compression = form->Chunk == "zTXt" ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
    } else if (IsUtf8PastAscii(params.PNG_TextValues[i])) {
      // tEXt and zTXt hold Latin-1 only: UTF-8 past ASCII made in the program goes as iTXt
      c.texts[i].compression = compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
    } else {
      c.texts[i].compression = compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
    }
    c.texts[i].key = const_cast<char*>(params.PNG_TextKeys[i].c_str());
    c.texts[i].text = const_cast<char*>(params.PNG_TextValues[i].c_str());
    c.texts[i].text_length = params.PNG_TextValues[i].size();
  }
  const bool grey = plan.kind == TKind::Grey1 || plan.kind == TKind::Grey;
  c.profile = KVKeptProfile(params, grey ? TKVWrittenSpace::Grey : TKVWrittenSpace::RGB);
  c.profileName = ProfileName(params.PNG_FileChunks.ProfileName);
  c.plte.resize(plan.palette.size());
  for (size_t i = 0; i < c.plte.size(); ++i) c.plte[i] = {plan.palette[i].r, plan.palette[i].g, plan.palette[i].b};
}

// Colour profile, gamma, chromaticities, rendering intent and time go back as the file read
// stored them.
void SetFileChunks(const TWriteContext& c, const TIOParamsVals& params, png_structp png, png_infop info) {
  const TIOPngFileChunks& k = params.PNG_FileChunks;
  if (!c.profile.empty()) {
    // A profile libpng finds unsound is left out rather than failing the save.
    png_set_benign_errors(png, 1);
    png_set_iCCP(png, info, c.profileName.c_str(), PNG_COMPRESSION_TYPE_BASE, c.profile.data(), png_uint_32(c.profile.size()));
  }
  if (k.HasIntent) png_set_sRGB(png, info, k.Intent);
  if (k.HasGamma) png_set_gAMA_fixed(png, info, k.Gamma);
  if (k.HasChromaticities) {
    const auto& v = k.Chromaticities;
    png_set_cHRM_fixed(png, info, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  if (k.HasTime) {
    png_time time{k.Year, k.Month, k.Day, k.Hour, k.Minute, k.Second};
    png_set_tIME(png, info, &time);
  }
}

void SetHeader(TWriteContext& c, const TPlan& plan, const TIOParamsVals& params) {
  png_structp png = c.png;
  png_infop info = c.info;
  png_set_IHDR(png, info, png_uint_32(plan.width), png_uint_32(plan.height), plan.depth, ColorType(plan.kind),
               params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!c.plte.empty()) png_set_PLTE(png, info, c.plte.data(), int(c.plte.size()));
  if (plan.kind == TKind::MaskedPalette || plan.kind == TKind::MaskedTwoColours) {
    png_byte transparent = 0;
    png_set_tRNS(png, info, &transparent, 1, nullptr);
  }
  // A resolution the file did not give (the default every load falls back to) is not written.
  const bool resolutionGiven = params.DpiX > 0 && params.DpiY > 0 &&
                               (params.DpiX != gDefaultDPIX || params.DpiY != gDefaultDPIY);
  if (params.PNG_FileChunks.HasPhysical || resolutionGiven)
    png_set_pHYs(png, info, KVPixelsPerMetreOfDpi(params.DpiX), KVPixelsPerMetreOfDpi(params.DpiY), PNG_RESOLUTION_METER);
  static const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH};
  if (params.PNG_Filter <= ioPNG_FILTER_PAETH) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters[params.PNG_Filter]);
  SetBackground(plan, params, png, info);
  SetFileChunks(c, params, png, info);
  png_set_compression_level(png, std::clamp(params.PNG_Compression, 0, 9));
  if (!c.texts.empty()) png_set_text(png, info, c.texts.data(), int(c.texts.size()));
}

uint8_t MaskByte(TKVMask* mask, const uint8_t* row, int32_t x) {
  if (mask->GetBitsPerPixel() == 8) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// Grey value of a source pixel at 8 bits.
uint8_t Grey8(const TPlan& plan, const uint8_t* src, int32_t x) {
  switch (plan.source->GetPixelFormat()) {
    case kv8g: return src[x];
    case kv16g: return uint8_t(reinterpret_cast<const uint16_t*>(src)[x] >> 8);
    default: return src[x * 3];
  }
}

void FillGreyRow(const TPlan& plan, const uint8_t* src, uint8_t* out) {
  if (plan.depth == 16) {
    auto* words = reinterpret_cast<uint16_t*>(out);
    const bool wide = plan.source->GetPixelFormat() == kv16g;
    for (int32_t x = 0; x < plan.width; ++x)
      words[x] = wide ? reinterpret_cast<const uint16_t*>(src)[x] : uint16_t(Grey8(plan, src, x) * 257);
    return;
  }
  for (int32_t x = 0; x < plan.width; ++x) out[x] = uint8_t(GreyAtDepth(Grey8(plan, src, x), plan.depth));
}

void FillRow(const TPlan& plan, int32_t y, uint8_t* out) {
  const uint8_t* src = plan.source->GetScanLine(y);
  const uint8_t* m = plan.mask ? plan.mask->GetScanLine(y) : nullptr;
  const int32_t w = plan.width;
  switch (plan.kind) {
    case TKind::Grey1: case TKind::TwoColours: std::memcpy(out, src, size_t(w + 7) / 8); break;
    case TKind::Grey: FillGreyRow(plan, src, out); break;
    case TKind::RGB: std::memcpy(out, src, size_t(w) * 3); break;
    case TKind::RGBA:
      for (int32_t x = 0; x < w; ++x, src += 3, out += 4) {
        out[0] = src[0], out[1] = src[1], out[2] = src[2];
        out[3] = MaskByte(plan.mask, m, x);
      }
      break;
    case TKind::MaskedTwoColours:
      for (int32_t x = 0; x < w; ++x)
        out[x] = MaskByte(plan.mask, m, x) == 255 ? uint8_t(1 + ((src[x >> 3] >> (7 - (x & 7))) & 1)) : 0;
      break;
    case TKind::MaskedPalette:
      for (int32_t x = 0; x < w; ++x) {
        const auto* c = reinterpret_cast<const TRGB*>(src + x * 3);
        out[x] = MaskByte(plan.mask, m, x) == 255 ? uint8_t(plan.quantizer->GetRGBIndex(*c) + 1) : 0;
      }
      break;
    case TKind::Palette:
      if (plan.source->GetPixelFormat() == kv8p) {
        std::memcpy(out, src, size_t(w));
      } else if (!plan.fileIndex.empty()) {
        for (int32_t x = 0; x < w; ++x)
          out[x] = plan.fileIndex.find(ColourKey(reinterpret_cast<const TRGB*>(src)[x]))->second;
      } else {
        for (int32_t x = 0; x < w; ++x)
          out[x] = uint8_t(plan.quantizer->GetRGBIndex(*reinterpret_cast<const TRGB*>(src + x * 3)));
      }
      break;
  }
}

size_t RowBytes(const TPlan& plan) {
  switch (plan.kind) {
    case TKind::Grey1: case TKind::TwoColours: return size_t(plan.width + 7) / 8;
    case TKind::Grey: return size_t(plan.width) * (plan.depth == 16 ? 2 : 1);
    case TKind::RGB: return size_t(plan.width) * 3;
    case TKind::RGBA: return size_t(plan.width) * 4;
    default: return size_t(plan.width);
  }
}

// Texts the reader kept as the file stored them go back as they came.
void WriteStoredTexts(png_structp png, const TIOParamsVals& params) {
  for (const TIOPngStoredText& text : params.PNG_StoredTexts) {
    if (text.Type != "zTXt" && text.Type != "iTXt") continue;
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(text.Type.data()), text.Data.data(), text.Data.size());
  }
}

// Everything that may longjmp.
void Encode(TWriteContext& c, const TPlan& plan, const TIOParamsVals& params) {
  png_set_write_fn(c.png, &c, OnWrite, OnFlush);
  SetHeader(c, plan, params);
  png_write_info(c.png, c.info);
  WriteStoredTexts(c.png, params);
  png_set_bgr(c.png);
  if (plan.depth < 8 && plan.depth > 1) png_set_packing(c.png);
  if (plan.depth == 16) png_set_swap(c.png);
  const int passes = png_set_interlace_handling(c.png);
  const double factor = 100.0 / (double(plan.height) * passes);
  int64_t count = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < plan.height; ++y) {
      FillRow(plan, y, c.row.data());
      png_bytep row = c.row.data();
      png_write_rows(c.png, &row, 1);
      ++count;
      if (c.progress.OnProgress) c.progress.OnProgress(c.progress.Sender, int32_t(count * factor));
      if (Aborted(c.progress)) return;
    }
  }
  png_write_end(c.png, c.info);
}

// The jump point lives in a frame that holds no object with a destructor.
bool EncodeGuarded(TWriteContext& context, TPlan& plan, TIOParamsVals& params) {
  if (setjmp(png_jmpbuf(context.png)) != 0) return false;
  Encode(context, plan, params);
  return true;
}

[[noreturn]] void Fail() { throw EInvalidGraphic("Error on creating PNG"); }

}  // namespace

void WritePNGStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                    TKVMask* Mask) {
  TPlan plan;
  MakePlanWithBackground(plan, Bitmap, IOParams, Mask);
  TWriteContext context{Stream, Progress, nullptr, nullptr, {}, {}, {}};
  context.row.assign(RowBytes(plan) + 8, 0);
  PrepareArrays(context, plan, IOParams);
  context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!context.png) Fail();
  context.info = png_create_info_struct(context.png);
  if (!context.info) Fail();
  if (!EncodeGuarded(context, plan, IOParams)) Fail();
}
