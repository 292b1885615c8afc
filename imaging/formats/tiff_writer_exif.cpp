// The metadata tags of the TIFF writer: the main directory's fields, the EXIF directory and the
// GPS and interoperability directories. A field is written when the file had it or the program
// gave it a value; entries without a field of their own go back as they were read.
#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/formats/tiff_tags.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/params/io_params.h"
#include "imaging/core/default_resolution.h"

namespace {

template <size_t N>
std::vector<std::pair<uint32_t, uint32_t>> RationalsOf(const std::array<double, N>& values) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (double v : values) out.push_back(KVTiffRational(v));
  return out;
}

class TFieldWriter {
public:
  TFieldWriter(TTiffTagWriter& tags, const TIOParamsVals& p, TIOTagDirectory directory)
      : tags_(tags), p_(p), directory_(directory) {}

  bool Wanted(uint16_t tag, bool set) const { return set || p_.EXIF_ReadTags.count(tag) > 0; }
  // The entry as the file had it, while the field still holds the numbers read; true when written.
  bool AsRead(uint16_t tag, const std::vector<double>& values) {
    const TIOKeptTag* read = KVTiffKeptEntry(p_, directory_, tag);
    if (!read) return false;
    const std::vector<double> numbers = KVTiffKeptNumbers(*read);
    if (numbers.empty()) return false;
    for (size_t i = 0; i < values.size(); ++i)
      if ((i < numbers.size() ? numbers[i] : 0.0) != values[i]) return false;
    tags_.Block(read->Tag, read->Type, read->Count, read->Data.data(), int64_t(read->Data.size()));
    return true;
  }
  void Rational(uint16_t tag, double value) {
    if (Wanted(tag, value != 0) && !AsRead(tag, {value})) tags_.Rationals(tag, {KVTiffRational(value)});
  }
  // Values that are signed in EXIF.
  void SignedRational(uint16_t tag, double value) {
    if (Wanted(tag, value != 0) && !AsRead(tag, {value})) tags_.Rationals(tag, {KVTiffSignedRational(value)}, 10);
  }
  template <size_t N>
  void Rationals(uint16_t tag, const std::array<double, N>& values) {
    const bool set = std::any_of(values.begin(), values.end(), [](double v) { return v != 0; });
    if (Wanted(tag, set) && !AsRead(tag, std::vector<double>(values.begin(), values.end())))
      tags_.Rationals(tag, RationalsOf(values));
  }
  void Short(uint16_t tag, int32_t value) {
    if (!Wanted(tag, value != 0) || AsRead(tag, {double(value)})) return;
    if (value < 0 || value > 65535) tags_.Long(tag, uint32_t(value));
    else tags_.Short(tag, uint16_t(value));
  }
  // One UNDEFINED byte.
  void Byte(uint16_t tag, int32_t value) {
    const uint8_t b = uint8_t(value);
    if (Wanted(tag, value != 0) && !AsRead(tag, {double(value)})) tags_.Block(tag, 7, 1, &b, 1);
  }
  // A version of four characters, UNDEFINED.
  void Version(uint16_t tag, const std::string& text) {
    if (!text.empty()) tags_.Block(tag, 7, uint32_t(text.size()), text.data(), int64_t(text.size()));
  }

private:
  TTiffTagWriter& tags_;
  const TIOParamsVals& p_;
  TIOTagDirectory directory_;
};

// The maker-note block with the offsets of its out-of-entry data moved to where it lands.
void MakerNote(TTiffTagWriter& tags, TIOParamsVals& p) {
  TMemoryStream& data = p.EXIF_MakerNote.Data;
  const int64_t size = data.GetSize();
  if (size == 0) return;
  std::vector<uint8_t> block(static_cast<const uint8_t*>(data.Memory()), static_cast<const uint8_t*>(data.Memory()) + size);
  tags.MakeEven();
  const uint32_t at = tags.Offset();
  const auto& entries = p.EXIF_MakerNote.GetEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TKVTagEntry& e = entries[i];
    const size_t field = 2 + i * 12 + 8;
    if (uint64_t(e.Count) * uint64_t(std::max(KVTAGSIZE(e.Type), 1)) <= 4 || field + 4 > block.size()) continue;
    const uint32_t moved = e.Value + at;
    for (int b = 0; b < 4; ++b) block[field + size_t(b)] = uint8_t(moved >> (8 * b));
  }
  tags.Block(37500, 7, uint32_t(block.size()), block.data(), int64_t(block.size()));
}

