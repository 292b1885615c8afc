// PNG reader over libpng. libpng errors leave through longjmp to ReadPNGStream; the frames in
// between hold no objects with destructors, and every buffer lives in TReadContext.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/progress.h"
#include "imaging/formats/png.h"
#include "imaging/formats/resolution.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/default_resolution.h"

namespace {

// Deflate cannot expand data by more than this factor.
constexpr int64_t kMaxInflateRatio = 1032;
// libpng allocates a chunk's whole declared length before reading it; no block it needs is
// larger than this (the widest row) or than the stream.
constexpr int64_t kMaxLibpngBlock = int64_t(32) << 20;

// The text of all compressed text chunks together inflates to at most this many bytes a byte of
// those chunks plus a fixed allowance (so that one large metadata block, however well it
// compresses, is kept); other chunks pay for nothing. A chunk that would pass the budget is kept
// as it is stored.
constexpr int64_t kTextBytesPerByte = 16;
constexpr int64_t kTextAllowance = int64_t(4) << 20;

struct TReadContext {
  TStream& stream;
  bool failed = false;  // a libpng error, as opposed to a stream that ended early
  bool invert = false;  // 1-bit rows to be inverted once read
  bool ended = false;   // the stream ran out; later errors come from that
  bool delivered = false;  // the parameters (preview) or the bitmap exist: a short read keeps them
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> rows;  // BGRA rows of an image with alpha
  // Where libpng stands in the file (bytes handed over), where the next chunk starts, and what
  // the texts may take for the compressed text chunks so far.
  int64_t handed = 0, nextChunk = 8, textBudget = 0;
  png_alloc_size_t chunkLimit = 0;  // libpng's own limit of a chunk, for every other chunk
  // A compressed text whose chunk has not ended yet, the number of texts before it, and whether
  // one was dropped: a dropped text may have inflated up to its limit, so no later one inflates.
  bool textPending = false, textClosed = false;
  int textsBefore = 0;
  // The pending text chunk's type, data and CRC as they pass (from file offset copyFrom on, until
  // copyTo), and the chunks libpng dropped, kept as stored.
  std::string copyType;
  std::vector<uint8_t> copied;
  int64_t copyFrom = 0, copyTo = 0;
  std::vector<TIOPngStoredText> stored;
  ~TReadContext() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void OnError(png_structp png, png_const_charp) {
  auto* context = static_cast<TReadContext*>(png_get_error_ptr(png));
  context->failed = !context->ended;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// A refused block makes libpng skip the chunk, as it does when memory runs out.
png_voidp OnMalloc(png_structp png, png_alloc_size_t size) {
  auto* context = static_cast<TReadContext*>(png_get_mem_ptr(png));
  if (int64_t(size) > std::max(context->stream.GetSize(), kMaxLibpngBlock)) return nullptr;
  return std::malloc(size);
}

void OnFree(png_structp, png_voidp block) { std::free(block); }

// Bytes of text libpng holds: keys and inflated texts.
int64_t TextBytes(png_structp png, png_infop info) {
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  int64_t bytes = 0;
  for (int i = 0; i < count; ++i)
    bytes += int64_t(texts[i].text_length + texts[i].itxt_length) + (texts[i].key ? int64_t(std::strlen(texts[i].key)) : 0);
  return bytes;
}

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Starts copying the data and CRC of the text chunk whose header was just handed over; a copy
// that cannot get its memory is left out (the text is then lost as before).
void StartCopy(TReadContext& c, const png_byte* header, uint32_t length) {
  c.copyType.assign(reinterpret_cast<const char*>(header + 4), 4);
  c.copied.clear();
  c.copyFrom = c.handed;
  c.copyTo = c.handed + int64_t(length) + 4;
  try {
    c.copied.reserve(size_t(std::min(c.copyTo - c.copyFrom, std::max<int64_t>(c.stream.GetSize(), 0))));
  } catch (const std::bad_alloc&) {
    c.copyTo = c.copyFrom;
  }
}

void Copy(TReadContext& c, int64_t at, const uint8_t* data, int64_t length) {
  if (at < c.copyFrom || at >= c.copyTo) return;
  const int64_t n = std::min(length, c.copyTo - at);
  if (int64_t(c.copied.capacity() - c.copied.size()) < n) return;  // never reallocates
  c.copied.insert(c.copied.end(), data, data + n);
}

// Keeps the copied chunk libpng dropped when it came whole with its CRC right.
void KeepStored(TReadContext& c) {
  const int64_t whole = c.copyTo - c.copyFrom;
  if (whole < 4 || int64_t(c.copied.size()) != whole) return;
  const size_t length = size_t(whole - 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.copyType.data()), 4);
  crc = crc32(crc, c.copied.data(), uInt(length));
  if (crc != BigEndian32(c.copied.data() + length)) return;
  c.copied.resize(length);
  try {  // inside a libpng callback: nothing may be thrown through it
    c.stored.push_back(TIOPngStoredText{c.copyType, std::move(c.copied)});
  } catch (const std::bad_alloc&) {
  }
  c.copied = {};
}

// A pending text that added no text to libpng's list was dropped.
void ClosePendingText(TReadContext& c) {
  if (c.textPending && png_get_text(c.png, c.info, nullptr, nullptr) == c.textsBefore) {
    c.textClosed = true;
    KeepStored(c);
  }
  c.textPending = false;
  c.copyFrom = c.copyTo = 0;
  c.copied.clear();
}

// At the header of a compressed text chunk, libpng's limit of what one chunk may inflate to
// becomes what is left of the texts' budget (never below the chunk itself, which its limit also
// bounds), nothing once a text was dropped; at any other chunk it is libpng's own again.
void LimitText(TReadContext& c, const png_byte* header) {
  const uint32_t length = BigEndian32(header);
  c.nextChunk += 12 + int64_t(length);
  ClosePendingText(c);
  const bool compressed = std::memcmp(header + 4, "zTXt", 4) == 0 || std::memcmp(header + 4, "iTXt", 4) == 0;
  if (std::memcmp(header + 4, "iCCP", 4) == 0) {
    // A profile that claims more than its chunk can inflate to is refused before it is allocated.
    const int64_t most = kMaxInflateRatio * int64_t(length) + 1;
    const int64_t limit = c.chunkLimit > 0 ? std::min<int64_t>(most, int64_t(c.chunkLimit)) : most;
    return png_set_chunk_malloc_max(c.png, png_alloc_size_t(limit));
  }
  if (!compressed) return png_set_chunk_malloc_max(c.png, c.chunkLimit);
  c.textPending = true;
  c.textsBefore = png_get_text(c.png, c.info, nullptr, nullptr);
  c.textBudget += kTextBytesPerByte * int64_t(length);
  StartCopy(c, header, length);
  const int64_t left = c.textClosed ? 0 : c.textBudget - TextBytes(c.png, c.info);
  png_set_chunk_malloc_max(c.png, png_alloc_size_t(std::max<int64_t>(left, int64_t(length) + 1)));
}

// A short read hands over what there is, zero-filled, so that the rows it completes are decoded;
// the next read ends the load.
void OnRead(png_structp png, png_bytep data, size_t length) {
  auto* context = static_cast<TReadContext*>(png_get_io_ptr(png));
  if (context->ended) png_longjmp(png, 1);
  const int64_t got = std::max<int64_t>(0, context->stream.Read(data, static_cast<int64_t>(length)));
  const bool header = context->handed == context->nextChunk && length == 8;
  Copy(*context, context->handed, data, got);
  context->handed += static_cast<int64_t>(length);
  if (got == static_cast<int64_t>(length)) {
    if (header) LimitText(*context, data);
    return;
  }
  context->ended = true;
  if (got == 0) png_longjmp(png, 1);
  std::memset(data + got, 0, length - static_cast<size_t>(got));
}

struct THeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
  bool native = false;
  TKVTwoColours twoColours = TKVTwoColours::asStored;  // of 1-bit palette images
  int passes = 1;
  // 1-bit data delivered as 1-bit grey.
  bool OneBitGrey() const { return depth == 1 && twoColours != TKVTwoColours::colours; }
};

int SamplesOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

TIOPngTextForm FormOf(const png_text& text) {
  TIOPngTextForm form;
  switch (text.compression) {
    case PNG_TEXT_COMPRESSION_NONE: form.Chunk = "tEXt"; break;
    case PNG_TEXT_COMPRESSION_zTXt: form.Chunk = "zTXt"; break;
    default:
      form.Chunk = "iTXt";
      form.Compressed = text.compression == PNG_ITXT_COMPRESSION_zTXt;
      form.Language = text.lang ? text.lang : "";
      form.TranslatedKeyword = text.lang_key ? text.lang_key : "";
  }
  return form;
}

// The texts libpng read, wherever they stood, with how each was stored, and those kept as stored.
void ReadTexts(TReadContext& c, TIOParamsVals& params) {
  params.PNG_TextKeys.Clear();
  params.PNG_TextValues.Clear();
  params.PNG_TextForms.clear();
  png_textp texts = nullptr;
  const int count = png_get_text(c.png, c.info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    params.PNG_TextKeys.Add(texts[i].key ? texts[i].key : "");
    params.PNG_TextValues.Add(texts[i].text ? texts[i].text : "");
    params.PNG_TextForms.push_back(FormOf(texts[i]));
  }
  ClosePendingText(c);
  params.PNG_StoredTexts = std::move(c.stored);
}

void SetTransforms(png_structp png, png_infop info, THeader& h) {
  const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
  const bool grey = h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (h.OneBitGrey()) return;
  if (h.native) {
    if (h.depth < 8) png_set_packing(png);  // one index a byte
    return;
  }
  if ((palette && h.depth <= 8) || (grey && h.depth > 1 && h.depth < 8)) png_set_expand(png);
  // A tRNS chunk of a grey or RGB image becomes alpha too, so its transparency is kept.
  if (!palette && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (h.depth == 16) png_set_strip_16(png);
  if (h.depth < 8) png_set_packing(png);
  if (grey) png_set_gray_to_rgb(png);
  png_set_bgr(png);
}

void FillParams(png_structp png, png_infop info, const THeader& h, TIOParamsVals& params) {
  params.Width = static_cast<int32_t>(h.width);
  params.Height = static_cast<int32_t>(h.height);
  params.BitsPerSample = h.depth;
  params.SamplesPerPixel = SamplesOf(h.colorType);
  params.SetDpiX(KVDpiOfPixelsPerMetre(png_get_x_pixels_per_meter(png, info), gDefaultDPIX));
  params.SetDpiY(KVDpiOfPixelsPerMetre(png_get_y_pixels_per_meter(png, info), gDefaultDPIY));
  params.FreeColorMap();
  png_colorp palette = nullptr;
  int count = 0;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &count) && count > 0) {
    params.AllocColorMap(count);
    for (int i = 0; i < count; ++i) params.ColorMap[i] = TRGB{palette[i].blue, palette[i].green, palette[i].red};
  }
  params.PNG_Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
}

