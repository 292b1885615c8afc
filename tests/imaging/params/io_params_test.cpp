/*
 * Checks what a TIOParamsVals holds after construction, after each kind of reset, after its paired
 * setters and after copying. Most tests take a Snapshot, a map from field names to printed values,
 * before and after one call, and compare the names that Changed reports with an explicit list, so
 * a field changed by accident fails as surely as one left out. FillAll first moves the fields away
 * from their defaults, without which a reset or a copy would not show. OwnerDouble stands in for
 * the owning view and records the resolutions it is told, in order. Tests that look at those
 * records clear them first where the constructor's own calls would get in the way.
 */
#include "imaging/params/io_params.h"

#include <gtest/gtest.h>

#include <QDate>
#include <cmath>
#include <functional>

#include "imaging/core/default_resolution.h"
#include "params_test_support.h"
#include "platform/exceptions.h"

namespace {
using SnapshotMap = std::map<std::string, std::string>;

// Must match the text in which the snapshot prints TGA_DATE, such as 2001-02-03.
std::string Today() { return QDate::currentDate().toString("yyyy-MM-dd").toStdString(); }

// What a new parameter set with the owner double holds.
SnapshotMap ExpectedDefaults() {
  // The first pass gives every key an empty text or "0", leaving out colour map items and file
  // type strings. A new key whose default is zero or empty therefore needs no entry below.
  SnapshotMap s;
  for (const TParamKey& key : KVParamKeys())
    if (key.Class != pkColorMapItem && key.Class != pkFileTypeStr) s[key.Name] = key.Class == pkText ? "" : "0";
  // Holds the defaults that are not zero or empty, then the fields that have no key. Colours print
  // as "r,g,b" and arrays with a semicolon after each element. WIDTH and HEIGHT come from the
  // owner's bitmap and the resolutions from the global defaults. TGA_Date counts days from 30
  // December 1899, so 1 January 1900 would be 2.
  const std::map<std::string, std::string> keyed = {
      {"BITSPERSAMPLE", "8"}, {"SAMPLESPERPIXEL", "3"}, {"WIDTH", "640"}, {"HEIGHT", "480"}, {"DPIX", "300"},
      {"DPIY", "300"}, {"TIFF_PHOTOMETINTEPRET", "2"}, {"TIFF_PLANARCONF", "1"}, {"TIFF_PAGENUMBER", "-1"},
      {"TIFF_PAGECOUNT", "-1"}, {"TIFF_ORIENTATION", "1"}, {"TIFF_JPEGQUALITY", "80"},
      {"TIFF_JPEGCOLORSPACE", "2"}, {"TIFF_FILLORDER", "1"}, {"GIF_VERSION", "GIF89a"},
      {"GIF_TRANSPCOLOR", "0,0,0"}, {"GIF_BACKGROUND", "0,0,0"}, {"JPEG_COLORSPACE", "2"},
      {"JPEG_QUALITY", "80"}, {"JPEG_SCALE_USED", "1"}, {"JPEG_SCALE", "1"}, {"PCX_VERSION", "5"},
      {"PCX_COMPRESSION", "1"}, {"BMP_VERSION", "1"}, {"ICO_BACKGROUND", "255,255,255"},
      {"CUR_BACKGROUND", "255,255,255"}, {"PNG_BACKGROUND", "0,0,0"}, {"PNG_COMPRESSION", "5"},
      {"TGA_COMPRESSED", "1"}, {"TGA_DATE", Today()}, {"TGA_BACKGROUND", "0,0,0"}, {"TGA_ASPECTRATIO", "1"},
      {"TGA_GAMMA", "2.2"}, {"J2000_COLORSPACE", "1"}, {"J2000_RATE", "1"}, {"PS_PAPERWIDTH", "595"},
      {"PS_PAPERHEIGHT", "842"}, {"PS_COMPRESSION", "1"}, {"PS_TITLE", "No Title"}, {"PDF_PAPERWIDTH", "595"},
      {"PDF_PAPERHEIGHT", "842"}, {"PDF_COMPRESSION", "2"}, {"RAW_GAMMA", "0.6"}, {"RAW_BRIGHT", "1"},
      {"RAW_REDSCALE", "1"}, {"RAW_BLUESCALE", "1"}, {"RAW_QUICKINTERPOLATE", "1"},
      // Fields without keys.
      {"ColorMap", ""}, {"TIFF_LZWDecompress", "set"}, {"TIFF_LZWCompress", "set"}, {"GIF_LZWDecompress", "set"},
      {"GIF_LZWCompress", "set"}, {"GIF_Comments", "0"}, {"GIF_Action", "2"}, {"PNG_TextKeys", "0"},
      {"PNG_TextValues", "0"}, {"PXM_Comments", "0"},
      {"TGA_Date", std::to_string(QDate(1899, 12, 30).daysTo(QDate::currentDate()))}, {"EXIF_Artist", ""},
      {"EXIF_WhitePoint", "0;0;"}, {"EXIF_PrimaryChromaticities", "0;0;0;0;0;0;"},
      {"EXIF_YCbCrCoefficients", "0;0;0;"}, {"EXIF_YCbCrPositioning", "0"},
      {"EXIF_ReferenceBlackWhite", "0;0;0;0;0;0;"}, {"EXIF_ISOSpeedRatings", "0;0;"}, {"EXIF_XP", "////"},
      {"EXIF_MakerNote", " entries 0"}, {"EXIF_Bitmap", "absent"}, {"AVI_FrameCount", "0"},
      {"AVI_FrameDelayTime", "0"}, {"BMPRAW_ChannelOrder", "0"}, {"BMPRAW_Planes", "0"}, {"BMPRAW_RowAlign", "8"},
      {"BMPRAW_HeaderSize", "0"}, {"ICO_Sizes", "64x64;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;0x0;"},
      {"ICO_BitCount", "8;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;"}, {"JPEG_MarkerList", ""}, {"IPTC_Info", ""},
      {"IPTC_Info.UserChanged", "1"}, {"ImagingAnnot", "absent"}, {"InputICC", "absent"},
      {"OutputICC", "absent"}};
  // Overwrites the placeholders of the first pass and adds the names that KVParamKeys does not
  // list.
  for (const auto& [name, value] : keyed) s[name] = value;
  return s;
}

std::set<std::string> NamesStartingWith(const SnapshotMap& s, const std::string& prefix) {
  std::set<std::string> names;
  for (const auto& [name, value] : s)
    if (name.rfind(prefix, 0) == 0) names.insert(name);
  return names;
}
}  // namespace

