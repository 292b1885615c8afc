// The EXIF tags of the TIFF writer: main-directory fields and the EXIF directory.
#include <algorithm>
#include <cstring>

#include "imaging/formats/tiff_tags.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/params/io_params.h"

namespace {

template <size_t N>
std::vector<std::pair<uint32_t, uint32_t>> RationalsOf(const std::array<double, N>& values) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (double v : values) out.push_back(KVTiffRational(v));
  return out;
}

void Rational(TTiffTagWriter& tags, uint16_t tag, double value) { tags.Rationals(tag, {KVTiffRational(value)}); }
// Values that are signed in EXIF.
void SignedRational(TTiffTagWriter& tags, uint16_t tag, double value) {
  tags.Rationals(tag, {KVTiffSignedRational(value)}, 10);
}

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

uint32_t WriteEXIFDirectory(TTiffTagWriter& parent, TIOParamsVals& p) {
  TTiffTagWriter tags = parent.Sibling();
  Rational(tags, 33434, p.EXIF_ExposureTime);
  Rational(tags, 33437, p.EXIF_FNumber);
  tags.Short(34850, uint16_t(p.EXIF_ExposureProgram));
  tags.Shorts(34855, {uint16_t(p.EXIF_ISOSpeedRatings[0]), uint16_t(p.EXIF_ISOSpeedRatings[1])});
  tags.Ascii(36864, p.EXIF_ExifVersion);
  tags.Ascii(36867, p.EXIF_DateTimeOriginal);
  tags.Ascii(36868, p.EXIF_DateTimeDigitized);
  Rational(tags, 37122, p.EXIF_CompressedBitsPerPixel);
  SignedRational(tags, 37377, p.EXIF_ShutterSpeedValue);
  Rational(tags, 37378, p.EXIF_ApertureValue);
  SignedRational(tags, 37379, p.EXIF_BrightnessValue);
  SignedRational(tags, 37380, p.EXIF_ExposureBiasValue);
  Rational(tags, 37381, p.EXIF_MaxApertureValue);
  Rational(tags, 37382, p.EXIF_SubjectDistance);
  tags.Short(37383, uint16_t(p.EXIF_MeteringMode));
  tags.Short(37384, uint16_t(p.EXIF_LightSource));
  tags.Short(37385, uint16_t(p.EXIF_Flash));
  Rational(tags, 37386, p.EXIF_FocalLength);
  tags.Ascii(37520, p.EXIF_SubsecTime);
  tags.Ascii(37521, p.EXIF_SubsecTimeOriginal);
  tags.Ascii(37522, p.EXIF_SubsecTimeDigitized);
  tags.Ascii(40960, p.EXIF_FlashPixVersion);
  tags.Short(40961, uint16_t(p.EXIF_ColorSpace));
  tags.Short(40962, uint16_t(p.EXIF_ExifImageWidth));
  tags.Short(40963, uint16_t(p.EXIF_ExifImageHeight));
  tags.Ascii(40964, p.EXIF_RelatedSoundFile);
  Rational(tags, 41486, p.EXIF_FocalPlaneXResolution);
  Rational(tags, 41487, p.EXIF_FocalPlaneYResolution);
  tags.Short(41488, uint16_t(p.EXIF_FocalPlaneResolutionUnit));
  Rational(tags, 41493, p.EXIF_ExposureIndex);
  tags.Short(41495, uint16_t(p.EXIF_SensingMethod));
  tags.Short(41728, uint16_t(p.EXIF_FileSource));
  tags.Short(41729, uint16_t(p.EXIF_SceneType));
  const std::string comment = p.EXIF_UserCommentCode + p.EXIF_UserComment;
  if (!comment.empty()) tags.Ascii(37510, comment);
  MakerNote(tags, p);
  return tags.WriteDirectory(0);
}

}  // namespace

void KVTiffWriteEXIFTags(TTiffTagWriter& tags, TIOParamsVals& p) {
  tags.Ascii(270, p.EXIF_ImageDescription);
  if (int32_t(p.EXIF_XResolution) != 0) tags.Rationals(282, {{uint32_t(int32_t(p.EXIF_XResolution)), 1}});
  if (int32_t(p.EXIF_YResolution) != 0) tags.Rationals(283, {{uint32_t(int32_t(p.EXIF_YResolution)), 1}});
  tags.Short(274, uint16_t(p.TIFF_Orientation));
  tags.Short(296, 2);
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
  tags.Rationals(318, RationalsOf(p.EXIF_WhitePoint));
  tags.Short(531, uint16_t(p.EXIF_YCbCrPositioning));
  tags.Rationals(319, RationalsOf(p.EXIF_PrimaryChromaticities));
  tags.Rationals(529, RationalsOf(p.EXIF_YCbCrCoefficients));
  tags.Rationals(532, RationalsOf(p.EXIF_ReferenceBlackWhite));
  tags.Ascii(33432, p.EXIF_Copyright);
  tags.Long(34665, WriteEXIFDirectory(tags, p));
}