// An XMP packet (main directory) tells the size and orientation of the image written, when both
// are given.
void KeptEntries(TTiffTagWriter& tags, const TIOParamsVals& p, TIOTagDirectory directory, int32_t width = 0,
                 int32_t height = 0) {
  for (const TIOKeptTag& t : p.EXIF_KeptTags) {
    if (t.Directory != directory || !KVTiffTagKept(directory, t.Tag)) continue;
    if (directory == tdMain && t.Tag == 700 && width > 0 && height > 0) {
      const int32_t orientation = p.TIFF_Orientation >= 2 && p.TIFF_Orientation <= 8 ? p.TIFF_Orientation : 1;
      const std::string xmp =
          KVXmpWithLayout(std::string(t.Data.begin(), t.Data.end()), width, height, orientation);
      tags.Block(t.Tag, t.Type, uint32_t(xmp.size()), xmp.data(), int64_t(xmp.size()));
      continue;
    }
    tags.Block(t.Tag, t.Type, t.Count, t.Data.data(), int64_t(t.Data.size()));
  }
}

// A directory of kept entries only; 0 when there are none.
uint32_t KeptDirectory(TTiffTagWriter& parent, const TIOParamsVals& p, TIOTagDirectory directory) {
  TTiffTagWriter tags = parent.Sibling();
  KeptEntries(tags, p, directory);
  return tags.Empty() ? 0 : tags.WriteDirectory(0);
}

// The EXIF directory; 0 when it would be empty.
uint32_t WriteEXIFDirectory(TTiffTagWriter& parent, TIOParamsVals& p) {
  TTiffTagWriter tags = parent.Sibling();
  TFieldWriter f(tags, p, tdExif);
  f.Rational(33434, p.EXIF_ExposureTime);
  f.Rational(33437, p.EXIF_FNumber);
  f.Short(34850, p.EXIF_ExposureProgram);
  const auto& iso = p.EXIF_ISOSpeedRatings;
  if (f.Wanted(34855, iso[0] != 0 || iso[1] != 0) && !f.AsRead(34855, {double(iso[0]), double(iso[1])})) {
    if (iso[1] != 0) tags.Shorts(34855, {uint16_t(iso[0]), uint16_t(iso[1])});
    else tags.Short(34855, uint16_t(iso[0]));
  }
  f.Version(36864, p.EXIF_ExifVersion);
  tags.Ascii(36867, p.EXIF_DateTimeOriginal);
  tags.Ascii(36868, p.EXIF_DateTimeDigitized);
  f.Rational(37122, p.EXIF_CompressedBitsPerPixel);
  f.SignedRational(37377, p.EXIF_ShutterSpeedValue);
  f.Rational(37378, p.EXIF_ApertureValue);
  f.SignedRational(37379, p.EXIF_BrightnessValue);
  f.SignedRational(37380, p.EXIF_ExposureBiasValue);
  f.Rational(37381, p.EXIF_MaxApertureValue);
  f.Rational(37382, p.EXIF_SubjectDistance);
  f.Short(37383, p.EXIF_MeteringMode);
  f.Short(37384, p.EXIF_LightSource);
  f.Short(37385, p.EXIF_Flash);
  f.Rational(37386, p.EXIF_FocalLength);
  tags.Ascii(37520, p.EXIF_SubsecTime);
  tags.Ascii(37521, p.EXIF_SubsecTimeOriginal);
  tags.Ascii(37522, p.EXIF_SubsecTimeDigitized);
  f.Version(40960, p.EXIF_FlashPixVersion);
  f.Short(40961, p.EXIF_ColorSpace);
  // The image size as LONG, the type TIFF readers expect.
  if (f.Wanted(40962, p.EXIF_ExifImageWidth != 0)) tags.Long(40962, uint32_t(p.EXIF_ExifImageWidth));
  if (f.Wanted(40963, p.EXIF_ExifImageHeight != 0)) tags.Long(40963, uint32_t(p.EXIF_ExifImageHeight));
  tags.Ascii(40964, p.EXIF_RelatedSoundFile);
  f.Rational(41486, p.EXIF_FocalPlaneXResolution);
  f.Rational(41487, p.EXIF_FocalPlaneYResolution);
  f.Short(41488, p.EXIF_FocalPlaneResolutionUnit);
  f.Rational(41493, p.EXIF_ExposureIndex);
  f.Short(41495, p.EXIF_SensingMethod);
  f.Byte(41728, p.EXIF_FileSource);
  f.Byte(41729, p.EXIF_SceneType);
  // The character code fills its 8 bytes, whatever trailing NULs the read left out.
  std::string code = p.EXIF_UserCommentCode;
  if (!code.empty() || !p.EXIF_UserComment.empty()) code.resize(8, '\0');
  const std::string comment = code + p.EXIF_UserComment;
  if (!comment.empty()) tags.Block(37510, 7, uint32_t(comment.size()), comment.data(), int64_t(comment.size()));
  MakerNote(tags, p);
  KeptEntries(tags, p, tdExif);
  if (const uint32_t interop = KeptDirectory(tags, p, tdInterop)) tags.Long(40965, interop);
  return tags.Empty() ? 0 : tags.WriteDirectory(0);
}

