// The parameters dialog's working copy and the rules between its lists.
#include "imaging/dialogs/io_previews_settings.h"

#include "imaging/params/io_params.h"

// Both variants of a format map to the same element. ppALL is the answer for pgNone, which neither
// variant list holds, so it does not come up while pages are filtered.
TPreviewParamsItems IOPreviewsPageFormat(TIOPreviewsPage page) {
  switch (page) {
    case pgJPEG1: case pgJPEG2: return ppJPEG;
    case pgTIFF1: case pgTIFF2: return ppTIFF;
    case pgGIF1: case pgGIF2: return ppGIF;
    case pgBMP1: return ppBMP;
    case pgPCX1: return ppPCX;
    case pgPNG1: return ppPNG;
    case pgTGA1: return ppTGA;
    case pgJ20001: return ppJ2000;
    case pgNone: break;
  }
  return ppALL;
}

// The lists differ in their first three entries: JPEG, TIFF and GIF have a separate simplified
// page, while the other five pages are shared. Both lists are static, so the returned reference
// stays valid.
const std::vector<TIOPreviewsPage>& IOPreviewsVariantPages(bool simplified) {
  static const std::vector<TIOPreviewsPage> full{pgJPEG1, pgTIFF1, pgGIF1, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001};
  static const std::vector<TIOPreviewsPage> simple{pgJPEG2, pgTIFF2, pgGIF2, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001};
  return simplified ? simple : full;
}

// ppAUTO stays in the set after the file type's page is added. With {ppAUTO, ppGIF} and a file
// type that has no format info, nothing is added, yet the result is true because ppGIF remains. An
// empty set also gives true, and IOPreviewsActivePage then answers pgNone.
bool IOPreviewsResolvePages(TPreviewParams& pages, int32_t fileType) {
  if (pages.Contains(ppAUTO)) {
    if (PKVFileFormatInfo info = KVFileFormatGetInfo(fileType)) pages = pages + info->DialogPage;
  }
  return !(pages == TPreviewParams{ppAUTO});
}

std::vector<TIOPreviewsPage> IOPreviewsShownPages(const TPreviewParams& pages, bool simplified) {
  std::vector<TIOPreviewsPage> shown;
  for (TIOPreviewsPage page : IOPreviewsVariantPages(simplified))
    if (pages.Contains(ppALL) || pages.Contains(IOPreviewsPageFormat(page))) shown.push_back(page);
  return shown;
}

// The loop runs on after a match, so a later one replaces it. With ppALL, the full variant and a
// file type whose dialog page is ppGIF, active starts as pgJPEG1 and ends as pgGIF1.
TIOPreviewsPage IOPreviewsActivePage(const TPreviewParams& pages, bool simplified, int32_t fileType) {
  std::vector<TIOPreviewsPage> shown = IOPreviewsShownPages(pages, simplified);
  if (shown.empty()) return pgNone;
  TIOPreviewsPage active = shown.front();
  if (PKVFileFormatInfo info = KVFileFormatGetInfo(fileType))
    for (TIOPreviewsPage page : shown)
      if (info->DialogPage.Contains(IOPreviewsPageFormat(page))) active = page;
  return active;
}

