// The parameters of one image: what a reader found in a file and what a writer is to use.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/pixel_format.h"
#include "imaging/params/io_param_types.h"
#include "imaging/params/iptc_list.h"
#include "imaging/params/lzw_coders.h"
#include "imaging/params/marker_list.h"
#include "imaging/params/tags_handler.h"
#include "platform/stream.h"
#include "platform/string_list.h"

class TKVBitmap;
class TKVICC;
class TKVImagingAnnot;
class TKVParamsOwner;

constexpr TRGB kBlackRGB{0, 0, 0};
constexpr TRGB kWhiteRGB{255, 255, 255};

// A text chunk kept as the file stored it: its type ("zTXt" or "iTXt") and its data (keyword,
// compressed text), written back as it came.
struct TIOPngStoredText {
  std::string Type;
  std::vector<uint8_t> Data;
  bool operator==(const TIOPngStoredText&) const = default;
};

// The directories of a TIFF or EXIF block whose entries can be kept as read.
enum TIOTagDirectory : uint8_t { tdMain, tdExif, tdGps, tdInterop };

// A directory entry without a field of its own (XMP, GPS, lens data, ...), kept as read: its
// values in little-endian order, count x the type's size bytes.
struct TIOKeptTag {
  TIOTagDirectory Directory = tdMain;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Data;
  bool operator==(const TIOKeptTag&) const = default;
};

// How a PNG file stored one of its texts: its chunk, whether an iTXt was compressed, its language
// tag and translated keyword, so that the text goes back as it came.
struct TIOPngTextForm {
  std::string Chunk;  // "tEXt", "zTXt" or "iTXt"
  bool Compressed = false;
  std::string Language;
  std::string TranslatedKeyword;
  bool operator==(const TIOPngTextForm&) const = default;
};

// A PNG file's bKGD chunk as stored: a palette index, a grey level or 16-bit red, green and blue
// by the file's colour type and depth. Its colour is PNG_Background.
struct TIOPngFileBackground {
  bool Present = false;
  int32_t ColorType = 0;
  int32_t Depth = 8;
  uint8_t Index = 0;
  uint16_t Grey = 0, Red = 0, Green = 0, Blue = 0;
  TRGB Colour = kBlackRGB;
  bool operator==(const TIOPngFileBackground&) const = default;
};

// A PNG file's gamma, chromaticities, rendering intent and modification time, as stored (the
// fixed-point values of gAMA and cHRM), written back as they came.
struct TIOPngFileChunks {
  bool HasGamma = false;
  int32_t Gamma = 0;
  bool HasChromaticities = false;
  std::array<int32_t, 8> Chromaticities{};  // white x, y, red x, y, green x, y, blue x, y
  bool HasIntent = false;
  int32_t Intent = 0;
  bool HasPhysical = false;  // a pHYs chunk: its resolution is DpiX and DpiY
  bool HasTime = false;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::string ProfileName;  // of the iCCP chunk, whose profile the reader put in InputICC
  bool operator==(const TIOPngFileChunks&) const = default;
};

