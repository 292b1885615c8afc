/*
 * Gives text access to the fields of TIOParamsVals by key name, driven by one table. A key is
 * normalized and looked up by FindKey; the row found tells how the text is converted, which field
 * it concerns and whether a setter must be called. Reading turns the field into text through
 * FieldText, while writing goes through StoreText, which parses by the row's class, and Store,
 * which puts the typed value in place. Palette entries and the file type text have no field
 * accessor in the table, so GetProperty and SetProperty must deal with them before that accessor
 * would be used.
 */
#include "imaging/params/param_keys.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

#include "imaging/core/numeric_helpers.h"
#include "imaging/params/io_dates.h"
#include "imaging/params/io_params.h"

namespace {
// The overloads wrap a field's address in the variant alternative for its type. That alternative
// later selects the text form in FieldText and must match the value type in Store.
TParamFieldRef FieldRef(int32_t& v) { return &v; }
TParamFieldRef FieldRef(bool& v) { return &v; }
TParamFieldRef FieldRef(TRGB& v) { return &v; }
TParamFieldRef FieldRef(double& v) { return &v; }
TParamFieldRef FieldRef(std::string& v) { return &v; }
// One-byte enums share a single uint8_t alternative, so a new enum type needs no change to the
// variant or its visitor. The price is that an enum field shows up as a plain number.
template <typename E>
  requires std::is_enum_v<E>
TParamFieldRef FieldRef(E& v) {
  // A wider enum seen through a uint8_t pointer would be read and written only in part, so it is
  // refused at compile time.
  static_assert(sizeof(E) == 1);
  return reinterpret_cast<uint8_t*>(&v);
}

// Makes an accessor that finds the field in whichever object it is given, so the table holds no
// pointer into a particular parameter set.
#define FIELD(name) [](TIOParamsVals& p) { return FieldRef(p.name); }

// The columns are name, class, fallback for unreadable integers, read-only mark, field accessor
// and optional setter. Names must be in upper case, because the lookup key is converted to upper
// case and compared exactly. The fallback is used for pkInteger rows only: "abc" written to
// BITSPERSAMPLE stores 8, and to PS_PAPERWIDTH 595. A row with a setter is written through it but
// read directly from its field. A null accessor is possible only for classes that GetProperty and
// SetProperty handle apart.
const TParamKey kKeys[] = {
    {"FILENAME", pkText, 0, true, FIELD(FileName), {}},
    {"FILETYPESTR", pkFileTypeStr, 0, true, nullptr, {}},
    {"FILETYPE", pkInteger, 0, true, FIELD(FileType), {}},
    {"BITSPERSAMPLE", pkInteger, 8, false, FIELD(BitsPerSample), {}},
    {"SAMPLESPERPIXEL", pkInteger, 8, false, FIELD(SamplesPerPixel), {}},
    {"WIDTH", pkInteger, 1, false, FIELD(Width), {}},
    {"HEIGHT", pkInteger, 1, false, FIELD(Height), {}},
    {"DPIX", pkInteger, 1, false, FIELD(DpiX), &TIOParamsVals::SetDpiX},
    {"DPIY", pkInteger, 1, false, FIELD(DpiY), &TIOParamsVals::SetDpiY},
    {"COLORMAPITEM", pkColorMapItem, 0, false, nullptr, {}},
    {"COLORMAPCOUNT", pkInteger, 0, true, FIELD(ColorMapCount), {}},
    {"ISNATIVEPIXELFORMAT", pkFlag, 0, false, FIELD(IsNativePixelFormat), {}},
    {"TIFF_COMPRESSION", pkInteger, 0, false, FIELD(TIFF_Compression), {}},
    {"TIFF_IMAGEINDEX", pkInteger, 0, false, FIELD(TIFF_ImageIndex), &TIOParamsVals::SetImageIndex},
    {"TIFF_IMAGECOUNT", pkInteger, 0, true, FIELD(TIFF_ImageCount), {}},
    {"TIFF_JPEGQUALITY", pkInteger, 0, false, FIELD(TIFF_JPEGQuality), {}},
    {"TIFF_PHOTOMETINTEPRET", pkInteger, 0, false, FIELD(TIFF_PhotometInterpret), {}},
    {"TIFF_PLANARCONF", pkInteger, 0, false, FIELD(TIFF_PlanarConf), {}},
    {"TIFF_XPOS", pkInteger, 0, false, FIELD(TIFF_XPos), {}},
    {"TIFF_YPOS", pkInteger, 0, false, FIELD(TIFF_YPos), {}},
    {"TIFF_DOCUMENTNAME", pkText, 0, false, FIELD(TIFF_DocumentName), {}},
    {"TIFF_IMAGEDESCRIPTION", pkText, 0, false, FIELD(TIFF_ImageDescription), {}},
    {"TIFF_PAGENAME", pkText, 0, false, FIELD(TIFF_PageName), {}},
    {"TIFF_PAGENUMBER", pkInteger, 0, false, FIELD(TIFF_PageNumber), {}},
    {"TIFF_PAGECOUNT", pkInteger, 0, false, FIELD(TIFF_PageCount), {}},
    {"TIFF_JPEGCOLORSPACE", pkInteger, 0, false, FIELD(TIFF_JPEGColorSpace), {}},
    {"TIFF_FILLORDER", pkInteger, 1, false, FIELD(TIFF_FillOrder), {}},
    {"TIFF_ORIENTATION", pkInteger, 1, false, FIELD(TIFF_Orientation), &TIOParamsVals::SetTIFF_Orientation},
    {"TIFF_ENABLEADJUSTORIENTATION", pkFlag, 0, false, FIELD(TIFF_EnableAdjustOrientation), {}},
    {"DCX_IMAGEINDEX", pkInteger, 0, false, FIELD(DCX_ImageIndex), &TIOParamsVals::SetImageIndex},
    {"GIF_VERSION", pkText, 0, false, FIELD(GIF_Version), {}},
    {"GIF_IMAGEINDEX", pkInteger, 0, false, FIELD(GIF_ImageIndex), &TIOParamsVals::SetImageIndex},
    {"GIF_IMAGECOUNT", pkInteger, 0, true, FIELD(GIF_ImageCount), {}},
    {"GIF_XPOS", pkInteger, 0, false, FIELD(GIF_XPos), {}},
    {"GIF_YPOS", pkInteger, 0, false, FIELD(GIF_YPos), {}},
    {"GIF_DELAYTIME", pkInteger, 0, false, FIELD(GIF_DelayTime), {}},
    {"GIF_TRANSPARENT", pkNumberBool, 0, false, FIELD(GIF_Transparent), {}},
    {"GIF_TRANSPCOLOR", pkColor, 0, false, FIELD(GIF_TranspColor), {}},
    {"GIF_INTERLACED", pkNumberBool, 0, false, FIELD(GIF_Interlaced), {}},
    {"GIF_WINWIDTH", pkInteger, 0, false, FIELD(GIF_WinWidth), {}},
    {"GIF_WINHEIGHT", pkInteger, 0, false, FIELD(GIF_WinHeight), {}},
    {"GIF_BACKGROUND", pkColor, 0, false, FIELD(GIF_Background), {}},
    {"GIF_RATIO", pkInteger, 0, false, FIELD(GIF_Ratio), {}},
    {"JPEG_COLORSPACE", pkInteger, 0, false, FIELD(JPEG_ColorSpace), {}},
    {"JPEG_QUALITY", pkInteger, 0, false, FIELD(JPEG_Quality), {}},
    {"JPEG_DCTMETHOD", pkInteger, 0, false, FIELD(JPEG_DCTMethod), {}},
    {"JPEG_OPTIMALHUFFMAN", pkNumberBool, 0, false, FIELD(JPEG_OptimalHuffman), {}},
    {"JPEG_SMOOTH", pkInteger, 0, false, FIELD(JPEG_Smooth), {}},
    {"JPEG_PROGRESSIVE", pkNumberBool, 0, false, FIELD(JPEG_Progressive), {}},
    {"JPEG_SCALE_USED", pkInteger, 0, false, FIELD(JPEG_Scale_Used), {}},
    {"JPEG_SCALE", pkInteger, 0, false, FIELD(JPEG_Scale), {}},
    {"JPEG_ENABLEADJUSTORIENTATION", pkFlag, 0, false, FIELD(JPEG_EnableAdjustOrientation), {}},
    {"JPEG_GETEXIFTHUMBNAIL", pkFlag, 0, false, FIELD(JPEG_GetExifThumbnail), &TIOParamsVals::SetJPEG_GetExifThumbnail},
    {"JPEG_WARNINGTOT", pkInteger, 0, false, FIELD(JPEG_WarningTot), {}},
    {"JPEG_WARNINGCODE", pkInteger, 0, false, FIELD(JPEG_WarningCode), {}},
    {"JPEG_ORIGINALWIDTH", pkInteger, 0, false, FIELD(JPEG_OriginalWidth), {}},
    {"JPEG_ORIGINALHEIGHT", pkInteger, 0, false, FIELD(JPEG_OriginalHeight), {}},
    {"PCX_VERSION", pkInteger, 0, false, FIELD(PCX_Version), {}},
    {"PCX_COMPRESSION", pkInteger, 0, false, FIELD(PCX_Compression), {}},
    {"BMP_VERSION", pkInteger, 0, false, FIELD(BMP_Version), {}},
    {"BMP_COMPRESSION", pkInteger, 0, false, FIELD(BMP_Compression), {}},
    {"ICO_IMAGEINDEX", pkInteger, 0, false, FIELD(ICO_ImageIndex), &TIOParamsVals::SetImageIndex},
    {"ICO_BACKGROUND", pkColor, 0, false, FIELD(ICO_Background), {}},
    {"CUR_IMAGEINDEX", pkInteger, 0, false, FIELD(CUR_ImageIndex), &TIOParamsVals::SetImageIndex},
    {"CUR_XHOTSPOT", pkInteger, 0, false, FIELD(CUR_XHotSpot), {}},
    {"CUR_YHOTSPOT", pkInteger, 0, false, FIELD(CUR_YHotSpot), {}},
    {"CUR_BACKGROUND", pkColor, 0, false, FIELD(CUR_Background), {}},
    {"PNG_INTERLACED", pkNumberBool, 0, false, FIELD(PNG_Interlaced), {}},
    {"PNG_BACKGROUND", pkColor, 0, false, FIELD(PNG_Background), {}},
    {"PNG_FILTER", pkInteger, 0, false, FIELD(PNG_Filter), {}},
    {"PNG_COMPRESSION", pkInteger, 1, false, FIELD(PNG_Compression), {}},
    {"TGA_XPOS", pkInteger, 0, false, FIELD(TGA_XPos), {}},
    {"TGA_YPOS", pkInteger, 0, false, FIELD(TGA_YPos), {}},
    {"TGA_COMPRESSED", pkNumberBool, 0, false, FIELD(TGA_Compressed), {}},
    {"TGA_DESCRIPTOR", pkText, 0, false, FIELD(TGA_Descriptor), {}},
    {"TGA_AUTHOR", pkText, 0, false, FIELD(TGA_Author), {}},
    {"TGA_DATE", pkDate, 0, false, FIELD(TGA_Date), {}},
    {"TGA_IMAGENAME", pkText, 0, false, FIELD(TGA_ImageName), {}},
    {"TGA_BACKGROUND", pkColor, 0, false, FIELD(TGA_Background), {}},
    {"TGA_ASPECTRATIO", pkReal, 0, false, FIELD(TGA_AspectRatio), {}},
    {"TGA_GAMMA", pkReal, 0, false, FIELD(TGA_Gamma), {}},
    {"TGA_GRAYLEVEL", pkNumberBool, 0, false, FIELD(TGA_GrayLevel), {}},
    {"J2000_COLORSPACE", pkInteger, 0, false, FIELD(J2000_ColorSpace), {}},
    {"J2000_RATE", pkReal, 0, false, FIELD(J2000_Rate), {}},
    {"J2000_SCALABLEBY", pkInteger, 0, false, FIELD(J2000_ScalableBy), {}},
    {"PS_PAPERWIDTH", pkInteger, 595, false, FIELD(PS_PaperWidth), {}},
    {"PS_PAPERHEIGHT", pkInteger, 842, false, FIELD(PS_PaperHeight), {}},
    {"PS_COMPRESSION", pkInteger, 0, false, FIELD(PS_Compression), {}},
    {"PS_TITLE", pkText, 0, false, FIELD(PS_Title), {}},
    {"PDF_PAPERWIDTH", pkInteger, 595, false, FIELD(PDF_PaperWidth), {}},
    {"PDF_PAPERHEIGHT", pkInteger, 842, false, FIELD(PDF_PaperHeight), {}},
    {"PDF_COMPRESSION", pkInteger, 0, false, FIELD(PDF_Compression), {}},
    {"PDF_TITLE", pkText, 0, false, FIELD(PDF_Title), {}},
    {"PDF_AUTHOR", pkText, 0, false, FIELD(PDF_Author), {}},
    {"PDF_SUBJECT", pkText, 0, false, FIELD(PDF_Subject), {}},
    {"PDF_KEYWORDS", pkText, 0, false, FIELD(PDF_Keywords), {}},
    {"PDF_CREATOR", pkText, 0, false, FIELD(PDF_Creator), {}},
    {"PDF_PRODUCER", pkText, 0, false, FIELD(PDF_Producer), {}},
    {"EXIF_HASEXIF", pkFlag, 0, false, FIELD(EXIF_HasEXIF), {}},
    {"EXIF_IMAGEDESCRIPTION", pkText, 0, false, FIELD(EXIF_ImageDescription), {}},
    {"EXIF_MAKE", pkText, 0, false, FIELD(EXIF_Make), {}},
    {"EXIF_MODEL", pkText, 0, false, FIELD(EXIF_Model), {}},
    {"EXIF_ORIENTATION", pkInteger, 0, false, FIELD(EXIF_Orientation), &TIOParamsVals::SetEXIF_Orientation},
    {"EXIF_XRESOLUTION", pkReal, 0, false, FIELD(EXIF_XResolution), &TIOParamsVals::SetEXIF_XResolution},
    {"EXIF_YRESOLUTION", pkReal, 0, false, FIELD(EXIF_YResolution), &TIOParamsVals::SetEXIF_YResolution},
    {"EXIF_RESOLUTIONUNIT", pkInteger, 0, false, FIELD(EXIF_ResolutionUnit), {}},
    {"EXIF_SOFTWARE", pkText, 0, false, FIELD(EXIF_Software), {}},
    {"EXIF_DATETIME", pkText, 0, false, FIELD(EXIF_DateTime), {}},
    {"EXIF_COPYRIGHT", pkText, 0, false, FIELD(EXIF_Copyright), {}},
    {"EXIF_EXPOSURETIME", pkReal, 0, false, FIELD(EXIF_ExposureTime), {}},
    {"EXIF_FNUMBER", pkReal, 0, false, FIELD(EXIF_FNumber), {}},
    {"EXIF_EXPOSUREPROGRAM", pkInteger, 0, false, FIELD(EXIF_ExposureProgram), {}},
    {"EXIF_EXIFVERSION", pkText, 0, false, FIELD(EXIF_ExifVersion), {}},
    {"EXIF_DATETIMEORIGINAL", pkText, 0, false, FIELD(EXIF_DateTimeOriginal), {}},
    {"EXIF_DATETIMEDIGITIZED", pkText, 0, false, FIELD(EXIF_DateTimeDigitized), {}},
    {"EXIF_COMPRESSEDBITSPERPIXEL", pkReal, 0, false, FIELD(EXIF_CompressedBitsPerPixel), {}},
    {"EXIF_SHUTTERSPEEDVALUE", pkReal, 0, false, FIELD(EXIF_ShutterSpeedValue), {}},
    {"EXIF_APERTUREVALUE", pkReal, 0, false, FIELD(EXIF_ApertureValue), {}},
    {"EXIF_BRIGHTNESSVALUE", pkReal, 0, false, FIELD(EXIF_BrightnessValue), {}},
    {"EXIF_EXPOSUREBIASVALUE", pkReal, 0, false, FIELD(EXIF_ExposureBiasValue), {}},
    {"EXIF_MAXAPERTUREVALUE", pkReal, 0, false, FIELD(EXIF_MaxApertureValue), {}},
    {"EXIF_SUBJECTDISTANCE", pkReal, 0, false, FIELD(EXIF_SubjectDistance), {}},
    {"EXIF_METERINGMODE", pkInteger, 0, false, FIELD(EXIF_MeteringMode), {}},
    {"EXIF_LIGHTSOURCE", pkInteger, 0, false, FIELD(EXIF_LightSource), {}},
    {"EXIF_FLASH", pkInteger, 0, false, FIELD(EXIF_Flash), {}},
    {"EXIF_FOCALLENGTH", pkReal, 0, false, FIELD(EXIF_FocalLength), {}},
    {"EXIF_SUBSECTIME", pkText, 0, false, FIELD(EXIF_SubsecTime), {}},
    {"EXIF_SUBSECTIMEORIGINAL", pkText, 0, false, FIELD(EXIF_SubsecTimeOriginal), {}},
    {"EXIF_SUBSECTIMEDIGITIZED", pkText, 0, false, FIELD(EXIF_SubsecTimeDigitized), {}},
    {"EXIF_FLASHPIXVERSION", pkText, 0, false, FIELD(EXIF_FlashPixVersion), {}},
    {"EXIF_COLORSPACE", pkInteger, 0, false, FIELD(EXIF_ColorSpace), {}},
    {"EXIF_EXIFIMAGEWIDTH", pkInteger, 0, false, FIELD(EXIF_ExifImageWidth), {}},
    {"EXIF_EXIFIMAGEHEIGHT", pkInteger, 0, false, FIELD(EXIF_ExifImageHeight), {}},
    {"EXIF_RELATEDSOUNDFILE", pkText, 0, false, FIELD(EXIF_RelatedSoundFile), {}},
    {"EXIF_FOCALPLANEXRESOLUTION", pkReal, 0, false, FIELD(EXIF_FocalPlaneXResolution), {}},
    {"EXIF_FOCALPLANEYRESOLUTION", pkReal, 0, false, FIELD(EXIF_FocalPlaneYResolution), {}},
    {"EXIF_FOCALPLANERESOLUTIONUNIT", pkInteger, 0, false, FIELD(EXIF_FocalPlaneResolutionUnit), {}},
    {"EXIF_EXPOSUREINDEX", pkReal, 0, false, FIELD(EXIF_ExposureIndex), {}},
    {"EXIF_SENSINGMETHOD", pkInteger, 0, false, FIELD(EXIF_SensingMethod), {}},
    {"EXIF_FILESOURCE", pkInteger, 0, false, FIELD(EXIF_FileSource), {}},
    {"EXIF_SCENETYPE", pkInteger, 0, false, FIELD(EXIF_SceneType), {}},
    {"EXIF_USERCOMMENT", pkText, 0, false, FIELD(EXIF_UserComment), {}},
    {"EXIF_USERCOMMENTCODE", pkText, 0, false, FIELD(EXIF_UserCommentCode), {}},
    {"RAW_HALFSIZE", pkFlag, 0, false, FIELD(RAW_HalfSize), {}},
    {"RAW_GAMMA", pkReal, 0, false, FIELD(RAW_Gamma), {}},
    {"RAW_BRIGHT", pkReal, 0, false, FIELD(RAW_Bright), {}},
    {"RAW_REDSCALE", pkReal, 0, false, FIELD(RAW_RedScale), {}},
    {"RAW_BLUESCALE", pkReal, 0, false, FIELD(RAW_BlueScale), {}},
    {"RAW_QUICKINTERPOLATE", pkFlag, 0, false, FIELD(RAW_QuickInterpolate), {}},
    {"RAW_USEAUTOWB", pkFlag, 0, false, FIELD(RAW_UseAutoWB), {}},
    {"RAW_USECAMERAWB", pkFlag, 0, false, FIELD(RAW_UseCameraWB), {}},
    {"RAW_FOURCOLORRGB", pkFlag, 0, false, FIELD(RAW_FourColorRGB), {}},
    {"RAW_CAMERA", pkText, 0, false, FIELD(RAW_Camera), {}},
    {"RAW_GETEXIFTHUMBNAIL", pkFlag, 0, false, FIELD(RAW_GetExifThumbnail), &TIOParamsVals::SetRAW_GetExifThumbnail},
    {"RAW_AUTOADJUSTCOLORS", pkFlag, 0, false, FIELD(RAW_AutoAdjustColors), {}},
    {"MEDIAFILE_FRAMECOUNT", pkInteger, 0, false, FIELD(MediaFile_FrameCount), {}},
    {"MEDIAFILE_FRAMEDELAYTIME", pkInteger, 0, false, FIELD(MediaFile_FrameDelayTime), {}},
    {"IMAGEINDEX", pkInteger, 0, false, FIELD(ImageIndex), &TIOParamsVals::SetImageIndex},
    {"IMAGECOUNT", pkInteger, 0, false, FIELD(ImageCount), &TIOParamsVals::SetImageCount},
    {"GETTHUMBNAIL", pkFlag, 0, false, FIELD(GetThumbnail), &TIOParamsVals::SetGetThumbnail},
};

#undef FIELD
}  // namespace