// The gAMA, cHRM, sRGB, iCCP and tIME chunks libpng read, before or after the image data.
void ReadFileChunks(const TReadContext& c, TIOParamsVals& params) {
  TIOPngFileChunks& k = params.PNG_FileChunks;
  k = {};
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(c.png, c.info, &gamma)) k.HasGamma = true, k.Gamma = gamma;
  std::array<png_fixed_point, 8> v{};
  if (png_get_cHRM_fixed(c.png, c.info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])) {
    k.HasChromaticities = true;
    std::copy(v.begin(), v.end(), k.Chromaticities.begin());
  }
  k.HasPhysical = png_get_valid(c.png, c.info, PNG_INFO_pHYs) != 0;
  int intent = 0;
  if (png_get_sRGB(c.png, c.info, &intent)) k.HasIntent = true, k.Intent = intent;
  png_charp name = nullptr;
  int method = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(c.png, c.info, &name, &method, &profile, &length) && profile && length > 0) {
    params.GetInputICC().LoadFromBuffer(profile, int64_t(length));
    k.ProfileName = name ? name : "";
  }
  png_timep time = nullptr;
  if (png_get_tIME(c.png, c.info, &time) && time) {
    k.HasTime = true;
    k.Year = time->year, k.Month = time->month, k.Day = time->day;
    k.Hour = time->hour, k.Minute = time->minute, k.Second = time->second;
  }
}