TEST(IOParams, DefaultsWithTheOwnerDouble) {
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  EXPECT_EQ(Snapshot(p), ExpectedDefaults());
  // The date has no time of day, so its fraction is zero.
  EXPECT_EQ(p.TGA_Date, std::floor(p.TGA_Date));
  // The constructor tells the owner each resolution once, horizontal (true) before vertical
  // (false).
  const std::vector<std::pair<bool, int32_t>> twice = {{true, 300}, {false, 300}};
  EXPECT_EQ(owner.dpis, twice);
}

TEST(IOParams, DefaultsWithoutOwnerOrBitmapKeepSizeAndResolution) {
  TIOParamsVals loose(nullptr);
  EXPECT_EQ(loose.Width, 0);
  EXPECT_EQ(loose.Height, 0);
  EXPECT_EQ(loose.DpiX, 0);
  EXPECT_EQ(loose.DpiY, 0);
  // Without an owner there is nothing to take a size or resolution from, so SetDefaultParams has
  // to leave the values it finds. 5 and 7 differ from the initial 0, which tells "kept" from "set
  // to zero".
  loose.Width = 5;
  loose.DpiY = 7;
  loose.SetDefaultParams();
  EXPECT_EQ(loose.Width, 5);
  EXPECT_EQ(loose.DpiY, 7);

  // An owner without a bitmap is the case in between: the width has no source and stays 0, while
  // the resolution still comes from the global default.
  OwnerDouble bitmapless;
  bitmapless.hasBitmap = false;
  TIOParamsVals p(&bitmapless);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.DpiX, 300);
}