// The EXIF fields. Their initial values are what ResetEXIF sets.
struct TIOExifFields {
  bool EXIF_HasEXIF = false;
  // The tags of the main and EXIF directories the file held: a field is written back when its
  // tag was read or the program gave it a value, never as an invented default.
  std::set<uint16_t> EXIF_ReadTags;
  std::vector<TIOKeptTag> EXIF_KeptTags;  // entries written back as they came
  std::string EXIF_ImageDescription;  // tag 270
  std::string EXIF_Make;              // 271
  std::string EXIF_Model;             // 272
  int32_t EXIF_Orientation = 0;       // 274; kept equal to TIFF_Orientation by the setters
  double EXIF_XResolution = 0;        // 282; kept equal to DpiX by the DPI setters
  double EXIF_YResolution = 0;        // 283; kept equal to DpiY
  int32_t EXIF_ResolutionUnit = 0;    // 296
  std::string EXIF_Software;          // 305
  std::string EXIF_Artist;            // 315
  std::string EXIF_DateTime;          // 306
  std::array<double, 2> EXIF_WhitePoint{};              // 318
  std::array<double, 6> EXIF_PrimaryChromaticities{};   // 319
  std::array<double, 3> EXIF_YCbCrCoefficients{};       // 529
  int32_t EXIF_YCbCrPositioning = 0;                    // 531
  std::array<double, 6> EXIF_ReferenceBlackWhite{};     // 532
  std::string EXIF_Copyright;                           // 33432
  double EXIF_ExposureTime = 0;                         // 33434
  double EXIF_FNumber = 0;                              // 33437
  int32_t EXIF_ExposureProgram = 0;                     // 34850
  std::array<int32_t, 2> EXIF_ISOSpeedRatings{};        // 34855, first two values
  std::string EXIF_ExifVersion;                         // 36864, four characters
  std::string EXIF_DateTimeOriginal;                    // 36867
  std::string EXIF_DateTimeDigitized;                   // 36868
  double EXIF_CompressedBitsPerPixel = 0;               // 37122
  double EXIF_ShutterSpeedValue = 0;                    // 37377
  double EXIF_ApertureValue = 0;                        // 37378
  double EXIF_BrightnessValue = 0;                      // 37379
  double EXIF_ExposureBiasValue = 0;                    // 37380
  double EXIF_MaxApertureValue = 0;                     // 37381
  double EXIF_SubjectDistance = 0;                      // 37382
  int32_t EXIF_MeteringMode = 0;                        // 37383
  int32_t EXIF_LightSource = 0;                         // 37384
  int32_t EXIF_Flash = 0;                               // 37385
  double EXIF_FocalLength = 0;                          // 37386
  std::string EXIF_SubsecTime;                          // 37520
  std::string EXIF_SubsecTimeOriginal;                  // 37521
  std::string EXIF_SubsecTimeDigitized;                 // 37522
  std::string EXIF_FlashPixVersion;                     // 40960, four characters
  int32_t EXIF_ColorSpace = 0;                          // 40961
  int32_t EXIF_ExifImageWidth = 0;                      // 40962
  int32_t EXIF_ExifImageHeight = 0;                     // 40963
  std::string EXIF_RelatedSoundFile;                    // 40964
  double EXIF_FocalPlaneXResolution = 0;                // 41486
  double EXIF_FocalPlaneYResolution = 0;                // 41487
  int32_t EXIF_FocalPlaneResolutionUnit = 0;            // 41488
  double EXIF_ExposureIndex = 0;                        // 41493
  int32_t EXIF_SensingMethod = 0;                       // 41495
  int32_t EXIF_FileSource = 0;                          // 41728
  int32_t EXIF_SceneType = 0;                           // 41729
  std::string EXIF_UserComment;                         // 37510 after its first 8 bytes
  std::string EXIF_UserCommentCode;                     // 37510, first 8 bytes
  std::u16string EXIF_XPTitle;                          // 40091
  std::u16string EXIF_XPComment;                        // 40092
  std::u16string EXIF_XPAuthor;                         // 40093
  std::u16string EXIF_XPKeywords;                       // 40094
  std::u16string EXIF_XPSubject;                        // 40095
};

// Every field that is a plain value. The initial values are the defaults of SetDefaultParams,
// apart from what it computes (date, coders, owner size and resolution).
struct TIOParamsFields : TIOExifFields {
  int32_t BitsPerSample = 8;
  std::string FileName;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t DpiX = 0;
  int32_t DpiY = 0;
  int32_t FileType = 0;  // registry file type; 0 none
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  bool GetThumbnail = false;

  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_ImageIndex = 0;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_PlanarConf = 1;
  int32_t TIFF_XPos = 0;
  int32_t TIFF_YPos = 0;
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int32_t TIFF_PageNumber = -1;
  int32_t TIFF_PageCount = -1;
  int32_t TIFF_Orientation = 1;
  TTIFFLZWDecompFunc TIFF_LZWDecompress = nullptr;
  TTIFFLZWCompFunc TIFF_LZWCompress = nullptr;
  bool TIFF_EnableAdjustOrientation = false;
  int32_t TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  int32_t TIFF_ImageCount = 0;
  int32_t TIFF_FillOrder = 1;

  int32_t DCX_ImageIndex = 0;

