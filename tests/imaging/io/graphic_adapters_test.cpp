// The picture-class adapters: registration with TPicture, loading by extension, the form
// resource blocks, the clipboard block and drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/io/graphic_adapters.h"
#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "../../support/metafile_builder.h"
#include "../../support/screen_dpi.h"
#include "tests/support/allocation_watch.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace {

// 7 x 5 in four colours, so that 8-bit files keep it exactly.
void Paint(TKVBitmap& image) {
  // The index (x + 2 * y) % 4 starts row 0 with 0, 1, 2, 3 and row 1 with 2, 3, 0, 1, so
  // neighbours differ both across and down.
  const TRGB colours[4] = {{0, 0, 200}, {0, 200, 0}, {200, 0, 0}, {40, 80, 120}};
  image.Allocate(7, 5, kv24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) image.SetPixels_kv24RGB(x, y, colours[(x + 2 * y) % 4]);
}

bool SamePixels(TKVBitmap& a, TKVBitmap& b) {
  // Sizes are compared first, which keeps the loop from asking b for pixels it does not have.
  // Alpha is left out of the comparison.
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    for (int32_t x = 0; x < a.GetWidth(); ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
    }
  return true;
}

// Gives the registered formats from position from onwards, each as "extension|description|class".
// Passing the count taken before a registration lists just what that registration added.
std::vector<std::string> Listed(size_t from) {
  std::vector<std::string> out;
  const auto& formats = TPicture::FileFormats();
  for (size_t i = from; i < formats.size(); ++i)
    out.push_back(formats[i].Extension + "|" + formats[i].Description + "|" + formats[i].GraphicClass->ClassName);
  return out;
}

TEST(GraphicAdapters, RegisteringListsEveryExtensionInOrderAndUnregisteringRemovesThem) {
  // The table is shared by the whole process and may already hold entries, so the test measures
  // against this count and not against zero.
  const size_t before = TPicture::FileFormats().size();
  KVRegisterFormats();
  const std::string tiff = "|TIFF Bitmap|TKVTIFFImage", tga = "|Targa Bitmap|TKVTGAImage",
                    pxm = "|Portable Pixmap, GreyMap, BitMap|TKVPXMImage", j2k = "|JPEG2000 Code Stream|TKVJ2KImage";
  const std::vector<std::string> expected = {
      "TIF" + tiff, "TIFF" + tiff, "FAX" + tiff, "G3N" + tiff, "G3F" + tiff,
      "GIF|CompuServe Bitmap|TKVGIFImage",
      "JPG|JPEG Bitmap|TKVJpegImage", "JPEG|JPEG Bitmap|TKVJpegImage", "JPE|JPEG Bitmap|TKVJpegImage",
      "PCX|PaintBrush|TKVPCXImage",
      "DIB|Windows Bitmap|TKVBMPImage", "RLE|Windows Bitmap|TKVBMPImage",
      "PNG|Portable Network Graphics|TKVPNGImage",
      "TGA" + tga, "TARGA" + tga, "VDA" + tga, "ICB" + tga, "VST" + tga, "PIX" + tga,
      "PXM" + pxm, "PPM" + pxm, "PGM" + pxm, "PBM" + pxm,
      "JP2|JPEG2000|TKVJP2Image",
      "J2K" + j2k, "JPC" + j2k, "J2C" + j2k};
  // The vectors are compared element by element, so the order of registration is checked along
  // with the content.
  EXPECT_EQ(Listed(before), expected);
  // BMP is absent from the list above, where TKVBMPImage has only DIB and RLE, so this name finds
  // no class.
  EXPECT_EQ(TPicture::ClassOfFile("a.bmp"), nullptr);
  EXPECT_EQ(TPicture::ClassOfFile("a.ico"), nullptr);
  // The lookup takes the extension of the file name and ignores its case.
  EXPECT_EQ(TPicture::ClassOfFile("dir.tif/a.Tiff"), &TKVTIFFImage::Class);
  KVUnregisterFormats();
  EXPECT_EQ(TPicture::FileFormats().size(), before);
}