TEST(IOParams, DefaultsFollowTheGlobals) {
  // Only the horizontal default changes, so 96 beside 300 below shows that the two globals are
  // read separately.
  gDefaultDPIX = 96;
  const TGIFLZWCompFunc installed = DefGIF_LZWCOMPFUNC;
  const TTIFFLZWDecompFunc installedTiff = DefTIFF_LZWDECOMPFUNC;
  DefTIFF_LZWDECOMPFUNC = FakeTiffDecoder;
  DefGIF_LZWCOMPFUNC = FakeGifEncoder;
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  // The globals go back as soon as the set is built and before any expectation, so the other tests
  // in the process find them as they were. The set has to keep what it read during construction.
  gDefaultDPIX = 300;
  DefTIFF_LZWDECOMPFUNC = installedTiff;
  DefGIF_LZWCOMPFUNC = installed;
  EXPECT_EQ(p.DpiX, 96);
  EXPECT_EQ(p.DpiY, 300);
  EXPECT_EQ(p.TIFF_LZWDecompress, FakeTiffDecoder);
  EXPECT_EQ(p.GIF_LZWCompress, FakeGifEncoder);
  // A coder whose global was not replaced keeps the installed function.
  EXPECT_EQ(p.TIFF_LZWCompress, DefTIFF_LZWCOMPFUNC);
}

TEST(IOParams, SetDefaultParamsResetsEverythingButWarningsAndMediaFrames) {
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  FillAll(p);
  p.CUR_XHotSpot = 5;
  p.CUR_YHotSpot = 7;
  p.SetDefaultParams();
  SnapshotMap expected = ExpectedDefaults();
  // These four numbers are the ones FillAll put there. They are the only fields that
  // SetDefaultParams leaves alone.
  expected["JPEG_WARNINGTOT"] = "21";
  expected["JPEG_WARNINGCODE"] = "22";
  expected["MEDIAFILE_FRAMECOUNT"] = "29";
  expected["MEDIAFILE_FRAMEDELAYTIME"] = "30";
  EXPECT_EQ(Snapshot(p), expected);
}

