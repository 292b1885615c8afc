/*
 * Checks access to parameters by text key: the key table, name matching, the conversion of values
 * from and to text, and the effects of a set on related fields. Most tests write with SetProperty
 * and then read back with GetProperty or look at the field directly. Reads of unknown names give
 * the text INVALID PROPERTY and sets to them are ignored, so neither raises. Date conversion is
 * also tested directly, because date keys depend on its range limits.
 */
#include "imaging/params/param_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imaging/params/io_dates.h"
#include "params_test_support.h"

namespace {
// Order counts as well as content, since the table test compares the whole sequence. A key added
// to the table has to be added here at the same position.
const std::vector<std::string> kExpectedKeys = {
    "FILENAME", "FILETYPESTR", "FILETYPE", "BITSPERSAMPLE", "SAMPLESPERPIXEL", "WIDTH", "HEIGHT", "DPIX",
    "DPIY", "COLORMAPITEM", "COLORMAPCOUNT", "ISNATIVEPIXELFORMAT", "TIFF_COMPRESSION", "TIFF_IMAGEINDEX",
    "TIFF_IMAGECOUNT", "TIFF_JPEGQUALITY", "TIFF_PHOTOMETINTEPRET", "TIFF_PLANARCONF", "TIFF_XPOS",
    "TIFF_YPOS", "TIFF_DOCUMENTNAME", "TIFF_IMAGEDESCRIPTION", "TIFF_PAGENAME", "TIFF_PAGENUMBER",
    "TIFF_PAGECOUNT", "TIFF_JPEGCOLORSPACE", "TIFF_FILLORDER", "TIFF_ORIENTATION",
    "TIFF_ENABLEADJUSTORIENTATION", "DCX_IMAGEINDEX", "GIF_VERSION", "GIF_IMAGEINDEX", "GIF_IMAGECOUNT",
    "GIF_XPOS", "GIF_YPOS", "GIF_DELAYTIME", "GIF_TRANSPARENT", "GIF_TRANSPCOLOR", "GIF_INTERLACED",
    "GIF_WINWIDTH", "GIF_WINHEIGHT", "GIF_BACKGROUND", "GIF_RATIO", "JPEG_COLORSPACE", "JPEG_QUALITY",
    "JPEG_DCTMETHOD", "JPEG_OPTIMALHUFFMAN", "JPEG_SMOOTH", "JPEG_PROGRESSIVE", "JPEG_SCALE_USED",
    "JPEG_SCALE", "JPEG_ENABLEADJUSTORIENTATION", "JPEG_GETEXIFTHUMBNAIL", "JPEG_WARNINGTOT",
    "JPEG_WARNINGCODE", "JPEG_ORIGINALWIDTH", "JPEG_ORIGINALHEIGHT", "PCX_VERSION", "PCX_COMPRESSION",
    "BMP_VERSION", "BMP_COMPRESSION", "ICO_IMAGEINDEX", "ICO_BACKGROUND", "CUR_IMAGEINDEX", "CUR_XHOTSPOT",
    "CUR_YHOTSPOT", "CUR_BACKGROUND", "PNG_INTERLACED", "PNG_BACKGROUND", "PNG_FILTER", "PNG_COMPRESSION",
    "TGA_XPOS", "TGA_YPOS", "TGA_COMPRESSED", "TGA_DESCRIPTOR", "TGA_AUTHOR", "TGA_DATE", "TGA_IMAGENAME",
    "TGA_BACKGROUND", "TGA_ASPECTRATIO", "TGA_GAMMA", "TGA_GRAYLEVEL", "J2000_COLORSPACE", "J2000_RATE",
    "J2000_SCALABLEBY", "PS_PAPERWIDTH", "PS_PAPERHEIGHT", "PS_COMPRESSION", "PS_TITLE", "PDF_PAPERWIDTH",
    "PDF_PAPERHEIGHT", "PDF_COMPRESSION", "PDF_TITLE", "PDF_AUTHOR", "PDF_SUBJECT", "PDF_KEYWORDS",
    "PDF_CREATOR", "PDF_PRODUCER", "EXIF_HASEXIF", "EXIF_IMAGEDESCRIPTION", "EXIF_MAKE", "EXIF_MODEL",
    "EXIF_ORIENTATION", "EXIF_XRESOLUTION", "EXIF_YRESOLUTION", "EXIF_RESOLUTIONUNIT", "EXIF_SOFTWARE",
    "EXIF_DATETIME", "EXIF_COPYRIGHT", "EXIF_EXPOSURETIME", "EXIF_FNUMBER", "EXIF_EXPOSUREPROGRAM",
    "EXIF_EXIFVERSION", "EXIF_DATETIMEORIGINAL", "EXIF_DATETIMEDIGITIZED", "EXIF_COMPRESSEDBITSPERPIXEL",
    "EXIF_SHUTTERSPEEDVALUE", "EXIF_APERTUREVALUE", "EXIF_BRIGHTNESSVALUE", "EXIF_EXPOSUREBIASVALUE",
    "EXIF_MAXAPERTUREVALUE", "EXIF_SUBJECTDISTANCE", "EXIF_METERINGMODE", "EXIF_LIGHTSOURCE", "EXIF_FLASH",
    "EXIF_FOCALLENGTH", "EXIF_SUBSECTIME", "EXIF_SUBSECTIMEORIGINAL", "EXIF_SUBSECTIMEDIGITIZED",
    "EXIF_FLASHPIXVERSION", "EXIF_COLORSPACE", "EXIF_EXIFIMAGEWIDTH", "EXIF_EXIFIMAGEHEIGHT",
    "EXIF_RELATEDSOUNDFILE", "EXIF_FOCALPLANEXRESOLUTION", "EXIF_FOCALPLANEYRESOLUTION",
    "EXIF_FOCALPLANERESOLUTIONUNIT", "EXIF_EXPOSUREINDEX", "EXIF_SENSINGMETHOD", "EXIF_FILESOURCE",
    "EXIF_SCENETYPE", "EXIF_USERCOMMENT", "EXIF_USERCOMMENTCODE", "RAW_HALFSIZE", "RAW_GAMMA", "RAW_BRIGHT",
    "RAW_REDSCALE", "RAW_BLUESCALE", "RAW_QUICKINTERPOLATE", "RAW_USEAUTOWB", "RAW_USECAMERAWB",
    "RAW_FOURCOLORRGB", "RAW_CAMERA", "RAW_GETEXIFTHUMBNAIL", "RAW_AUTOADJUSTCOLORS", "MEDIAFILE_FRAMECOUNT",
    "MEDIAFILE_FRAMEDELAYTIME", "IMAGEINDEX", "IMAGECOUNT", "GETTHUMBNAIL"
};

// Variants 0 to 3 give the name as it is, in lower case, with a tab in the middle, and with CR, LF
// and DEL mixed in. For WIDTH, variant 2 inserts at 5 / 2 = 2 and gives WI, a tab, then DTH.
std::string Mangled(const std::string& name, int variant) {
  std::string text = name;
  switch (variant) {
    case 0: return text;
    case 1:
      // The cast is needed because tolower is undefined for negative values other than EOF, which
      // a plain char can hold.
      for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
      return text;
    case 2: return text.insert(text.size() / 2, "\t");
    case 3: return "\r" + text.insert(1, "\n") + "\x7f";
    default: return text;
  }
}
}  // namespace