TEST(GraphicAdapters, ALaterRegistrationOfAnExtensionWins) {
  // The two registrations differ in case but mean the same extension.
  TPicture::RegisterFileFormat("tga", "first", &TKVPCXImage::Class);
  TPicture::RegisterFileFormat("TGA", "second", &TKVTGAImage::Class);
  EXPECT_EQ(TPicture::ClassOfFile("x.tGa"), &TKVTGAImage::Class);
  // Taking out the later class brings the earlier one back: a new registration hides the old entry
  // and does not replace it.
  TPicture::UnregisterGraphicClass(&TKVTGAImage::Class);
  EXPECT_EQ(TPicture::ClassOfFile("x.tga"), &TKVPCXImage::Class);
  TPicture::UnregisterGraphicClass(&TKVPCXImage::Class);
  // This holds only while no other test leaves a TGA registration behind.
  EXPECT_EQ(TPicture::ClassOfFile("x.tga"), nullptr);
}

TEST(GraphicAdapters, APictureLoadsEachClassByExtensionAndRefusesUnknownOnes) {
  struct TCase {
    const char* saveAs;  // written by the I/O component under this extension
    const char* loadAs;  // then renamed to this one
    const char* className;
  };
  // In most rows the two extensions differ. The file is written as .tif, for example, and loaded
  // as .FAX, so the class must come from the registration table while the content stays TIFF.
  const TCase cases[] = {
      {".tif", ".FAX", "TKVTIFFImage"}, {".gif", ".gif", "TKVGIFImage"}, {".jpg", ".JPE", "TKVJpegImage"},
      {".pcx", ".pcx", "TKVPCXImage"},  {".bmp", ".dib", "TKVBMPImage"}, {".png", ".png", "TKVPNGImage"},
      {".tga", ".vst", "TKVTGAImage"},  {".ppm", ".pxm", "TKVPXMImage"}, {".jp2", ".jp2", "TKVJP2Image"},
      {".j2k", ".j2c", "TKVJ2KImage"}};
  KVRegisterFormats();
  TKelvoraIO writer;
  Paint(*writer.GetKVBitmap());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.loadAs);
    const std::string saved = TempFile(std::string("picture") + c.saveAs);
    writer.SaveToFile(saved);
    ASSERT_FALSE(writer.Aborting);
    const std::string path = TempFile(std::string("picture") + c.loadAs);
    // The rename changes only the name; the bytes remain those the writer produced.
    std::filesystem::rename(saved, path);
    TPicture picture;
    picture.LoadFromFile(path);
    ASSERT_NE(picture.GetClassGraphic(), nullptr);
    EXPECT_EQ(picture.GetClassGraphic()->ClassName(), c.className);
    EXPECT_EQ(picture.GetWidth(), 7);
    EXPECT_EQ(picture.GetHeight(), 5);
  }
  TPicture picture;
  // The picture is given a graphic first, so that the check after the two refusals can tell
  // whether a failed load drops it.
  picture.Assign(TBitmap());
  // Neither .bmp nor a name without an extension has a registered class, and both are expected to
  // end in EInvalidGraphic.
  EXPECT_THROW(picture.LoadFromFile(TempFile("picture.bmp")), EInvalidGraphic);
  EXPECT_THROW(picture.LoadFromFile(TempFile("picture")), EInvalidGraphic);
  EXPECT_NE(picture.GetGraphic(), nullptr);  // as it was
  KVUnregisterFormats();
}

TEST(GraphicAdapters, SavingAPictureConvertsToTheExtensionsClass) {
  KVRegisterFormats();
  TKVPNGImage png;
  Paint(png.Image());
  TPicture picture;
  // The picture now holds a PNG graphic. Saving it under .pcx has to go through a graphic of the
  // PCX class, since the file could not be loaded back as one otherwise.
  picture.Assign(png);
  const std::string path = TempFile("converted.pcx");
  picture.SaveToFile(path);
  TPicture back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.GetClassGraphic()->ClassName(), "TKVPCXImage");
  // The four painted colours survive the PCX exactly, so the pixels can be compared without a
  // tolerance.
  EXPECT_TRUE(SamePixels(static_cast<TKVGraphicBase*>(back.GetClassGraphic())->Image(), png.Image()));
  EXPECT_THROW(picture.SaveToFile(TempFile("converted.xyz")), EInvalidGraphic);
  KVUnregisterFormats();
}