TEST(IOParams, PairedSettersChangeExactlyTheirFields) {
  // One setter call with every field it may change and the value each must then hold.
  struct Case {
    const char* name;
    std::function<void(TIOParamsVals&)> set;
    SnapshotMap changes;
  };
  // The resolution setters cut towards zero: 72.9 gives 72, and -3.7 gives -3 where rounding down
  // would give -4. The EXIF field receives the cut value too. The thumbnail setters are not
  // symmetric: the JPEG one also sets GETTHUMBNAIL, the RAW one changes only its own field. A
  // value given here must differ from the default, or the change would not show.
  const std::vector<Case> cases = {
      {"SetEXIF_XResolution", [](TIOParamsVals& p) { p.SetEXIF_XResolution(72.9); },
       {{"DPIX", "72"}, {"EXIF_XRESOLUTION", "72"}}},
      {"SetEXIF_YResolution", [](TIOParamsVals& p) { p.SetEXIF_YResolution(-3.7); },
       {{"DPIY", "-3"}, {"EXIF_YRESOLUTION", "-3"}}},
      {"SetDpi", [](TIOParamsVals& p) { p.SetDpi(200); },
       {{"DPIX", "200"}, {"DPIY", "200"}, {"EXIF_XRESOLUTION", "200"}, {"EXIF_YRESOLUTION", "200"}}},
      {"SetImageIndex", [](TIOParamsVals& p) { p.SetImageIndex(3); },
       {{"IMAGEINDEX", "3"}, {"TIFF_IMAGEINDEX", "3"}, {"DCX_IMAGEINDEX", "3"}, {"GIF_IMAGEINDEX", "3"},
        {"ICO_IMAGEINDEX", "3"}, {"CUR_IMAGEINDEX", "3"}}},
      {"SetImageCount", [](TIOParamsVals& p) { p.SetImageCount(7); },
       {{"IMAGECOUNT", "7"}, {"TIFF_IMAGECOUNT", "7"}, {"AVI_FrameCount", "7"}, {"GIF_IMAGECOUNT", "7"},
        {"MEDIAFILE_FRAMECOUNT", "7"}}},
      {"SetGetThumbnail", [](TIOParamsVals& p) { p.SetGetThumbnail(true); },
       {{"GETTHUMBNAIL", "1"}, {"JPEG_GETEXIFTHUMBNAIL", "1"}, {"RAW_GETEXIFTHUMBNAIL", "1"}}},
      {"SetJPEG_GetExifThumbnail", [](TIOParamsVals& p) { p.SetJPEG_GetExifThumbnail(true); },
       {{"GETTHUMBNAIL", "1"}, {"JPEG_GETEXIFTHUMBNAIL", "1"}}},
      {"SetRAW_GetExifThumbnail", [](TIOParamsVals& p) { p.SetRAW_GetExifThumbnail(true); },
       {{"RAW_GETEXIFTHUMBNAIL", "1"}}},
      {"SetTIFF_Orientation", [](TIOParamsVals& p) { p.SetTIFF_Orientation(6); },
       {{"TIFF_ORIENTATION", "6"}, {"EXIF_ORIENTATION", "6"}}},
      {"SetEXIF_Orientation", [](TIOParamsVals& p) { p.SetEXIF_Orientation(8); },
       {{"TIFF_ORIENTATION", "8"}, {"EXIF_ORIENTATION", "8"}}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new set, so no setter sees what an earlier one left.
    TIOParamsVals p(nullptr);
    const SnapshotMap before = Snapshot(p);
    c.set(p);
    const SnapshotMap after = Snapshot(p);
    SnapshotMap changed;
    // Keeps the new value of each field that differs, so a single comparison catches a wrong
    // value, a missing change and an extra one.
    for (const std::string& name : Changed(before, after)) changed[name] = after.at(name);
    EXPECT_EQ(changed, c.changes) << c.name;
  }
}

TEST(IOParams, ResolutionSettersTellTheViewAndClampToInt32) {
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  // Forgets the two calls made by the constructor.
  owner.dpis.clear();
  p.SetDpiX(120);
  // 1e300 does not fit an int32_t, and converting such a double directly is undefined in C++. The
  // setter has to limit it first, and the EXIF field then holds the limited value as well.
  p.SetEXIF_YResolution(1e300);
  EXPECT_EQ(p.DpiY, INT32_MAX);
  EXPECT_EQ(p.EXIF_YResolution, double(INT32_MAX));
  p.SetEXIF_XResolution(-1e300);
  EXPECT_EQ(p.DpiX, INT32_MIN);
  // NaN compares false with both limits, so it needs a case of its own, which gives 0.
  p.SetEXIF_XResolution(std::nan(""));
  EXPECT_EQ(p.DpiX, 0);
  // The owner hears the values after clamping, one call for each setter, in the order of the
  // calls.
  const std::vector<std::pair<bool, int32_t>> told = {
      {true, 120}, {false, INT32_MAX}, {true, INT32_MIN}, {true, 0}};
  EXPECT_EQ(owner.dpis, told);
}

TEST(IOParams, IndexedExifValuesAreBoundsChecked) {
  TIOParamsVals p(nullptr);
  // Indexes 1 and 5 are the last ones of arrays of two and six values. Further down, the first
  // index past the end and a negative one must throw EListError, from the getters as well as the
  // setters.
  p.SetEXIF_ISOSpeedRatings(1, 400);
  p.SetEXIF_PrimaryChromaticities(5, 0.5);
  p.SetEXIF_ReferenceBlackWhite(5, 255);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 400);
  EXPECT_EQ(p.GetEXIF_PrimaryChromaticities(5), 0.5);
  EXPECT_EQ(p.EXIF_ReferenceBlackWhite[5], 255);
  EXPECT_THROW(p.SetEXIF_WhitePoint(2, 1), EListError);
  EXPECT_THROW(p.GetEXIF_YCbCrCoefficients(3), EListError);
  EXPECT_THROW(p.GetEXIF_ISOSpeedRatings(-1), EListError);
}