  std::string GIF_Version = "GIF89a";
  int32_t GIF_ImageIndex = 0;
  int32_t GIF_XPos = 0;
  int32_t GIF_YPos = 0;
  int32_t GIF_DelayTime = 0;
  bool GIF_Transparent = false;
  TRGB GIF_TranspColor = kBlackRGB;
  bool GIF_Interlaced = false;
  int32_t GIF_WinWidth = 0;
  int32_t GIF_WinHeight = 0;
  TRGB GIF_Background = kBlackRGB;
  int32_t GIF_Ratio = 0;
  TStringList GIF_Comments;
  TKVGIFAction GIF_Action = ioGIF_DrawBackground;
  TGIFLZWDecompFunc GIF_LZWDecompress = nullptr;
  TGIFLZWCompFunc GIF_LZWCompress = nullptr;
  int32_t GIF_ImageCount = 0;

  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  int32_t JPEG_Quality = 80;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  int32_t JPEG_Scale_Used = 1;
  int32_t JPEG_WarningTot = 0;   // not reset by SetDefaultParams
  int32_t JPEG_WarningCode = 0;  // not reset by SetDefaultParams
  int32_t JPEG_OriginalWidth = 0;
  int32_t JPEG_OriginalHeight = 0;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  bool JPEG_HadJFIF = true;  // false after reading a file without a JFIF header
  // A JFIF header without unit gives only the pixels' aspect ratio: its two densities, written
  // back the same way; 0 when the file gave a resolution or none.
  int32_t JPEG_AspectX = 0;
  int32_t JPEG_AspectY = 0;

  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  double J2000_Rate = 1.0;
  TIOJ2000ScalableBy J2000_ScalableBy = ioJ2000_Rate;

  int32_t PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;

  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;

  int32_t ICO_ImageIndex = 0;
  TRGB ICO_Background = kWhiteRGB;
  int32_t CUR_ImageIndex = 0;
  int32_t CUR_XHotSpot = 0;
  int32_t CUR_YHotSpot = 0;
  TRGB CUR_Background = kWhiteRGB;

  bool PNG_Interlaced = false;
  TRGB PNG_Background = kBlackRGB;
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int32_t PNG_Compression = 5;
  TStringList PNG_TextKeys;
  TStringList PNG_TextValues;  // entry i belongs to key i
  std::vector<TIOPngStoredText> PNG_StoredTexts;  // texts too large to inflate, kept as stored
  // Entry i: how text i came in the file; a text without one was made in the program.
  std::vector<TIOPngTextForm> PNG_TextForms;
  // The file's bKGD, written back as stored while PNG_Background keeps its colour.
  TIOPngFileBackground PNG_FileBackground;
  TIOPngFileChunks PNG_FileChunks;

  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  TDateTime TGA_Date = 0;
  std::string TGA_ImageName;
  TRGB TGA_Background = kBlackRGB;
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  TStringList PXM_Comments;

  int32_t AVI_FrameCount = 0;
  int32_t AVI_FrameDelayTime = 0;        // milliseconds
  int32_t MediaFile_FrameCount = 0;      // not reset by SetDefaultParams
  int32_t MediaFile_FrameDelayTime = 0;  // hundredths of a second; not reset by SetDefaultParams

  int32_t PS_PaperWidth = 595;
  int32_t PS_PaperHeight = 842;
  TIOPSCompression PS_Compression = ioPS_G4FAX;
  std::string PS_Title = "No Title";

  int32_t PDF_PaperWidth = 595;
  int32_t PDF_PaperHeight = 842;
  TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
  std::string PDF_Title;
  std::string PDF_Author;
  std::string PDF_Subject;
  std::string PDF_Keywords;
  std::string PDF_Creator;
  std::string PDF_Producer;

  bool RAW_HalfSize = false;
  double RAW_Gamma = 0.6;
  double RAW_Bright = 1.0;
  double RAW_RedScale = 1.0;
  double RAW_BlueScale = 1.0;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  bool RAW_FourColorRGB = false;
  std::string RAW_Camera;
  bool RAW_GetExifThumbnail = false;
  bool RAW_AutoAdjustColors = false;