TEST(GraphicAdapters, AssignFromAnEightBitBitmapMakesItTwentyFourBits) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(3, 2);
  TKVJpegImage jpeg;
  jpeg.Assign(&bitmap);
  // Assign changes its source here: the 8-bit bitmap handed in is itself 24-bit afterwards. A
  // caller that needs the old format has to keep a copy.
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
  EXPECT_EQ(jpeg.GetWidth(), 3);
  EXPECT_EQ(jpeg.GetHeight(), 2);
  TBitmap mono;
  mono.SetMonochrome(true);
  mono.SetSize(4, 4);
  jpeg.Assign(&mono);
  EXPECT_EQ(mono.GetPixelFormat(), pf1bit);  // left as it is
  int changes = 0;
  TKVPNGImage png;
  // The handler is attached before Assign, and one Assign may report one change only.
  png.OnChange = [&](void*) { ++changes; };
  png.Assign(&jpeg);
  EXPECT_EQ(changes, 1);
  // The 4 comes from the monochrome bitmap, which replaced the 3 x 2 picture in the JPEG graphic.
  EXPECT_EQ(png.GetWidth(), 4);
  EXPECT_FALSE(png.GetEmpty());
}

// A block of each graphic written by WriteData followed by more data; ReadData reads the block
// and leaves the stream at the data after it. The PCX keeps its palette and the Targa its
// footer at the block's end, which only a reader bounded to the block finds.
TEST(GraphicAdapters, FormBlocksReadBackExactlyAndStopAtTheirEnd) {
  TKVPCXImage pcx;
  TKVPNGImage png;
  TKVTGAImage tga;
  for (TKVGraphicBase* g : std::vector<TKVGraphicBase*>{&pcx, &png, &tga}) {
    SCOPED_TRACE(g->ClassName());
    Paint(g->Image());
    // One sample of 8 bits makes the PCX a palette image. Its 256-colour palette is looked for 769
    // bytes before the end of the data, so a reader that took the stream's end for the block's end
    // would look 4 bytes too late, because of the tail written below.
    g->IO().Params().BitsPerSample = 8;
    g->IO().Params().SamplesPerPixel = 1;
    g->IO().Params().TGA_ImageName = "Job";
    TMemoryStream stream;
    g->WriteData(stream);
    stream.WriteBuffer("TAIL", 4);
    stream.SetPosition(0);
    // A fresh object of the same class does the reading, so nothing can be left over from the one
    // that wrote.
    std::unique_ptr<TGraphic> back = g->ClassType()->Create();
    back->ReadData(stream);
    auto& read = static_cast<TKVGraphicBase&>(*back);
    EXPECT_FALSE(read.IO().Aborting);
    TKVBitmap expected;
    Paint(expected);
    EXPECT_TRUE(SamePixels(read.Image(), expected));
    if (g == &tga) EXPECT_EQ(read.IO().Params().TGA_ImageName, "Job");
    char tail[4] = {};
    // Getting all four bytes, unchanged, shows that ReadData consumed neither more nor less than
    // its block.
    EXPECT_EQ(stream.Read(tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL");
  }
}

TEST(GraphicAdapters, FormBlockSizesOfZeroAndPastTheEnd) {
  // A block starts with its length in four bytes, low byte first. The length is zero here, and the
  // X after it belongs to whatever comes next.
  TBytesStream empty({0, 0, 0, 0, 'X'});
  TKVPNGImage png;
  png.ReadData(empty);
  EXPECT_EQ(png.GetWidth(), 0);
  // Only the length was consumed.
  EXPECT_EQ(empty.GetPosition(), 4);

  Paint(png.Image());
  // The first block promises 9 bytes and has 3. The second has a length of all ones, which is
  // 4294967295 unsigned or -1 signed, with 2 bytes behind it. Both must raise whichever way the
  // length is read.
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 3},
                                            std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}}) {
    TBytesStream stream(bytes);
    EXPECT_THROW(png.ReadData(stream), EReadError);
    // The picture painted above is still there, so a failed read does not clear the graphic.
    EXPECT_EQ(png.GetWidth(), 7);
  }
}

TEST(GraphicAdapters, TheClipboardExchangesAPackedDib) {
  TKVTIFFImage tiff;
  Paint(tiff.Image());
  TClipboardFormat format = 0;
  GlobalBlock data;
  // The 77 is a marker: it must come back unchanged, as no palette is handed out with the DIB. The
  // format starts at 0 so that CF_DIB can only come from the call.
  HPALETTE palette = 77;
  tiff.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_DIB);
  EXPECT_EQ(palette, 77u);
  // The reader is of another class than the writer, since the packed DIB does not depend on either
  // file format.
  TKVGIFImage gif;
  gif.LoadFromClipboardFormat(CF_DIB, data, 0);
  EXPECT_TRUE(SamePixels(gif.Image(), tiff.Image()));
  gif.LoadFromClipboardFormat(1, GlobalBlock(16), 0);  // another format: ignored
  // Sixteen bytes are too few for the 40 of a BITMAPINFOHEADER.
  gif.LoadFromClipboardFormat(CF_DIB, GlobalBlock(16), 0);  // malformed: ignored
  EXPECT_TRUE(SamePixels(gif.Image(), tiff.Image()));
}

