/*
 * Checks the versioned binary form of a parameter set against an independent description of it.
 * Items lists the rows in byte order with the version that introduced each, and Assemble uses it
 * to build a stream of a chosen version, optionally with single rows replaced. Tests compare these
 * bytes with what SaveToStream writes, or load them and compare snapshots, which are maps from
 * names to texts. Loading is all or nothing: a cut or impossible stream raises EReadError and
 * leaves the target unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "params_test_support.h"
#include "platform/exceptions.h"
#include "platform/temp_path.h"

namespace {
using SnapshotMap = std::map<std::string, std::string>;
using Writer = std::function<void(Bytes&, TIOParamsVals&, int)>;

// One row of the stream's item table: read from version `first` on.
struct Item {
  // Also the key by which Assemble finds a replacement for the row.
  const char* id;
  int first;
  // The tests use these to work out which snapshot entries a load has to change; a field written
  // but not named here would show up as an unexpected difference.
  std::vector<std::string> names;  // snapshot entries the row carries
  // Receives the version because some rows changed their form: FileType is one byte up to version
  // 1 and an int32 from version 2 on.
  Writer write;
};

// An int32 size followed by the profile bytes. The pointer is dereferenced directly, so both
// profiles must exist before a row that uses this is written.
void Profile(Bytes& b, const std::unique_ptr<TKVICC>& icc) {
  const std::vector<uint8_t>& data = icc->ProfileData();
  b.I32(int32_t(data.size())).Raw(data.data(), int64_t(data.size()));
}

// Rows stand in stream order, not in order of version: Index came with version 25 but sits ahead
// of the TIFF row from version 0. Moving a row, or adding one at the wrong place, shifts
// everything after it.
const std::vector<Item>& Items() {
  static const std::vector<Item> items = {
      {"FileName", 0, {"FILENAME"}, [](Bytes& b, TIOParamsVals& p, int) { b.Str(p.FileName); }},
      {"FileType", 0, {"FILETYPE"},
       [](Bytes& b, TIOParamsVals& p, int v) { v > 1 ? b.I32(p.FileType) : b.U8(uint8_t(p.FileType)); }},
      {"Size", 0, {"BITSPERSAMPLE", "SAMPLESPERPIXEL", "WIDTH", "HEIGHT", "DPIX", "DPIY"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.I32(p.BitsPerSample).I32(p.SamplesPerPixel).I32(p.Width).I32(p.Height).I32(p.DpiX).I32(p.DpiY);
       }},
      {"ColorMap", 0, {"COLORMAPCOUNT", "ColorMap"},
       [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.ColorMapCount).Raw(p.ColorMap.data(), p.ColorMapCount * 3); }},
      {"Index", 25, {"IMAGEINDEX", "IMAGECOUNT", "GETTHUMBNAIL"},
       [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.ImageIndex).I32(p.ImageCount).U8(p.GetThumbnail); }},
      {"TIFF", 0,
       {"TIFF_COMPRESSION", "TIFF_IMAGEINDEX", "TIFF_PHOTOMETINTEPRET", "TIFF_PLANARCONF", "TIFF_XPOS", "TIFF_YPOS",
        "TIFF_DOCUMENTNAME", "TIFF_IMAGEDESCRIPTION", "TIFF_PAGENAME", "TIFF_PAGENUMBER", "TIFF_PAGECOUNT"},
       [](Bytes& b, TIOParamsVals& p, int) {
         // One-byte and int32 fields follow each other without padding, so each width here decides
         // where all later items begin.
         b.U8(p.TIFF_Compression).I32(p.TIFF_ImageIndex).U8(p.TIFF_PhotometInterpret).I32(p.TIFF_PlanarConf);
         b.I32(p.TIFF_XPos).I32(p.TIFF_YPos).Str(p.TIFF_DocumentName).Str(p.TIFF_ImageDescription);
         b.Str(p.TIFF_PageName).I32(p.TIFF_PageNumber).I32(p.TIFF_PageCount);
       }},
      {"TIFF_ImageCount", 4, {"TIFF_IMAGECOUNT"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.TIFF_ImageCount); }},
      {"TIFF_Orientation", 6, {"TIFF_ORIENTATION"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.TIFF_Orientation); }},
      {"TIFF_JPEGQuality", 10, {"TIFF_JPEGQUALITY"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.TIFF_JPEGQuality); }},
      {"TIFF_JPEGColorSpace", 16, {"TIFF_JPEGCOLORSPACE"},
       [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.TIFF_JPEGColorSpace); }},
      {"TIFF_FillOrder", 26, {"TIFF_FILLORDER"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.TIFF_FillOrder); }},
      {"GIF", 0,
       {"GIF_VERSION", "GIF_IMAGEINDEX", "GIF_XPOS", "GIF_YPOS", "GIF_DELAYTIME", "GIF_TRANSPARENT", "GIF_TRANSPCOLOR",
        "GIF_INTERLACED", "GIF_WINWIDTH", "GIF_WINHEIGHT", "GIF_BACKGROUND", "GIF_RATIO"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.Str(p.GIF_Version).I32(p.GIF_ImageIndex).I32(p.GIF_XPos).I32(p.GIF_YPos).I32(p.GIF_DelayTime);
         b.U8(p.GIF_Transparent).Rgb(p.GIF_TranspColor).U8(p.GIF_Interlaced).I32(p.GIF_WinWidth);
         b.I32(p.GIF_WinHeight).Rgb(p.GIF_Background).I32(p.GIF_Ratio);
       }},
      {"GIF_ImageCount", 4, {"GIF_IMAGECOUNT"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.GIF_ImageCount); }},
      {"GIF_Comments", 9, {"GIF_Comments"}, [](Bytes& b, TIOParamsVals& p, int) { b.List(p.GIF_Comments); }},
      {"GIF_Action", 12, {"GIF_Action"}, [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.GIF_Action); }},
      {"JPEG", 0,
       {"JPEG_COLORSPACE", "JPEG_QUALITY", "JPEG_DCTMETHOD", "JPEG_OPTIMALHUFFMAN", "JPEG_SMOOTH", "JPEG_PROGRESSIVE"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.U8(p.JPEG_ColorSpace).I32(p.JPEG_Quality).U8(p.JPEG_DCTMethod).U8(p.JPEG_OptimalHuffman);
         b.I32(p.JPEG_Smooth).U8(p.JPEG_Progressive);
       }},
      {"JPEG_Scale", 1, {"JPEG_SCALE"}, [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.JPEG_Scale); }},
      {"Markers", 4, {"JPEG_MarkerList"},
       [](Bytes& b, TIOParamsVals& p, int) {
         // The same form the marker list writes on its own: a leading byte that loading ignores,
         // the count, then type, length and payload of each marker.
         b.U8(0).I32(p.JPEG_MarkerList.GetCount());
         for (int32_t i = 0; i < p.JPEG_MarkerList.GetCount(); ++i)
           b.U8(p.JPEG_MarkerList.GetMarkerType(i))
               .I32(p.JPEG_MarkerList.GetMarkerLength(i))
               .Raw(p.JPEG_MarkerList.GetMarkerData(i), p.JPEG_MarkerList.GetMarkerLength(i));
       }},
      {"JPEG_Original", 7, {"JPEG_ORIGINALWIDTH", "JPEG_ORIGINALHEIGHT"},
       [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.JPEG_OriginalWidth).I32(p.JPEG_OriginalHeight); }},
      {"JPEG_Switches", 20, {"JPEG_ENABLEADJUSTORIENTATION", "JPEG_GETEXIFTHUMBNAIL"},
       [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.JPEG_EnableAdjustOrientation).U8(p.JPEG_GetExifThumbnail); }},
      {"J2000", 8, {"J2000_COLORSPACE", "J2000_RATE", "J2000_SCALABLEBY"},
       [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.J2000_ColorSpace).F64(p.J2000_Rate).U8(p.J2000_ScalableBy); }},
      {"PCX_BMP", 0, {"PCX_VERSION", "PCX_COMPRESSION", "BMP_VERSION", "BMP_COMPRESSION"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.I32(p.PCX_Version).U8(p.PCX_Compression).U8(p.BMP_Version).U8(p.BMP_Compression);
       }},
      // Version 0 holds two dropped int32 in place of the index (and of the cursor fields below).
      {"ICO_ImageIndex", 0, {"ICO_IMAGEINDEX"},
       [](Bytes& b, TIOParamsVals& p, int v) { v > 0 ? b.I32(p.ICO_ImageIndex) : b.I32(-5).I32(-6); }},
      {"ICO_Background", 3, {"ICO_BACKGROUND"}, [](Bytes& b, TIOParamsVals& p, int) { b.Rgb(p.ICO_Background); }},
      {"ICO_Sizes", 11, {"ICO_Sizes", "ICO_BitCount"},
       [](Bytes& b, TIOParamsVals& p, int) {
         // All the sizes come first, then all the bit counts. No count is written ahead of them,
         // so the reader must know the number of entries in advance.
         for (const TSize& s : p.ICO_Sizes) b.I32(s.cx).I32(s.cy);
         for (int32_t bits : p.ICO_BitCount) b.I32(bits);
       }},
      {"CUR", 0, {"CUR_IMAGEINDEX", "CUR_XHOTSPOT", "CUR_YHOTSPOT"},
       [](Bytes& b, TIOParamsVals& p, int v) {
         // Version 0 has two int32 here, not three. The negative values are easy to recognise
         // should a reader store them in a cursor field and not drop them.
         v > 0 ? b.I32(p.CUR_ImageIndex).I32(p.CUR_XHotSpot).I32(p.CUR_YHotSpot) : b.I32(-7).I32(-8);
       }},
      {"CUR_Background", 3, {"CUR_BACKGROUND"}, [](Bytes& b, TIOParamsVals& p, int) { b.Rgb(p.CUR_Background); }},
      {"PNG", 0, {"PNG_INTERLACED", "PNG_BACKGROUND", "PNG_FILTER", "PNG_COMPRESSION"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.U8(p.PNG_Interlaced).Rgb(p.PNG_Background).U8(p.PNG_Filter).I32(p.PNG_Compression);
       }},
      {"PNG_Texts", 23, {"PNG_TextKeys", "PNG_TextValues"},
       [](Bytes& b, TIOParamsVals& p, int) { b.List(p.PNG_TextKeys).List(p.PNG_TextValues); }},
      {"TGA", 3,
       {"TGA_XPOS", "TGA_YPOS", "TGA_COMPRESSED", "TGA_DESCRIPTOR", "TGA_AUTHOR", "TGA_DATE", "TGA_Date",
        "TGA_IMAGENAME", "TGA_BACKGROUND", "TGA_ASPECTRATIO", "TGA_GAMMA", "TGA_GRAYLEVEL"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.I32(p.TGA_XPos).I32(p.TGA_YPos).U8(p.TGA_Compressed).Str(p.TGA_Descriptor).Str(p.TGA_Author);
         // The date is stored as a raw 8-byte real, so a time of day survives here, unlike in the
         // text form of the TGA_DATE key.
         b.F64(p.TGA_Date).Str(p.TGA_ImageName).Rgb(p.TGA_Background).F64(p.TGA_AspectRatio).F64(p.TGA_Gamma);
         b.U8(p.TGA_GrayLevel);
       }},
      {"IPTC", 4, {"IPTC_Info"},
       [](Bytes& b, TIOParamsVals& p, int) {
         // Matches the IPTC list's own stream form, whose leading value is an int32 and not a
         // single byte as for markers.
         b.I32(0).I32(p.IPTC_Info.GetCount());
         for (int32_t i = 0; i < p.IPTC_Info.GetCount(); ++i)
           b.I32(p.IPTC_Info.GetRecordNumber(i)).I32(p.IPTC_Info.GetDataSet(i)).Str(p.IPTC_Info.GetStrings(i));
       }},
      {"PXM_Comments", 5, {"PXM_Comments"}, [](Bytes& b, TIOParamsVals& p, int) { b.List(p.PXM_Comments); }},
      {"AVI", 6, {"AVI_FrameCount", "AVI_FrameDelayTime"},
       [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.AVI_FrameCount).I32(p.AVI_FrameDelayTime); }},
      {"PS_PDF", 14,
       {"PS_PAPERWIDTH", "PS_PAPERHEIGHT", "PS_COMPRESSION", "PS_TITLE", "PDF_PAPERWIDTH", "PDF_PAPERHEIGHT",
        "PDF_COMPRESSION"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.I32(p.PS_PaperWidth).I32(p.PS_PaperHeight).U8(p.PS_Compression).Str(p.PS_Title);
         b.I32(p.PDF_PaperWidth).I32(p.PDF_PaperHeight).U8(p.PDF_Compression);
       }},
      {"PDF_Info", 15, {"PDF_TITLE", "PDF_AUTHOR", "PDF_SUBJECT", "PDF_KEYWORDS", "PDF_CREATOR", "PDF_PRODUCER"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.Str(p.PDF_Title).Str(p.PDF_Author).Str(p.PDF_Subject).Str(p.PDF_Keywords).Str(p.PDF_Creator);
         b.Str(p.PDF_Producer);
       }},
      {"DCX_ImageIndex", 18, {"DCX_IMAGEINDEX"}, [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.DCX_ImageIndex); }},
      {"Annotations", 13, {"ImagingAnnot"}, [](Bytes&, TIOParamsVals&, int) {}},
      {"ICC", 17, {"InputICC", "OutputICC"},
       [](Bytes& b, TIOParamsVals& p, int) {
         // The input profile comes first. Each has its own size field, so an empty one still takes
         // four bytes.
         Profile(b, p.InputICC);
         Profile(b, p.OutputICC);
       }},
      {"RAW", 18,
       {"RAW_HALFSIZE", "RAW_GAMMA", "RAW_BRIGHT", "RAW_REDSCALE", "RAW_BLUESCALE", "RAW_QUICKINTERPOLATE",
        "RAW_USEAUTOWB", "RAW_USECAMERAWB", "RAW_FOURCOLORRGB", "RAW_CAMERA", "RAW_GETEXIFTHUMBNAIL"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.U8(p.RAW_HalfSize).F64(p.RAW_Gamma).F64(p.RAW_Bright).F64(p.RAW_RedScale).F64(p.RAW_BlueScale);
         b.U8(p.RAW_QuickInterpolate).U8(p.RAW_UseAutoWB).U8(p.RAW_UseCameraWB).U8(p.RAW_FourColorRGB);
         b.Str(p.RAW_Camera).U8(p.RAW_GetExifThumbnail);
       }},
      {"RAW_AutoAdjustColors", 22, {"RAW_AUTOADJUSTCOLORS"},
       [](Bytes& b, TIOParamsVals& p, int) { b.U8(p.RAW_AutoAdjustColors); }},
      {"MediaFile", 21, {"MEDIAFILE_FRAMECOUNT", "MEDIAFILE_FRAMEDELAYTIME"},
       [](Bytes& b, TIOParamsVals& p, int) { b.I32(p.MediaFile_FrameCount).I32(p.MediaFile_FrameDelayTime); }},
      {"BMPRAW", 23, {"BMPRAW_ChannelOrder", "BMPRAW_Planes", "BMPRAW_RowAlign", "BMPRAW_HeaderSize"},
       [](Bytes& b, TIOParamsVals& p, int) {
         b.U8(p.BMPRAW_ChannelOrder).U8(p.BMPRAW_Planes).I32(p.BMPRAW_RowAlign).I32(p.BMPRAW_HeaderSize);
       }},
  };
  return items;
}

// The stream of version v as the test reads the item table; overrides replace single rows.
std::vector<uint8_t> Assemble(TIOParamsVals& p, int v, const std::map<std::string, Writer>& overrides = {}) {
  Bytes b;
  // The version leads the stream and decides which of the following rows are present.
  b.I32(v);
  for (const Item& item : Items()) {
    // Rows newer than the requested version are left out entirely, with no placeholder. For
    // version 3, for instance, IPTC with first 4 adds no bytes.
    if (v < item.first) continue;
    // An id that matches no row is silently ignored, and the stream then stays well formed; a test
    // expecting an error would fail because nothing is raised.
    auto replaced = overrides.find(item.id);
    (replaced != overrides.end() ? replaced->second : item.write)(b, p, v);
  }
  return b.data;
}

// Takes a non-const reference because saving creates profiles and annotations that are still
// absent.
std::vector<uint8_t> Saved(TIOParamsVals& p) {
  TMemoryStream stream;
  p.SaveToStream(stream);
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}

// Names the stream carries at version 26.
std::set<std::string> StreamedNames() {
  // Every row has a first version of 26 or less, so collecting all rows without a filter gives the
  // right set.
  std::set<std::string> names;
  for (const Item& item : Items()) names.insert(item.names.begin(), item.names.end());
  return names;
}

struct Filled {
  TIOParamsVals params{nullptr};
  Filled() { FillAll(params); }
};
}  // namespace

TEST(ParamStream, Version26BytesFollowTheItemTable) {
  Filled source;
  // Comparing whole streams fixes order, widths and byte order together, and catches a field saved
  // without a row in the table.
  EXPECT_EQ(Saved(source.params), Assemble(source.params, 26));
}

TEST(ParamStream, SavingCreatesAbsentProfilesAndAnnotations) {
  TIOParamsVals p(nullptr);
  // The returned bytes are not needed; the call is made for what it creates in the set.
  Saved(p);
  EXPECT_NE(p.ImagingAnnot, nullptr);
  ASSERT_NE(p.InputICC, nullptr);
  ASSERT_NE(p.OutputICC, nullptr);
  EXPECT_TRUE(p.OutputICC->IsValid());  // the built-in sRGB profile, written as size 0
}

TEST(ParamStream, DefaultOutputProfileSurvivesARoundTrip) {
  TIOParamsVals source(nullptr);
  ASSERT_TRUE(source.GetOutputICC().IsValid());
  // The default profile travels as size 0, so the loader gets no profile bytes. The target must
  // end up with a usable output profile whether or not it had one before.
  for (bool targetHadProfile : {false, true}) {
    TIOParamsVals target(nullptr);
    if (targetHadProfile) target.GetOutputICC();
    LoadBytes(target, Saved(source));
    TKVICC& output = target.GetOutputICC();
    ASSERT_TRUE(output.IsValid()) << targetHadProfile;
    TKVICC srgb;
    srgb.Assign_sRGBProfile();
    uint8_t pixel[3] = {10, 128, 250}, converted[3] = {};
    // If the restored profile is sRGB, converting to sRGB changes almost nothing. Index 2 is red
    // in BGR order, and a difference of 1 allows for rounding.
    EXPECT_TRUE(output.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, pixel, converted, 1));
    EXPECT_NEAR(converted[2], 250, 1);
  }
}

TEST(ParamStream, RoundTripRestoresStreamedFieldsOnly) {
  Filled source;
  OwnerDouble owner;
  TIOParamsVals target(&owner);
  // These four fields are not part of the stream. They get distinctive values so that a load which
  // resets or overwrites them is noticed.
  target.EXIF_Make = "target make";
  target.EXIF_XResolution = 33;
  target.JPEG_Scale_Used = 8;
  target.IsNativePixelFormat = true;
  const SnapshotMap before = Snapshot(target);
  owner.dpis.clear();
  LoadBytes(target, Saved(source.params));

  SnapshotMap expected = before;
  const SnapshotMap wanted = Snapshot(source.params);
  // Only streamed names take the source's values; the rest of the expectation stays at the
  // target's earlier state.
  for (const std::string& name : StreamedNames()) expected[name] = wanted.at(name);
  EXPECT_EQ(Snapshot(target), expected);
  EXPECT_EQ(target.DpiX, 150);
  // Loading restores the resolution without telling the owner, unlike setting it through a key. An
  // entry recorded here would mean that the load went through the notifying path.
  EXPECT_TRUE(owner.dpis.empty());
}

TEST(ParamStream, EachVersionReadsItsItems) {
  Filled source;
  const SnapshotMap wanted = Snapshot(source.params);
  // Runs one past the newest version: a stream marked 27 is expected to be read by the rules of
  // 26.
  for (int v = 0; v <= 27; ++v) {
    TIOParamsVals target(nullptr);
    // Non-zero starting values show that version 0 resets these four fields to 0; with the values
    // left at zero, a reader that skipped them would pass too.
    target.ICO_ImageIndex = 41;
    target.CUR_ImageIndex = 42;
    target.CUR_XHotSpot = 43;
    target.CUR_YHotSpot = 44;
    SnapshotMap expected = Snapshot(target);
    for (const Item& item : Items())
      if (std::min(v, 26) >= item.first)
        for (const std::string& name : item.names) expected[name] = wanted.at(name);
    if (v == 0) expected["ICO_IMAGEINDEX"] = expected["CUR_IMAGEINDEX"] = expected["CUR_XHOTSPOT"] =
        expected["CUR_YHOTSPOT"] = "0";

    std::vector<uint8_t> bytes = Assemble(source.params, std::min(v, 26));
    // The version is little-endian, so its low byte is enough for values up to 27. The byte
    // changes only for 27, whose body is that of version 26.
    bytes[0] = uint8_t(v);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    ASSERT_NO_THROW(target.LoadFromStream(stream)) << "version " << v;
    // Ending exactly at the end proves that each item was read at its right width; unread bytes
    // could otherwise pass unnoticed behind correct values.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << "version " << v;
    EXPECT_EQ(Snapshot(target), expected) << "version " << v;
  }
}

TEST(ParamStream, FilesRoundTripAndAMissingFileRaises) {
  Filled source;
  const std::string name = DefTEMPPATH + "params.bin";
  source.params.SaveToFile(name);
  TIOParamsVals target(nullptr);
  target.LoadFromFile(name);
  const SnapshotMap loaded = Snapshot(target), wanted = Snapshot(source.params);
  for (const std::string& item : StreamedNames()) EXPECT_EQ(loaded.at(item), wanted.at(item)) << item;
  // A file that cannot be opened raises EFOpenError, distinct from the EReadError for bad
  // contents.
  EXPECT_THROW(target.LoadFromFile(DefTEMPPATH + "no-such-file.bin"), EFOpenError);
}

TEST(ParamStream, TruncatedStreamsRaiseAndChangeNothing) {
  Filled source;
  const std::vector<uint8_t> bytes = Saved(source.params);
  TIOParamsVals target(nullptr);
  target.PS_Title = "unchanged";
  // Creates the input profile beforehand, so the snapshot also guards an object that exists
  // already and not just plain fields.
  target.GetInputICC();
  const SnapshotMap before = Snapshot(target);
  // Tries every shorter length, from no bytes to one byte missing, so a cut falls inside each
  // field once. ASSERT stops at the first failure, as the later lengths would mostly repeat it.
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
    ASSERT_THROW(LoadBytes(target, cut), EReadError) << "length " << length;
    ASSERT_EQ(Snapshot(target), before) << "length " << length;
  }
}

TEST(ParamStream, ImpossibleCountsRaiseAndChangeNothing) {
  // Each case damages a single row. The rows before it stay valid, so the loader really reaches
  // the bad value, by which time it has already read good ones that must not end up in the target.
  const std::vector<std::pair<const char*, std::map<std::string, Writer>>> cases = {
      {"colour map count 2^31 - 1",
       {{"ColorMap", [](Bytes& b, TIOParamsVals&, int) { b.I32(0x7FFFFFFF).Raw("abcdef", 6); }}}},
      {"colour map count -1", {{"ColorMap", [](Bytes& b, TIOParamsVals&, int) { b.I32(-1); }}}},
      {"string length -1", {{"FileName", [](Bytes& b, TIOParamsVals&, int) { b.I32(-1); }}}},
      {"string length 2^31 - 1", {{"FileName", [](Bytes& b, TIOParamsVals&, int) { b.I32(0x7FFFFFFF).U8('a'); }}}},
      {"string list count 2^31 - 1", {{"GIF_Comments", [](Bytes& b, TIOParamsVals&, int) { b.I32(0x7FFFFFFF); }}}},
      {"70000-byte marker",
       {{"Markers",
         [](Bytes& b, TIOParamsVals&, int) {
           // The payload is present in full, so the failure has to come from the limit of 65535
           // bytes per marker and not from running out of data.
           const std::vector<uint8_t> payload(70000, 'x');
           b.U8(0).I32(1).U8(0xE2).I32(70000).Raw(payload.data(), 70000);
         }}}},
      {"marker count -1", {{"Markers", [](Bytes& b, TIOParamsVals&, int) { b.U8(0).I32(-1); }}}},
      {"IPTC length past the end",
       {{"IPTC", [](Bytes& b, TIOParamsVals&, int) { b.I32(0).I32(1).I32(2).I32(120).I32(1 << 30).Raw("ab", 2); }}}},
      {"IPTC count 2^31 - 1", {{"IPTC", [](Bytes& b, TIOParamsVals&, int) { b.I32(0).I32(0x7FFFFFFF); }}}},
      {"ICC length past the end",
       {{"ICC", [](Bytes& b, TIOParamsVals&, int) { b.I32(0).I32(1 << 30).Raw("abcd", 4); }}}},
      {"ICC length -1", {{"ICC", [](Bytes& b, TIOParamsVals&, int) { b.I32(-1).I32(0); }}}},
  };
  Filled source;
  for (const auto& [name, overrides] : cases) {
    TIOParamsVals target(nullptr);
    const SnapshotMap before = Snapshot(target);
    // The type of the exception matters: a count of 2^31 - 1 has to be reported as a read error
    // and not surface as a failed allocation.
    EXPECT_THROW(LoadBytes(target, Assemble(source.params, 26, overrides)), EReadError) << name;
    EXPECT_EQ(Snapshot(target), before) << name;
  }
  TIOParamsVals target(nullptr);
  std::vector<uint8_t> negative = Assemble(source.params, 26);
  // Byte 3 is the highest of the version, so 0xFF makes it negative while the rest of the stream
  // stays well formed. Unlike 27, which loads as 26, a negative version is refused.
  negative[3] = 0xFF;  // version -2^24 + 26
  EXPECT_THROW(LoadBytes(target, negative), EReadError);
}