// Resolution of an image page: what the picture holds, in the unit the file used. A resolution
// the file did not give (the default every load falls back to) is not written; a unit it gave
// alone stays as it was.
void Resolution(TTiffTagWriter& tags, const TIOParamsVals& p) {
  const bool read = p.EXIF_ReadTags.count(282) || p.EXIF_ReadTags.count(283);
  if (p.DpiX <= 0 || p.DpiY <= 0 || (!read && p.DpiX == gDefaultDPIX && p.DpiY == gDefaultDPIY)) {
    if (p.EXIF_ReadTags.count(296)) tags.Short(296, uint16_t(p.EXIF_ResolutionUnit));
    return;
  }
  const int32_t unit = p.EXIF_ReadTags.count(296) && p.EXIF_ResolutionUnit >= 1 && p.EXIF_ResolutionUnit <= 3
                           ? p.EXIF_ResolutionUnit : 2;
  // The fractions read, while the picture keeps the resolution they gave.
  const TIOKeptTag* x = KVTiffKeptEntry(p, tdMain, 282);
  const TIOKeptTag* y = KVTiffKeptEntry(p, tdMain, 283);
  const auto gives = [unit](const TIOKeptTag* read, int32_t dpi) {
    const std::vector<double> n = read ? KVTiffKeptNumbers(*read) : std::vector<double>();
    const double given = n.empty() ? 0 : n[0] * (unit == 3 ? 2.54 : 1.0);
    return given >= dpi && given < dpi + 1.0;  // dpi is positive: the whole dots it truncates to
  };
  if (gives(x, p.DpiX) && gives(y, p.DpiY)) {
    tags.Block(282, x->Type, x->Count, x->Data.data(), int64_t(x->Data.size()));
    tags.Block(283, y->Type, y->Count, y->Data.data(), int64_t(y->Data.size()));
  } else if (unit == 3) {
    tags.Rationals(282, {KVTiffRational(p.DpiX / 2.54)});
    tags.Rationals(283, {KVTiffRational(p.DpiY / 2.54)});
  } else {
    tags.Rationals(282, {{uint32_t(p.DpiX), 1}});
    tags.Rationals(283, {{uint32_t(p.DpiY), 1}});
  }
  tags.Short(296, uint16_t(unit));
}

// Resolution of an EXIF block: what the block had, or a resolution the program gave (neither 0
// nor the default every load falls back to).
void ExifResolution(TTiffTagWriter& tags, const TIOParamsVals& p) {
  const int32_t x = int32_t(p.EXIF_XResolution), y = int32_t(p.EXIF_YResolution);
  const bool given = x > 0 && y > 0 && (x != gDefaultDPIX || y != gDefaultDPIY);
  const bool read = p.EXIF_ReadTags.count(282) || p.EXIF_ReadTags.count(283);
  TFieldWriter f(tags, p, tdMain);
  if (read || given) {
    if (!f.AsRead(282, {double(x)})) tags.Rationals(282, {{uint32_t(std::max(x, 0)), 1}});
    if (!f.AsRead(283, {double(y)})) tags.Rationals(283, {{uint32_t(std::max(y, 0)), 1}});
  }
  if (p.EXIF_ReadTags.count(296)) tags.Short(296, uint16_t(p.EXIF_ResolutionUnit));
  else if (read || given) tags.Short(296, 2);
}

}  // namespace

