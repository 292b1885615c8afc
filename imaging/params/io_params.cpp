/*
 * Keeps the parameters of one image consistent: it sets defaults, clears what an earlier file left
 * behind and changes paired fields together. SetDefaultParams is the widest reset and also runs
 * from the constructor. ResetForLoad wraps it, carrying the caller's reading options across, and
 * ends with ResetInfo, which clears the descriptive data. Resolution changes made through SetDpiX
 * and SetDpiY also reach the EXIF fields and, when there is an owner, its view. Profiles and
 * annotations are created when their getters are first called.
 */
#include "imaging/params/io_params.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_dates.h"
#include "imaging/params/params_owner.h"
#include "platform/exceptions.h"

namespace {
// Truncation toward zero held within int32; NaN gives 0.
int32_t TruncToInt32(double v) {
  // NaN needs its own test, because it would pass both comparisons below and reach the cast, which
  // is undefined for it as for values outside int32.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <typename T, size_t N>
T& Element(std::array<T, N>& values, int32_t index, const char* name) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= N)
    throw EListError(std::string(name) + " index out of bounds (" + std::to_string(index) + ")");
  return values[static_cast<size_t>(index)];
}

template <typename T, size_t N>
T Element(const std::array<T, N>& values, int32_t index, const char* name) {
  // The const_cast only reuses the bounds check above; the element is returned by value, so
  // nothing in the const array is changed.
  return Element(const_cast<std::array<T, N>&>(values), index, name);
}
}  // namespace

// With an owner, construction already has an outside effect: SetDefaultParams passes the default
// resolution to the owner's view.
TIOParamsVals::TIOParamsVals(TKVParamsOwner* owner) : OwnerIO(owner) { SetDefaultParams(); }

// Defined in this file because destroying the held profiles and annotations needs the full TKVICC
// and TKVImagingAnnot types included above.
TIOParamsVals::~TIOParamsVals() = default;

// ---- resets ----

void TIOParamsVals::SetDefaultParams() {
  // Kept as they are: the last JPEG warnings, the media-file frames, and without an owner the
  // size and resolution.
  const int32_t warningTot = JPEG_WarningTot, warningCode = JPEG_WarningCode;
  const int32_t frameCount = MediaFile_FrameCount, frameDelay = MediaFile_FrameDelayTime;
  const int32_t width = Width, height = Height, dpiX = DpiX, dpiY = DpiY;
  // Replaces the whole TIOParamsFields part with a fresh one, so the values saved above must be
  // put back by hand. A further field that has to survive a reset needs both a saved copy and a
  // line below.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields();
  JPEG_WarningTot = warningTot;
  JPEG_WarningCode = warningCode;
  MediaFile_FrameCount = frameCount;
  MediaFile_FrameDelayTime = frameDelay;
  Width = width;
  Height = height;
  DpiX = dpiX;
  DpiY = dpiY;
  if (OwnerIO) {
    int32_t ownerWidth = 0, ownerHeight = 0;
    // When the owner reports no bitmap size, the previous Width and Height stay.
    if (OwnerIO->GetOwnerBitmapSize(ownerWidth, ownerHeight)) {
      Width = ownerWidth;
      Height = ownerHeight;
    }
    // Goes through the setters, not the plain fields, so that the owner's view gets the default
    // resolution as well.
    SetDpiX(gDefaultDPIX);
    SetDpiY(gDefaultDPIY);
  }
  TIFF_LZWDecompress = DefTIFF_LZWDECOMPFUNC;
  TIFF_LZWCompress = DefTIFF_LZWCOMPFUNC;
  GIF_LZWDecompress = DefGIF_LZWDECOMPFUNC;
  GIF_LZWCompress = DefGIF_LZWCOMPFUNC;
  TGA_Date = KVDateToday();
  // With the marker list emptied first, ResetEXIF finds no Exif marker left to delete.
  JPEG_MarkerList.Clear();
  IPTC_Info.Clear();
  ResetEXIF();
  ImagingAnnot.reset();
  InputICC.reset();
  OutputICC.reset();
}

namespace {
// An APP1 marker whose payload starts with "Exif" and a zero byte.
bool IsExifMarker(const TKVMarkerList& markers, int32_t index) {
  static const uint8_t kSignature[5] = {'E', 'x', 'i', 'f', 0};
  // The length is tested before the comparison, which reads five bytes of the payload. The marker
  // type alone does not decide, since APP1 also carries other data such as XMP.
  if (markers.GetMarkerType(index) != 0xE1 || markers.GetMarkerLength(index) < 5) return false;
  return std::equal(kSignature, kSignature + 5, markers.GetMarkerData(index));
}
}  // namespace