// The bKGD chunk as stored, and its colour as the background.
void ReadBackground(png_structp png, png_infop info, const THeader& h, TIOParamsVals& params) {
  png_color_16p stored = nullptr;
  if (!png_get_bKGD(png, info, &stored) || !stored) return;
  TIOPngFileBackground& b = params.PNG_FileBackground;
  b.Present = true;
  b.ColorType = h.colorType;
  b.Depth = h.depth;
  b.Index = stored->index;
  b.Grey = stored->gray, b.Red = stored->red, b.Green = stored->green, b.Blue = stored->blue;
  auto level = [&](uint32_t v) {
    if (h.depth == 16) return uint8_t(v >> 8);
    if (h.depth < 8) return uint8_t(std::min<uint32_t>(v, (1u << h.depth) - 1) * 255 / ((1u << h.depth) - 1));
    return uint8_t(std::min<uint32_t>(v, 255));
  };
  png_colorp palette = nullptr;
  int count = 0;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (png_get_PLTE(png, info, &palette, &count) && stored->index < count)
      b.Colour = TRGB{palette[stored->index].blue, palette[stored->index].green, palette[stored->index].red};
  } else if (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    const uint8_t grey = level(stored->gray);
    b.Colour = TRGB{grey, grey, grey};
  } else {
    b.Colour = TRGB{level(stored->blue), level(stored->green), level(stored->red)};
  }
  params.PNG_Background = b.Colour;
}

