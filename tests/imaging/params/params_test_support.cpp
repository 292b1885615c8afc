/*
 * Puts recognisable values into a parameter set, so that a test can tell from Snapshot which
 * fields an operation kept, lost or mixed up. FillAll does the general and per-format fields
 * first, then the colour map, icon slots, markers, IPTC items and profiles, and calls FillExif for
 * the bulk of the EXIF data. The resolutions and the orientation go into their EXIF twins last,
 * read back from what the earlier setters left in the set. Lists are appended to rather than
 * replaced, so the set passed in should be a new one.
 */
#include "params_test_support.h"

namespace {
// Neighbouring fields of one kind get different values, such as 11, 12 and 13 for the three
// subsecond texts, so a swap between them shows. EXIF_XResolution, EXIF_YResolution and
// EXIF_Orientation are left alone here, since they have to match fields that FillAll sets.
void FillExif(TIOParamsVals& p) {
  p.EXIF_HasEXIF = true;
  p.EXIF_ImageDescription = "exif description";
  p.EXIF_Make = "Make";
  p.EXIF_Model = "Model";
  p.EXIF_ResolutionUnit = 3;
  p.EXIF_Software = "Software";
  p.EXIF_Artist = "Artist";
  p.EXIF_DateTime = "2020:01:02 03:04:05";
  p.EXIF_WhitePoint = {0.3125, 0.329};
  // Three x, y pairs for red, green and blue; no number occurs twice, so a changed order shows in
  // the text ArrayText makes.
  p.EXIF_PrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.EXIF_YCbCrCoefficients = {0.299, 0.587, 0.114};
  p.EXIF_YCbCrPositioning = 2;
  p.EXIF_ReferenceBlackWhite = {1, 255, 2, 254, 3, 253};
  p.EXIF_Copyright = "Copyright";
  p.EXIF_ExposureTime = 0.125;
  p.EXIF_FNumber = 2.8;
  p.EXIF_ExposureProgram = 2;
  p.EXIF_ISOSpeedRatings = {100, 200};
  p.EXIF_ExifVersion = "0220";
  p.EXIF_DateTimeOriginal = "2020:01:02 03:04:06";
  p.EXIF_DateTimeDigitized = "2020:01:02 03:04:07";
  p.EXIF_CompressedBitsPerPixel = 4.5;
  p.EXIF_ShutterSpeedValue = 7.5;
  p.EXIF_ApertureValue = 3.5;
  p.EXIF_BrightnessValue = -1.25;
  p.EXIF_ExposureBiasValue = 0.5;
  p.EXIF_MaxApertureValue = 2.5;
  p.EXIF_SubjectDistance = 12.75;
  p.EXIF_MeteringMode = 5;
  p.EXIF_LightSource = 4;
  p.EXIF_Flash = 1;
  p.EXIF_FocalLength = 35.5;
  p.EXIF_SubsecTime = "11";
  p.EXIF_SubsecTimeOriginal = "12";
  p.EXIF_SubsecTimeDigitized = "13";
  p.EXIF_FlashPixVersion = "0100";
  p.EXIF_ColorSpace = 1;
  p.EXIF_ExifImageWidth = 4000;
  p.EXIF_ExifImageHeight = 3000;
  p.EXIF_RelatedSoundFile = "sound.wav";
  p.EXIF_FocalPlaneXResolution = 2000.5;
  p.EXIF_FocalPlaneYResolution = 2001.5;
  p.EXIF_FocalPlaneResolutionUnit = 2;
  p.EXIF_ExposureIndex = 6.25;
  p.EXIF_SensingMethod = 2;
  p.EXIF_FileSource = 3;
  p.EXIF_SceneType = 1;
  p.EXIF_UserComment = "comment";
  p.EXIF_UserCommentCode = "ASCII";
  p.EXIF_XPTitle = u"title";
  p.EXIF_XPComment = u"remark";
  p.EXIF_XPAuthor = u"author";
  p.EXIF_XPKeywords = u"keywords";
  p.EXIF_XPSubject = u"subject";
  // One entry: tag 1, type SHORT, count 1, value 7.
  const uint8_t block[14] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0};
  // Clearing first drops any earlier block, so Data ends up as exactly these 14 bytes: 2 for the
  // entry count and 12 for the one entry.
  p.EXIF_MakerNote.Data.Clear();
  p.EXIF_MakerNote.Data.WriteBuffer(block, sizeof block);
  // Update reads the entries from the bytes in Data, so it has to come after WriteBuffer.
  p.EXIF_MakerNote.Update();
  // The set owns this bitmap through a unique_ptr. The pixels are not filled in, as Snapshot
  // records just the size, 4x3.
  p.EXIF_Bitmap = std::make_unique<TKVBitmap>(4, 3, kv24RGB);
}
}  // namespace

