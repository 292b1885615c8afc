/*
 * Saves a parameter set to a binary stream and loads it back. TransferItems holds the order of the
 * items once, and both directions run through it: with a TParamWriter it sends the fields out,
 * with a TParamReader it fills them. The stream opens with a version number, and the v tests in
 * TransferItems decide from it which items a stream of that age holds. Loading fills a staged copy
 * of the fields plus lists and buffers inside the reader, and moves them into the parameter set
 * only after the last item was read.
 */
#include <algorithm>
#include <type_traits>
#include <vector>

#include "imaging/core/helper_streams.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"
#include "imaging/params/stream_items.h"
#include "platform/exceptions.h"

namespace {
// A new item goes under a test for v > 26 with this constant raised to 27; without the test,
// streams already written would be read out of step from that item on.
constexpr int32_t kStreamVersion = 26;

// Writes the items of the parameter stream from a parameter set.
class TParamWriter {
public:
  TParamWriter(TStream& stream, TIOParamsVals& params) : s_(stream), params_(params) {}

  void Int32(int32_t& v) { KVWriteInt32(s_, v); }
  // TransferItems asks for this only at versions 0 and 1, so writing at 26 doesn't reach it; the
  // template still needs it to compile.
  void ByteInt32(int32_t& v) { KVWriteByte(s_, static_cast<uint8_t>(v)); }
  void Bool(bool& v) { KVWriteBool(s_, v); }
  template <typename E>
  void Ordinal(E& v) { KVWriteByte(s_, static_cast<uint8_t>(v)); }
  void Double(double& v) { KVWriteDouble(s_, v); }
  void RGB(TRGB& v) { KVWriteRGB(s_, v); }
  void String(std::string& v) { SaveStringToStream(s_, v); }
  void Strings(TStringList& v) { SaveStringListToStream(s_, v); }
  // Called only for version 0; like ByteInt32 it is here so that the shared template compiles for
  // the writer.
  void Dropped(int32_t count) {
    for (int32_t i = 0; i < count; ++i) KVWriteInt32(s_, 0);
  }
  // The count written is the smaller of the field and the entries really held, and a negative one
  // becomes 0. A count of 256 over a map of 16 entries writes 16 and then 48 bytes. The field
  // itself is left as it is.
  void ColorMap(std::vector<TRGB>& map, int32_t& count) {
    const int32_t n = count > 0 ? static_cast<int32_t>(std::min<size_t>(size_t(count), map.size())) : 0;
    KVWriteInt32(s_, n);
    s_.WriteBuffer(map.data(), int64_t(n) * 3);
  }
  // The marker and IPTC lists and the profiles aren't part of TIOParamsFields, which is why the
  // writer also holds the whole parameter set.
  void Markers() { params_.JPEG_MarkerList.SaveToStream(s_); }
  void IPTC() { params_.IPTC_Info.SaveToStream(s_); }
  void Annotations() { params_.GetImagingAnnot().SaveToStream(s_); }
  void Profiles() {
    params_.GetInputICC().SaveToStream(s_, false);
    params_.GetOutputICC().SaveToStream(s_, false);
  }

private:
  TStream& s_;
  TIOParamsVals& params_;
};

// Reads the items into staging copies; nothing reaches the parameter set until all were read.
class TParamReader {
public:
  explicit TParamReader(TStream& stream) : s_(stream) {}

