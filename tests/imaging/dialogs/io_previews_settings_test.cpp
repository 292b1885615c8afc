/*
 * Exercises the free functions behind the previews settings dialog, with no dialog created. A set
 * of page flags and a file type are resolved into the pages shown and the active one. The values
 * being edited live in a TIOPreviewsWorking: IOPreviewsReset fills it from a TIOParamsVals, the
 * TIFF change functions keep its bits, samples and photometric consistent with the chosen list
 * items, and IOPreviewsWrite puts one page's values back. Most tests run a table of cases, and
 * each test builds its own data, so their order does not matter.
 */
#include "imaging/dialogs/io_previews_settings.h"

#include <gtest/gtest.h>

#include "imaging/params/io_params.h"

namespace {

TEST(IOPreviewsPages, AutoAddsTheFileTypesPageAndDCXHasNone) {
  TPreviewParams pages{ppAUTO};
  EXPECT_FALSE(IOPreviewsResolvePages(pages, 19));  // DCX
  // The call works on the set in place, turning ppAUTO into the page of the file type, so the set
  // is rebuilt before the next case.
  pages = {ppAUTO};
  EXPECT_TRUE(IOPreviewsResolvePages(pages, 13));  // JP2
  EXPECT_TRUE(pages.Contains(ppJ2000));
  EXPECT_EQ(IOPreviewsActivePage(pages, false, 13), pgJ20001);
  TPreviewParams none;
  // An empty set still resolves to true; only an automatic choice without a page fails. A true
  // result therefore does not promise a page, and the active page can be pgNone.
  EXPECT_TRUE(IOPreviewsResolvePages(none, 3));
  EXPECT_EQ(IOPreviewsActivePage(none, false, 3), pgNone);
}

TEST(IOPreviewsPages, AllShowsEightPagesOfEachVariantAndFileTypeChoosesActive) {
  for (bool simplified : {false, true}) {
    auto shown = IOPreviewsShownPages(TPreviewParams{ppALL}, simplified);
    EXPECT_EQ(shown, IOPreviewsVariantPages(simplified));
    EXPECT_EQ(shown.size(), 8u);
  }
  // The simplified flag picks the page variant: pages ending in 2 when it is true, those ending in
  // 1 when it is false.
  EXPECT_EQ(IOPreviewsActivePage(TPreviewParams{ppALL}, true, 2), pgGIF2);
  EXPECT_EQ(IOPreviewsActivePage(TPreviewParams{ppALL}, false, 1), pgTIFF1);
  // A file type whose page is not shown leaves the first shown page active.
  EXPECT_EQ(IOPreviewsActivePage(TPreviewParams{ppBMP, ppPNG}, false, 3), pgBMP1);
}

TEST(IOPreviewsTIFFCompression, MapsBothWaysWithAndWithoutLZW) {
  // LZW takes item 5 when it is offered, which pushes JPEG and PACKBITS from 5 and 6 to 6 and 7.
  // Without it, an LZW value is shown as item 6, the place of PACKBITS. Values that have no item,
  // such as ioTIFF_OLDJPEG, fall back to item 0.
  struct Case { TIOTIFFCompression value; int32_t withLZW; int32_t without; };
  const Case cases[] = {
      {ioTIFF_UNCOMPRESSED, 0, 0}, {ioTIFF_CCITT1D, 1, 1}, {ioTIFF_G4FAX, 4, 4}, {ioTIFF_LZW, 5, 6},
      {ioTIFF_JPEG, 6, 5}, {ioTIFF_PACKBITS, 7, 6}, {ioTIFF_OLDJPEG, 0, 0}, {ioTIFF_UNKNOWN, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IOPreviewsTIFFCompressionToItem(c.value, true), c.withLZW) << int(c.value);
    EXPECT_EQ(IOPreviewsTIFFCompressionToItem(c.value, false), c.without) << int(c.value);
  }
  EXPECT_EQ(IOPreviewsTIFFCompressionItems(true).size(), 8u);
  EXPECT_EQ(IOPreviewsTIFFCompressionItems(false)[5], "JPEG");
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(5, true), ioTIFF_LZW);
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(5, false), ioTIFF_JPEG);
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(6, false), ioTIFF_PACKBITS);
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(7, true), ioTIFF_PACKBITS);
  // Without LZW the last mapped item is 6, so 7 is past the end; like -1 it gives uncompressed
  // instead of failing.
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(7, false), ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(IOPreviewsTIFFItemToCompression(-1, true), ioTIFF_UNCOMPRESSED);
}

