// TIFF writer: one image as a little-endian TIFF, new or appended to an existing chain.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/progress.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/kept_profile.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/formats/tiff_tag_writer.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"
#include "imaging/params/param_color_conversion.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/quantizer.h"

namespace {

enum class TOutClass { Grey, Palette, Separated, CIELab, RGB, YCbCr };

struct TChoice {
  TKVBitmap* image = nullptr;
  std::unique_ptr<TKVBitmap> copy;
  std::unique_ptr<TKVQuantizer> quantizer;
  std::array<TRGB, 256> palette{};
  int32_t bits = 8, samples = 3;
  TOutClass out = TOutClass::RGB;
  uint16_t compression = 1;
  bool twoD = false, predictor = false, alpha = false;
  TIOJPEGColorspace jpegSpace = ioJPEG_YCbCr;
  TTIFFLZWCompFunc lzw = nullptr;
  bool twoColours = false;  // a 1-bit image of colours other than black and white, in palette[0..1]
};

void UseCopy(TChoice& c, std::unique_ptr<TKVBitmap> copy) {
  c.copy = std::move(copy);
  c.image = c.copy.get();
}

void UseCopyAs(TChoice& c, TKVPixelFormat format) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->Assign(c.image);
  copy->ConvertToPixelFormat(format);
  UseCopy(c, std::move(copy));
}

bool Read(const TIOParamsVals& p, uint16_t tag) { return p.EXIF_ReadTags.count(tag) > 0; }

// A TIFF read without the horizontal predictor is written without it; a new one takes it.
bool KeepsPredictor(const TIOParamsVals& p) {
  if (!Read(p, 259)) return true;
  const TIOKeptTag* predictor = KVTiffKeptEntry(p, tdMain, 317);
  const std::vector<double> value = predictor ? KVTiffKeptNumbers(*predictor) : std::vector<double>();
  return !value.empty() && value[0] == 2;
}

bool HasTransparency(TKVBitmap& image) { return image.GetHasAlphaChannel() && !image.GetAlphaChannel()->Full; }

// A colour picture some of whose pixels are not opaque.
bool Transparent(TKVBitmap& image) { return image.GetPixelFormat() == kv24RGB && HasTransparency(image); }

void ChooseImage(TChoice& c, TIOParamsVals& p) {
  // One-sample layouts hold no alpha: a grey, palette or two-colour picture with transparency is
  // stored from a colour copy, which keeps it.
  const TKVPixelFormat own = c.image->GetPixelFormat();
  if ((own == kv1g || own == kv8g || own == kv8p || own == kv16g) && HasTransparency(*c.image))
    UseCopyAs(c, kv24RGB);
  if (p.BitsPerSample == 1 && p.SamplesPerPixel == 1 && !Transparent(*c.image)) {
    if (c.image->GetPixelFormat() != kv1g) {
      TKVTwoColourImage two = KVTwoColourImage(*c.image, p.ColorMap.data(), p.ColorMapCount);
      if (!two.bits) return UseCopyAs(c, kv1g);  // more than two colours: black and white
      c.twoColours = !two.IsBlackAndWhite();
      c.palette[0] = two.colours[0], c.palette[1] = two.colours[1];
      UseCopy(c, std::move(two.bits));
    }
  } else if (c.image->GetPixelFormat() == kv1g) {
    UseCopyAs(c, kv24RGB);
  }
  TKVPixelFormat f = c.image->GetPixelFormat();
  if ((f == kv8g || f == kv8p || f == kv16g) && p.SamplesPerPixel != 1) UseCopyAs(c, kv24RGB);
  f = c.image->GetPixelFormat();
  if (f != kv1g && f != kv8g && f != kv8p && f != kv16g && f != kv24RGB && f != kvCMYK && f != kv48RGB)
    UseCopyAs(c, kv24RGB);
}