TEST(IOParams, ResetEXIFClearsTheExifSideOnly) {
  TIOParamsVals p(nullptr);
  FillAll(p);
  const SnapshotMap before = Snapshot(p);
  p.ResetEXIF();
  const SnapshotMap after = Snapshot(p);
  // Expects every EXIF_ field to change, so FillAll has to give each of them something other than
  // its default. TIFF_ORIENTATION is absent, as ResetEXIF leaves it alone although the setters
  // pair it with EXIF_ORIENTATION.
  std::set<std::string> expected = NamesStartingWith(before, "EXIF_");
  expected.insert("JPEG_MarkerList");
  EXPECT_EQ(Changed(before, after), expected);
  TIOParamsVals fresh(nullptr);
  const SnapshotMap defaults = Snapshot(fresh);
  for (const std::string& name : NamesStartingWith(before, "EXIF_")) EXPECT_EQ(after.at(name), defaults.at(name)) << name;
  // The XMP packet and the comment stay; the EXIF block goes.
  ASSERT_EQ(p.JPEG_MarkerList.GetCount(), 2);
  // The XMP packet has the same marker type as an EXIF block, 0xE1, so the type alone cannot
  // decide what goes. The 'h' is the first letter of its namespace address.
  EXPECT_EQ(p.JPEG_MarkerList.GetMarkerType(0), 0xE1);
  EXPECT_EQ(p.JPEG_MarkerList.GetMarkerData(0)[0], 'h');
  EXPECT_EQ(p.JPEG_MarkerList.GetMarkerType(1), 0xFE);
}