TEST(IOPreviewsTIFFColours, FullPageChangeRules) {
  // The control named by change keeps its value and the other one is adjusted to it. Picking RGB
  // with colours item 0 moves colours to 4 and gives 8 bits by 3 samples; picking colours item 0
  // under RGB moves the photometric to BLACKISZERO with 1 bit. WHITEISZERO survives that choice
  // because it already suits one bit, while 4 bits turn BLACKISZERO into a palette.
  struct Case {
    TIOTIFFChange change;
    int32_t photometricIn, coloursIn, photometricOut, coloursOut, bits, samples;
  };
  const Case cases[] = {
      {TIOTIFFChange::Photometric, ioTIFF_RGB, 0, ioTIFF_RGB, 4, 8, 3},
      {TIOTIFFChange::Photometric, ioTIFF_CIELAB, 1, ioTIFF_CIELAB, 4, 8, 3},
      {TIOTIFFChange::Photometric, ioTIFF_RGBPALETTE, 4, ioTIFF_RGBPALETTE, 2, 8, 1},
      {TIOTIFFChange::Photometric, ioTIFF_BLACKISZERO, 1, ioTIFF_BLACKISZERO, 2, 8, 1},
      {TIOTIFFChange::Photometric, ioTIFF_WHITEISZERO, 0, ioTIFF_WHITEISZERO, 0, 1, 1},
      {TIOTIFFChange::Photometric, ioTIFF_CMYK, 2, ioTIFF_CMYK, 4, 8, 4},
      {TIOTIFFChange::Colours, ioTIFF_RGB, 0, ioTIFF_BLACKISZERO, 0, 1, 1},
      {TIOTIFFChange::Colours, ioTIFF_WHITEISZERO, 0, ioTIFF_WHITEISZERO, 0, 1, 1},
      {TIOTIFFChange::Colours, ioTIFF_BLACKISZERO, 1, ioTIFF_RGBPALETTE, 1, 4, 1},
      {TIOTIFFChange::Colours, ioTIFF_RGB, 2, ioTIFF_RGBPALETTE, 2, 8, 1},
      {TIOTIFFChange::Colours, ioTIFF_TRANSPMASK, 2, ioTIFF_RGBPALETTE, 2, 8, 1},
      {TIOTIFFChange::Colours, ioTIFF_BLACKISZERO, 2, ioTIFF_BLACKISZERO, 2, 8, 1},
      {TIOTIFFChange::Colours, ioTIFF_BLACKISZERO, 3, ioTIFF_BLACKISZERO, 3, 16, 1},
  };
  for (const Case& c : cases) {
    TIOPreviewsWorking w;
    int32_t photometric = c.photometricIn, colours = c.coloursIn;
    // Compression item 7 with LZW offered is PACKBITS. It must reach the working copy unchanged in
    // every case, since the full page does not tie compression to colours.
    IOPreviewsTIFFFullChange(w, c.change, 7, photometric, colours, true);
    EXPECT_EQ(photometric, c.photometricOut) << c.photometricIn << "/" << c.coloursIn;
    EXPECT_EQ(colours, c.coloursOut) << c.photometricIn << "/" << c.coloursIn;
    EXPECT_EQ(w.bits, c.bits) << c.photometricIn << "/" << c.coloursIn;
    EXPECT_EQ(w.samples, c.samples) << c.photometricIn << "/" << c.coloursIn;
    EXPECT_EQ(w.compression, ioTIFF_PACKBITS);
  }
}