void ChooseLayout(TChoice& c, TIOParamsVals& p) {
  const TKVPixelFormat f = c.image->GetPixelFormat();
  auto& photo = p.TIFF_PhotometInterpret;
  // Indices hold no transparency: a colour picture that has some keeps it as RGB and alpha.
  if (p.SamplesPerPixel == 1 && ((p.BitsPerSample >= 2 && p.BitsPerSample <= 8) || p.BitsPerSample == 16) &&
      !Transparent(*c.image)) {
    const int32_t colours = std::min(1 << p.BitsPerSample, 256);
    c.quantizer = std::make_unique<TKVQuantizer>(c.image, std::span<TRGB>(c.palette), colours);
    if (p.TIFF_Compression != ioTIFF_LZW && p.TIFF_Compression != ioTIFF_PACKBITS)
      p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    if (f == kv8g || f == kv16g || c.image->IsGrayScale()) {
      photo = ioTIFF_BLACKISZERO;
    } else {
      photo = ioTIFF_RGBPALETTE;
      if (p.BitsPerSample == 16) p.BitsPerSample = 8;
    }
  }
  // Grey and palette layouts hold one sample: a picture of more (alpha, colour) is stored as RGB.
  const bool oneSampleLayout = photo == ioTIFF_RGBPALETTE || photo == ioTIFF_WHITEISZERO || photo == ioTIFF_BLACKISZERO;
  if (oneSampleLayout && p.SamplesPerPixel > 1) photo = ioTIFF_RGB;
  if (f == kv48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, photo = ioTIFF_RGB;
  if (p.BitsPerSample > 8 && p.SamplesPerPixel > 1) p.SamplesPerPixel = 3, p.BitsPerSample = 8, photo = ioTIFF_RGB;
  if ((photo == ioTIFF_WHITEISZERO || photo == ioTIFF_BLACKISZERO) && p.BitsPerSample == 8 && p.SamplesPerPixel == 3)
    photo = ioTIFF_RGB;
  if (photo == ioTIFF_RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1) photo = ioTIFF_BLACKISZERO;
  if (photo == ioTIFF_YCBCR && p.TIFF_Compression != ioTIFF_JPEG && p.TIFF_Compression != ioTIFF_OLDJPEG)
    photo = ioTIFF_RGB;
  if (photo == ioTIFF_RGB && p.SamplesPerPixel > 3) p.SamplesPerPixel = 3;
  if (f == kv48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, photo = ioTIFF_RGB;
  if (f == kvCMYK) p.SamplesPerPixel = 4, p.BitsPerSample = 8, photo = ioTIFF_CMYK;
  switch (photo) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO: c.out = TOutClass::Grey; break;
    case ioTIFF_RGBPALETTE: c.out = TOutClass::Palette; break;
    case ioTIFF_CMYK: c.out = TOutClass::Separated; break;
    case ioTIFF_CIELAB: c.out = TOutClass::CIELab; break;
    default: c.out = TOutClass::RGB; break;
  }
  // A colour picture goes through indices only with its quantizer; any other layout of it stores
  // 8-bit samples, 4 when separated, else 3.
  if (f == kv24RGB && (c.out == TOutClass::Grey || c.out == TOutClass::Palette) && !c.quantizer)
    c.out = TOutClass::RGB, photo = ioTIFF_RGB;
  if (f == kv24RGB && c.out != TOutClass::Grey && c.out != TOutClass::Palette)
    p.BitsPerSample = 8, p.SamplesPerPixel = c.out == TOutClass::Separated ? 4 : 3;
  // Grey and indexed bitmaps are stored at their own sample size.
  if (f == kv8g || f == kv8p) p.BitsPerSample = 8;
  if (f == kv16g) p.BitsPerSample = 16;
  c.bits = p.BitsPerSample;
  c.samples = p.SamplesPerPixel;
}

// A 1-bit image is stored as black and white, or as a two-entry palette when it has other
// colours and is not coded for fax.
void ChooseOneBitLayout(TChoice& c) {
  if (c.image->GetPixelFormat() != kv1g || c.compression == 6 || c.compression == 7) return;
  const bool fax = c.compression >= 2 && c.compression <= 4;
  c.out = c.twoColours && !fax ? TOutClass::Palette : TOutClass::Grey;
  c.bits = 1;
}

void ChooseCompression(TChoice& c, TIOParamsVals& p) {
  c.lzw = p.TIFF_LZWCompress ? p.TIFF_LZWCompress : DefTIFF_LZWCOMPFUNC;
  const bool oneBit = c.image->GetPixelFormat() == kv1g;
  switch (p.TIFF_Compression) {
    case ioTIFF_CCITT1D: c.compression = 2; break;
    case ioTIFF_G3FAX1D: c.compression = 3; break;
    case ioTIFF_G3FAX2D: c.compression = 3, c.twoD = true; break;
    case ioTIFF_G4FAX: c.compression = 4; break;
    case ioTIFF_LZW: c.compression = c.lzw ? 5 : 1, c.predictor = c.lzw != nullptr && KeepsPredictor(p); break;
    case ioTIFF_OLDJPEG: c.compression = 6; break;
    case ioTIFF_JPEG: c.compression = 7; break;
    case ioTIFF_PACKBITS: c.compression = 32773; break;
    default: c.compression = 1; break;
  }
  if (c.compression == 6 || c.compression == 7) {
    c.jpegSpace = p.TIFF_JPEGColorSpace;
    switch (c.jpegSpace) {
      case ioJPEG_GRAYLEV: c.out = TOutClass::Grey; break;
      case ioJPEG_YCbCr: c.out = TOutClass::YCbCr; break;
      case ioJPEG_CMYK: c.out = TOutClass::Separated; break;
      case ioJPEG_YCbCrK: c.jpegSpace = ioJPEG_RGB, c.out = TOutClass::RGB; break;
      default: c.out = TOutClass::RGB; break;
    }
  }
  if (c.compression == 6 || c.compression == 7) {
    // The JPEG coder takes 8-bit RGB rows; the page is tagged as what it stores.
    if (c.image->GetPixelFormat() != kv24RGB) UseCopyAs(c, kv24RGB);
    c.bits = p.BitsPerSample = 8;
  }
  if (c.compression >= 2 && c.compression <= 4 && !oneBit) c.compression = 1, c.twoD = false;
  const bool hasAlpha = c.image->GetHasAlphaChannel() && !c.image->GetAlphaChannel()->Full;
  c.predictor = c.predictor && c.out == TOutClass::RGB && c.samples == 3 && c.bits == 8 &&
                c.image->GetPixelFormat() == kv24RGB && !hasAlpha;
  c.alpha = hasAlpha && c.image->GetPixelFormat() == kv24RGB && c.out == TOutClass::RGB && c.samples == 3 &&
            c.bits == 8 && (c.compression == 1 || c.compression == 5 || c.compression == 32773);
}

std::vector<uint16_t> BitsPerSampleValues(const TChoice& c) {
  switch (c.image->GetPixelFormat()) {
    case kv1g: return {1};
    case kv8g:
    case kv8p: return {8};
    case kv16g: return {16};
    case kvCMYK: return {8, 8, 8, 8};
    case kv48RGB: return {16, 16, 16};
    default: break;
  }
  const uint16_t b = uint16_t(c.bits);
  if (c.out == TOutClass::Grey || c.out == TOutClass::Palette) return {b};
  if (c.out == TOutClass::Separated) return {8, 8, 8, 8};
  if (c.alpha) return {8, 8, 8, 8};
  return {8, 8, 8};
}

uint16_t Photometric(const TChoice& c) {
  if (c.image->GetPixelFormat() == kv1g && c.out != TOutClass::Palette)
    return c.compression >= 2 && c.compression <= 4 ? 0 : 1;
  switch (c.out) {
    case TOutClass::Grey: return 1;
    case TOutClass::Palette: return 3;
    case TOutClass::Separated: return 5;
    case TOutClass::YCbCr: return 6;
    case TOutClass::CIELab: return 8;
    default: return 2;
  }
}

uint16_t SamplesPerPixel(const TChoice& c) {
  if (c.image->GetPixelFormat() == kv1g || c.out == TOutClass::Grey || c.out == TOutClass::Palette) return 1;
  return c.out == TOutClass::Separated || c.alpha ? 4 : 3;
}

// The colour space of the picture written, for the profile the file came with.
TKVWrittenSpace WrittenSpace(const TChoice& c) {
  const bool grey = c.image->GetPixelFormat() == kv1g || c.image->GetPixelFormat() == kv8g ||
                    c.image->GetPixelFormat() == kv16g || c.out == TOutClass::Grey;
  return c.out == TOutClass::Separated ? TKVWrittenSpace::CMYK
         : c.out == TOutClass::CIELab  ? TKVWrittenSpace::Other
         : grey                        ? TKVWrittenSpace::Grey
                                       : TKVWrittenSpace::RGB;
}

void WriteClosingTags(TTiffTagWriter& tags, const TChoice& c, TIOParamsVals& p) {
  tags.Short(277, SamplesPerPixel(c));
  if (c.alpha) tags.Short(338, 2);
  if (c.predictor) tags.Short(317, 2);
  tags.Ascii(285, p.TIFF_PageName);
  if (p.TIFF_XPos != 0) tags.Rationals(286, {KVTiffRational(p.TIFF_XPos)});
  if (p.TIFF_YPos != 0) tags.Rationals(287, {KVTiffRational(p.TIFF_YPos)});
  // Fax options only for fax codings; the subfile type when the file had it.
  if (c.compression == 3) tags.Long(292, c.twoD ? 1 : 0);
  if (c.compression == 3 || c.compression == 4) tags.Long(293, 0);
  if (Read(p, 254)) tags.Long(254, 0);
  // The page number a TIFF came with, or one the program gave; none for a TIFF read without it.
  const bool loadedTiff = Read(p, 256);
  if (loadedTiff ? Read(p, 297) : p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0)
    tags.Shorts(297, {uint16_t(p.TIFF_PageNumber), uint16_t(p.TIFF_PageCount)});
  std::vector<uint8_t> iptc = KVTiffIPTCBlock(p);
  if (!iptc.empty()) tags.Block(33723, 4, uint32_t(iptc.size() / 4), iptc.data(), int64_t(iptc.size()));
  if (p.ImagingAnnot && p.ImagingAnnot->GetObjectsCount() > 0) {
    const std::vector<uint8_t> annotations = p.ImagingAnnot->SaveToStandardBuffer();
    tags.Block(32932, 1, uint32_t(annotations.size()), annotations.data(), int64_t(annotations.size()));
  }
  const std::vector<uint8_t> profile = KVKeptProfile(p, WrittenSpace(c));
  if (!profile.empty()) tags.Block(34675, 7, uint32_t(profile.size()), profile.data(), int64_t(profile.size()));
  if (c.out == TOutClass::Palette) {
    const int32_t n = std::min(1 << c.bits, 256);
    std::vector<uint16_t> map(size_t(3 * n));
    for (int32_t i = 0; i < n; ++i) {
      map[size_t(i)] = uint16_t(c.palette[size_t(i)].r * 257);
      map[size_t(n + i)] = uint16_t(c.palette[size_t(i)].g * 257);
      map[size_t(2 * n + i)] = uint16_t(c.palette[size_t(i)].b * 257);
    }
    tags.Shorts(320, map);
  }
}

// The layout chosen for a page is the writer's own: the caller's parameters keep theirs, so that
// nothing of one save reaches the next.
class TLayoutKept {
public:
  explicit TLayoutKept(TIOParamsVals& p)
      : p_(p), bits_(p.BitsPerSample), samples_(p.SamplesPerPixel), photometric_(p.TIFF_PhotometInterpret),
        compression_(p.TIFF_Compression) {}
  ~TLayoutKept() {
    p_.BitsPerSample = bits_, p_.SamplesPerPixel = samples_;
    p_.TIFF_PhotometInterpret = photometric_, p_.TIFF_Compression = compression_;
  }
  TLayoutKept(const TLayoutKept&) = delete;
  TLayoutKept& operator=(const TLayoutKept&) = delete;

private:
  TIOParamsVals& p_;
  int32_t bits_, samples_;
  TIOTIFFPhotometInterpret photometric_;
  TIOTIFFCompression compression_;
};

uint32_t ReadLe32(TStream& stream, int64_t at, bool& ok) {
  uint8_t b[4];
  stream.SetPosition(at);
  ok = ok && stream.Read(b, 4) == 4;
  return ok ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
}

uint16_t ReadLe16(TStream& stream, int64_t at, bool& ok) {
  uint8_t b[2];
  stream.SetPosition(at);
  ok = ok && stream.Read(b, 2) == 2;
  return ok ? uint16_t(b[0] | b[1] << 8) : 0;
}

}  // namespace