std::string KVXmpWithLayout(std::string packet, int32_t width, int32_t height, int32_t orientation) {
  const std::pair<std::string, int32_t> fields[] = {{"tiff:Orientation", orientation}, {"tiff:ImageWidth", width},
                                                    {"tiff:ImageLength", height},     {"exif:PixelXDimension", width},
                                                    {"exif:PixelYDimension", height}};
  const size_t size = packet.size();
  const auto space = [&](size_t at) {
    while (at < size && (packet[at] == ' ' || packet[at] == '\t' || packet[at] == '\r' || packet[at] == '\n')) ++at;
    return at;
  };
  const auto digits = [&](size_t at) {
    while (at < size && packet[at] >= '0' && packet[at] <= '9') ++at;
    return at;
  };
  // The digits of the value of the field named at at, as an attribute (name="6") or an element
  // (<name>6</name>); from == to when there are none.
  const auto value = [&](size_t at, const std::string& name, size_t& from, size_t& to) {
    from = to = 0;
    size_t next = space(at + name.size());
    if (next < size && packet[next] == '=') {
      const size_t quote = space(next + 1);
      if (quote >= size || (packet[quote] != '"' && packet[quote] != '\'')) return;
      const size_t first = space(quote + 1), last = digits(first);
      if (space(last) < size && packet[space(last)] == packet[quote]) from = first, to = last;
    } else if (at > 0 && packet[at - 1] == '<' && next < size && packet[next] == '>') {
      const size_t first = space(next + 1), last = digits(first);
      if (packet.compare(space(last), name.size() + 2, "</" + name) == 0) from = first, to = last;
    }
  };
  // One pass, the packet copied around the values replaced.
  std::string out;
  out.reserve(size);
  size_t copied = 0;
  for (size_t at = 0; at < size; ++at) {
    if (packet[at] != 't' && packet[at] != 'e') continue;
    for (const auto& [name, number] : fields) {
      if (packet.compare(at, name.size(), name) != 0) continue;
      size_t from = 0, to = 0;
      value(at, name, from, to);
      if (from == to) break;
      out.append(packet, copied, from - copied).append(std::to_string(number));
      copied = to;
      at = to - 1;
      break;
    }
  }
  return out.append(packet, copied, std::string::npos);
}

void KVTiffWriteMetadataTags(TTiffTagWriter& tags, TIOParamsVals& p, bool imagePage, int32_t width, int32_t height) {
  TFieldWriter f(tags, p, tdMain);
  tags.Ascii(270, p.TIFF_ImageDescription.empty() ? p.EXIF_ImageDescription : p.TIFF_ImageDescription);
  if (imagePage) Resolution(tags, p);
  else ExifResolution(tags, p);
  // 1, the default, is written only when the file had the tag; a page that asks to be turned
  // keeps asking.
  if (f.Wanted(274, p.TIFF_Orientation >= 2 && p.TIFF_Orientation <= 8) && !f.AsRead(274, {double(p.TIFF_Orientation)}))
    tags.Short(274, uint16_t(p.TIFF_Orientation));
  tags.Ascii(305, p.EXIF_Software);
  tags.Utf16(40091, p.EXIF_XPTitle);
  tags.Utf16(40092, p.EXIF_XPComment);
  tags.Utf16(40093, p.EXIF_XPAuthor);
  tags.Utf16(40094, p.EXIF_XPKeywords);
  tags.Utf16(40095, p.EXIF_XPSubject);
  tags.Ascii(315, p.EXIF_Artist);
  tags.Ascii(271, p.EXIF_Make);
  tags.Ascii(272, p.EXIF_Model);
  tags.Ascii(306, p.EXIF_DateTime);
  f.Rationals(318, p.EXIF_WhitePoint);
  f.Short(531, p.EXIF_YCbCrPositioning);
  f.Rationals(319, p.EXIF_PrimaryChromaticities);
  f.Rationals(529, p.EXIF_YCbCrCoefficients);
  f.Rationals(532, p.EXIF_ReferenceBlackWhite);
  tags.Ascii(33432, p.EXIF_Copyright);
  KeptEntries(tags, p, tdMain, width, height);
  if (const uint32_t exif = WriteEXIFDirectory(tags, p)) tags.Long(34665, exif);
  if (const uint32_t gps = KeptDirectory(tags, p, tdGps)) tags.Long(34853, gps);
}