TEST(IOPreviewsTIFFColours, SimplifiedPageChangeRules) {
  // Here compression and colours limit each other, and item 3 is full colour, where the full page
  // uses 4. Choosing G4FAX forces item 0 with 1 bit, and choosing JPEG forces item 3. In the other
  // direction a colour choice that the compression cannot hold resets it to uncompressed: CCITT1D
  // with 8 bits becomes item 0, while JPEG with 8 bits stays.
  struct Case {
    TIOTIFFChange change;
    int32_t compressionIn, coloursIn, compressionOut, coloursOut, bits, samples;
  };
  // Items with LZW: 0 uncompressed, 1 CCITT1D, 4 G4FAX, 5 LZW, 6 JPEG, 7 PACKBITS.
  const Case cases[] = {
      {TIOTIFFChange::Compression, 4, 3, 4, 0, 1, 1},
      {TIOTIFFChange::Compression, 6, 0, 6, 3, 8, 3},
      {TIOTIFFChange::Colours, 1, 2, 0, 2, 8, 1},
      {TIOTIFFChange::Colours, 1, 0, 1, 0, 1, 1},
      {TIOTIFFChange::Colours, 6, 1, 0, 1, 4, 1},
      {TIOTIFFChange::Colours, 6, 2, 6, 2, 8, 1},
      {TIOTIFFChange::Colours, 5, 1, 5, 1, 4, 1},
  };
  for (const Case& c : cases) {
    TIOPreviewsWorking w;
    int32_t compression = c.compressionIn, colours = c.coloursIn;
    IOPreviewsTIFFSimpleChange(w, c.change, compression, colours, true);
    EXPECT_EQ(compression, c.compressionOut) << c.compressionIn << "/" << c.coloursIn;
    EXPECT_EQ(colours, c.coloursOut) << c.compressionIn << "/" << c.coloursIn;
    EXPECT_EQ(w.bits, c.bits) << c.compressionIn << "/" << c.coloursIn;
    EXPECT_EQ(w.samples, c.samples) << c.compressionIn << "/" << c.coloursIn;
  }
  TIOPreviewsWorking fax;
  // Item 2 lies before the place where LZW shifts the list, so passing false does not change its
  // meaning.
  int32_t compression = 2, colours = 2;
  IOPreviewsTIFFSimpleChange(fax, TIOTIFFChange::Compression, compression, colours, false);
  EXPECT_EQ(fax.photometric, ioTIFF_BLACKISZERO);
}

TEST(IOPreviewsTIFFColours, ShownItemFollowsBitsThenPhotometric) {
  // The photometric can override the depth: 1 bit with RGB shows item 4, yet 16 bits with RGB
  // shows 3. At 4 bits only the palette case shows item 1; WHITEISZERO shows 2.
  struct Case { int32_t bits, samples; TIOTIFFPhotometInterpret photometric; int32_t item; };
  const Case cases[] = {
      {1, 1, ioTIFF_RGB, 4}, {1, 1, ioTIFF_BLACKISZERO, 0}, {4, 1, ioTIFF_WHITEISZERO, 2},
      {4, 1, ioTIFF_RGBPALETTE, 1}, {8, 1, ioTIFF_RGBPALETTE, 2}, {16, 1, ioTIFF_RGB, 3},
      {8, 3, ioTIFF_RGB, 4}, {8, 4, ioTIFF_CMYK, 4}, {8, 1, ioTIFF_YCBCR, 4},
  };
  for (const Case& c : cases) {
    TIOPreviewsWorking w;
    w.bits = c.bits;
    w.samples = c.samples;
    w.photometric = c.photometric;
    EXPECT_EQ(IOPreviewsTIFFColourItem(w), c.item) << c.bits << "x" << c.samples << " " << int(c.photometric);
  }
  TIOPreviewsWorking jpeg;
  jpeg.compression = ioTIFF_JPEG;
  jpeg.bits = 1;
  jpeg.samples = 1;
  // This query also changes its argument: a JPEG working copy at 1 bit by 1 sample is raised to 8
  // by 3 to match the item returned. The checks on bits and samples depend on this call coming
  // first.
  EXPECT_EQ(IOPreviewsTIFFSimpleColourItem(jpeg), 3);
  EXPECT_EQ(jpeg.bits, 8);
  EXPECT_EQ(jpeg.samples, 3);
}