void TIOParamsVals::ResetEXIF() {
  static_cast<TIOExifFields&>(*this) = TIOExifFields();
  EXIF_Bitmap.reset();
  EXIF_MakerNote.Data.Clear();
  EXIF_MakerNote.Update();
  // Only the first Exif marker is deleted. The loop ends right there, so i is not used again on
  // the changed list.
  for (int32_t i = 0; i < JPEG_MarkerList.GetCount(); ++i) {
    if (IsExifMarker(JPEG_MarkerList, i)) {
      JPEG_MarkerList.DeleteMarker(i);
      break;
    }
  }
}

// Clears what describes the previous file and leaves settings such as the resolution, the image
// indexes and OutputICC as they are.
void TIOParamsVals::ResetInfo() {
  IPTC_Info.Clear();
  ImagingAnnot.reset();
  JPEG_MarkerList.Clear();
  ResetEXIF();
  GIF_Comments.Clear();
  PNG_TextKeys.Clear();
  PNG_TextValues.Clear();
  PNG_StoredTexts.clear();
  PNG_TextForms.clear();
  PNG_FileBackground = {};
  PNG_FileChunks = {};
  // The default is taken from a fresh TIOParamsFields, so it is written down in one place only;
  // GIF_TranspColor below does the same.
  PNG_Background = TIOParamsFields().PNG_Background;
  PXM_Comments.Clear();
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_ImageName.clear();
  InputICC.reset();
  // What a file holds about its layout and transparency: a reader sets it when the file has it.
  TIFF_Orientation = 1;  // EXIF_Orientation is cleared with the EXIF fields
  GIF_Transparent = false;
  GIF_TranspColor = TIOParamsFields().GIF_TranspColor;
  JPEG_AspectX = JPEG_AspectY = 0;
  JPEG_HadJFIF = true;  // a JFIF header is left out only for a JPEG read without one
}

namespace {
// The fields that ask something of a reader rather than describe a file.
struct TLoadRequest {
  int32_t width, height, imageIndex, tiffIndex, dcxIndex, gifIndex, icoIndex, curIndex;
  bool getThumbnail, jpegExifThumbnail, rawExifThumbnail, nativePixelFormat;
  TIOJPEGScale jpegScale;
  TIOJPEGDctMethod dctMethod;
  bool jpegAdjustOrientation, tiffAdjustOrientation;
  TTIFFLZWDecompFunc tiffDecompress;
  TTIFFLZWCompFunc tiffCompress;
  TGIFLZWDecompFunc gifDecompress;
  TGIFLZWCompFunc gifCompress;
  TRGB icoBackground, curBackground;
  bool rawHalfSize;
  double rawGamma, rawBright, rawRedScale, rawBlueScale;
  bool rawQuick, rawAutoWB, rawCameraWB, rawFourColour, rawAutoAdjust;
  TIOBMPRAWChannelOrder channelOrder;
  TIOBMPRAWPlanes planes;
  int32_t rowAlign, headerSize;

  // A field added here must also be written in PutInto. Otherwise it is saved but never put back,
  // and the load runs with the default in place of the caller's choice.
  explicit TLoadRequest(const TIOParamsFields& p)
      : width(p.Width), height(p.Height), imageIndex(p.ImageIndex), tiffIndex(p.TIFF_ImageIndex),
        dcxIndex(p.DCX_ImageIndex), gifIndex(p.GIF_ImageIndex), icoIndex(p.ICO_ImageIndex), curIndex(p.CUR_ImageIndex),
        getThumbnail(p.GetThumbnail), jpegExifThumbnail(p.JPEG_GetExifThumbnail),
        rawExifThumbnail(p.RAW_GetExifThumbnail), nativePixelFormat(p.IsNativePixelFormat), jpegScale(p.JPEG_Scale),
        dctMethod(p.JPEG_DCTMethod), jpegAdjustOrientation(p.JPEG_EnableAdjustOrientation),
        tiffAdjustOrientation(p.TIFF_EnableAdjustOrientation), tiffDecompress(p.TIFF_LZWDecompress),
        tiffCompress(p.TIFF_LZWCompress), gifDecompress(p.GIF_LZWDecompress), gifCompress(p.GIF_LZWCompress),
        icoBackground(p.ICO_Background), curBackground(p.CUR_Background), rawHalfSize(p.RAW_HalfSize),
        rawGamma(p.RAW_Gamma), rawBright(p.RAW_Bright), rawRedScale(p.RAW_RedScale), rawBlueScale(p.RAW_BlueScale),
        rawQuick(p.RAW_QuickInterpolate), rawAutoWB(p.RAW_UseAutoWB), rawCameraWB(p.RAW_UseCameraWB),
        rawFourColour(p.RAW_FourColorRGB), rawAutoAdjust(p.RAW_AutoAdjustColors), channelOrder(p.BMPRAW_ChannelOrder),
        planes(p.BMPRAW_Planes), rowAlign(p.BMPRAW_RowAlign), headerSize(p.BMPRAW_HeaderSize) {}

