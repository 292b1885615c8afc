// Test helpers for the parameter set: an owner double, a set with every field changed, a
// snapshot of every field as text, and byte-sequence builders.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"
#include "imaging/params/param_keys.h"
#include "imaging/params/params_owner.h"
#include "tests/imaging/core/icc_test_profiles.h"

// Reports a 640 x 480 bitmap and records every resolution handed to the view.
class OwnerDouble : public TKVParamsOwner {
public:
  // Set to false to act as an owner without a picture: GetOwnerBitmapSize then returns false and
  // leaves both output arguments untouched.
  bool hasBitmap = true;
  // Grows by one entry per SetViewDPI call, in call order, repeats included. A test interested in
  // later calls alone has to clear it first.
  std::vector<std::pair<bool, int32_t>> dpis;  // (horizontal, dpi)

  bool GetOwnerBitmapSize(int32_t& width, int32_t& height) override {
    if (!hasBitmap) return false;
    width = 640;
    height = 480;
    return true;
  }
  void SetViewDPI(bool horizontal, int32_t dpi) override { dpis.emplace_back(horizontal, dpi); }
};

// Distinct coders, never called.
inline uint8_t* FakeTiffDecoder(const uint8_t*, int64_t, int32_t, void*&) { return nullptr; }
// The parameter lists of these fakes have to suit the coder fields of TIOParamsVals, or the
// assignments in FillAll no longer compile.
inline void FakeTiffEncoder(const uint8_t*, int64_t, TStream&, void*&) {}
inline void FakeGifDecoder(TStream&, int32_t, int32_t, bool, uint8_t*) {}
inline void FakeGifEncoder(TStream&, int32_t, int32_t, bool, const uint8_t*, int32_t) {}

// Two lowercase digits per byte, high half first: the bytes 0x1F, 0x02 give "1f02". With size 0
// the pointer is never read and the text is empty.
inline std::string Hex(const void* data, int64_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < size; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

// The leading count keeps similar lists apart: an empty list gives "0" and a list of one empty
// string "1|", while the single item "a|b" gives "1|a|b" and the items "a" and "b" give "2|a|b".
inline std::string ListText(const TStringList& list) {
  std::string text = std::to_string(list.Count());
  for (int32_t i = 0; i < list.Count(); ++i) text += "|" + list[i];
  return text;
}

template <typename T, size_t N>
std::string ArrayText(const std::array<T, N>& values) {
  std::string text;
  for (const T& v : values) text += KVFloatToStr(v) + ";";
  return text;
}

// A missing profile and one that is held but has no bytes give different texts, "absent" against
// "bytes " plus the validity.
inline std::string ProfileText(const std::unique_ptr<TKVICC>& profile) {
  if (!profile) return "absent";
  return "bytes " + Hex(profile->ProfileData().data(), int64_t(profile->ProfileData().size())) +
         (profile->IsValid() ? " valid" : " invalid");
}

// Every field as text, by key where the field has one, else by field name.
inline std::map<std::string, std::string> Snapshot(TIOParamsVals& p) {
  std::map<std::string, std::string> s;
  // Colour map items are skipped because the whole map gets an entry of its own below. The fields
  // after the loop are added by hand, so a new field without a key goes unnoticed by tests until a
  // line is added here.
  for (const TParamKey& key : KVParamKeys())
    if (key.Class != pkColorMapItem && key.Class != pkFileTypeStr) s[key.Name] = p.GetProperty(key.Name);
  // Counts on TRGB being three bytes without padding. The three colours of FillAll give 18 digits,
  // "010101020408fafbfc".
  s["ColorMap"] = Hex(p.ColorMap.data(), int64_t(p.ColorMap.size()) * 3);
  // Records just whether a coder is present: replacing one coder by another leaves the snapshot
  // equal.
  s["TIFF_LZWDecompress"] = p.TIFF_LZWDecompress ? "set" : "nil";
  s["TIFF_LZWCompress"] = p.TIFF_LZWCompress ? "set" : "nil";
  s["GIF_LZWDecompress"] = p.GIF_LZWDecompress ? "set" : "nil";
  s["GIF_LZWCompress"] = p.GIF_LZWCompress ? "set" : "nil";
  s["GIF_Comments"] = ListText(p.GIF_Comments);
  s["GIF_Action"] = std::to_string(p.GIF_Action);
  s["PNG_TextKeys"] = ListText(p.PNG_TextKeys);
  s["PNG_TextValues"] = ListText(p.PNG_TextValues);
  s["PXM_Comments"] = ListText(p.PXM_Comments);
  s["TGA_Date"] = KVFloatToStr(p.TGA_Date);
  s["EXIF_Artist"] = p.EXIF_Artist;
  s["EXIF_WhitePoint"] = ArrayText(p.EXIF_WhitePoint);
  s["EXIF_PrimaryChromaticities"] = ArrayText(p.EXIF_PrimaryChromaticities);
  s["EXIF_YCbCrCoefficients"] = ArrayText(p.EXIF_YCbCrCoefficients);
  s["EXIF_YCbCrPositioning"] = std::to_string(p.EXIF_YCbCrPositioning);
  s["EXIF_ReferenceBlackWhite"] = ArrayText(p.EXIF_ReferenceBlackWhite);
  s["EXIF_ISOSpeedRatings"] = ArrayText(p.EXIF_ISOSpeedRatings);
  // Five UTF-16 texts share this entry, so a change to one of them is reported as "EXIF_XP". The
  // size is doubled because each unit takes two bytes.
  s["EXIF_XP"] = Hex(p.EXIF_XPTitle.data(), int64_t(p.EXIF_XPTitle.size()) * 2) + "/" +
                 Hex(p.EXIF_XPComment.data(), int64_t(p.EXIF_XPComment.size()) * 2) + "/" +
                 Hex(p.EXIF_XPAuthor.data(), int64_t(p.EXIF_XPAuthor.size()) * 2) + "/" +
                 Hex(p.EXIF_XPKeywords.data(), int64_t(p.EXIF_XPKeywords.size()) * 2) + "/" +
                 Hex(p.EXIF_XPSubject.data(), int64_t(p.EXIF_XPSubject.size()) * 2);
  // Bytes and entry count are both recorded, so a block copied without its parsed entries still
  // shows as a difference.
  s["EXIF_MakerNote"] = Hex(p.EXIF_MakerNote.Data.Memory(), p.EXIF_MakerNote.Data.GetSize()) + " entries " +
                        std::to_string(p.EXIF_MakerNote.GetEntryCount());
  s["EXIF_Bitmap"] = p.EXIF_Bitmap ? std::to_string(p.EXIF_Bitmap->GetWidth()) + "x" +
                                         std::to_string(p.EXIF_Bitmap->GetHeight())
                                   : "absent";
  s["AVI_FrameCount"] = std::to_string(p.AVI_FrameCount);
  s["AVI_FrameDelayTime"] = std::to_string(p.AVI_FrameDelayTime);
  s["BMPRAW_ChannelOrder"] = std::to_string(p.BMPRAW_ChannelOrder);
  s["BMPRAW_Planes"] = std::to_string(p.BMPRAW_Planes);
  s["BMPRAW_RowAlign"] = std::to_string(p.BMPRAW_RowAlign);
  s["BMPRAW_HeaderSize"] = std::to_string(p.BMPRAW_HeaderSize);
  std::string sizes;
  for (const TSize& size : p.ICO_Sizes) sizes += std::to_string(size.cx) + "x" + std::to_string(size.cy) + ";";
  s["ICO_Sizes"] = sizes;
  std::string bits;
  for (int32_t b : p.ICO_BitCount) bits += std::to_string(b) + ";";
  s["ICO_BitCount"] = bits;
  std::string markers;
  // Type in decimal, then the data in hex, in list order: the "note" marker of FillAll becomes
  // "254:6e6f7465;".
  for (int32_t i = 0; i < p.JPEG_MarkerList.GetCount(); ++i)
    markers += std::to_string(p.JPEG_MarkerList.GetMarkerType(i)) + ":" +
               Hex(p.JPEG_MarkerList.GetMarkerData(i), p.JPEG_MarkerList.GetMarkerLength(i)) + ";";
  s["JPEG_MarkerList"] = markers;
  std::string iptc;
  for (int32_t i = 0; i < p.IPTC_Info.GetCount(); ++i)
    iptc += std::to_string(p.IPTC_Info.GetRecordNumber(i)) + ":" + std::to_string(p.IPTC_Info.GetDataSet(i)) + ":" +
            p.IPTC_Info.GetStrings(i) + ";";
  s["IPTC_Info"] = iptc;
  s["IPTC_Info.UserChanged"] = p.IPTC_Info.UserChanged ? "1" : "0";
  s["ImagingAnnot"] = p.ImagingAnnot ? "present" : "absent";
  s["InputICC"] = ProfileText(p.InputICC);
  s["OutputICC"] = ProfileText(p.OutputICC);
  return s;
}

// Names whose values differ between two snapshots.
inline std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  // Both maps should come from Snapshot. A name found only in after makes at() throw
  // std::out_of_range, and a name found only in before is not reported.
  std::set<std::string> names;
  for (const auto& [name, value] : after)
    if (before.at(name) != value) names.insert(name);
  return names;
}