// Inflated size of the image data, height x (row bytes + 1), against what the stream can hold.
bool PlausibleSize(const THeader& h, TStream& stream) {
  const int64_t bitsPerRow = int64_t(h.width) * SamplesOf(h.colorType) * h.depth;
  const int64_t inflated = int64_t(h.height) * ((bitsPerRow + 7) / 8 + 1);
  const int64_t left = stream.GetSize() - stream.GetPosition();
  return left > 0 && inflated / kMaxInflateRatio <= left;
}

// How the two entries of a 1-bit palette image are delivered.
TKVTwoColours TwoColoursOf(png_structp png, png_infop info) {
  png_colorp palette = nullptr;
  int count = 0;
  if (!png_get_PLTE(png, info, &palette, &count)) return TKVTwoColours::asStored;
  TRGB table[2] = {};
  for (int i = 0; i < std::min(count, 2); ++i) table[i] = TRGB{palette[i].blue, palette[i].green, palette[i].red};
  return KVTwoColoursOf(table, count);
}

void AllocateBitmap(const THeader& h, TIOParamsVals& params, TKVBitmap& bitmap) {
  const int32_t w = static_cast<int32_t>(h.width), hh = static_cast<int32_t>(h.height);
  if (h.OneBitGrey()) {
    bitmap.Allocate(w, hh, kv1g);
  } else if (h.native && h.colorType == PNG_COLOR_TYPE_PALETTE) {
    bitmap.Allocate(w, hh, kv8p);
    for (int32_t i = 0; i < params.ColorMapCount && i < 256; ++i) bitmap.SetPalette(i, params.ColorMap[i]);
    bitmap.PaletteColors = 1 << params.BitsPerSample;
  } else if (h.native) {
    bitmap.Allocate(w, hh, kv8g);
  } else {
    bitmap.Allocate(w, hh, kv24RGB);
  }
}

bool Step(TProgressRec& progress, int64_t& count, int64_t total) {
  ++count;
  if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(count * 100 / total));
  return !(progress.Aborting && *progress.Aborting);
}

void SplitAlpha(const uint8_t* bgra, uint8_t* rgb, uint8_t* alpha, int32_t width) {
  for (int32_t x = 0; x < width; ++x, bgra += 4, rgb += 3) {
    rgb[0] = bgra[0];
    rgb[1] = bgra[1];
    rgb[2] = bgra[2];
    alpha[x] = bgra[3];
  }
}