  void PutInto(TIOParamsFields& p) const {
    p.Width = width, p.Height = height;
    p.ImageIndex = imageIndex, p.TIFF_ImageIndex = tiffIndex, p.DCX_ImageIndex = dcxIndex;
    p.GIF_ImageIndex = gifIndex, p.ICO_ImageIndex = icoIndex, p.CUR_ImageIndex = curIndex;
    p.GetThumbnail = getThumbnail, p.JPEG_GetExifThumbnail = jpegExifThumbnail;
    p.RAW_GetExifThumbnail = rawExifThumbnail, p.IsNativePixelFormat = nativePixelFormat;
    p.JPEG_Scale = jpegScale, p.JPEG_DCTMethod = dctMethod;
    p.JPEG_EnableAdjustOrientation = jpegAdjustOrientation, p.TIFF_EnableAdjustOrientation = tiffAdjustOrientation;
    p.TIFF_LZWDecompress = tiffDecompress, p.TIFF_LZWCompress = tiffCompress;
    p.GIF_LZWDecompress = gifDecompress, p.GIF_LZWCompress = gifCompress;
    p.ICO_Background = icoBackground, p.CUR_Background = curBackground;
    p.RAW_HalfSize = rawHalfSize, p.RAW_Gamma = rawGamma, p.RAW_Bright = rawBright;
    p.RAW_RedScale = rawRedScale, p.RAW_BlueScale = rawBlueScale, p.RAW_QuickInterpolate = rawQuick;
    p.RAW_UseAutoWB = rawAutoWB, p.RAW_UseCameraWB = rawCameraWB, p.RAW_FourColorRGB = rawFourColour;
    p.RAW_AutoAdjustColors = rawAutoAdjust;
    p.BMPRAW_ChannelOrder = channelOrder, p.BMPRAW_Planes = planes;
    p.BMPRAW_RowAlign = rowAlign, p.BMPRAW_HeaderSize = headerSize;
  }
};
}  // namespace

// Prepares the parameters for reading another file: the caller's requests and output profile are
// set aside, everything goes to defaults, the requests return, and the descriptive data is cleared
// last.
void TIOParamsVals::ResetForLoad() {
  // Must be taken before SetDefaultParams, which overwrites these fields.
  const TLoadRequest request(*this);
  // Moved out because SetDefaultParams drops OutputICC. It can go back before ResetInfo, which
  // drops only InputICC.
  std::unique_ptr<TKVICC> output = std::move(OutputICC);
  // Without the owner: the view takes the resolution the load finds, not this one.
  TKVParamsOwner* const owner = OwnerIO;
  OwnerIO = nullptr;
  SetDefaultParams();
  OwnerIO = owner;
  // Without an owner SetDefaultParams keeps the old resolution, so it is set here. The fields are
  // written directly because OwnerIO is back in place and SetDpiX would pass the value on to the
  // view.
  DpiX = gDefaultDPIX;
  DpiY = gDefaultDPIY;
  request.PutInto(*this);
  OutputICC = std::move(output);
  ResetInfo();
}

// ---- paired setters ----

void TIOParamsVals::SetDpiX(int32_t value) {
  // DpiX and EXIF_XResolution move together; writing DpiX alone, as ResetForLoad does, leaves the
  // EXIF value and the view untouched.
  DpiX = value;
  EXIF_XResolution = value;
  if (OwnerIO) OwnerIO->SetViewDPI(true, value);
}

void TIOParamsVals::SetDpiY(int32_t value) {
  DpiY = value;
  EXIF_YResolution = value;
  if (OwnerIO) OwnerIO->SetViewDPI(false, value);
}

void TIOParamsVals::SetDpi(int32_t value) {
  SetDpiX(value);
  SetDpiY(value);
}

// The fraction is lost in both fields, because SetDpiX writes the truncated number back to EXIF:
// 72.9 is stored as 72 in DpiX and in EXIF_XResolution. NaN becomes 0.
void TIOParamsVals::SetEXIF_XResolution(double value) { SetDpiX(TruncToInt32(value)); }
void TIOParamsVals::SetEXIF_YResolution(double value) { SetDpiY(TruncToInt32(value)); }

// One index serves the general field and the per-format ones, so a reader finds the same page
// number whichever of them it looks at.
void TIOParamsVals::SetImageIndex(int32_t value) {
  ImageIndex = TIFF_ImageIndex = DCX_ImageIndex = GIF_ImageIndex = ICO_ImageIndex = CUR_ImageIndex = value;
}