TEST(ParamKeys, TableHoldsTheKeysInLookupOrder) {
  std::vector<std::string> names;
  for (const TParamKey& key : KVParamKeys()) names.push_back(key.Name);
  EXPECT_EQ(names, kExpectedKeys);
}

TEST(ParamKeys, EveryKeyIsFoundInAnyCaseAndWithControlCharacters) {
  TIOParamsVals p(nullptr);
  // COLORMAPITEM without a number reads entry 0, which is an invalid property as long as the map
  // is empty.
  p.AllocColorMap(1);
  for (const TParamKey& key : KVParamKeys())
    for (int variant = 0; variant < 4; ++variant)
      EXPECT_NE(p.GetProperty(Mangled(key.Name, variant)), "INVALID PROPERTY") << key.Name << " " << variant;
  p.SetProperty("tiff_com\tpression", "5");
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(p.GetProperty("tiff_compression"), p.GetProperty("TIFF_COMPRESSION"));
}

TEST(ParamKeys, EveryWritableKeyRoundTripsAValueOfItsClass) {
  // Each pair is the text to set and the text expected back. They differ where reading normalises:
  // true becomes 1, blanks in a colour vanish and a decimal comma becomes a point.
  const std::map<TParamKeyClass, std::pair<std::string, std::string>> values = {
      {pkInteger, {"37", "37"}},       {pkFlag, {"true", "1"}}, {pkNumberBool, {"1", "1"}},
      {pkColor, {"1, 2,3", "1,2,3"}}, {pkReal, {"2,5", "2.5"}}, {pkDate, {"2001-02-03", "2001-02-03"}},
      {pkText, {"some text", "some text"}}};
  for (const TParamKey& key : KVParamKeys()) {
    // Colour map items are left out because they need an allocated map; they have a test of their
    // own.
    if (key.ReadOnly || key.Class == pkColorMapItem) continue;
    TIOParamsVals p(nullptr);
    // at() throws for a class that has no row in the map, so a new key class cannot go untested
    // unnoticed.
    const auto& [set, read] = values.at(key.Class);
    p.SetProperty(key.Name, set);
    // These two keys keep whole numbers, so 2,5 is cut to 2 although their class accepts real
    // values.
    const bool truncated = std::string(key.Name) == "EXIF_XRESOLUTION" || std::string(key.Name) == "EXIF_YRESOLUTION";
    EXPECT_EQ(p.GetProperty(key.Name), truncated ? "2" : read) << key.Name;
  }
}