// The order matters: TIFFColourItem returns positions in this list, and kBW, k16, k256 and k16M in
// IOPreviewsTIFFFullChange are positions too. Moving an entry means changing those numbers as
// well.
const std::vector<TIOColourChoice> kTIFFColours{{"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"65536", 16, 1}, {"16M", 8, 3}};
const std::vector<TIOColourChoice> kTIFFColoursSimple{{"2", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"16777216", 8, 3}};
const std::vector<TIOColourChoice> kBMPColours{{"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"16M", 8, 3}, {"16M (32bit)", 8, 3}};
const std::vector<TIOColourChoice> kPCXColours{{"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"16M", 8, 3}};
// There is no 16-colour entry, so item 1 means 256 colours here but 16 in the BMP and PCX lists.
// That is why PaletteChoiceItem, not ChoiceItem, picks from this list.
const std::vector<TIOColourChoice> kPNGColours{{"B/W", 1, 1}, {"256", 8, 1}, {"16M", 8, 3}};

bool IOPreviewsTIFFLZWInstalled() { return DefTIFF_LZWCOMPFUNC != nullptr; }

// The positions must agree with the two mapping functions below. LZW sits before JPEG, so its
// presence moves JPEG from 5 to 6 and PACKBITS from 6 to 7.
std::vector<std::string> IOPreviewsTIFFCompressionItems(bool withLZW) {
  std::vector<std::string> items{"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX"};
  if (withLZW) items.push_back("LZW");
  items.push_back("JPEG");
  items.push_back("PACKBITS");
  return items;
}

// The first five items are cast directly, which relies on the enum numbering them 0 to 4 in list
// order. The later ones depend on the LZW item: 6 is JPEG with it and PACKBITS without it. Any
// other item, such as -1 for no selection, becomes uncompressed.
TIOTIFFCompression IOPreviewsTIFFItemToCompression(int32_t item, bool withLZW) {
  if (item >= 0 && item <= 4) return static_cast<TIOTIFFCompression>(item);
  const int32_t lzwShift = withLZW ? 1 : 0;
  if (withLZW && item == 5) return ioTIFF_LZW;
  if (item == 5 + lzwShift) return ioTIFF_JPEG;
  if (item == 6 + lzwShift) return ioTIFF_PACKBITS;
  return ioTIFF_UNCOMPRESSED;
}

// withLZW must match the value the list was built with, or JPEG and PACKBITS land one item off.
// The fax compressions are their own item numbers, and a value outside the cases shows as item 0.
int32_t IOPreviewsTIFFCompressionToItem(TIOTIFFCompression compression, bool withLZW) {
  const int32_t lzwShift = withLZW ? 1 : 0;
  switch (compression) {
    case ioTIFF_CCITT1D: case ioTIFF_G3FAX1D: case ioTIFF_G3FAX2D: case ioTIFF_G4FAX:
      return static_cast<int32_t>(compression);
    case ioTIFF_LZW: return withLZW ? 5 : 6;
    case ioTIFF_JPEG: return 5 + lzwShift;
    case ioTIFF_PACKBITS: return 6 + lzwShift;
    default: return 0;
  }
}

namespace {

bool IsGrey(TIOTIFFPhotometInterpret p) { return p == ioTIFF_WHITEISZERO || p == ioTIFF_BLACKISZERO; }
bool IsFax(TIOTIFFCompression c) {
  return c == ioTIFF_CCITT1D || c == ioTIFF_G3FAX1D || c == ioTIFF_G3FAX2D || c == ioTIFF_G4FAX;
}

// Item of a one-sample choice list: 1 bit, up to 4 bits, up to 8 bits.
int32_t GreyLevelItem(int32_t bits) {
  // Widths between the list's steps round up, so 3 bits shows as 16 colours and 6 bits as 256.
  // Zero or more than 8 bits has no item.
  if (bits == 1) return 0;
  if (bits >= 2 && bits <= 4) return 1;
  if (bits >= 5 && bits <= 8) return 2;
  return -1;
}

// The TIFF colour item by bits and samples, then by the photometric; fullColour is the "16M" item.
int32_t TIFFColourItem(const TIOPreviewsWorking& w, int32_t fullColour, bool has65536) {
  // First guess from the sample layout alone. One sample of 16 bits is item 3 only where the list
  // has a 65536 entry; a layout such as 4 samples of 8 bits stays at -1 until the photometric is
  // looked at.
  int32_t item = -1;
  if (w.samples == 1) item = (has65536 && w.bits == 16) ? 3 : GreyLevelItem(w.bits);
  else if (w.samples == 3 && w.bits == 8) item = fullColour;
  // The photometric can overrule that guess: CMYK with 4 samples had no item, yet shows as full
  // colour.
  switch (w.photometric) {
    case ioTIFF_CMYK: case ioTIFF_YCBCR: case ioTIFF_CIELAB: return fullColour;
    case ioTIFF_WHITEISZERO: case ioTIFF_BLACKISZERO: return w.bits == 1 ? 0 : 2;
    // A 1-bit item makes no sense for the photometrics left here, such as RGB, so it is shown as
    // full colour. A 4-bit palette image keeps item 1.
    default: return item == 0 ? fullColour : item;
  }
}

// A layout the list cannot express keeps the previous item: one sample of 16 bits with previous 3
// returns 3. fiveBitColour lets three samples of 5 bits count as the 16M item, which the BMP list
// uses and the PCX list does not.
int32_t ChoiceItem(int32_t samples, int32_t bits, int32_t previous, bool fiveBitColour) {
  if (samples == 1) {
    if (bits == 1) return 0;
    if (bits == 4) return 1;
    if (bits == 8) return 2;
  } else if (samples == 3 && (bits == 8 || (fiveBitColour && bits == 5))) {
    return 3;
  }
  return previous;
}

// Gives a position in kPNGColours for every input: one sample of 4 bits becomes item 1 (256
// colours), and any sample count other than 1 becomes item 2.
int32_t PaletteChoiceItem(int32_t samples, int32_t bits) {
  if (samples == 1) return bits == 1 ? 0 : 1;
  return 2;
}

// With no valid item, such as -1 from an empty selection, the parameters keep their bits and
// samples.
void WriteChoice(const std::vector<TIOColourChoice>& list, int32_t item, TIOParamsVals& params) {
  if (item < 0 || item >= static_cast<int32_t>(list.size())) return;
  params.BitsPerSample = list[item].bits;
  params.SamplesPerPixel = list[item].samples;
}

}  // namespace

// The groups of all formats are filled, whichever page is shown. BitsPerSample and SamplesPerPixel
// are shared by the formats, so the same pair seeds the TIFF, BMP, PCX, PNG and TGA choices, and
// the bits also seed GIF.
void IOPreviewsReset(TIOPreviewsWorking& w, const TIOParamsVals& p) {
  w.quality = p.JPEG_Quality;
  w.jpegColorSpace = p.JPEG_ColorSpace;
  w.dctMethod = p.JPEG_DCTMethod;
  w.optimalHuffman = p.JPEG_OptimalHuffman;
  w.smoothing = p.JPEG_Smooth;
  w.progressive = p.JPEG_Progressive;
  w.rate = p.J2000_Rate;
  w.j2000ColorSpace = p.J2000_ColorSpace;
  w.tiffLZWDecompress = p.TIFF_LZWDecompress;
  w.tiffLZWCompress = p.TIFF_LZWCompress;
  w.compression = p.TIFF_Compression;
  w.tiffImageIndex = p.TIFF_ImageIndex;
  w.photometric = p.TIFF_PhotometInterpret;
  w.tiffXPos = p.TIFF_XPos;
  w.tiffYPos = p.TIFF_YPos;
  w.documentName = p.TIFF_DocumentName;
  w.imageDescription = p.TIFF_ImageDescription;
  w.pageName = p.TIFF_PageName;
  w.pageNumber = p.TIFF_PageNumber;
  w.pageCount = p.TIFF_PageCount;
  w.samples = p.SamplesPerPixel;
  w.bits = p.BitsPerSample;
  w.gifLZWDecompress = p.GIF_LZWDecompress;
  w.gifLZWCompress = p.GIF_LZWCompress;
  w.gifImageIndex = p.GIF_ImageIndex;
  w.gifXPos = p.GIF_XPos;
  w.gifYPos = p.GIF_YPos;
  w.delay = p.GIF_DelayTime;
  w.transparent = p.GIF_Transparent;
  w.transparentColour = p.GIF_TranspColor;
  w.gifInterlaced = p.GIF_Interlaced;
  w.gifBackground = p.GIF_Background;
  w.gifBits = p.BitsPerSample;
  w.bmpCompression = p.BMP_Compression;
  w.bmpColours = ChoiceItem(p.SamplesPerPixel, p.BitsPerSample, w.bmpColours, true);
  w.pcxCompression = p.PCX_Compression;
  w.pcxColours = ChoiceItem(p.SamplesPerPixel, p.BitsPerSample, w.pcxColours, false);
  // Three samples mean 16M whatever the bits: 3 x 5 bits, which ChoiceItem refuses for PCX, gives
  // item 3 instead of the previous one.
  if (p.SamplesPerPixel == 3) w.pcxColours = 3;
  w.pngColours = PaletteChoiceItem(p.SamplesPerPixel, p.BitsPerSample);
  w.pngInterlaced = p.PNG_Interlaced;
  w.pngBackground = p.PNG_Background;
  w.pngFilter = p.PNG_Filter;
  w.pngCompression = p.PNG_Compression;
  w.tgaColours = PaletteChoiceItem(p.SamplesPerPixel, p.BitsPerSample);
  w.tgaBackground = p.TGA_Background;
  w.tgaCompressed = p.TGA_Compressed;
  w.tgaName = p.TGA_ImageName;
  w.tgaDescription = p.TGA_Descriptor;
}

// Edits made on other pages stay in the working copy, because only the given page's group is
// written. This matters for the shared bits and samples, where each format would overwrite the
// last. pgNone leaves the parameters and their file type untouched.
void IOPreviewsWrite(const TIOPreviewsWorking& w, TIOPreviewsPage page, TIOParamsVals& p) {
  switch (page) {
    case pgJPEG1: case pgJPEG2:
      p.JPEG_Quality = w.quality;
      p.JPEG_ColorSpace = w.jpegColorSpace;
      p.JPEG_DCTMethod = w.dctMethod;
      p.JPEG_OptimalHuffman = w.optimalHuffman;
      p.JPEG_Smooth = w.smoothing;
      p.JPEG_Progressive = w.progressive;
      p.FileType = 3;
      break;
    case pgTIFF1: case pgTIFF2:
      p.TIFF_Compression = w.compression;
      p.SetImageIndex(w.tiffImageIndex);
      p.TIFF_PhotometInterpret = w.photometric;
      p.TIFF_XPos = w.tiffXPos;
      p.TIFF_YPos = w.tiffYPos;
      p.TIFF_DocumentName = w.documentName;
      p.TIFF_ImageDescription = w.imageDescription;
      p.TIFF_PageName = w.pageName;
      p.TIFF_PageNumber = w.pageNumber;
      p.TIFF_PageCount = w.pageCount;
      p.SamplesPerPixel = w.samples;
      p.BitsPerSample = w.bits;
      p.FileType = 1;
      break;
    case pgGIF1: case pgGIF2:
      p.SetImageIndex(w.gifImageIndex);
      p.GIF_XPos = w.gifXPos;
      p.GIF_YPos = w.gifYPos;
      p.GIF_DelayTime = w.delay;
      p.GIF_Transparent = w.transparent;
      p.GIF_TranspColor = w.transparentColour;
      p.GIF_Interlaced = w.gifInterlaced;
      p.GIF_Background = w.gifBackground;
      p.BitsPerSample = w.gifBits;
      p.FileType = 2;
      break;
    case pgBMP1:
      p.BMP_Compression = w.bmpCompression;
      WriteChoice(kBMPColours, w.bmpColours, p);
      p.FileType = 5;
      break;
    case pgPCX1:
      p.PCX_Compression = w.pcxCompression;
      WriteChoice(kPCXColours, w.pcxColours, p);
      p.FileType = 4;
      break;
    case pgPNG1:
      WriteChoice(kPNGColours, w.pngColours, p);
      p.PNG_Background = w.pngBackground;
      p.PNG_Interlaced = w.pngInterlaced;
      p.PNG_Filter = w.pngFilter;
      p.PNG_Compression = w.pngCompression;
      p.FileType = 8;
      break;
    case pgTGA1:
      WriteChoice(kPNGColours, w.tgaColours, p);
      p.TGA_Background = w.tgaBackground;
      p.TGA_Compressed = w.tgaCompressed;
      p.TGA_ImageName = w.tgaName;
      p.TGA_Descriptor = w.tgaDescription;
      p.FileType = 11;
      break;
    case pgJ20001:
      p.BitsPerSample = 8;
      // JPEG 2000 has no colour list here; the colour space decides, giving 1 sample for grey
      // levels and 3 for any other, at 8 bits each.
      p.SamplesPerPixel = w.j2000ColorSpace == ioJ2000_GRAYLEV ? 1 : 3;
      p.J2000_ColorSpace = w.j2000ColorSpace;
      p.J2000_Rate = w.rate;
      p.FileType = 14;
      break;
    case pgNone:
      break;
  }
}

int32_t IOPreviewsTIFFColourItem(const TIOPreviewsWorking& w) { return TIFFColourItem(w, 4, true); }

// The working copy is corrected before the item is looked up. G4FAX over 8 bits x 3 samples
// becomes 1 x 1, and JPEG over 1 x 1 becomes 8 x 3.
int32_t IOPreviewsTIFFSimpleColourItem(TIOPreviewsWorking& w) {
  if (IsFax(w.compression)) {
    w.bits = 1;
    w.samples = 1;
  } else if (w.compression == ioTIFF_JPEG) {
    w.bits = 8;
    w.samples = 3;
  }
  return TIFFColourItem(w, 3, false);
}

// Works in two steps: the list the user did not touch is brought into line with the changed one,
// then both are stored. Compression and Other skip the first step.
void IOPreviewsTIFFFullChange(TIOPreviewsWorking& w, TIOTIFFChange change, int32_t compressionItem,
                              int32_t& photometricItem, int32_t& coloursItem, bool withLZW) {
  constexpr int32_t kBW = 0, k16 = 1, k256 = 2, k16M = 4;
  if (change == TIOTIFFChange::Photometric && photometricItem >= 0) {
    // Picking RGB while 256 is selected moves the colours to 16M, and picking a grey photometric
    // while 16M is selected moves them to 256. B/W stays, since grey can be 1 bit.
    const auto p = static_cast<TIOTIFFPhotometInterpret>(photometricItem);
    if (p == ioTIFF_RGB || p == ioTIFF_CMYK || p == ioTIFF_YCBCR || p == ioTIFF_CIELAB) coloursItem = k16M;
    else if (p == ioTIFF_RGBPALETTE) coloursItem = k256;
    else if (IsGrey(p) && coloursItem > kBW) coloursItem = k256;
  } else if (change == TIOTIFFChange::Colours) {
    // The reverse direction: 16 colours needs a palette, while 256 keeps a grey photometric and
    // turns RGB into a palette. B/W replaces a photometric that is not grey.
    const auto p = static_cast<TIOTIFFPhotometInterpret>(photometricItem);
    if (coloursItem == kBW && !IsGrey(p)) photometricItem = ioTIFF_BLACKISZERO;
    else if (coloursItem == k16) photometricItem = ioTIFF_RGBPALETTE;
    else if (coloursItem == k256 && (p == ioTIFF_RGB || p > ioTIFF_RGBPALETTE)) photometricItem = ioTIFF_RGBPALETTE;
  }
  w.compression = IOPreviewsTIFFItemToCompression(compressionItem, withLZW);
  if (photometricItem >= 0) w.photometric = static_cast<TIOTIFFPhotometInterpret>(photometricItem);
  // CMYK has four samples, which no entry of kTIFFColours offers; item 4 would store 3. A colours
  // item of -1 leaves the samples and bits as they were.
  if (w.photometric == ioTIFF_CMYK) {
    w.samples = 4;
    w.bits = 8;
  } else if (coloursItem >= 0 && coloursItem < static_cast<int32_t>(kTIFFColours.size())) {
    w.samples = kTIFFColours[coloursItem].samples;
    w.bits = kTIFFColours[coloursItem].bits;
  }
}

// This page passes no photometric item, so the photometric is set from the compression: fax gives
// 1-bit black-is-zero and JPEG gives 8 x 3 YCbCr. Other compressions leave the colours alone.
void IOPreviewsTIFFSimpleChange(TIOPreviewsWorking& w, TIOTIFFChange change, int32_t& compressionItem,
                                int32_t& coloursItem, bool withLZW) {
  const int32_t uncompressed = 0;
  const int32_t jpegItem = IOPreviewsTIFFCompressionToItem(ioTIFF_JPEG, withLZW);
  TIOTIFFCompression compression = IOPreviewsTIFFItemToCompression(compressionItem, withLZW);
  if (change == TIOTIFFChange::Compression) {
    if (IsFax(compression)) {
      coloursItem = 0;
      w.bits = 1;
      w.samples = 1;
      w.photometric = ioTIFF_BLACKISZERO;
    } else if (compression == ioTIFF_JPEG) {
      coloursItem = 3;
      w.bits = 8;
      w.samples = 3;
      w.photometric = ioTIFF_YCBCR;
    }
  } else if (change == TIOTIFFChange::Colours && coloursItem >= 0 &&
             coloursItem < static_cast<int32_t>(kTIFFColoursSimple.size())) {
    w.bits = kTIFFColoursSimple[coloursItem].bits;
    w.samples = kTIFFColoursSimple[coloursItem].samples;
    // Fax coding holds 1 bit per sample, so a deeper choice drops it: G4FAX (item 4) with 256
    // colours picked ends as item 0. LZW and PACKBITS are kept.
    if (w.bits > 1 && (compression == ioTIFF_UNCOMPRESSED || IsFax(compression))) compressionItem = uncompressed;
    if (compressionItem == jpegItem && w.bits != 8 && w.samples != 3) compressionItem = uncompressed;
    if (w.bits == 16 && w.samples == 1) w.photometric = ioTIFF_BLACKISZERO;
  }
  // Decoded again because the item may have been reset above; the earlier value could still name
  // the dropped compression.
  w.compression = IOPreviewsTIFFItemToCompression(compressionItem, withLZW);
}