// The bytes of a small valid ICC profile (lcms2's sRGB).

// Every field of the set given a value other than its default. The paired fields are kept equal
// (DpiX and EXIF_XResolution, the orientations, the thumbnail switches, the six indexes).
void FillAll(TIOParamsVals& p);

// Little-endian byte sequences as the parameter stream writes them.
class Bytes {
public:
  // Filled by chained calls, since each method returns the object, and then handed to LoadBytes.
  std::vector<uint8_t> data;
  // Copies the integer as it lies in memory, so the order is little-endian only on a little-endian
  // machine: 258 gives 02 01 00 00.
  Bytes& I32(int32_t v) { return Raw(&v, 4); }
  Bytes& U8(uint8_t v) { return Raw(&v, 1); }
  Bytes& F64(double v) { return Raw(&v, 8); }
  Bytes& Rgb(TRGB v) { return Raw(&v, 3); }
  // A four-byte length in bytes, then the text without a closing NUL: "ab" gives 02 00 00 00 61
  // 62, and an empty string just four zero bytes.
  Bytes& Str(const std::string& v) {
    I32(int32_t(v.size()));
    return Raw(v.data(), int64_t(v.size()));
  }
  // The item count, then each item as Str writes it: a list holding "a" gives 01 00 00 00 01 00 00
  // 00 61.
  Bytes& List(const TStringList& v) {
    I32(v.Count());
    for (int32_t i = 0; i < v.Count(); ++i) Str(v[i]);
    return *this;
  }
  // The other methods all end up here. The source must not lie inside data itself, as inserting a
  // vector's own range into it is undefined.
  Bytes& Raw(const void* p, int64_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
};

inline void LoadBytes(TIOParamsVals& p, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, so without this the load would find nothing to read.
  stream.SetPosition(0);
  p.LoadFromStream(stream);
}
