/*
 * Checks the shared table of file formats: its built-in entries, lookups by type and extension,
 * adding and removing entries, and the LZW coder hooks that decide whether GIF can be read or
 * written. The table and the hooks are global, so tests that change them put them back before
 * ending; the entry order and start-up coder checks depend on that. The hook tests use EXPECT
 * rather than ASSERT after a change, so a failed check still reaches the restoring lines.
 */
#include "imaging/io/format_registry.h"

#include <gtest/gtest.h>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/tiff_lzw.h"
#include "imaging/params/io_params.h"
#include "imaging/params/lzw_coders.h"

namespace {

struct TExpected {
  int32_t fileType;
  const char* name;
  const char* extensions;
  bool read;
  bool write;
  TPreviewParams page;
};

// Order matters as well as content: type 16 sits between 12 and 13, so an entry's index cannot be
// derived from its type.
TEST(FormatRegistry, BuiltInEntriesInOrder) {
  const TExpected expected[] = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, TPreviewParams{ppTIFF}},
      {2, "CompuServe Bitmap", "GIF", true, true, TPreviewParams{ppGIF}},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, TPreviewParams{ppJPEG}},
      {4, "PaintBrush", "PCX", true, true, TPreviewParams{ppPCX}},
      {5, "Windows Bitmap", "BMP;DIB;RLE", true, true, TPreviewParams{ppBMP}},
      {6, "Windows Icon", "ICO", true, true, TPreviewParams{}},
      {7, "Windows Cursor", "CUR", true, false, TPreviewParams{}},
      {8, "Portable Network Graphics", "PNG", true, true, TPreviewParams{ppPNG}},
      {9, "Windows Metafile", "WMF", true, false, TPreviewParams{}},
      {10, "Enhanced Windows Metafile", "EMF", true, false, TPreviewParams{}},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, TPreviewParams{ppTGA}},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, TPreviewParams{}},
      {16, "Wireless Bitmap", "WBMP", true, true, TPreviewParams{}},
      {13, "JPEG2000", "JP2", true, true, TPreviewParams{ppJ2000}},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, TPreviewParams{ppJ2000}},
      {17, "PostScript Level 2", "PS;EPS", false, true, TPreviewParams{}},
      {18, "Adobe PDF", "PDF", false, true, TPreviewParams{}},
      {19, "Multipage PCX", "DCX", true, true, TPreviewParams{}},
      {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true, false, TPreviewParams{}},
  };
  auto& registry = kvgFileFormats();
  // Fatal on purpose, since the loop below indexes the first 19 entries directly.
  ASSERT_GE(registry.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    const TKVFileFormatInfo& info = *registry[i];
    const TExpected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(info.FileType, e.fileType);
    EXPECT_EQ(info.FullName, e.name);
    EXPECT_EQ(info.Extensions, e.extensions);
    EXPECT_TRUE(info.InternalFormat);
    EXPECT_EQ(info.ReadFunction != nullptr, e.read);
    EXPECT_EQ(info.WriteFunction != nullptr, e.write);
    EXPECT_TRUE(info.TryFunction != nullptr);
    EXPECT_TRUE(info.DialogPage == e.page);
  }
  // Entries past the built-in ones are tolerated as long as their types start at 4096, which keeps
  // them clear of the built-in numbers.
  for (size_t i = 19; i < registry.size(); ++i) EXPECT_GE(registry[i]->FileType, 4096);
}

TEST(FormatRegistry, LookupsByExtension) {
  // Case is ignored and a single leading dot is dropped, so ".JPG" and "jpg" both give 3 while
  // "..jpg" gives 0.
  const std::pair<const char*, int32_t> cases[] = {
      {".JPG", 3}, {"jpg", 3}, {"JPG", 3}, {".jif", 3}, {"", 0}, {".", 0}, {"..jpg", 0}, {"xyz", 0},
      {"pix", 11}, {"dcr", 20}, {".Tiff", 1}};
  for (auto [ext, type] : cases) {
    EXPECT_EQ(KVExtToFileFormat(ext), type) << ext;
    EXPECT_EQ(KVIsInternalFormat(ext), type != 0) << ext;
  }
  EXPECT_EQ(KVFileFormatGetInfo2(".jpg"), KVFileFormatGetInfo(3));
  // Type 15 has no entry here, although stream detection returns it for AVI data.
  EXPECT_EQ(KVFileFormatGetInfo(15), nullptr);
}

// Pieces are counted from 0 in the semicolon-separated list: TIFF has six, so index 5 is "XIF" and
// index 6 gives an empty string. Negative indexes and unknown types also give empty results
// instead of failing.
TEST(FormatRegistry, ExtensionPieces) {
  EXPECT_EQ(KVFileFormatGetExt(1, 0), "TIF");
  EXPECT_EQ(KVFileFormatGetExt(1, 5), "XIF");
  EXPECT_EQ(KVFileFormatGetExt(1, 6), "");
  EXPECT_EQ(KVFileFormatGetExt(1, -1), "");
  EXPECT_EQ(KVFileFormatGetExtCount(1), 6);
  EXPECT_EQ(KVFileFormatGetExtCount(20), 12);
  EXPECT_EQ(KVFileFormatGetExt(99, 0), "");
  EXPECT_EQ(KVFileFormatGetExtCount(99), 0);
}