TEST(ParamKeys, ReadOnlyKeysIgnoreSets) {
  TIOParamsVals p(nullptr);
  FillAll(p);
  const auto before = Snapshot(p);
  for (const char* name : {"FILENAME", "FILETYPE", "COLORMAPCOUNT", "TIFF_IMAGECOUNT", "GIF_IMAGECOUNT", "FILETYPESTR"})
    p.SetProperty(name, "1");
  p.SetProperty("NO_SUCH_KEY", "1");
  // Comparing the full snapshot also catches a set that is refused for its own field but changes
  // another.
  EXPECT_EQ(Snapshot(p), before);
  EXPECT_EQ(p.GetProperty("NO_SUCH_KEY"), "INVALID PROPERTY");
  EXPECT_EQ(p.GetProperty(""), "INVALID PROPERTY");
}

TEST(ParamKeys, ValueTextsAndFallbacks) {
  struct Case {
    const char* key;
    const char* value;  // null: only read
    const char* read;
  };
  // Text that does not parse gives a fallback chosen per key: 1 for WIDTH, 8 for BITSPERSAMPLE,
  // 595 and 842 for paper sizes, 0 for JPEG_QUALITY. The int32 range decides too: -2147483648 is
  // kept, while 2147483648 falls back to 1. Leading blanks are skipped, but a trailing one makes
  // the number invalid. A fallback need not be the default: TGA_GAMMA starts at 2.2, yet x sets it
  // to 0.
  const std::vector<Case> cases = {
      {"WIDTH", "abc", "1"}, {"HEIGHT", "", "1"}, {"DPIX", "x", "1"}, {"DPIY", "1.5", "1"},
      {"BITSPERSAMPLE", "z", "8"}, {"SAMPLESPERPIXEL", "-", "8"}, {"TIFF_ORIENTATION", "?", "1"},
      {"TIFF_FILLORDER", "?", "1"}, {"PNG_COMPRESSION", "?", "1"}, {"PS_PAPERWIDTH", "?", "595"},
      {"PDF_PAPERWIDTH", "?", "595"}, {"PS_PAPERHEIGHT", "?", "842"}, {"PDF_PAPERHEIGHT", "?", "842"},
      {"JPEG_QUALITY", "?", "0"}, {"JPEG_QUALITY", "-7", "-7"}, {"JPEG_QUALITY", "+12", "12"},
      {"JPEG_QUALITY", "99999999999", "0"}, {"WIDTH", "99999999999", "1"}, {"WIDTH", "-2147483648", "-2147483648"},
      {"WIDTH", "2147483648", "1"}, {"WIDTH", " 5", "5"}, {"WIDTH", "\t-5", "-5"}, {"WIDTH", "  ", "1"},
      {"WIDTH", "5 ", "1"}, {"TIFF_COMPRESSION", "7", "7"}, {"TIFF_COMPRESSION", "200", "200"},
      {"GIF_INTERLACED", "1", "1"}, {"TGA_COMPRESSED", "abc", "0"}, {"PNG_INTERLACED", "0", "0"},
      {"EXIF_HASEXIF", "yes", "0"}, {"EXIF_HASEXIF", "tRuE", "1"}, {"RAW_HALFSIZE", "t", "1"},
      {"RAW_QUICKINTERPOLATE", "2", "0"}, {"GIF_BACKGROUND", "255, 128,0", "255,128,0"},
      {"PNG_BACKGROUND", "nonsense", "0,0,0"}, {"ICO_BACKGROUND", "1,2", "1,2,0"},
      {"J2000_RATE", nullptr, "1"}, {"TGA_GAMMA", nullptr, "2.2"}, {"J2000_RATE", "0,25", "0.25"},
      {"TGA_GAMMA", "x", "0"}, {"RAW_GAMMA", "1e3", "1000"}, {"RAW_BRIGHT", "1e400", "INF"},
      {"RAW_BRIGHT", "-1e400", "-INF"}, {"TGA_DATE", "2024-02-29", "2024-02-29"},
      {"PDF_TITLE", "a\tb\x7f" "c", "abc"}, {"EXIF_XRESOLUTION", "72,5", "72"}, {"EXIF_XRESOLUTION", "nan", "0"},
      {"EXIF_XRESOLUTION", "1e300", "2147483647"}, {"EXIF_YRESOLUTION", "-1e300", "-2147483648"},
  };
  for (const Case& c : cases) {
    TIOParamsVals p(nullptr);
    // With a null value nothing is set, so the read shows the default of a new parameter set.
    if (c.value) p.SetProperty(c.key, c.value);
    EXPECT_EQ(p.GetProperty(c.key), c.read) << c.key << " = " << (c.value ? c.value : "(not set)");
  }
}

