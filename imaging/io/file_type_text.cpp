// The file-type text of the parameters: the registry's name of the format and its variant.
#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"

namespace {
// N comes from the array itself, so an index past the end gives no text: kTIFF has nine entries,
// and 9 yields "" instead of a read beyond them.
template <size_t N>
std::string Pick(const char* const (&texts)[N], unsigned index) {
  return index < N ? texts[index] : "";
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
}  // namespace

// Joins the registry's name and first extension, then adds the variant: file type 1 with a
// TIFF_Compression of 5 gives "TIFF Bitmap (TIF) LZW". A type without a registry entry starts from
// empty text.
std::string TIOParamsVals::GetFileTypeStr() const {
  std::string text;
  if (const TKVFileFormatInfo* info = KVFileFormatGetInfo(FileType))
    text = info->FullName + " (" + UpperCase(KVFileFormatGetExt(FileType, 0)) + ")";
  // These tables are indexed by the numeric value of their parameter, so the strings must stay in
  // the order of those values.
  static const char* const kTIFF[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax",
                                      " LZW", " Jpeg v.5", " Jpeg", " PackBits RLE"};
  static const char* const kJPEG[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
  static const char* const kBMP[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
  static const char* const kJ2000[] = {" Gray level", " RGB", " YCbCr"};
  switch (FileType) {
    case 1: return text + Pick(kTIFF, TIFF_Compression);
    case 2: return text + (GIF_Interlaced ? " Interlaced" : "");
    case 3: return text + Pick(kJPEG, JPEG_ColorSpace);
    case 4: return text + (PCX_Compression == ioPCX_UNCOMPRESSED ? " Uncompressed" : "");
    case 5: return text + Pick(kBMP, BMP_Version);
    case 8: return text + (PNG_Interlaced ? " Interlaced" : "");
    case 11: return text + (TGA_Compressed ? " Compressed" : " Uncompressed");
    case 13:
    case 14: return text + Pick(kJ2000, J2000_ColorSpace);
    case 20: return text + " (" + RAW_Camera + ")";
    default: return text;
  }
}