  void Int32(int32_t& v) { v = KVReadInt32(s_); }
  void ByteInt32(int32_t& v) { v = KVReadByte(s_); }
  void Bool(bool& v) { v = KVReadBool(s_); }
  template <typename E>
  void Ordinal(E& v) { v = static_cast<E>(KVReadByte(s_)); }
  void Double(double& v) { v = KVReadDouble(s_); }
  void RGB(TRGB& v) { v = KVReadRGB(s_); }
  void String(std::string& v) { LoadStringFromStream(s_, v); }
  void Strings(TStringList& v) { LoadStringListFromStream(s_, v); }
  // Reads past integers that no field takes any more, so that the next item starts at the right
  // byte.
  void Dropped(int32_t count) {
    for (int32_t i = 0; i < count; ++i) KVReadInt32(s_);
  }
  // The count is checked against the bytes left before the vector is sized: with 100 bytes left at
  // most 33 entries of 3 bytes pass. The map and its count are replaced only after the entries
  // were read, so they agree.
  void ColorMap(std::vector<TRGB>& map, int32_t& count) {
    const int32_t n = KVReadInt32(s_);
    KVCheckCount(s_, n, 3, "colour map count");
    std::vector<TRGB> read(static_cast<size_t>(n));
    s_.ReadBuffer(read.data(), int64_t(n) * 3);
    map.swap(read);
    count = n;
  }
  void Markers() {
    markers.LoadFromStream(s_);
    hasMarkers = true;
  }
  void IPTC() {
    iptc.LoadFromStream(s_);
    hasIPTC = true;
  }
  void Annotations() { hasAnnotations = true; }
  void Profiles() {
    ReadProfile(inputProfile);
    ReadProfile(outputProfile);
    hasProfiles = true;
  }

  TKVMarkerList markers;
  TKVIPTCInfoList iptc;
  std::vector<uint8_t> inputProfile, outputProfile;
  // Each flag records that the stream's version includes the item. Without it LoadFromStream
  // couldn't tell an empty list in the stream from an old stream that has no such list.
  bool hasMarkers = false, hasIPTC = false, hasAnnotations = false, hasProfiles = false;

private:
  // A profile is an int32 length followed by that many bytes; length 0 is valid and leaves the
  // vector empty.
  void ReadProfile(std::vector<uint8_t>& bytes) {
    const int32_t size = KVReadInt32(s_);
    KVCheckCount(s_, size, 1, "ICC profile size");
    bytes.resize(static_cast<size_t>(size));
    s_.ReadBuffer(bytes.data(), size);
  }