bool KVTiffFindAppendPoint(TStream& stream, int64_t base, int32_t index, TTiffAppendPoint& point) {
  uint8_t head[4] = {};
  stream.SetPosition(base);
  if (stream.Read(head, 4) != 4 || head[0] != 'I' || head[1] != 'I') return false;
  const int64_t size = stream.GetSize() - base;
  std::set<uint32_t> visited;
  bool ok = true;
  point = TTiffAppendPoint{};
  point.oldValue = ReadLe32(stream, base + 4, ok);
  // Walks while the link points at a directory inside the stream not seen before.
  while (ok && point.oldValue != 0 && point.directories < std::max(index, 0) && int64_t(point.oldValue) + 2 <= size &&
         visited.insert(point.oldValue).second) {
    const uint16_t entries = ReadLe16(stream, base + point.oldValue, ok);
    const int64_t link = int64_t(point.oldValue) + 2 + int64_t(entries) * 12;
    if (!ok || link + 4 > size) break;
    ++point.directories;
    point.position = link;
    point.oldValue = ReadLe32(stream, base + link, ok);
  }
  if (!ok) return false;
  point.directories = KVTiffCountDirectories(stream, base);
  return true;
}

int32_t KVTiffCountDirectories(TStream& stream, int64_t base) {
  const int64_t size = stream.GetSize() - base;
  std::set<uint32_t> visited;
  bool ok = true;
  uint32_t at = ReadLe32(stream, base + 4, ok);
  int32_t count = 0;
  while (ok && at != 0 && int64_t(at) + 2 <= size && visited.insert(at).second) {
    const uint16_t entries = ReadLe16(stream, base + at, ok);
    const int64_t link = int64_t(at) + 2 + int64_t(entries) * 12;
    if (!ok || link + 4 > size) break;
    ++count;
    at = ReadLe32(stream, base + link, ok);
  }
  return count;
}

