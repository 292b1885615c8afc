/*
 * Copies one parameter set into another, either nearly whole or reduced to encoding settings.
 * Assign takes the plain fields in one base-class assignment, puts back the few that stay with the
 * target, then runs the paired setters and handles the lists and optional objects one by one. A
 * plain field added to TIOParamsFields therefore travels with Assign by itself, while
 * AssignCompressionInfo names each field it takes and has to be extended by hand. Neither touches
 * OwnerIO.
 */
#include "imaging/core/bitmap.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  if (&source == this) return;
  // Not copied: the pixel-format switch, the last JPEG warnings and the media-file frames.
  const bool nativePixelFormat = IsNativePixelFormat;
  const int32_t warningTot = JPEG_WarningTot, warningCode = JPEG_WarningCode;
  const int32_t frameCount = MediaFile_FrameCount, frameDelay = MediaFile_FrameDelayTime;
  // This slice includes the inherited EXIF fields and overwrites the values saved above, so they
  // can be put back only after it.
  static_cast<TIOParamsFields&>(*this) = source;
  IsNativePixelFormat = nativePixelFormat;
  JPEG_WarningTot = warningTot;
  JPEG_WarningCode = warningCode;
  MediaFile_FrameCount = frameCount;
  MediaFile_FrameDelayTime = frameDelay;

  // Through the setters, so that the view and the paired fields follow.
  SetDpiX(source.DpiX);
  SetDpiY(source.DpiY);
  SetTIFF_Orientation(source.TIFF_Orientation);
  SetJPEG_GetExifThumbnail(source.JPEG_GetExifThumbnail);

  JPEG_MarkerList.Assign(&source.JPEG_MarkerList);
  // The list's Assign sets its UserChanged flag, even when the source's flag was clear.
  IPTC_Info.Assign(&source.IPTC_Info);
  EXIF_MakerNote.Assign(source.EXIF_MakerNote);

  // For each optional object the target ends with an object of its own, created by the getter if
  // needed, or with null when the source has none.
  if (source.ImagingAnnot)
    GetImagingAnnot().Assign(*source.ImagingAnnot);
  else
    ImagingAnnot.reset();
  if (source.InputICC)
    GetInputICC().Assign(*source.InputICC);
  else
    InputICC.reset();
  if (source.OutputICC)
    GetOutputICC().Assign(*source.OutputICC);
  else
    OutputICC.reset();
  // A thumbnail is kept when the source has none.
  if (source.EXIF_Bitmap) {
    if (!EXIF_Bitmap) EXIF_Bitmap = std::make_unique<TKVBitmap>();
    EXIF_Bitmap->Assign(source.EXIF_Bitmap.get());
  }
}

void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& source) {
  BitsPerSample = source.BitsPerSample;
  SamplesPerPixel = source.SamplesPerPixel;
  TIFF_Compression = source.TIFF_Compression;
  TIFF_PhotometInterpret = source.TIFF_PhotometInterpret;
  TIFF_PlanarConf = source.TIFF_PlanarConf;
  // Goes through the setter so that EXIF_Orientation follows; a plain assignment could leave the
  // two different.
  SetTIFF_Orientation(source.TIFF_Orientation);
  TIFF_LZWDecompress = source.TIFF_LZWDecompress;
  TIFF_LZWCompress = source.TIFF_LZWCompress;
  TIFF_EnableAdjustOrientation = source.TIFF_EnableAdjustOrientation;
  TIFF_JPEGQuality = source.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = source.TIFF_JPEGColorSpace;
  TIFF_FillOrder = source.TIFF_FillOrder;
  GIF_Interlaced = source.GIF_Interlaced;
  GIF_LZWDecompress = source.GIF_LZWDecompress;
  GIF_LZWCompress = source.GIF_LZWCompress;
  JPEG_ColorSpace = source.JPEG_ColorSpace;
  JPEG_Quality = source.JPEG_Quality;
  JPEG_DCTMethod = source.JPEG_DCTMethod;
  JPEG_OptimalHuffman = source.JPEG_OptimalHuffman;
  JPEG_Smooth = source.JPEG_Smooth;
  JPEG_Progressive = source.JPEG_Progressive;
  J2000_ColorSpace = source.J2000_ColorSpace;
  J2000_Rate = source.J2000_Rate;
  J2000_ScalableBy = source.J2000_ScalableBy;
  PCX_Version = source.PCX_Version;
  PCX_Compression = source.PCX_Compression;
  BMP_Version = source.BMP_Version;
  BMP_Compression = source.BMP_Compression;
  PNG_Interlaced = source.PNG_Interlaced;
  PNG_Filter = source.PNG_Filter;
  PNG_Compression = source.PNG_Compression;
  TGA_Compressed = source.TGA_Compressed;
  TGA_GrayLevel = source.TGA_GrayLevel;
}