// Adding or removing a row must be matched here, or the build stops.
static_assert(std::size(kKeys) == 160);

// The span refers to the static table itself, so it stays valid for the whole run and its rows
// follow the table's order.
std::span<const TParamKey> KVParamKeys() { return kKeys; }

namespace {
// Makes keys case-insensitive: "Jpeg_Quality" finds JPEG_QUALITY. Only the letters a to z are
// changed, independent of the locale; other bytes, such as those of UTF-8 text, are kept.
std::string NormalizeKey(const std::string& key) {
  std::string text = KVRemoveCtrlChars(key);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Leading blanks, an optional sign and decimal digits, within int32.
bool TryParseInt32(const std::string& text, int32_t& value) {
  // Blanks are skipped only in front: " 12" gives 12, but "12 " fails at the trailing blank. Empty
  // or all-blank text fails here, and value is left untouched on every failure.
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  // A sign with no digit after it is not a number.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Testing after each digit keeps v far below the int64 limit however long the text is. The
    // bound is one above INT32_MAX because the sign is applied later: "-2147483648" must get past
    // this point with v at 2147483648.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  // Without a minus sign, 2147483648 passed the loop's bound and is rejected here.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Text out of range gives the fallback too, not the nearest limit: with fallback 8, both "12px"
// and "99999999999" give 8.
int32_t ParseInt32(const std::string& text, int32_t fallback) {
  int32_t value = fallback;
  return TryParseInt32(text, value) ? value : fallback;
}

// Long doubles beyond the double range become infinities rather than an undefined conversion.
double ToDouble(long double v) {
  // NaN and infinities fail the isfinite test and go through the plain cast, which keeps them.
  // Where long double is no wider than double, the condition is never true.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max())
    return v > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  return static_cast<double>(v);
}

// The key's row; for "COLORMAPITEM" also the palette index that follows the name.
const TParamKey* FindKey(const std::string& key, int32_t& colorIndex) {
  // Rows are tried in table order and the first match wins. The COLORMAPITEM row matches by
  // prefix, so a row placed after it whose name starts with the same 12 letters would never be
  // found.
  for (const TParamKey& row : kKeys) {
    if (row.Class == pkColorMapItem) {
      if (key.compare(0, 12, "COLORMAPITEM") == 0) {
        // "COLORMAPITEM12" gives index 12. A missing or unreadable number gives 0, so
        // "COLORMAPITEM" alone means the first entry. "COLORMAPITEM-1" gives -1, which
        // ColorMapEntry turns down.
        colorIndex = ParseInt32(key.substr(12), 0);
        return &row;
      }
    } else if (key == row.Name) {
      return &row;
    }
  }
  return nullptr;
}

// The index must lie within both ColorMapCount and the actual size of ColorMap, since the two are
// held separately. With a count of 16 and 256 colours stored, index 16 gives null. The pointer
// leads into the palette itself, so writing through it changes the parameter set.
TRGB* ColorMapEntry(TIOParamsVals& params, int32_t index) {
  if (index < 0 || index >= params.ColorMapCount || static_cast<size_t>(index) >= params.ColorMap.size())
    return nullptr;
  return &params.ColorMap[static_cast<size_t>(index)];
}

// The pointer type held in the variant picks the overload. A field reference that holds nothing
// gives empty text.
std::string FieldText(const TParamKey& key, const TParamFieldRef& field) {
  struct Visitor {
    const TParamKey& key;
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(int32_t* v) const { return std::to_string(*v); }
    // std::to_string promotes the byte to int, so an enum value of 3 gives "3" and not the
    // character with code 3.
    std::string operator()(uint8_t* v) const { return std::to_string(*v); }
    std::string operator()(bool* v) const { return KVbool2str(*v); }
    std::string operator()(TRGB* v) const { return KVrgb2str(*v); }
    // Dates and real numbers are both doubles, so the type alone cannot tell them apart; this is
    // why the visitor carries the key.
    std::string operator()(double* v) const { return key.Class == pkDate ? KVDateToStr(*v) : KVFloatToStr(*v); }
    std::string operator()(std::string* v) const { return *v; }
  };
  return std::visit(Visitor{key}, field);
}

// Through the key's setter when it has one for this value type, else straight into the field.
template <typename T>
void Store(TIOParamsVals& params, const TParamKey& key, T value) {
  // The setter lookup is compiled for these three value types only; colours and texts go straight
  // to the field.
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>) {
    using Setter = void (TIOParamsVals::*)(T);
    // A setter is found only if its parameter type is exactly T. An empty setter, or one for
    // another type, falls through to the direct store.
    if (const Setter* setter = std::get_if<Setter>(&key.Setter)) {
      (params.*(*setter))(value);
      return;
    }
  }
  // Reached only for rows with an accessor, because StoreText does not call Store for the two
  // classes without one.
  const TParamFieldRef field = key.Field(params);
  // The field's type must equal T exactly. If neither this nor the byte case below fits, nothing
  // is stored and no error is raised.
  if (T* const* target = std::get_if<T*>(&field)) {
    **target = value;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // Integer keys may stand for one-byte enum fields, for which FieldRef gives a uint8_t pointer
    // and the int32_t match above fails. The number is then stored as the enum's byte.
    if (uint8_t* const* ordinal = std::get_if<uint8_t*>(&field)) **ordinal = static_cast<uint8_t>(value);
  }
}

// What unreadable text does depends on the class: integers take the row's fallback, while a date
// that cannot be parsed leaves the field as it was.
void StoreText(TIOParamsVals& params, const TParamKey& key, const std::string& value) {
  switch (key.Class) {
    case pkInteger:
      Store<int32_t>(params, key, ParseInt32(value, key.Fallback));
      break;
    case pkFlag:
      Store<bool>(params, key, KVstr2bool(value));
      break;
    case pkNumberBool: {
      const int32_t number = ParseInt32(value, 0);
      // Numbers other than 0 and 1 are ignored: "2" keeps the present value. Text that is no
      // number counts as 0 and so stores false.
      if (number == 0 || number == 1) Store<bool>(params, key, number == 1);
      break;
    }
    case pkColor:
      Store<TRGB>(params, key, KVstr2rgb(value));
      break;
    case pkReal:
      Store<double>(params, key, ToDouble(KVStrToFloatDef(value, 0)));
      break;
    case pkDate: {
      TDateTime date = 0;
      if (KVTryStrToDate(value, date)) Store<double>(params, key, date);
      break;
    }
    case pkText:
      Store<std::string>(params, key, value);
      break;
    // The file type text is read-only and palette entries are written by SetProperty itself, so
    // neither has anything to store here.
    case pkFileTypeStr:
    case pkColorMapItem:
      break;
  }
}
}  // namespace

std::string TIOParamsVals::GetProperty(const std::string& key) {
  static const std::string kInvalid = "INVALID PROPERTY";
  int32_t colorIndex = 0;
  const TParamKey* row = FindKey(NormalizeKey(key), colorIndex);
  // An unknown key and a palette index out of range give the same text, and neither raises an
  // exception.
  if (!row) return kInvalid;
  switch (row->Class) {
    case pkFileTypeStr:
      return GetFileTypeStr();
    case pkColorMapItem: {
      const TRGB* entry = ColorMapEntry(*this, colorIndex);
      return entry ? KVrgb2str(*entry) : kInvalid;
    }
    default:
      // Fields are read directly even for rows with a setter. The two classes handled above must
      // not get here, as their accessor is null.
      return FieldText(*row, row->Field(*this));
  }
}

void TIOParamsVals::SetProperty(const std::string& key, const std::string& value) {
  int32_t colorIndex = 0;
  const TParamKey* row = FindKey(NormalizeKey(key), colorIndex);
  // Unknown and read-only keys are dropped silently, so a caller who needs to know whether a write
  // took effect has to read the property back.
  if (!row || row->ReadOnly) return;
  const std::string text = KVRemoveCtrlChars(value);
  if (row->Class == pkColorMapItem) {
    // The entry is overwritten in place and the palette never grows: "COLORMAPITEM3" changes
    // ColorMap[3] if that entry exists, and otherwise nothing happens.
    if (TRGB* entry = ColorMapEntry(*this, colorIndex)) *entry = KVstr2rgb(text);
    return;
  }
  StoreText(*this, *row, text);
}