TEST(ParamKeys, SetsThatLeaveTheFieldAlone) {
  TIOParamsVals p(nullptr);
  p.JPEG_Progressive = true;
  // Starting from true separates a set that is ignored from one that stores false; 2 is neither 0
  // nor 1 and has to be ignored.
  p.SetProperty("JPEG_PROGRESSIVE", "2");
  EXPECT_TRUE(p.JPEG_Progressive);
  p.SetProperty("JPEG_PROGRESSIVE", "0");
  EXPECT_FALSE(p.JPEG_Progressive);
  p.SetProperty("JPEG_PROGRESSIVE", "-1");
  EXPECT_FALSE(p.JPEG_Progressive);

  p.TGA_Date = 45000;
  // In turn: 29 February in a common year, month 13, year 0, trailing text, another field order
  // and an empty text. The non-zero date set before would reveal a failed parse that still stored
  // 0.
  for (const char* bad : {"2023-02-29", "2023-13-01", "0-01-01", "2023-1-1x", "15.03.2023", ""}) {
    p.SetProperty("TGA_DATE", bad);
    EXPECT_EQ(p.TGA_Date, 45000) << bad;
  }
  // Day 0 of TDateTime is 1899-12-30, so a stored 0 is a valid result here and not a sign of
  // failure.
  p.SetProperty("TGA_DATE", "1899-12-30");
  EXPECT_EQ(p.TGA_Date, 0);
}