TEST(IOPreviewsWorkingCopy, ResetDerivesColourChoicesAndKeepsUnmatched) {
  TIOParamsVals params(nullptr);
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 4;
  TIOPreviewsWorking w;
  IOPreviewsReset(w, params);
  EXPECT_EQ(w.bmpColours, 1);
  EXPECT_EQ(w.pcxColours, 1);
  EXPECT_EQ(w.pngColours, 1);
  EXPECT_EQ(w.gifBits, 4);
  params.SamplesPerPixel = 3;
  // Three samples of 5 bits make 15 bits per pixel, which is item 3 for BMP and PCX but item 2 for
  // TGA, as each format has its own list.
  params.BitsPerSample = 5;
  IOPreviewsReset(w, params);
  EXPECT_EQ(w.bmpColours, 3);
  EXPECT_EQ(w.pcxColours, 3);
  EXPECT_EQ(w.tgaColours, 2);
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 16;
  // One sample of 16 bits matches no BMP choice, so a value set beforehand must survive the reset.
  // A reused working copy can thus carry an earlier choice.
  w.bmpColours = 4;
  IOPreviewsReset(w, params);
  EXPECT_EQ(w.bmpColours, 4);
}

TEST(IOPreviewsWorkingCopy, WriteTouchesOnlyThePagesKeysAndFileType) {
  TIOParamsVals params(nullptr);
  TIOPreviewsWorking w;
  IOPreviewsReset(w, params);
  // These values differ from the ones in params, so a write that strays outside its page shows up
  // in the checks below.
  w.quality = 33;
  w.compression = ioTIFF_PACKBITS;
  w.gifImageIndex = 4;
  w.bmpColours = 1;
  w.rate = 0.25;
  w.j2000ColorSpace = ioJ2000_GRAYLEV;
  IOPreviewsWrite(w, pgJPEG2, params);
  EXPECT_EQ(params.FileType, 3);
  EXPECT_EQ(params.JPEG_Quality, 33);
  EXPECT_EQ(params.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(params.BitsPerSample, 8);
  IOPreviewsWrite(w, pgGIF1, params);
  EXPECT_EQ(params.FileType, 2);
  EXPECT_EQ(params.GIF_ImageIndex, 4);
  // The GIF page stores its image index under the TIFF key as well.
  EXPECT_EQ(params.TIFF_ImageIndex, 4);
  EXPECT_EQ(params.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  IOPreviewsWrite(w, pgBMP1, params);
  EXPECT_EQ(params.FileType, 5);
  // BMP item 1 is written as 4 bits by 1 sample, the reverse of what the reset derives.
  EXPECT_EQ(params.BitsPerSample, 4);
  EXPECT_EQ(params.SamplesPerPixel, 1);
  IOPreviewsWrite(w, pgJ20001, params);
  EXPECT_EQ(params.FileType, 14);
  EXPECT_EQ(params.J2000_Rate, 0.25);
  // Grey J2000 sets 8 bits by 1 sample, replacing the 4 bits left by the BMP write.
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 1);
  const struct { TIOPreviewsPage page; int32_t fileType; } types[] = {
      {pgTIFF2, 1}, {pgPCX1, 4}, {pgPNG1, 8}, {pgTGA1, 11}, {pgJPEG1, 3}};
  for (auto t : types) {
    IOPreviewsWrite(w, t.page, params);
    EXPECT_EQ(params.FileType, t.fileType);
  }
  // The TIFF page came first in the loop, and the pages written after it left its compression
  // alone.
  EXPECT_EQ(params.TIFF_Compression, ioTIFF_PACKBITS);
}

}  // namespace