// Writes the directory and links it from the header or the insertion link; nothing is linked
// when the directory would lie past what classic TIFF addresses.
static bool FinishDirectory(TStream& stream, TKVCheckedWriter& out, TTiffTagWriter& tags, int64_t start, bool append,
                     const TTiffAppendPoint& link) {
  const uint32_t dir = tags.WriteDirectory(append ? link.oldValue : 0);
  tags.Offset();
  if (tags.TooFar()) return false;
  const int64_t end = stream.GetPosition();
  const uint8_t value[4] = {uint8_t(dir), uint8_t(dir >> 8), uint8_t(dir >> 16), uint8_t(dir >> 24)};
  if (append) {
    stream.SetPosition(start + link.position);
  } else {
    stream.SetPosition(start);
    const uint8_t head[4] = {'I', 'I', 42, 0};
    out.Put(head, 4);
  }
  out.Put(value, 4);
  stream.SetPosition(end);
  return !out.Stopped();
}

std::vector<uint8_t> KVTiffIPTCBlock(TIOParamsVals& params) {
  std::vector<uint8_t> block;
  if (params.IPTC_Info.GetCount() == 0) return block;
  params.IPTC_Info.SaveToStandardBuffer(block, false);
  block.resize((block.size() + 3) / 4 * 4, 0);
  return block;
}