void FillAll(TIOParamsVals& p) {
  p.BitsPerSample = 16;
  p.FileName = "page.tif";
  p.SamplesPerPixel = 4;
  p.Width = 123;
  p.Height = 45;
  // The two resolutions differ, so mixing up horizontal and vertical is noticed.
  p.SetDpiX(150);
  p.SetDpiY(160);
  p.FileType = 17;
  p.ImageIndex = 2;
  p.ImageCount = 9;
  p.SetGetThumbnail(true);

  p.TIFF_Compression = ioTIFF_LZW;
  p.TIFF_ImageIndex = 3;
  p.TIFF_PhotometInterpret = ioTIFF_CMYK;
  p.TIFF_PlanarConf = 2;
  p.TIFF_XPos = 11;
  p.TIFF_YPos = 12;
  p.TIFF_DocumentName = "document";
  p.TIFF_ImageDescription = "description";
  p.TIFF_PageName = "page";
  p.TIFF_PageNumber = 4;
  p.TIFF_PageCount = 8;
  p.SetTIFF_Orientation(6);
  p.TIFF_LZWDecompress = FakeTiffDecoder;
  p.TIFF_LZWCompress = FakeTiffEncoder;
  p.TIFF_EnableAdjustOrientation = true;
  p.TIFF_JPEGQuality = 65;
  p.TIFF_JPEGColorSpace = ioJPEG_CMYK;
  p.TIFF_ImageCount = 13;
  p.TIFF_FillOrder = 2;

  p.DCX_ImageIndex = 5;

  p.GIF_Version = "GIF87a";
  p.GIF_ImageIndex = 6;
  p.GIF_XPos = 14;
  p.GIF_YPos = 15;
  p.GIF_DelayTime = 16;
  p.GIF_Transparent = true;
  p.GIF_TranspColor = TRGB{1, 2, 3};
  p.GIF_Interlaced = true;
  p.GIF_WinWidth = 17;
  p.GIF_WinHeight = 18;
  p.GIF_Background = TRGB{4, 5, 6};
  p.GIF_Ratio = 49;
  p.GIF_Comments.Add("first comment");
  p.GIF_Comments.Add("second");
  p.GIF_Action = ioGIF_RestorePrev;
  p.GIF_LZWDecompress = FakeGifDecoder;
  p.GIF_LZWCompress = FakeGifEncoder;
  p.GIF_ImageCount = 19;

  p.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  p.JPEG_Quality = 91;
  p.JPEG_DCTMethod = ioJPEG_FLOAT;
  p.JPEG_OptimalHuffman = true;
  p.JPEG_Smooth = 20;
  p.JPEG_Progressive = true;
  p.JPEG_Scale = ioJPEG_QUARTER;
  p.JPEG_Scale_Used = 4;
  p.JPEG_WarningTot = 21;
  p.JPEG_WarningCode = 22;
  p.JPEG_OriginalWidth = 246;
  p.JPEG_OriginalHeight = 90;
  p.JPEG_EnableAdjustOrientation = true;

  p.J2000_ColorSpace = ioJ2000_YCbCr;
  p.J2000_Rate = 0.25;
  p.J2000_ScalableBy = ioJ2000_Resolution;

  p.PCX_Version = 3;
  p.PCX_Compression = ioPCX_UNCOMPRESSED;
  p.BMP_Version = ioBMP_BMOS2V2;
  p.BMP_Compression = ioBMP_RLE;

  p.ICO_ImageIndex = 7;
  p.ICO_Background = TRGB{7, 8, 9};
  p.CUR_ImageIndex = 8;
  p.CUR_XHotSpot = 23;
  p.CUR_YHotSpot = 24;
  p.CUR_Background = TRGB{10, 11, 12};

  p.PNG_Interlaced = true;
  p.PNG_Background = TRGB{13, 14, 15};
  p.PNG_Filter = ioPNG_FILTER_PAETH;
  p.PNG_Compression = 9;
  // Keys and values are parallel lists matched by index, "Title" with "A picture" and "Author"
  // with "Someone", so both need the same number of items in the same order.
  p.PNG_TextKeys.Add("Title");
  p.PNG_TextKeys.Add("Author");
  p.PNG_TextValues.Add("A picture");
  p.PNG_TextValues.Add("Someone");

  p.TGA_XPos = 25;
  p.TGA_YPos = 26;
  p.TGA_Compressed = false;
  p.TGA_Descriptor = "descriptor";
  p.TGA_Author = "tga author";
  p.TGA_Date = 45000;  // 2023-03-15
  p.TGA_ImageName = "job";
  p.TGA_Background = TRGB{16, 17, 18};
  p.TGA_AspectRatio = 1.5;
  p.TGA_Gamma = 1.8;
  p.TGA_GrayLevel = true;

  p.PXM_Comments.Add("# made by hand");

  p.AVI_FrameCount = 27;
  p.AVI_FrameDelayTime = 28;
  p.MediaFile_FrameCount = 29;
  p.MediaFile_FrameDelayTime = 30;

  p.PS_PaperWidth = 612;
  p.PS_PaperHeight = 792;
  p.PS_Compression = ioPS_JPEG;
  p.PS_Title = "ps title";
  p.PDF_PaperWidth = 613;
  p.PDF_PaperHeight = 793;
  p.PDF_Compression = ioPDF_LZW;
  p.PDF_Title = "pdf title";
  p.PDF_Author = "pdf author";
  p.PDF_Subject = "pdf subject";
  p.PDF_Keywords = "pdf keywords";
  p.PDF_Creator = "pdf creator";
  p.PDF_Producer = "pdf producer";

  p.RAW_HalfSize = true;
  p.RAW_Gamma = 0.45;
  p.RAW_Bright = 1.25;
  p.RAW_RedScale = 1.75;
  p.RAW_BlueScale = 0.875;
  p.RAW_QuickInterpolate = false;
  p.RAW_UseAutoWB = true;
  p.RAW_UseCameraWB = true;
  p.RAW_FourColorRGB = true;
  p.RAW_Camera = "Camera X";
  p.RAW_AutoAdjustColors = true;

  p.BMPRAW_ChannelOrder = coBGR;
  p.BMPRAW_Planes = plPlanar;
  p.BMPRAW_RowAlign = 32;
  p.BMPRAW_HeaderSize = 31;

  p.IsNativePixelFormat = true;
  // The map needs its three entries before they can be written by index.
  p.AllocColorMap(3);
  p.ColorMap[0] = TRGB{1, 1, 1};
  p.ColorMap[1] = TRGB{2, 4, 8};
  p.ColorMap[2] = TRGB{250, 251, 252};
  p.ICO_Sizes[0] = TSize{32, 32};
  p.ICO_Sizes[1] = TSize{16, 24};
  p.ICO_BitCount[0] = 4;
  p.ICO_BitCount[1] = 24;

  const char xmp[] = "http://ns.adobe.com/xap/1.0/";
  // The text holds two NUL bytes after "Exif", so strlen would stop at 4. Taking sizeof less the
  // closing NUL gives the full 9 bytes.
  const char exif[] = "Exif\0\0II*";
  // Here the closing NUL is part of the marker data, so sizeof is passed whole. Two markers share
  // type 0xE1 with a 0xFE one between them, which shows whether repeated types and their order
  // survive.
  p.JPEG_MarkerList.AddMarker(0xE1, xmp, sizeof xmp);
  p.JPEG_MarkerList.AddMarker(0xFE, "note", 4);
  p.JPEG_MarkerList.AddMarker(0xE1, exif, sizeof exif - 1);
  p.IPTC_Info.AddStringItem(2, 120, "caption");
  p.IPTC_Info.AddStringItem(2, 25, "keyword");
  p.GetImagingAnnot();
  const std::vector<uint8_t> profile = SRGBProfileBytes();
  p.GetInputICC().LoadFromBuffer(profile.data(), int64_t(profile.size()));
  p.GetOutputICC().LoadFromBuffer(profile.data(), int64_t(profile.size()) - 1);  // unreadable copy

  FillExif(p);
  // Copied from the fields instead of repeating 150, 160 and 6, so each pair stays equal if the
  // numbers above change. This must run after SetDpiX, SetDpiY and SetTIFF_Orientation.
  p.EXIF_XResolution = p.DpiX;
  p.EXIF_YResolution = p.DpiY;
  p.EXIF_Orientation = p.TIFF_Orientation;
}