  TStream& s_;
};

// The items of the stream in their order; v is the stream's version (26 when writing).
template <typename Io>
void TransferItems(Io& io, TIOParamsFields& f, int32_t v) {
  // The sequence of calls below is the file format: moving, adding or removing one without a
  // version test shifts every later item. Newer items sit beside their format's older ones, so the
  // version tests don't rise from top to bottom.
  io.String(f.FileName);
  // Versions 0 and 1 hold the file type in a single byte, later ones in four.
  if (v > 1) io.Int32(f.FileType);
  else io.ByteInt32(f.FileType);
  io.Int32(f.BitsPerSample);
  io.Int32(f.SamplesPerPixel);
  io.Int32(f.Width);
  io.Int32(f.Height);
  io.Int32(f.DpiX);
  io.Int32(f.DpiY);
  io.ColorMap(f.ColorMap, f.ColorMapCount);
  // A test for v > 24 means the items exist from version 25 on. When an older stream is loaded,
  // skipped fields keep the values the parameter set had before.
  if (v > 24) {
    io.Int32(f.ImageIndex);
    io.Int32(f.ImageCount);
    io.Bool(f.GetThumbnail);
  }

  io.Ordinal(f.TIFF_Compression);
  io.Int32(f.TIFF_ImageIndex);
  io.Ordinal(f.TIFF_PhotometInterpret);
  io.Int32(f.TIFF_PlanarConf);
  io.Int32(f.TIFF_XPos);
  io.Int32(f.TIFF_YPos);
  io.String(f.TIFF_DocumentName);
  io.String(f.TIFF_ImageDescription);
  io.String(f.TIFF_PageName);
  io.Int32(f.TIFF_PageNumber);
  io.Int32(f.TIFF_PageCount);
  if (v > 3) io.Int32(f.TIFF_ImageCount);
  if (v > 5) io.Int32(f.TIFF_Orientation);
  if (v > 9) io.Int32(f.TIFF_JPEGQuality);
  if (v > 15) io.Ordinal(f.TIFF_JPEGColorSpace);
  if (v > 25) io.Int32(f.TIFF_FillOrder);

  io.String(f.GIF_Version);
  io.Int32(f.GIF_ImageIndex);
  io.Int32(f.GIF_XPos);
  io.Int32(f.GIF_YPos);
  io.Int32(f.GIF_DelayTime);
  io.Bool(f.GIF_Transparent);
  io.RGB(f.GIF_TranspColor);
  io.Bool(f.GIF_Interlaced);
  io.Int32(f.GIF_WinWidth);
  io.Int32(f.GIF_WinHeight);
  io.RGB(f.GIF_Background);
  io.Int32(f.GIF_Ratio);
  if (v > 3) io.Int32(f.GIF_ImageCount);
  if (v > 8) io.Strings(f.GIF_Comments);
  if (v > 11) io.Ordinal(f.GIF_Action);

  io.Ordinal(f.JPEG_ColorSpace);
  io.Int32(f.JPEG_Quality);
  io.Ordinal(f.JPEG_DCTMethod);
  io.Bool(f.JPEG_OptimalHuffman);
  io.Int32(f.JPEG_Smooth);
  io.Bool(f.JPEG_Progressive);
  if (v > 0) io.Ordinal(f.JPEG_Scale);
  if (v > 3) io.Markers();
  if (v > 6) {
    io.Int32(f.JPEG_OriginalWidth);
    io.Int32(f.JPEG_OriginalHeight);
  }
  if (v > 19) {
    io.Bool(f.JPEG_EnableAdjustOrientation);
    io.Bool(f.JPEG_GetExifThumbnail);
  }

  if (v > 7) {
    io.Ordinal(f.J2000_ColorSpace);
    io.Double(f.J2000_Rate);
    io.Ordinal(f.J2000_ScalableBy);
  }

  io.Int32(f.PCX_Version);
  io.Ordinal(f.PCX_Compression);
  io.Ordinal(f.BMP_Version);
  io.Ordinal(f.BMP_Compression);

  // Version 0 has two integers here that are read and thrown away; the index is then set to 0
  // instead of keeping its earlier value.
  if (v > 0) {
    io.Int32(f.ICO_ImageIndex);
  } else {
    io.Dropped(2);
    f.ICO_ImageIndex = 0;
  }
  if (v > 2) io.RGB(f.ICO_Background);
  // No element count goes into the stream, so the number of sizes and bit depths is itself part of
  // the format.
  if (v > 10) {
    for (TSize& size : f.ICO_Sizes) {
      io.Int32(size.cx);
      io.Int32(size.cy);
    }
    for (int32_t& bits : f.ICO_BitCount) io.Int32(bits);
  }
  // Again two discarded integers in version 0, while all three cursor fields are reset to 0.
  if (v > 0) {
    io.Int32(f.CUR_ImageIndex);
    io.Int32(f.CUR_XHotSpot);
    io.Int32(f.CUR_YHotSpot);
  } else {
    io.Dropped(2);
    f.CUR_ImageIndex = f.CUR_XHotSpot = f.CUR_YHotSpot = 0;
  }
  if (v > 2) io.RGB(f.CUR_Background);

  io.Bool(f.PNG_Interlaced);
  io.RGB(f.PNG_Background);
  io.Ordinal(f.PNG_Filter);
  io.Int32(f.PNG_Compression);
  if (v > 22) {
    io.Strings(f.PNG_TextKeys);
    io.Strings(f.PNG_TextValues);
  }

  if (v > 2) {
    io.Int32(f.TGA_XPos);
    io.Int32(f.TGA_YPos);
    io.Bool(f.TGA_Compressed);
    io.String(f.TGA_Descriptor);
    io.String(f.TGA_Author);
    io.Double(f.TGA_Date);
    io.String(f.TGA_ImageName);
    io.RGB(f.TGA_Background);
    io.Double(f.TGA_AspectRatio);
    io.Double(f.TGA_Gamma);
    io.Bool(f.TGA_GrayLevel);
  }
  if (v > 3) io.IPTC();
  if (v > 4) io.Strings(f.PXM_Comments);
  if (v > 5) {
    io.Int32(f.AVI_FrameCount);
    io.Int32(f.AVI_FrameDelayTime);
  }

  if (v > 13) {
    io.Int32(f.PS_PaperWidth);
    io.Int32(f.PS_PaperHeight);
    io.Ordinal(f.PS_Compression);
    io.String(f.PS_Title);
    io.Int32(f.PDF_PaperWidth);
    io.Int32(f.PDF_PaperHeight);
    io.Ordinal(f.PDF_Compression);
  }
  if (v > 14) {
    io.String(f.PDF_Title);
    io.String(f.PDF_Author);
    io.String(f.PDF_Subject);
    io.String(f.PDF_Keywords);
    io.String(f.PDF_Creator);
    io.String(f.PDF_Producer);
  }
  if (v > 17) io.Int32(f.DCX_ImageIndex);
  if (v > 12) io.Annotations();
  if (v > 16) io.Profiles();

  if (v > 17) {
    io.Bool(f.RAW_HalfSize);
    io.Double(f.RAW_Gamma);
    io.Double(f.RAW_Bright);
    io.Double(f.RAW_RedScale);
    io.Double(f.RAW_BlueScale);
    io.Bool(f.RAW_QuickInterpolate);
    io.Bool(f.RAW_UseAutoWB);
    io.Bool(f.RAW_UseCameraWB);
    io.Bool(f.RAW_FourColorRGB);
    io.String(f.RAW_Camera);
    io.Bool(f.RAW_GetExifThumbnail);
  }
  if (v > 21) io.Bool(f.RAW_AutoAdjustColors);
  if (v > 20) {
    io.Int32(f.MediaFile_FrameCount);
    io.Int32(f.MediaFile_FrameDelayTime);
  }
  if (v > 22) {
    io.Ordinal(f.BMPRAW_ChannelOrder);
    io.Ordinal(f.BMPRAW_Planes);
    io.Int32(f.BMPRAW_RowAlign);
    io.Int32(f.BMPRAW_HeaderSize);
  }
}
}  // namespace