TEST(ParamKeys, SettersBehindTheKeys) {
  OwnerDouble owner;
  TIOParamsVals p(&owner);
  // Drops anything recorded during construction, so that the final comparison sees only the two
  // resolution sets.
  owner.dpis.clear();
  // One format's index key moves the general index and those of the other formats with it.
  p.SetProperty("GIF_IMAGEINDEX", "4");
  for (int32_t index : {p.ImageIndex, p.TIFF_ImageIndex, p.DCX_ImageIndex, p.GIF_ImageIndex, p.ICO_ImageIndex,
                        p.CUR_ImageIndex})
    EXPECT_EQ(index, 4);
  // The general count also reaches TIFF_IMAGECOUNT, which cannot be set through its own key.
  p.SetProperty("IMAGECOUNT", "9");
  EXPECT_EQ(p.GetProperty("TIFF_IMAGECOUNT"), "9");
  EXPECT_EQ(p.AVI_FrameCount, 9);
  p.SetProperty("EXIF_ORIENTATION", "3");
  EXPECT_EQ(p.TIFF_Orientation, 3);
  p.SetProperty("GETTHUMBNAIL", "1");
  EXPECT_TRUE(p.RAW_GetExifThumbnail);
  // The general key above switched the RAW field on; the RAW key now clears that field alone and
  // leaves the JPEG one set.
  p.SetProperty("RAW_GETEXIFTHUMBNAIL", "0");
  EXPECT_TRUE(p.JPEG_GetExifThumbnail);
  EXPECT_FALSE(p.RAW_GetExifThumbnail);
  p.SetProperty("DPIX", "72");
  // Resolution is mirrored both ways: DPIX fills EXIF_XResolution, and this set cuts 96,9 to 96
  // and passes it to DpiY. The owner is told each time, with true for X and false for Y.
  p.SetProperty("EXIF_YRESOLUTION", "96,9");
  EXPECT_EQ(p.EXIF_XResolution, 72);
  EXPECT_EQ(p.DpiY, 96);
  const std::vector<std::pair<bool, int32_t>> told = {{true, 72}, {false, 96}};
  EXPECT_EQ(owner.dpis, told);
}

TEST(ParamKeys, ColorMapItems) {
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.GetProperty("COLORMAPITEM0"), "INVALID PROPERTY");
  // A set on an empty map is ignored and does not allocate an entry.
  p.SetProperty("COLORMAPITEM0", "1,2,3");
  EXPECT_EQ(p.ColorMapCount, 0);

  p.AllocColorMap(4);
  p.SetProperty("COLORMAPITEM3", "10,20,30");
  // The text lists red, green, blue, while TRGB is initialised in the opposite order, hence 30,
  // 20, 10.
  EXPECT_EQ(p.ColorMap[3], (TRGB{30, 20, 10}));
  EXPECT_EQ(p.GetProperty("colormapitem3"), "10,20,30");
  p.SetProperty("COLORMAPITEMabc", "7,7,7");  // no number: entry 0
  EXPECT_EQ(p.GetProperty("COLORMAPITEM"), "7,7,7");
  // With four entries, 4 is the first index past the end and -1 parses as a number, so neither
  // falls back to entry 0 as unparsable text does.
  for (const char* outside : {"COLORMAPITEM4", "COLORMAPITEM-1"}) {
    p.SetProperty(outside, "9,9,9");
    EXPECT_EQ(p.GetProperty(outside), "INVALID PROPERTY") << outside;
  }
  // An index beyond int32 does not parse and reads as 0.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM99999999999"), "7,7,7");
  EXPECT_EQ(p.ColorMap[3], (TRGB{30, 20, 10}));
  EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "4");
}

TEST(ParamKeys, DateTexts) {
  TDateTime date = 0;
  ASSERT_TRUE(KVTryStrToDate("2000-03-01", date));
  EXPECT_EQ(date, 36586);
  // The fraction of a day is the time and is dropped.
  EXPECT_EQ(KVDateToStr(36586.75), "2000-03-01");
  // The fraction is cut towards zero: -1.25 gives day -1, the day before 1899-12-30. Rounding down
  // would give 1899-12-28.
  EXPECT_EQ(KVDateToStr(-1.25), "1899-12-29");
  EXPECT_EQ(KVDateToStr(-693593), "0001-01-01");
  EXPECT_EQ(KVDateToStr(2958465.5), "9999-12-31");
  // The first two values lie one day outside the limits tested above. The huge and non-finite ones
  // have to be refused before any conversion to an integer, which would be undefined for them.
  for (double bad : {-693594.0, 2958466.0, 1e300, -1e300, std::nan(""), double(INFINITY)}) EXPECT_EQ(KVDateToStr(bad), "") << bad;
  TIOParamsVals p(nullptr);
  p.TGA_Date = 1e300;
  EXPECT_EQ(p.GetProperty("TGA_DATE"), "");
}