TEST(GraphicAdapters, DrawEqualsRenderToCanvas) {
  TKVPNGImage png;
  Paint(png.Image());
  png.Filter = rfFastLinear;
  TBitmap drawn, rendered;
  for (TBitmap* b : {&drawn, &rendered}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(30, 20);
  }
  // TRect holds edges and RenderToCanvas takes a size: 24 - 3 gives the width of 21 and 17 - 2 the
  // height of 15 used in the next call.
  png.Draw(drawn.Canvas(), TRect{3, 2, 24, 17});
  png.Image().RenderToCanvas(&rendered.Canvas(), 3, 2, 21, 15, rfFastLinear, 1.0);
  bool same = true, painted = false;
  for (int32_t y = 0; y < 20; ++y) {
    same &= std::memcmp(drawn.ScanLine(y), rendered.ScanLine(y), size_t(drawn.RowLen())) == 0;
    // Two bitmaps that stayed all zero would also be equal, so at least one byte has to differ
    // from zero.
    for (int32_t x = 0; x < 30 * 3; ++x) painted |= drawn.ScanLine(y)[x] != 0;
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(painted);
}

// A metafile class is not among the registered ten: the test registers it itself.
TEST(GraphicAdapters, MetafilesLoadThroughTheirOwnClass) {
  const size_t before = TPicture::FileFormats().size();
  TPicture::RegisterFileFormat("WMF", "Windows Metafile", &TKVMetafileImage::Class);
  TPicture::RegisterFileFormat("EMF", "Enhanced Metafile", &TKVMetafileImage::Class);
  const std::string folder = std::string(BRELLWICK_TEST_DATA) + "/metafile/";
  for (const char* name : {"libreoffice_shapes.wmf", "libreoffice_shapes.emf"}) {
    SCOPED_TRACE(name);
    // The metafile loaded directly is the reference, first for the size and then for the colours.
    TMetafile own;
    own.LoadFromFile(folder + name);
    TPicture picture;
    picture.LoadFromFile(folder + name);
    ASSERT_NE(picture.GetClassGraphic(), nullptr);
    EXPECT_EQ(picture.GetClassGraphic()->ClassName(), "TKVMetafileImage");
    EXPECT_GT(own.GetWidth(), 500);
    EXPECT_EQ(picture.GetWidth(), own.GetWidth());
    EXPECT_EQ(picture.GetHeight(), own.GetHeight());
    // The cast throws if the picture chose another class, so the lines after it cannot work on the
    // wrong type.
    auto& graphic = dynamic_cast<TKVMetafileImage&>(*picture.GetClassGraphic());
    EXPECT_EQ(graphic.Metafile().GetEnhanced(), std::string(name).ends_with(".emf"));

    // drawn over grey: where the metafile paints, its colours; elsewhere the grey stays
    QImage played(own.GetWidth(), own.GetHeight(), QImage::Format_RGB32);
    played.fill(Qt::white);
    own.Play(played, 0, 0);
    QPoint red(-1, -1);
    for (int y = 0; y < played.height() && red.x() < 0; ++y)
      for (int x = 0; x < played.width() && red.x() < 0; ++x)
        if (played.pixel(x, y) == qRgb(200, 0, 0)) red = QPoint(x + 2, y + 2);
    ASSERT_GE(red.x(), 0);
    // The bottom right corner shows the white fill, so the grey must survive at the same place on
    // the canvas below.
    ASSERT_EQ(played.pixel(own.GetWidth() - 1, own.GetHeight() - 1), qRgb(255, 255, 255));
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    // The canvas is 20 pixels larger each way and the picture is drawn at 10, 10, which leaves a
    // margin of 10 on every side.
    canvas.SetSize(own.GetWidth() + 20, own.GetHeight() + 20);
    canvas.Canvas().Brush.Color = 0x808080;
    canvas.Canvas().FillRect(TRect{0, 0, canvas.GetWidth(), canvas.GetHeight()});
    graphic.Draw(canvas.Canvas(), TRect{10, 10, 10 + own.GetWidth(), 10 + own.GetHeight()});
    // Canvas colours keep red in the lowest byte, so a red of 200 reads as 0x0000C8. QImage's qRgb
    // above has red in the third byte.
    EXPECT_EQ(canvas.Canvas().GetPixel(10 + red.x(), 10 + red.y()), 0x0000C8);
    // 9 plus the width is the drawing offset of 10 plus the last column, so this is the corner
    // found white above.
    EXPECT_EQ(canvas.Canvas().GetPixel(9 + own.GetWidth(), 9 + own.GetHeight()), 0x808080);
    // The point 5, 5 lies in the margin, outside the rectangle drawn to.
    EXPECT_EQ(canvas.Canvas().GetPixel(5, 5), 0x808080);
  }
  // anything else under a metafile's extension is refused
  const std::string bad = TempFile("not_a_metafile.wmf");
  // Sixty-four bytes of 7 match no metafile header.
  WriteFile(bad, std::vector<uint8_t>(64, 7));
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(bad), EInvalidGraphic);
  EXPECT_TRUE(picture.Empty());
  // One call removes both the WMF and the EMF entry, as they share a class.
  TPicture::UnregisterGraphicClass(&TKVMetafileImage::Class);
  EXPECT_EQ(TPicture::FileFormats().size(), before);
}