int32_t TIFFWriteStream(TStream& stream, bool append, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TKVCheckedWriter out(stream, progress);
  const int64_t start = stream.GetPosition();
  TTiffAppendPoint link;
  int32_t result = 1;
  if (append) {
    if (!KVTiffFindAppendPoint(stream, start, params.TIFF_ImageIndex, link)) {
      if (progress.Aborting) *progress.Aborting = true;
      return 0;
    }
    result = link.directories + 1;
    stream.SetPosition(stream.GetSize());
  } else {
    const uint8_t reserve[8] = {};
    out.Put(reserve, 8);
  }
  TTiffTagWriter tags(stream, out, start);
  // Positions past 4 GiB cannot be stored: the save aborts, nothing linked.
  auto finish = [&](bool written) {
    if (written && FinishDirectory(stream, out, tags, start, append, link)) return result;
    if (tags.TooFar()) KVAbort(progress, "The TIFF file would pass 4 GiB, which classic TIFF cannot address");
    return 0;
  };
  if (bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) {
    KVTiffWriteMetadataTags(tags, params, false);
    return finish(true);
  }
  const TLayoutKept kept(params);
  TChoice c;
  c.image = &bitmap;
  ChooseImage(c, params);
  ChooseLayout(c, params);
  ChooseCompression(c, params);
  ChooseOneBitLayout(c);

  KVTiffWriteMetadataTags(tags, params, true, c.image->GetWidth(), c.image->GetHeight());
  tags.Long(256, uint32_t(c.image->GetWidth()));
  tags.Long(257, uint32_t(c.image->GetHeight()));
  tags.Shorts(258, BitsPerSampleValues(c));
  tags.Short(259, c.compression);
  tags.Short(262, Photometric(c));
  tags.Ascii(269, params.TIFF_DocumentName);
  // Bits of fax codings go in the fill order asked for, all other data most significant first;
  // the tags are written for fax pages and where the file had them.
  const bool fax = c.compression >= 2 && c.compression <= 4;
  if (fax || Read(params, 266)) tags.Short(266, uint16_t(fax ? params.TIFF_FillOrder : 1));
  if (fax || Read(params, 284)) tags.Short(284, 1);
  if (fax) tags.Short(327, 0);

  const auto access = c.image->Access;
  c.image->Access = {kvdRead};
  TTiffImageData data{c.image, c.quantizer.get(), &params, c.bits, c.samples, c.compression, c.twoD,
                      c.predictor, c.alpha, c.jpegSpace, c.lzw, int32_t(c.out)};
  const bool written = KVTiffWriteImageData(tags, out, stream, data, progress);
  c.image->Access = access;
  if (!written || out.Stopped()) return finish(false);

  WriteClosingTags(tags, c, params);
  return finish(true);
}