// Returns false when the progress record asked to stop.
bool ReadRowsWithAlpha(TReadContext& c, const THeader& h, TKVBitmap& bitmap, TProgressRec& progress) {
  TKVBitmap* alpha = bitmap.GetAlphaChannel();
  alpha->Full = false;
  const int64_t rowBytes = int64_t(h.width) * 4;
  const bool whole = h.passes > 1;
  c.rows.assign(static_cast<size_t>(whole ? rowBytes * h.height : rowBytes), 0);
  const int64_t total = int64_t(h.height) * h.passes;
  int64_t count = 0;
  for (int pass = 0; pass < h.passes; ++pass) {
    for (png_uint_32 y = 0; y < h.height; ++y) {
      uint8_t* row = c.rows.data() + (whole ? rowBytes * y : 0);
      png_read_rows(c.png, &row, nullptr, 1);
      SplitAlpha(row, bitmap.GetScanLine(int32_t(y)), alpha->GetScanLine(int32_t(y)), int32_t(h.width));
      if (!Step(progress, count, total)) return false;
    }
  }
  return true;
}

bool ReadRowsDirect(TReadContext& c, const THeader& h, TKVBitmap& bitmap, TProgressRec& progress) {
  const int64_t total = int64_t(h.height) * h.passes;
  int64_t count = 0;
  for (int pass = 0; pass < h.passes; ++pass) {
    for (png_uint_32 y = 0; y < h.height; ++y) {
      png_bytep row = bitmap.GetScanLine(int32_t(y));
      png_read_rows(c.png, &row, nullptr, 1);
      if (!Step(progress, count, total)) return false;
    }
  }
  return true;
}

// Everything that may longjmp.
void Decode(TReadContext& c, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  png_structp png = c.png;
  png_infop info = c.info;
  png_set_user_limits(png, KVPngMaxSide, KVPngMaxSide);
  c.chunkLimit = png_get_chunk_malloc_max(png);
  c.textBudget = kTextAllowance;
  png_set_read_fn(png, &c, OnRead);
  png_read_info(png, info);
  THeader h;
  png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, &h.interlace, nullptr, nullptr);
  ReadBackground(png, info, h, params);
  if (h.depth == 1 && h.colorType == PNG_COLOR_TYPE_PALETTE) h.twoColours = TwoColoursOf(png, info);
  h.native = params.IsNativePixelFormat &&
             ((h.depth == 8 && (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_PALETTE)) ||
              h.twoColours == TKVTwoColours::colours);
  SetTransforms(png, info, h);
  h.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  FillParams(png, info, h, params);
  if (preview) {
    c.delivered = true;
    return;
  }
  if (!PlausibleSize(h, c.stream)) {
    c.failed = true;
    return;
  }
  AllocateBitmap(h, params, bitmap);
  c.delivered = true;
  c.invert = h.depth == 1 && h.twoColours == TKVTwoColours::inverted;
  const bool done = png_get_channels(png, info) == 4 ? ReadRowsWithAlpha(c, h, bitmap, progress)
                                                     : ReadRowsDirect(c, h, bitmap, progress);
  if (done) png_read_end(png, info);  // texts after the image data join those before it
}

// The jump point lives in a frame that holds no object with a destructor.
void DecodeGuarded(TReadContext& context, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                   bool preview) {
  if (setjmp(png_jmpbuf(context.png)) == 0) Decode(context, bitmap, params, progress, preview);
}

void SetAbort(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}

}  // namespace

void ReadPNGStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                   bool Preview) {
  TReadContext context{Stream};
  context.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning, &context, OnMalloc, OnFree);
  if (!context.png) return SetAbort(Progress);
  context.info = png_create_info_struct(context.png);
  if (!context.info) return SetAbort(Progress);
  DecodeGuarded(context, Bitmap, IOParams, Progress, Preview);
  ReadTexts(context, IOParams);
  ReadFileChunks(context, IOParams);
  if (context.invert) _Negative1BitEx(&Bitmap);
  if (context.failed || !context.delivered) SetAbort(Progress);
}
