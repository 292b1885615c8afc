// The file-type text of the parameters: the registry's format name, then the variant.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"

// Each case sets one file type and one parameter in a new parameter object, then compares the
// whole text. Cases that use none show what the defaults give, such as " Compressed" for type 11.
TEST(IOParams, FileTypeSuffixes) {
  struct Case {
    int32_t fileType;
    std::function<void(TIOParamsVals&)> set;
    std::string text;
  };
  // The number is cast to the enumeration, so values past the named ones, such as 9 here or 255
  // for JPEG, can be tried too; they must add no text.
  auto tiff = [](int c) { return [c](TIOParamsVals& p) { p.TIFF_Compression = TIOTIFFCompression(c); }; };
  auto jpeg = [](int c) { return [c](TIOParamsVals& p) { p.JPEG_ColorSpace = TIOJPEGColorspace(c); }; };
  auto bmp = [](int v) { return [v](TIOParamsVals& p) { p.BMP_Version = TIOBMPVersion(v); }; };
  auto j2k = [](int c) { return [c](TIOParamsVals& p) { p.J2000_ColorSpace = TIOJ2000ColorSpace(c); }; };
  auto none = [](TIOParamsVals&) {};
  const std::vector<Case> cases = {
      {1, tiff(0), " Uncompressed"}, {1, tiff(1), " Huffman"}, {1, tiff(2), " Group 3 Fax"},
      {1, tiff(3), " Group 3 Fax 2D"}, {1, tiff(4), " Group 4 Fax"}, {1, tiff(5), " LZW"}, {1, tiff(6), " Jpeg v.5"},
      {1, tiff(7), " Jpeg"}, {1, tiff(8), " PackBits RLE"}, {1, tiff(9), ""},
      {1, [](TIOParamsVals& p) { p.SetProperty("TIFF_COMPRESSION", "200"); }, ""},
      {2, none, ""}, {2, [](TIOParamsVals& p) { p.GIF_Interlaced = true; }, " Interlaced"},
      {3, jpeg(0), ""}, {3, jpeg(1), " Gray level"}, {3, jpeg(2), " YCbCr"}, {3, jpeg(3), " CMYK"},
      {3, jpeg(4), " YCbCrK"}, {3, jpeg(255), ""},
      {4, none, ""}, {4, [](TIOParamsVals& p) { p.PCX_Compression = ioPCX_UNCOMPRESSED; }, " Uncompressed"},
      {5, bmp(0), " ver.1"}, {5, bmp(1), " ver.3"}, {5, bmp(2), " OS/2 v.1"}, {5, bmp(3), " OS/2 v.2"},
      {5, bmp(4), ""},
      {8, none, ""}, {8, [](TIOParamsVals& p) { p.PNG_Interlaced = true; }, " Interlaced"},
      {11, none, " Compressed"}, {11, [](TIOParamsVals& p) { p.TGA_Compressed = false; }, " Uncompressed"},
      {13, j2k(0), " Gray level"}, {13, j2k(1), " RGB"}, {14, j2k(2), " YCbCr"}, {14, j2k(3), ""},
      {20, none, " ()"}, {20, [](TIOParamsVals& p) { p.RAW_Camera = "Camera X"; }, " (Camera X)"},
      {0, none, ""}, {6, none, ""}, {4096, none, ""},
  };
  for (const Case& c : cases) {
    // A new object for each case, so no setting leaks into the next one.
    TIOParamsVals p(nullptr);
    p.FileType = c.fileType;
    c.set(p);
    // The registry's name and first extension come first.
    const TKVFileFormatInfo* info = KVFileFormatGetInfo(c.fileType);
    // The expected text is the format name, a blank, the extension in brackets and the suffix,
    // which brings its own leading blank. A type the registry does not know is left with the
    // suffix alone.
    const std::string text = (info ? info->FullName + " (" + KVFileFormatGetExt(c.fileType, 0) + ")" : "") + c.text;
    EXPECT_EQ(p.GetFileTypeStr(), text) << "file type " << c.fileType;
    // Reading by property name must give the same text as the method.
    EXPECT_EQ(p.GetProperty("FILETYPESTR"), text) << "file type " << c.fileType;
  }
}