TEST(IOParams, ResetEXIFRemovesOnlyTheFirstExifMarker) {
  struct Case {
    std::vector<std::pair<uint8_t, std::string>> markers;
    // Types are printed in decimal, so a 0xE1 marker whose payload begins with 'E' reads "225E;".
    std::string left;  // types and first payload bytes of what remains
  };
  // The length is given because the text contains zero bytes. Built without it, the string would
  // end after "Exif" and lose the rest of the signature.
  const std::string exif("Exif\0\0MM", 8);
  const std::string exif2("Exif\0\0II", 8);
  // In the third case nothing is removed: "Exif!" lacks the two zero bytes, "Exi" is shorter than
  // the signature, and the full block sits under type 0xE2 (226) instead of 0xE1. The last case
  // checks that an empty list is accepted.
  const std::vector<Case> cases = {
      {{{0xE1, "http://ns.adobe.com/xap/1.0/"}, {0xE1, exif}}, "225h;"},
      {{{0xE1, exif}, {0xE1, exif2}}, "225E;"},
      {{{0xE1, "Exif!"}, {0xE1, "Exi"}, {0xE2, exif}}, "225E;225E;226E;"},
      {{}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TIOParamsVals p(nullptr);
    for (const auto& [type, payload] : cases[i].markers) p.JPEG_MarkerList.AddMarker(type, payload.data(), int64_t(payload.size()));
    p.ResetEXIF();
    std::string left;
    for (int32_t m = 0; m < p.JPEG_MarkerList.GetCount(); ++m)
      left += std::to_string(p.JPEG_MarkerList.GetMarkerType(m)) + char(p.JPEG_MarkerList.GetMarkerData(m)[0]) + ";";
    EXPECT_EQ(left, cases[i].left) << "case " << i;
  }
  // Of two EXIF blocks the second, whose byte order is "II", stays.
  TIOParamsVals p(nullptr);
  p.JPEG_MarkerList.AddMarker(0xE1, exif.data(), 8);
  p.JPEG_MarkerList.AddMarker(0xE1, exif2.data(), 8);
  p.ResetEXIF();
  ASSERT_EQ(p.JPEG_MarkerList.GetCount(), 1);
  // Both blocks begin with 'E', so the table above cannot tell which one stayed. Byte 6 is the
  // first after the six-byte signature and differs: 'M' in the first block, 'I' in the second.
  EXPECT_EQ(p.JPEG_MarkerList.GetMarkerData(0)[6], 'I');
}

TEST(IOParams, ResetInfoClearsTheMetadata) {
  TIOParamsVals p(nullptr);
  FillAll(p);
  // The default is true, so it has to be false beforehand for the reset to show.
  p.IPTC_Info.UserChanged = false;
  const SnapshotMap before = Snapshot(p);
  p.ResetInfo();
  const SnapshotMap after = Snapshot(p);
  // ResetInfo reaches further than ResetEXIF: TIFF_ORIENTATION, the GIF transparency and the PNG
  // background go too. Of the colour profiles only InputICC is listed, so OutputICC must survive.
  std::set<std::string> expected = NamesStartingWith(before, "EXIF_");
  for (const char* name : {"JPEG_MarkerList", "IPTC_Info", "IPTC_Info.UserChanged", "ImagingAnnot", "GIF_Comments",
                           "PNG_TextKeys", "PNG_TextValues", "PNG_BACKGROUND", "PXM_Comments", "TIFF_DOCUMENTNAME",
                           "TIFF_IMAGEDESCRIPTION", "TIFF_PAGENAME", "TGA_DESCRIPTOR", "TGA_AUTHOR", "TGA_IMAGENAME",
                           "InputICC", "TIFF_ORIENTATION", "GIF_TRANSPARENT", "GIF_TRANSPCOLOR"})
    expected.insert(name);
  EXPECT_EQ(Changed(before, after), expected);
  TIOParamsVals fresh(nullptr);
  const SnapshotMap defaults = Snapshot(fresh);
  // A changed field is not enough, as it must be back at the value a new set has.
  for (const std::string& name : expected) EXPECT_EQ(after.at(name), defaults.at(name)) << name;
  EXPECT_TRUE(p.IPTC_Info.UserChanged);
}

TEST(IOParams, AssignIsADeepCopy) {
  TIOParamsVals source(nullptr);
  FillAll(source);
  OwnerDouble owner;
  TIOParamsVals target(&owner);
  // Give the target values of its own in fields that Assign must not touch, so that keeping them
  // can be told from copying the source's.
  target.JPEG_WarningTot = 1;
  target.MediaFile_FrameDelayTime = 2;
  owner.dpis.clear();
  const SnapshotMap targetBefore = Snapshot(target);

  target.Assign(source);
  const SnapshotMap copied = Snapshot(target);
  SnapshotMap expected = Snapshot(source);
  // The listed fields stay the target's own, while all others must equal the source's.
  for (const char* kept : {"ISNATIVEPIXELFORMAT", "JPEG_WARNINGTOT", "JPEG_WARNINGCODE", "MEDIAFILE_FRAMECOUNT",
                           "MEDIAFILE_FRAMEDELAYTIME"})
    expected[kept] = targetBefore.at(kept);
  EXPECT_EQ(copied, expected);
  // The copied resolutions reach the owner too, each exactly once.
  const std::vector<std::pair<bool, int32_t>> told = {{true, 150}, {false, 160}};
  EXPECT_EQ(owner.dpis, told);

  // Changing the source afterwards leaves the copy alone.
  source.ColorMap[1] = TRGB{9, 9, 9};
  source.GIF_Comments.Put(0, "edited");
  source.PNG_TextKeys.Clear();
  source.JPEG_MarkerList.SetMarker(0, 0xE2, "new", 3);
  source.IPTC_Info.SetStrings(0, "edited");
  source.EXIF_MakerNote.Data.Clear();
  source.EXIF_MakerNote.Update();
  source.GetInputICC().Clear();
  source.EXIF_Bitmap->Allocate(1, 1, kv24RGB);
  // Compared with the snapshot taken right after the copy, so a list, profile or bitmap shared
  // between the two sets would show up here.
  EXPECT_EQ(Snapshot(target), copied);
}

TEST(IOParams, AssignFollowsTheSourcesOwnedObjects) {
  TIOParamsVals source(nullptr);
  TIOParamsVals target(nullptr);
  FillAll(target);
  // The source owns no profiles, annotation or EXIF bitmap, while the target has them from
  // FillAll. The first two kinds are dropped, but the bitmap, 4 by 3 pixels, is left in place.
  target.Assign(source);
  EXPECT_EQ(target.ImagingAnnot, nullptr);
  EXPECT_EQ(target.InputICC, nullptr);
  EXPECT_EQ(target.OutputICC, nullptr);
  ASSERT_NE(target.EXIF_Bitmap, nullptr);  // kept when the source has none
  EXPECT_EQ(target.EXIF_Bitmap->GetWidth(), 4);

  // The other direction: the target starts without these objects, so Assign has to create them.
  FillAll(source);
  TIOParamsVals empty(nullptr);
  empty.Assign(source);
  EXPECT_NE(empty.ImagingAnnot, nullptr);
  ASSERT_NE(empty.EXIF_Bitmap, nullptr);
  EXPECT_EQ(empty.EXIF_Bitmap->GetHeight(), 3);
  EXPECT_TRUE(empty.InputICC && empty.InputICC->IsValid());
}

TEST(IOParams, AssignKeepsEachIndexAndPairsThroughTheSetters) {
  TIOParamsVals source(nullptr);
  // The fields are written directly, past the setters, so the source holds pairs that disagree.
  // The copy shows which side wins: TIFF_Orientation 6 over EXIF 3, and DpiX 150 over the EXIF
  // resolution 72.5.
  source.TIFF_ImageIndex = 2;
  source.CUR_ImageIndex = 0;
  source.TIFF_Orientation = 6;
  source.EXIF_Orientation = 3;
  source.DpiX = 150;
  source.EXIF_XResolution = 72.5;
  source.JPEG_GetExifThumbnail = true;
  TIOParamsVals target(nullptr);
  target.Assign(source);
  // Each index is copied by itself. Had Assign gone through SetImageIndex, all of them would end
  // up with the same number.
  EXPECT_EQ(target.TIFF_ImageIndex, 2);
  EXPECT_EQ(target.CUR_ImageIndex, 0);
  EXPECT_EQ(target.ImageIndex, 0);
  EXPECT_EQ(target.EXIF_Orientation, 6);
  EXPECT_EQ(target.EXIF_XResolution, 150);
  // The source's own GetThumbnail was never set. It turns true through the setter for the JPEG
  // field.
  EXPECT_TRUE(target.GetThumbnail);
}

TEST(IOParams, AssignCompressionInfoCopiesTheEncodingFieldsOnly) {
  TIOParamsVals source(nullptr);
  FillAll(source);
  TIOParamsVals target(nullptr);
  target.GIF_LZWDecompress = nullptr;  // the installed coders, so that the copy shows
  target.GIF_LZWCompress = nullptr;
  target.TIFF_LZWDecompress = nullptr;
  target.TIFF_LZWCompress = nullptr;
  const SnapshotMap before = Snapshot(target);
  target.AssignCompressionInfo(source);
  const SnapshotMap after = Snapshot(target);
  // EXIF_ORIENTATION is here because it follows TIFF_ORIENTATION, not as an encoding field. A
  // field added to AssignCompressionInfo has to be added to this list, and FillAll has to give it
  // a value other than the default.
  const std::set<std::string> expected = {
      "BITSPERSAMPLE", "SAMPLESPERPIXEL", "TIFF_COMPRESSION", "TIFF_PHOTOMETINTEPRET", "TIFF_PLANARCONF",
      "TIFF_ORIENTATION", "EXIF_ORIENTATION", "TIFF_LZWDecompress", "TIFF_LZWCompress",
      "TIFF_ENABLEADJUSTORIENTATION", "TIFF_JPEGQUALITY", "TIFF_JPEGCOLORSPACE", "TIFF_FILLORDER", "GIF_INTERLACED",
      "GIF_LZWDecompress", "GIF_LZWCompress", "JPEG_COLORSPACE", "JPEG_QUALITY", "JPEG_DCTMETHOD",
      "JPEG_OPTIMALHUFFMAN", "JPEG_SMOOTH", "JPEG_PROGRESSIVE", "J2000_COLORSPACE", "J2000_RATE", "J2000_SCALABLEBY",
      "PCX_VERSION", "PCX_COMPRESSION", "BMP_VERSION", "BMP_COMPRESSION", "PNG_INTERLACED", "PNG_FILTER",
      "PNG_COMPRESSION", "TGA_COMPRESSED", "TGA_GRAYLEVEL"};
  EXPECT_EQ(Changed(before, after), expected);
  const SnapshotMap wanted = Snapshot(source);
  for (const std::string& name : expected) EXPECT_EQ(after.at(name), wanted.at(name)) << name;
}

TEST(IOParams, ProfilesAreCreatedOnFirstUse) {
  TIOParamsVals p(nullptr);
  TKVICC& output = p.GetOutputICC();
  // The second call has to return the same object, since callers may hold on to the reference.
  EXPECT_EQ(&output, &p.GetOutputICC());
  ASSERT_TRUE(output.IsValid());
  // The profile converts RGB pixels, and only those.
  TKVICC srgb;
  srgb.Assign_sRGBProfile();
  uint8_t pixel[3] = {10, 128, 250}, converted[3] = {};
  EXPECT_TRUE(output.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, pixel, converted, 1));
  // The middle byte is green in either channel order, so the check does not depend on it. The
  // tolerance of 1 allows for rounding in the conversion.
  EXPECT_NEAR(converted[1], 128, 1);
  EXPECT_FALSE(output.Transform(srgb, kvcmsGray8, kvcmsBGR, 1, 0, pixel, converted, 1));

  TKVICC& input = p.GetInputICC();
  // Unlike the output profile, which is usable at once, the input profile is created empty and
  // stays invalid until something is loaded into it.
  EXPECT_FALSE(input.IsValid());
  EXPECT_TRUE(input.ProfileData().empty());
  EXPECT_EQ(&input, &p.GetInputICC());
  EXPECT_EQ(&p.GetImagingAnnot(), &p.GetImagingAnnot());
}