  TIOBMPRAWChannelOrder BMPRAW_ChannelOrder = coRGB;
  TIOBMPRAWPlanes BMPRAW_Planes = plInterleaved;
  int32_t BMPRAW_RowAlign = 8;  // bits
  int32_t BMPRAW_HeaderSize = 0;

  bool IsNativePixelFormat = false;

  // The palette: exactly ColorMapCount entries (see AllocColorMap and FreeColorMap).
  std::vector<TRGB> ColorMap;
  int32_t ColorMapCount = 0;

  std::array<TSize, 16> ICO_Sizes{TSize{64, 64}};
  std::array<int32_t, 16> ICO_BitCount{8};
  // The icons of ICO_Sizes that are written as PNG data: those the reader found stored so.
  std::array<bool, 16> ICO_PNG{};
};

class TIOParamsVals : public TIOParamsFields {
public:
  TKVParamsOwner* OwnerIO;  // may be null

  TKVMarkerList JPEG_MarkerList;
  TKVIPTCInfoList IPTC_Info;
  TKVTagsHandler EXIF_MakerNote;
  // Created on first use; null while absent.
  std::unique_ptr<TKVImagingAnnot> ImagingAnnot;
  std::unique_ptr<TKVBitmap> EXIF_Bitmap;
  std::unique_ptr<TKVICC> InputICC;
  std::unique_ptr<TKVICC> OutputICC;

  explicit TIOParamsVals(TKVParamsOwner* owner);
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  void SetDefaultParams();
  void ResetEXIF();
  void ResetInfo();
  // Before a load: every field back to its default but what the caller asks of the reader (the
  // image index, the wanted size and scale, the pixel-format switch, orientation and thumbnail
  // requests, backgrounds under transparency, camera and raw-pixel settings, the coders and the
  // output profile), so that nothing of the file read before reaches the next save.
  void ResetForLoad();

  void Assign(const TIOParamsVals& source);
  // Only what decides how an image is encoded.
  void AssignCompressionInfo(const TIOParamsVals& source);

  // Setters that keep paired fields equal.
  void SetDpiX(int32_t value);
  void SetDpiY(int32_t value);
  void SetDpi(int32_t value);
  void SetEXIF_XResolution(double value);
  void SetEXIF_YResolution(double value);
  void SetImageIndex(int32_t value);
  void SetImageCount(int32_t value);
  void SetGetThumbnail(bool value);
  void SetJPEG_GetExifThumbnail(bool value);
  void SetRAW_GetExifThumbnail(bool value);
  void SetTIFF_Orientation(int32_t value);
  void SetEXIF_Orientation(int32_t value);

  // Indexed EXIF values; an index outside the array raises EListError.
  int32_t GetEXIF_ISOSpeedRatings(int32_t index) const;
  void SetEXIF_ISOSpeedRatings(int32_t index, int32_t value);
  double GetEXIF_WhitePoint(int32_t index) const;
  void SetEXIF_WhitePoint(int32_t index, double value);
  double GetEXIF_PrimaryChromaticities(int32_t index) const;
  void SetEXIF_PrimaryChromaticities(int32_t index, double value);
  double GetEXIF_YCbCrCoefficients(int32_t index) const;
  void SetEXIF_YCbCrCoefficients(int32_t index, double value);
  double GetEXIF_ReferenceBlackWhite(int32_t index) const;
  void SetEXIF_ReferenceBlackWhite(int32_t index, double value);

  // The palette as count black entries; a count below 1 frees it.
  void AllocColorMap(int32_t count);
  void FreeColorMap();

  // Created on first use: an empty profile; the sRGB profile; empty annotations.
  TKVICC& GetInputICC();
  TKVICC& GetOutputICC();
  TKVImagingAnnot& GetImagingAnnot();

  // The registry's name and first extension of FileType, then the format's own suffix.
  std::string GetFileTypeStr() const;  // in imaging/io: it names the format through the registry

  // Text keys: "INVALID PROPERTY" for a key that is not known; setting one does nothing.
  std::string GetProperty(const std::string& key);
  void SetProperty(const std::string& key, const std::string& value);

  // The parameter stream, version 26 written, versions 0 to 26 read. A stream that is short or
  // holds impossible counts raises EReadError and leaves the object as it was.
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);
};