void TIOParamsVals::SaveToStream(TStream& stream) {
  KVWriteInt32(stream, kStreamVersion);
  // The writer takes the whole set for the lists and profiles, while TransferItems sees the same
  // object through its TIOParamsFields base.
  TParamWriter writer(stream, *this);
  TransferItems(writer, *this, kStreamVersion);
}

void TIOParamsVals::LoadFromStream(TStream& stream) {
  int32_t version = KVReadInt32(stream);
  if (version < 0) throw EReadError("Invalid parameter stream version (" + std::to_string(version) + ")");
  // A stream marked 30, for example, is read by the layout of version 26.
  if (version > kStreamVersion) version = kStreamVersion;
  TParamReader reader(stream);
  // Starting from the current values is what lets items absent from an old stream keep them. If a
  // read raises an exception, only this copy and the reader are lost.
  TIOParamsFields staged = *this;
  TransferItems(reader, staged, version);

  // Replaces just the TIOParamsFields part; the lists and profiles held outside it follow one by
  // one.
  static_cast<TIOParamsFields&>(*this) = std::move(staged);
  if (reader.hasMarkers) JPEG_MarkerList.Assign(&reader.markers);
  if (reader.hasIPTC) IPTC_Info.Assign(&reader.iptc);
  if (reader.hasAnnotations) GetImagingAnnot();
  if (reader.hasProfiles) {
    // The profile object is created only when needed; an existing one is kept and reloaded.
    if (!InputICC) InputICC = std::make_unique<TKVICC>();
    InputICC->LoadFromBuffer(reader.inputProfile.data(), static_cast<int64_t>(reader.inputProfile.size()));
    // The built-in sRGB default is written without bytes: leave it to be made again on use.
    if (reader.outputProfile.empty()) {
      OutputICC.reset();
    } else {
      if (!OutputICC) OutputICC = std::make_unique<TKVICC>();
      OutputICC->LoadFromBuffer(reader.outputProfile.data(), static_cast<int64_t>(reader.outputProfile.size()));
    }
  }
}

void TIOParamsVals::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TIOParamsVals::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}