TEST(IOParams, ColorMapHelpersKeepTheCount) {
  TIOParamsVals p(nullptr);
  // The count and the size of the vector must move together, and 0 has to empty the map.
  p.AllocColorMap(4);
  EXPECT_EQ(p.ColorMapCount, 4);
  EXPECT_EQ(p.ColorMap.size(), 4u);
  p.AllocColorMap(0);
  EXPECT_EQ(p.ColorMapCount, 0);
  EXPECT_TRUE(p.ColorMap.empty());
}

namespace {

// A load resets every field but those that ask something of the reader, whatever the set held.
TEST(IOParams, ResetForLoadKeepsOnlyWhatIsAskedOfTheReader) {
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  FillAll(p);
  // ICO_PNG gets a check of its own at the end. GetOutputICC makes sure that there is an output
  // profile for the reset to keep.
  p.ICO_PNG[1] = true;
  p.GetOutputICC();
  const SnapshotMap before = Snapshot(p);
  // Drops the calls made so far, so that the list shows only what ResetForLoad sends. The check
  // has to come before the second set is built below, as its constructor reports to the same
  // owner.
  owner.dpis.clear();
  p.ResetForLoad();
  EXPECT_TRUE(owner.dpis.empty()) << "the view takes the resolution the load finds";
  const SnapshotMap after = Snapshot(p);
  // Built on the same owner, so its defaults are those a set belonging to this view would get.
  TIOParamsVals fresh(&owner);
  const SnapshotMap defaults = Snapshot(fresh);
  // Every name not listed here must return to its default. A new field that the caller sets to
  // steer a load has to be added both to ResetForLoad and to this list.
  const std::set<std::string> asked = {
      "WIDTH", "HEIGHT", "IMAGEINDEX", "TIFF_IMAGEINDEX", "DCX_IMAGEINDEX", "GIF_IMAGEINDEX", "ICO_IMAGEINDEX",
      "CUR_IMAGEINDEX", "GETTHUMBNAIL", "JPEG_GETEXIFTHUMBNAIL", "RAW_GETEXIFTHUMBNAIL", "ISNATIVEPIXELFORMAT",
      "JPEG_SCALE", "JPEG_DCTMETHOD", "JPEG_ENABLEADJUSTORIENTATION", "TIFF_ENABLEADJUSTORIENTATION",
      "ICO_BACKGROUND", "CUR_BACKGROUND", "RAW_HALFSIZE", "RAW_GAMMA", "RAW_BRIGHT", "RAW_REDSCALE",
      "RAW_BLUESCALE", "RAW_QUICKINTERPOLATE", "RAW_USEAUTOWB", "RAW_USECAMERAWB", "RAW_FOURCOLORRGB",
      "RAW_AUTOADJUSTCOLORS", "BMPRAW_ChannelOrder", "BMPRAW_Planes", "BMPRAW_RowAlign", "BMPRAW_HeaderSize",
      "TIFF_LZWDecompress", "TIFF_LZWCompress", "GIF_LZWDecompress", "GIF_LZWCompress", "OutputICC",
      // kept by every reset
      "JPEG_WARNINGTOT", "JPEG_WARNINGCODE", "MEDIAFILE_FRAMECOUNT", "MEDIAFILE_FRAMEDELAYTIME"};
  for (const auto& [name, value] : after) {
    if (asked.contains(name))
      EXPECT_EQ(value, before.at(name)) << name;
    else
      EXPECT_EQ(value, defaults.at(name)) << name;
  }
  EXPECT_FALSE(p.ICO_PNG[1]);
}

}  // namespace