TEST(FormatRegistry, AddAndRemove) {
  TKVFileFormatInfo info;
  info.FileType = 9000;
  info.FullName = "Extra";
  info.Extensions = "XTR;XT2";
  const int32_t index = KVFileFormatAdd(info);
  EXPECT_EQ(kvgFileFormats()[static_cast<size_t>(index)]->FullName, "Extra");
  EXPECT_EQ(KVExtToFileFormat("xt2"), 9000);
  // InternalFormat was not set on this entry, so it is found by extension yet not reported as
  // internal.
  EXPECT_FALSE(KVIsInternalFormat("xtr"));
  EXPECT_FALSE(IsKnownFormat("a.xtr"));  // no reader
  KVFileFormatRemove(9000);
  EXPECT_EQ(KVFileFormatGetInfo(9000), nullptr);
  KVFileFormatRemove(9000);  // nothing to remove

  // Both texts are 83 characters long and are cut to 80. The cut ignores separators, so the last
  // extension, "LAST", survives only as "L".
  info.FullName = std::string(79, 'n') + "NAME";
  info.Extensions = std::string(78, 'E') + ";LAST";
  KVFileFormatAdd(info);
  EXPECT_EQ(KVFileFormatGetInfo(9000)->FullName, std::string(79, 'n') + "N");
  EXPECT_EQ(KVFileFormatGetInfo(9000)->Extensions, std::string(78, 'E') + ";L");
  KVFileFormatRemove(9000);
}

TEST(FormatRegistry, KnownFormatsAndGIFStatus) {
  // Only the last path component supplies the extension; a dot in a directory name does not count.
  EXPECT_TRUE(IsKnownFormat("/a.b/photo.JPG"));
  EXPECT_FALSE(IsKnownFormat("/a.jpg/photo"));
  EXPECT_FALSE(IsKnownFormat("doc.pdf"));  // written only
  const TGIFLZWDecompFunc oldDecomp = DefGIF_LZWDECOMPFUNC;
  const TGIFLZWCompFunc oldComp = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWDECOMPFUNC = nullptr;
  DefGIF_LZWCOMPFUNC = nullptr;
  // Changing a hook is followed by this call, which brings the GIF entry's reader and writer into
  // line with the hooks. The two are independent: setting only the decompressor below restores
  // reading while WriteFunction stays null.
  KVUpdateGIFStatus();
  EXPECT_FALSE(IsKnownFormat("a.gif"));
  EXPECT_EQ(KVFileFormatGetInfo(2)->WriteFunction, nullptr);
  DefGIF_LZWDECOMPFUNC = [](TStream&, int32_t, int32_t, bool, uint8_t*) {};
  KVUpdateGIFStatus();
  EXPECT_TRUE(IsKnownFormat("a.gif"));
  EXPECT_EQ(KVFileFormatGetInfo(2)->WriteFunction, nullptr);
  DefGIF_LZWDECOMPFUNC = oldDecomp;
  DefGIF_LZWCOMPFUNC = oldComp;
  // Needed after the hooks are put back, or the GIF entry would stay without its writer for later
  // tests.
  KVUpdateGIFStatus();
}

TEST(FormatRegistry, FileTypeTextOfAnLZWTIFF) {
  TIOParamsVals params(nullptr);
  params.FileType = 1;
  params.TIFF_Compression = ioTIFF_LZW;
  // The text joins the entry's full name, its first extension in brackets and the compression.
  EXPECT_EQ(params.GetFileTypeStr(), "TIFF Bitmap (TIF) LZW");
}

}  // namespace

namespace {

void NoGifDecoder(TStream&, int32_t, int32_t, bool, uint8_t*) {}
uint8_t* NoTiffDecoder(const uint8_t*, int64_t, int32_t, void*&) { return nullptr; }

// Runs no installation itself, so it relies on library start-up having filled the four hooks.
TEST(FormatRegistry, TheStartedLibraryHoldsTheCodecsLZWCoders) {
  EXPECT_EQ(DefGIF_LZWDECOMPFUNC, GIFLZWDecompress);
  EXPECT_EQ(DefGIF_LZWCOMPFUNC, GIFLZWCompress);
  EXPECT_EQ(DefTIFF_LZWDECOMPFUNC, TIFFLZWDecompress);
  EXPECT_EQ(DefTIFF_LZWCOMPFUNC, TIFFLZWCompress);
  EXPECT_TRUE(IsKnownFormat("a.gif"));
}

TEST(FormatRegistry, InstallingTheCodersKeepsACoderSetFirst) {
  const TGIFLZWDecompFunc gif = DefGIF_LZWDECOMPFUNC;
  const TTIFFLZWDecompFunc tiff = DefTIFF_LZWDECOMPFUNC;
  const TGIFLZWCompFunc gifOut = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWDECOMPFUNC = NoGifDecoder;
  DefTIFF_LZWDECOMPFUNC = NoTiffDecoder;
  // One slot is emptied while two hold other coders, so a single install call shows both outcomes:
  // occupied slots are kept and the empty one is filled.
  DefGIF_LZWCOMPFUNC = nullptr;
  KVInstallDefaultLZWCoders();
  EXPECT_EQ(DefGIF_LZWDECOMPFUNC, NoGifDecoder);
  EXPECT_EQ(DefTIFF_LZWDECOMPFUNC, NoTiffDecoder);
  EXPECT_EQ(DefGIF_LZWCOMPFUNC, GIFLZWCompress);  // an empty slot gets the codec's
  DefGIF_LZWDECOMPFUNC = gif;
  DefTIFF_LZWDECOMPFUNC = tiff;
  DefGIF_LZWCOMPFUNC = gifOut;
}

}  // namespace
