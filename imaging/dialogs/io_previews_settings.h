// The saving settings the parameters dialog edits: its working copy, the rules that tie its
// choice lists together, and what OK writes back. No widget types here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/pixel_format.h"
#include "imaging/io/format_registry.h"
#include "imaging/params/io_param_types.h"
#include "imaging/params/lzw_coders.h"

class TIOParamsVals;

// The dialog's pages; the full and the simplified variant of a format are separate pages.
enum TIOPreviewsPage : uint8_t {
  pgJPEG1, pgJPEG2, pgTIFF1, pgTIFF2, pgGIF1, pgGIF2, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001, pgNone,
};
// The format element of the page.
TPreviewParamsItems IOPreviewsPageFormat(TIOPreviewsPage page);
// The eight pages shown by a variant, in tab order.
const std::vector<TIOPreviewsPage>& IOPreviewsVariantPages(bool simplified);

// Adds the file type's page to the pages when they hold ppAUTO; false when the result is [ppAUTO].
bool IOPreviewsResolvePages(TPreviewParams& pages, int32_t fileType);
// Shown pages of the variant and the active one (pgNone when none is shown): the last shown page
// whose format is the dialog page of the file type, else the first shown one.
std::vector<TIOPreviewsPage> IOPreviewsShownPages(const TPreviewParams& pages, bool simplified);
TIOPreviewsPage IOPreviewsActivePage(const TPreviewParams& pages, bool simplified, int32_t fileType);

// A colour choice as bits per sample and samples per pixel.
struct TIOColourChoice {
  const char* text;
  int32_t bits;
  int32_t samples;
};
// The choice lists of the colour boxes.
extern const std::vector<TIOColourChoice> kTIFFColours;       // ComboBox4
extern const std::vector<TIOColourChoice> kTIFFColoursSimple;  // ComboBox17
extern const std::vector<TIOColourChoice> kBMPColours;         // ComboBox7
extern const std::vector<TIOColourChoice> kPCXColours;         // ComboBox9
extern const std::vector<TIOColourChoice> kPNGColours;         // ComboBox10, also TGA's ComboBox14

// The TIFF compression list with or without the LZW item, and its mapping both ways.
std::vector<std::string> IOPreviewsTIFFCompressionItems(bool withLZW);
TIOTIFFCompression IOPreviewsTIFFItemToCompression(int32_t item, bool withLZW);
int32_t IOPreviewsTIFFCompressionToItem(TIOTIFFCompression compression, bool withLZW);
bool IOPreviewsTIFFLZWInstalled();

struct TIOPreviewsWorking {
  // JPEG
  int32_t quality = 80;
  TIOJPEGColorspace jpegColorSpace = ioJPEG_YCbCr;
  TIOJPEGDctMethod dctMethod = ioJPEG_ISLOW;
  bool optimalHuffman = false;
  int32_t smoothing = 0;
  bool progressive = false;
  // JPEG 2000
  double rate = 1.0;
  TIOJ2000ColorSpace j2000ColorSpace = ioJ2000_RGB;
  // TIFF
  TTIFFLZWDecompFunc tiffLZWDecompress = nullptr;
  TTIFFLZWCompFunc tiffLZWCompress = nullptr;
  TIOTIFFCompression compression = ioTIFF_UNCOMPRESSED;
  int32_t tiffImageIndex = 0;
  TIOTIFFPhotometInterpret photometric = ioTIFF_RGB;
  int32_t tiffXPos = 0;
  int32_t tiffYPos = 0;
  std::string documentName;
  std::string imageDescription;
  std::string pageName;
  int32_t pageNumber = -1;
  int32_t pageCount = -1;
  int32_t samples = 3;
  int32_t bits = 8;
  // GIF
  TGIFLZWDecompFunc gifLZWDecompress = nullptr;
  TGIFLZWCompFunc gifLZWCompress = nullptr;
  int32_t gifImageIndex = 0;
  int32_t gifXPos = 0;
  int32_t gifYPos = 0;
  int32_t delay = 0;
  bool transparent = false;
  TRGB transparentColour{};
  bool gifInterlaced = false;
  TRGB gifBackground{};
  int32_t gifBits = 8;
  // BMP, PCX (colour choices are items of their lists)
  TIOBMPCompression bmpCompression = ioBMP_UNCOMPRESSED;
  int32_t bmpColours = 3;
  TIOPCXCompression pcxCompression = ioPCX_RLE;
  int32_t pcxColours = 3;
  // PNG
  int32_t pngColours = 2;
  bool pngInterlaced = false;
  TRGB pngBackground{};
  TIOPNGFilter pngFilter = ioPNG_FILTER_NONE;
  int32_t pngCompression = 5;
  // TGA
  int32_t tgaColours = 2;
  TRGB tgaBackground{};
  bool tgaCompressed = true;
  std::string tgaName;
  std::string tgaDescription;
};

// Working copy := parameters; colour choices that match no case keep their previous item.
void IOPreviewsReset(TIOPreviewsWorking& working, const TIOParamsVals& params);
// Parameters := the working values of the page, and the page's file type.
void IOPreviewsWrite(const TIOPreviewsWorking& working, TIOPreviewsPage page, TIOParamsVals& params);

// The full TIFF page's colour item for the working values (-1 for none).
int32_t IOPreviewsTIFFColourItem(const TIOPreviewsWorking& working);
// The simplified TIFF page: fax and JPEG compressions fix the working bits and samples; its
// ComboBox17 item (-1 for none).
int32_t IOPreviewsTIFFSimpleColourItem(TIOPreviewsWorking& working);

// The full TIFF page after a change of its photometric or colours list (ComboBox3 and ComboBox4
// items, -1 for none; each may be changed by the other), then written into the working copy.
enum class TIOTIFFChange : uint8_t { Compression, Photometric, Colours, Other };
void IOPreviewsTIFFFullChange(TIOPreviewsWorking& working, TIOTIFFChange change, int32_t compressionItem,
                              int32_t& photometricItem, int32_t& coloursItem, bool withLZW);
// The simplified TIFF page after a change of its compression or colours list (ComboBox16 and
// ComboBox17 items; each may be changed by the other).
void IOPreviewsTIFFSimpleChange(TIOPreviewsWorking& working, TIOTIFFChange change, int32_t& compressionItem,
                                int32_t& coloursItem, bool withLZW);