// A placeable WMF of 400 x 4 units at one unit per inch is 38400 x 384 pixels on a 96 dpi screen:
// the picture keeps the import's limit of 16000 on its longer side, and so does its DIB.
TEST(GraphicAdapters, MetafileSizeIsCappedAsTheImportCapsIt) {
  // The pixel size of a placeable metafile depends on the screen's resolution, so it is fixed at
  // 96 for the numbers below.
  ScreenDpi dpi(96);
  mfb::Wmf wmf;
  // Objects are selected by their order of creation: the pen is 0 and the brush on the next line
  // is 1.
  wmf.Placeable(0, 0, 400, 4, 1).WindowOrg(0, 0).WindowExt(400, 4).Pen(5, 0, 0).Select(0);
  wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(0, 0, 400, 4);
  TMemoryStream stream;
  const std::vector<uint8_t> bytes = wmf.Bytes();
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  TKVMetafileImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(image.GetWidth(), 16000);
  // The height shrinks by the same factor as the width: 384 * 16000 / 38400 = 160.
  EXPECT_EQ(image.GetHeight(), 160);
  TClipboardFormat format = 0;
  GlobalBlock data;
  HPALETTE palette = 0;
  image.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_DIB);
  const std::span<const uint8_t> dib = data.Bytes();
  // The header fields read below lie within the first 40 bytes, so the size is asserted before
  // they are touched.
  ASSERT_GT(dib.size(), 40u);
  // The top byte is shifted as unsigned, because 24 places could carry an int into its sign bit.
  // Offsets 4 and 8 of the header hold the width and height.
  auto le32 = [&](size_t at) { return int32_t(dib[at] | dib[at + 1] << 8 | dib[at + 2] << 16 | uint32_t(dib[at + 3]) << 24); };
  EXPECT_EQ(le32(4), 16000);
  EXPECT_EQ(le32(8), 160);
  TKVBitmap back;
  ASSERT_GT(_CopyDIB2BitmapEx(data, &back), 0);
  // This is the centre of the 16000 x 160 picture, well inside the red rectangle.
  const TRGB middle = back.GetPixels(8000, 80);
  EXPECT_EQ(int(middle.r) << 16 | int(middle.g) << 8 | middle.b, 0xFF0000);
}

