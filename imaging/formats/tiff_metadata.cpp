// TIFF metadata: EXIF fields, XP texts, IPTC, ICC profile and the maker-note block.
#include <algorithm>
#include <cstring>

#include "imaging/core/icc_profile.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/formats/tiff_reader_internal.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"

namespace tiff {
namespace {

// Fills the reader's parameters from the main directory and, when there is one, the EXIF
// directory. ReadMetadata is the entry point: it loads the embedded blocks (IPTC, annotations,
// ICC), then the single fields, then the maker note, and last collects the entries to be kept as
// raw values, following the links to the GPS and interoperability directories. Those raw values
// are brought to little-endian order and share one byte budget, the size of the stream. An entry
// that cannot be kept is skipped and does not stop the read.
constexpr int32_t kMaxMakerNoteEntries = 256;

// A missing tag gives 0, so the field alone cannot tell it from a stored 0; EXIF_ReadTags shows
// whether the tag was there.
int32_t Int(const TTIFFEnv& e, uint16_t tag) { return int32_t(TIFFReadSingleValDef(e, tag, 0)); }

// The pairs are taken low byte first whatever the file's byte order. The text ends at the first
// zero unit, and an odd last byte is ignored.
std::u16string ReadXPText(const TTIFFEnv& e, uint16_t tag) {
  int64_t length = 0;
  const std::vector<uint8_t> bytes = TIFFReadRawData(e, tag, length);
  std::u16string text;
  for (int64_t i = 0; i + 1 < length; i += 2) {
    const char16_t c = char16_t(bytes[size_t(i)] | bytes[size_t(i + 1)] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// A one-byte value (UNDEFINED or BYTE, as the standard types it), or a SHORT as written by some.
int32_t FirstByte(const TTIFFEnv& e, uint16_t tag) {
  const int32_t i = TIFFFindTAG(tag, e);
  if (i < 0) return 0;
  const TTIFFTAG& t = e.Tags[size_t(i)];
  if (t.Type == 3 || t.Type == 4) return Int(e, tag);
  // The first byte of the value field is the low one in a little-endian file and the top one in a
  // big-endian file: 03 00 00 00 is held as 0x00000003 or 0x03000000, and both give 3.
  return int32_t(e.LittleEndian ? t.Value & 0xFF : t.Value >> 24);
}

// The values of an entry in little-endian order, count x type size bytes; false when the type
// is unknown, the stream does not hold them or they would pass what is left of the budget.
bool KeptValues(const TTIFFEnv& e, const TTIFFTAG& t, std::vector<uint8_t>& out, int64_t& budget) {
  const int32_t unit = KVTAGSIZE(t.Type);
  const int64_t bytes = int64_t(t.Count) * unit;
  // An IFD entry is an offset into the file read, meaningless in the file written.
  if (unit == 0 || t.Type == 13 || t.Count == 0 || bytes > budget) return false;
  out.resize(size_t(bytes));
  // Values of up to 4 bytes sit in the value field itself, so Value is no offset here. A
  // big-endian SHORT 5 is held as 0x00050000, comes out as 00 05 and is turned to 05 00 below.
  if (bytes <= 4) {
    for (int64_t i = 0; i < bytes; ++i)
      out[size_t(i)] = uint8_t(e.LittleEndian ? t.Value >> (8 * i) : t.Value >> (24 - 8 * i));
  } else if (!TIFFReadAt(e, t.Value, out.data(), bytes)) {
    return false;
  }
  // Rationals are two 4-byte numbers.
  const int32_t swap = t.Type == 5 || t.Type == 10 ? 4 : unit;
  // Each number is turned on its own, so the numerator stays first: a big-endian 1/50, 00 00 00 01
  // 00 00 00 32, becomes 01 00 00 00 32 00 00 00.
  if (!e.LittleEndian && swap > 1)
    for (size_t i = 0; i + size_t(swap) <= out.size(); i += size_t(swap)) std::reverse(&out[i], &out[i] + swap);
  // Charged only on success, so an entry that cannot be read takes nothing from those after it.
  budget -= bytes;
  return true;
}

// Keeps the entries of a directory that no field holds, and those of number fields as read.
void KeepEntries(const TTIFFEnv& e, TIOTagDirectory directory, TIOParamsVals& p, int64_t& budget) {
  for (const TTIFFTAG& t : e.Tags) {
    if (!KVTiffTagKept(directory, t.Tag) && !KVTiffTagFielded(directory, t.Tag)) continue;
    TIOKeptTag kept{directory, t.Tag, t.Type, t.Count, {}};
    // A refused entry does not end the loop: a smaller one after it may still fit the budget.
    if (KeptValues(e, t, kept.Data, budget)) p.EXIF_KeptTags.push_back(std::move(kept));
  }
}

// The directory a LONG entry of parent points to, on the same stream; false when it has none.
bool LinkedDirectory(const TTIFFEnv& parent, uint16_t tag, TTIFFEnv& env) {
  const int64_t offset = TIFFReadSingleValDef(parent, tag, 0);
  // A missing entry reads as 0, and position 0 holds the file header, not a directory.
  if (offset <= 0) return false;
  env.LittleEndian = parent.LittleEndian;
  env.Stream = parent.Stream;
  env.StreamBase = parent.StreamBase;
  int32_t count = 0;
  return TIFFReadIFD(0, offset, env, count);
}

void ReadMainFields(const TTIFFEnv& e, TIOParamsVals& p) {
  TIFFReadString(e, 271, p.EXIF_Make);
  TIFFReadString(e, 272, p.EXIF_Model);
  TIFFReadString(e, 306, p.EXIF_DateTime);
  TIFFReadString(e, 305, p.EXIF_Software);
  TIFFReadString(e, 315, p.EXIF_Artist);
  TIFFReadString(e, 33432, p.EXIF_Copyright);
  p.SetEXIF_XResolution(TIFFReadSingleRational(e, 282));
  p.SetEXIF_YResolution(TIFFReadSingleRational(e, 283));
  p.EXIF_ResolutionUnit = Int(e, 296);
  p.EXIF_YCbCrPositioning = Int(e, 531);
  for (int i = 0; i < 2; ++i) p.EXIF_WhitePoint[size_t(i)] = TIFFReadRationalIndex(e, 318, i);
  for (int i = 0; i < 6; ++i) p.EXIF_PrimaryChromaticities[size_t(i)] = TIFFReadRationalIndex(e, 319, i);
  for (int i = 0; i < 3; ++i) p.EXIF_YCbCrCoefficients[size_t(i)] = TIFFReadRationalIndex(e, 529, i);
  for (int i = 0; i < 6; ++i) p.EXIF_ReferenceBlackWhite[size_t(i)] = TIFFReadRationalIndex(e, 532, i);
  p.EXIF_XPTitle = ReadXPText(e, 40091);
  p.EXIF_XPComment = ReadXPText(e, 40092);
  p.EXIF_XPAuthor = ReadXPText(e, 40093);
  p.EXIF_XPKeywords = ReadXPText(e, 40094);
  p.EXIF_XPSubject = ReadXPText(e, 40095);
}

void ReadExifFields(const TTIFFEnv& e, TIOParamsVals& p) {
  p.EXIF_ExposureTime = TIFFReadSingleRational(e, 33434);
  p.EXIF_FNumber = TIFFReadSingleRational(e, 33437);
  p.EXIF_ExposureProgram = Int(e, 34850);
  p.EXIF_ISOSpeedRatings[0] = int32_t(TIFFReadIndexValN(e, 34855, 0));
  p.EXIF_ISOSpeedRatings[1] = int32_t(TIFFReadIndexValN(e, 34855, 1));
  TIFFReadMiniString(e, 36864, p.EXIF_ExifVersion);
  TIFFReadString(e, 36867, p.EXIF_DateTimeOriginal);
  TIFFReadString(e, 36868, p.EXIF_DateTimeDigitized);
  p.EXIF_CompressedBitsPerPixel = TIFFReadSingleRational(e, 37122);
  p.EXIF_ShutterSpeedValue = TIFFReadSingleRational(e, 37377);
  p.EXIF_ApertureValue = TIFFReadSingleRational(e, 37378);
  p.EXIF_BrightnessValue = TIFFReadSingleRational(e, 37379);
  p.EXIF_ExposureBiasValue = TIFFReadSingleRational(e, 37380);
  p.EXIF_MaxApertureValue = TIFFReadSingleRational(e, 37381);
  p.EXIF_SubjectDistance = TIFFReadSingleRational(e, 37382);
  p.EXIF_MeteringMode = Int(e, 37383);
  p.EXIF_LightSource = Int(e, 37384);
  p.EXIF_Flash = Int(e, 37385);
  p.EXIF_FocalLength = TIFFReadSingleRational(e, 37386);
  TIFFReadString(e, 37520, p.EXIF_SubsecTime);
  TIFFReadString(e, 37521, p.EXIF_SubsecTimeOriginal);
  TIFFReadString(e, 37522, p.EXIF_SubsecTimeDigitized);
  TIFFReadMiniString(e, 40960, p.EXIF_FlashPixVersion);
  p.EXIF_ColorSpace = Int(e, 40961);
  p.EXIF_ExifImageWidth = Int(e, 40962);
  p.EXIF_ExifImageHeight = Int(e, 40963);
  TIFFReadString(e, 40964, p.EXIF_RelatedSoundFile);
  p.EXIF_FocalPlaneXResolution = TIFFReadSingleRational(e, 41486);
  p.EXIF_FocalPlaneYResolution = TIFFReadSingleRational(e, 41487);
  p.EXIF_FocalPlaneResolutionUnit = Int(e, 41488);
  p.EXIF_ExposureIndex = TIFFReadSingleRational(e, 41493);
  p.EXIF_SensingMethod = Int(e, 41495);
  p.EXIF_FileSource = FirstByte(e, 41728);
  p.EXIF_SceneType = FirstByte(e, 41729);
  std::string comment;
  TIFFReadString(e, 37510, comment);
  // The first 8 bytes name the character code and the rest is the text: 12 bytes split into 8 and
  // 4. With 8 or fewer, all go to the code and the text is empty.
  p.EXIF_UserCommentCode = comment.substr(0, std::min<size_t>(8, comment.size()));
  p.EXIF_UserComment = comment.size() > 8 ? comment.substr(8) : std::string();
}

// The maker-note directory, re-based into the handler's block: entry count, entries, then the
// data of the entries whose values do not fit the value field.
void ReadMakerNote(const TTIFFEnv& e, TIOParamsVals& p) {
  TMemoryStream& out = p.EXIF_MakerNote.Data;
  // The old block is dropped first, and each return below calls Update, so the handler is also
  // told when the block stays empty.
  out.Clear();
  const int32_t index = TIFFFindTAG(37500, e);
  if (index < 0) return p.EXIF_MakerNote.Update();
  const TTIFFTAG& note = e.Tags[size_t(index)];
  const int64_t held = TIFFBytesAt(e, note.Value);
  // A note whose count runs past the end of the stream is read as far as the stream holds it.
  const int64_t size = std::min<int64_t>(note.Count, held);
  std::vector<uint8_t> block(size_t(std::max<int64_t>(size, 0)));
  if (size < 2 || !TIFFReadAt(e, note.Value, block.data(), size)) return p.EXIF_MakerNote.Update();
  const uint16_t n = TIFFSwap16(e, block.data());
  // The whole entry table must lie inside the note: 256 entries, the most accepted, need 2 + 256 *
  // 12 = 3074 bytes.
  if (n > kMaxMakerNoteEntries || 2 + int64_t(n) * 12 > size) return p.EXIF_MakerNote.Update();
  std::vector<TTIFFTAG> kept;
  std::vector<uint8_t> extra;
  const int64_t dataStart = 2 + int64_t(n) * 12;
  const int64_t streamSize = e.Stream->GetSize();
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* p12 = &block[2 + size_t(i) * 12];
    TTIFFTAG t{TIFFSwap16(e, p12), TIFFSwap16(e, p12 + 2), TIFFSwap32(e, p12 + 4), TIFFSwap32(e, p12 + 8)};
    // TIFF 6.0 types end at 12. A higher one suggests that the note is no plain directory, so all
    // of it is dropped and not just this entry.
    if (t.Type > 12) {
      out.Clear();
      return p.EXIF_MakerNote.Update();
    }
    if (int64_t(t.Count) >= streamSize) continue;
    const int64_t bytes = int64_t(t.Count) * KVTAGSIZE(t.Type);
    if (bytes > 4) {
      // All copied data together stays within the stream's size.
      if (TIFFBytesAt(e, t.Value) < bytes || int64_t(extra.size()) + bytes > streamSize) continue;
      std::vector<uint8_t> data(static_cast<size_t>(bytes));
      if (!TIFFReadAt(e, t.Value, data.data(), bytes)) continue;
      // The offset now counts from the start of the block. With n = 2 the data start at 26: a
      // first value of 8 bytes gets offset 26, the next one 34.
      t.Value = uint32_t(dataStart + int64_t(extra.size()));
      extra.insert(extra.end(), data.begin(), data.end());
    } else if (!e.LittleEndian && t.Type != 3 && t.Type != 8) {
      // Inline bytes back into file order, little-endian in the block.
      t.Value = uint32_t(p12[8] | p12[9] << 8 | p12[10] << 16 | p12[11] << 24);
    } else if (!e.LittleEndian) {
      // Two 16-bit values share the field and are turned separately, the first into the low half:
      // big-endian 00 01 00 02 becomes 0x00020001, written below as 01 00 02 00.
      t.Value = uint32_t(TIFFSwap16(e, p12 + 8) | TIFFSwap16(e, p12 + 10) << 16);
    }
    kept.push_back(t);
  }
  // Sized for all n entries, not just the kept ones, because the offsets above were computed from
  // dataStart. Skipped entries leave zeros between the last kept entry and the data.
  std::vector<uint8_t> head(size_t(dataStart), 0);
  head[0] = uint8_t(kept.size());
  head[1] = uint8_t(kept.size() >> 8);
  for (size_t i = 0; i < kept.size(); ++i) {
    uint8_t* q = &head[2 + i * 12];
    const TTIFFTAG& t = kept[i];
    // Tag and type share one number whose low half is written first: tag 1 with type 3 is
    // 0x00030001, stored as 01 00 03 00.
    const uint32_t fields[3] = {uint32_t(t.Tag | t.Type << 16), t.Count, t.Value};
    for (int f = 0; f < 3; ++f)
      for (int b = 0; b < 4; ++b) q[f * 4 + b] = uint8_t(fields[f] >> (8 * b));
  }
  out.WriteBuffer(head.data(), int64_t(head.size()));
  if (!extra.empty()) out.WriteBuffer(extra.data(), int64_t(extra.size()));
  p.EXIF_MakerNote.Update();
}

}  // namespace

// exif may be null; the EXIF fields and the maker note are then left as they were.
void ReadMetadata(TReader& r, const TTIFFEnv* exif) {
  TIOParamsVals& p = *r.params;
  const TTIFFEnv& e = r.env;
  int64_t length = 0;
  if (TIFFFindTAG(33723, e) >= 0) {
    const int32_t i = TIFFFindTAG(33723, e);
    const TTIFFTAG& t = e.Tags[size_t(i)];
    // An unknown type has size 0 and is counted as bytes, so that its block is still read.
    const int64_t wanted = int64_t(t.Count) * std::max(KVTAGSIZE(t.Type), 1);
    const int64_t size = std::min({wanted, TIFFBytesAt(e, t.Value), int64_t(INT32_MAX)});
    std::vector<uint8_t> block(size_t(std::max<int64_t>(size, 0)));
    // Up to 4 bytes are held in the entry itself, where Value is data and the size computed from
    // it as an offset means nothing.
    if (wanted <= 4) block = TIFFReadRawData(e, 33723, length);
    else if (size > 0 && !TIFFReadAt(e, t.Value, block.data(), size)) block.clear();
    p.IPTC_Info.LoadFromStandardBuffer(block.data(), int64_t(block.size()));
  } else {
    p.IPTC_Info.Clear();
  }
  if (TIFFFindTAG(32932, e) >= 0) {
    const std::vector<uint8_t> annotations = TIFFReadRawData(e, 32932, length);
    TKVImagingAnnot& annot = p.GetImagingAnnot();
    annot.Clear();
    annot.LoadFromStandardBuffer(annotations.data(), int64_t(annotations.size()));
  }
  if (TIFFFindTAG(34675, e) >= 0) {
    const std::vector<uint8_t> icc = TIFFReadRawData(e, 34675, length);
    // An empty result leaves the input profile as it was.
    if (!icc.empty()) p.GetInputICC().LoadFromBuffer(icc.data(), int64_t(icc.size()));
  }
  ReadMainFields(e, p);
  if (exif) {
    ReadExifFields(*exif, p);
    ReadMakerNote(*exif, p);
  }
  // What the file held, and the entries no field holds (all kept together within the stream's size).
  p.EXIF_ReadTags.clear();
  p.EXIF_KeptTags.clear();
  // Tags are noted even when their values could not be read. Main and EXIF tags share one set,
  // which does not tell the directories apart; tags of the linked directories are not added.
  for (const TTIFFTAG& t : e.Tags) p.EXIF_ReadTags.insert(t.Tag);
  if (exif)
    for (const TTIFFTAG& t : exif->Tags) p.EXIF_ReadTags.insert(t.Tag);
  // The calls below draw on this budget in turn, so their order decides who goes short: main
  // entries come first, then GPS, EXIF and interoperability. Without a stream it is 0 and nothing
  // is kept.
  int64_t budget = e.Stream ? e.Stream->GetSize() : 0;
  KeepEntries(e, tdMain, p, budget);
  TTIFFEnv linked;
  if (LinkedDirectory(e, 34853, linked)) KeepEntries(linked, tdGps, p, budget);
  if (exif) {
    KeepEntries(*exif, tdExif, p, budget);
    // The link to the interoperability directory is an entry of the EXIF directory, while the GPS
    // link above is one of the main directory.
    if (LinkedDirectory(*exif, 40965, linked)) KeepEntries(linked, tdInterop, p, budget);
  }
}

}  // namespace tiff