// Also overwrites MediaFile_FrameCount, which SetDefaultParams otherwise preserves.
void TIOParamsVals::SetImageCount(int32_t value) {
  ImageCount = TIFF_ImageCount = AVI_FrameCount = GIF_ImageCount = MediaFile_FrameCount = value;
}

// The general switch sets both format switches, but the reverse differs: the JPEG setter below
// changes GetThumbnail too and leaves the RAW switch alone, while the RAW setter changes only its
// own field.
void TIOParamsVals::SetGetThumbnail(bool value) {
  GetThumbnail = JPEG_GetExifThumbnail = RAW_GetExifThumbnail = value;
}

void TIOParamsVals::SetJPEG_GetExifThumbnail(bool value) { GetThumbnail = JPEG_GetExifThumbnail = value; }
void TIOParamsVals::SetRAW_GetExifThumbnail(bool value) { RAW_GetExifThumbnail = value; }
// TIFF and EXIF orientation mirror each other, so either setter leaves both fields equal.
void TIOParamsVals::SetTIFF_Orientation(int32_t value) { TIFF_Orientation = EXIF_Orientation = value; }
void TIOParamsVals::SetEXIF_Orientation(int32_t value) { EXIF_Orientation = TIFF_Orientation = value; }

// ---- indexed EXIF values ----

int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int32_t i) const {
  return Element(EXIF_ISOSpeedRatings, i, "ISOSpeedRatings");
}
void TIOParamsVals::SetEXIF_ISOSpeedRatings(int32_t i, int32_t v) {
  // Element returns a reference, so the assignment writes into the array itself. An index outside
  // it throws EListError before anything changes; the other indexed setters work the same way.
  Element(EXIF_ISOSpeedRatings, i, "ISOSpeedRatings") = v;
}
double TIOParamsVals::GetEXIF_WhitePoint(int32_t i) const { return Element(EXIF_WhitePoint, i, "WhitePoint"); }
void TIOParamsVals::SetEXIF_WhitePoint(int32_t i, double v) { Element(EXIF_WhitePoint, i, "WhitePoint") = v; }
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int32_t i) const {
  return Element(EXIF_PrimaryChromaticities, i, "PrimaryChromaticities");
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int32_t i, double v) {
  Element(EXIF_PrimaryChromaticities, i, "PrimaryChromaticities") = v;
}
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int32_t i) const {
  return Element(EXIF_YCbCrCoefficients, i, "YCbCrCoefficients");
}
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int32_t i, double v) {
  Element(EXIF_YCbCrCoefficients, i, "YCbCrCoefficients") = v;
}
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int32_t i) const {
  return Element(EXIF_ReferenceBlackWhite, i, "ReferenceBlackWhite");
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int32_t i, double v) {
  Element(EXIF_ReferenceBlackWhite, i, "ReferenceBlackWhite") = v;
}

// ---- palette and owned objects ----

void TIOParamsVals::AllocColorMap(int32_t count) {
  // Zero or a negative count frees the palette, so such a count never reaches the cast to size_t.
  if (count < 1) {
    FreeColorMap();
    return;
  }
  // Earlier entries are not kept: every entry becomes black. ColorMapCount is set along with the
  // vector so that it matches its size.
  ColorMap.assign(static_cast<size_t>(count), kBlackRGB);
  ColorMapCount = count;
}

void TIOParamsVals::FreeColorMap() {
  ColorMap.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  ColorMap.shrink_to_fit();
  ColorMapCount = 0;
}

TKVICC& TIOParamsVals::GetInputICC() {
  // Asking is enough to create an empty profile, so InputICC is no longer null afterwards. The
  // returned reference ends with the next reset that drops the profile.
  if (!InputICC) InputICC = std::make_unique<TKVICC>();
  return *InputICC;
}

TKVICC& TIOParamsVals::GetOutputICC() {
  if (!OutputICC) {
    // Filled in a local pointer first: if loading the sRGB profile throws, OutputICC stays null
    // and the next call tries again instead of returning an unfilled profile.
    auto profile = std::make_unique<TKVICC>();
    profile->Assign_sRGBProfile();
    OutputICC = std::move(profile);
  }
  return *OutputICC;
}

TKVImagingAnnot& TIOParamsVals::GetImagingAnnot() {
  // Creates an empty list on first use. SetDefaultParams and ResetInfo destroy it, so a reference
  // must not be kept across them.
  if (!ImagingAnnot) ImagingAnnot = std::make_unique<TKVImagingAnnot>();
  return *ImagingAnnot;
}

// ---- text ----