// The clipboard's DIB is played into band by band: a 16000 x 16000 picture holds the DIB and
// one band, its rows bottom-up, the untouched rest white.
TEST(GraphicAdapters, AMetafilesClipboardDibIsPlayedIntoInBands) {
  KVInitViewGlobals();
  ScreenDpi dpi(96);
  mfb::Wmf wmf;
  // At 60 units per inch and 96 dpi, 1000 units make 1000 / 60 * 96 = 1600 pixels.
  wmf.Placeable(0, 0, 1000, 1000, 60).WindowOrg(0, 0).WindowExt(1000, 1000).Pen(5, 0, 0).Select(0);
  wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(0, 0, 10, 20);
  TMemoryStream stream;
  const std::vector<uint8_t> bytes = wmf.Bytes();
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  TKVMetafileImage image;
  image.LoadFromStream(stream);
  ASSERT_EQ(image.GetWidth(), 1600);
  // Setting the size stretches the picture tenfold without loading it again. One unit is now 16
  // pixels, so the box of 10 x 20 units covers 160 x 320.
  image.SetWidth(16000);
  image.SetHeight(16000);
  TClipboardFormat format = 0;
  GlobalBlock data;
  HPALETTE palette = 0;
  // The watch starts after loading, so the memory it reports is that of the clipboard call.
  TAllocationWatch watch;
  image.SaveToClipboardFormat(format, data, palette);
  // A row is 16000 * 3 = 48000 bytes, already a multiple of 4 and so without padding. The pixels
  // start at byte 40, which leaves 4 of the 44 bytes behind the last row. The total is 768000044.
  constexpr int64_t kDib = 44 + int64_t(16000) * 48000;
  ASSERT_EQ(data.Size(), kDib);
  // The 34 MiB over the DIB leave room for a band but not for a second picture of 768 MB. The
  // check is skipped where the peak cannot be measured.
  if (watch.Available()) EXPECT_LT(watch.PeakHeld(), kDib + (int64_t(34) << 20));
  // the red box covers 160 x 320 pixels from the top left: the last rows of the DIB
  const uint8_t* rows = data.Data() + 40;
  // Rows are stored bottom-up: y = 0 is found in the last row and y = 15999 at the start of the
  // data.
  auto at = [&](int x, int y) { return rows + int64_t(15999 - y) * 48000 + 3 * x; };
  // The DIB stores blue first, so the bytes are turned round to compare as red, green, blue.
  const auto rgb = [](const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; };
  EXPECT_EQ(rgb(at(0, 0)), 0xFF0000u);
  // The four points from here on sit on both sides of the box's edge: 159, 319 is its last red
  // pixel, and one step right or down is white.
  EXPECT_EQ(rgb(at(159, 319)), 0xFF0000u);
  EXPECT_EQ(rgb(at(160, 319)), 0xFFFFFFu);
  EXPECT_EQ(rgb(at(159, 320)), 0xFFFFFFu);
  EXPECT_EQ(rgb(at(15999, 15999)), 0xFFFFFFu);
}

// A picture past its play's budget gives no clipboard DIB and leaves a canvas it is drawn on as
// it was, rather than a part of it; a small one of the same records is played whole.
TEST(GraphicAdapters, AMetafilePastItsBudgetGivesNoPicture) {
  // In RLE8 the bytes 0, 1 mark the end of the bitmap, so no pixel is coded at all. Each record
  // stays tiny but declares 2048 x 2048 pixels, about 4.2 million.
  const std::vector<uint8_t> endOnly = mfb::Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  // Three records stay within the budget. Ten thousand declare some 42 billion pixels and go past
  // it.
  for (int records : {3, 10000}) {
    SCOPED_TRACE(records);
    mfb::Wmf wmf;
    wmf.WindowOrg(0, 0).WindowExt(64, 64);
    for (int i = 0; i < records; ++i) wmf.StretchDib(0, 0, 64, 64, 0, 0, 2048, 2048, endOnly);
    TMemoryStream stream;
    const std::vector<uint8_t> bytes = wmf.Bytes();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TKVMetafileImage image;
    image.LoadFromStream(stream);
    ASSERT_EQ(image.GetWidth(), 64);
    image.SetWidth(100);
    image.SetHeight(100);
    TClipboardFormat format = 0;
    GlobalBlock data;
    HPALETTE palette = 0;
    image.SaveToClipboardFormat(format, data, palette);
    // For three records the block is 44 bytes plus 100 rows of 100 * 3 = 300 bytes, 30044 in all.
    // Past the budget it stays empty.
    EXPECT_EQ(data.Size(), records == 3 ? 44 + 100 * 300 : 0);
    TBitmap canvas;
    canvas.SetPixelFormat(pf32bit);
    canvas.SetSize(100, 100);
    // White differs from what the records paint, so an untouched canvas can be told from a painted
    // one.
    canvas.Image().fill(Qt::white);
    image.Draw(canvas.Canvas(), TRect{0, 0, 100, 100});
    // The value is ARGB: opaque blue, from the first palette entry, when the picture was played,
    // and the white fill when it was refused.
    EXPECT_EQ(canvas.Image().pixel(50, 50), records == 3 ? 0xFF0000FFu : 0xFFFFFFFFu);
  }
}

}  // namespace
