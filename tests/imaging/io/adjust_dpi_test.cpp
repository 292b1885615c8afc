// Evening out unequal resolutions: the size rule, the resized pixels and the loads that call it.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/adjust_dpi.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "io_test_support.h"

namespace {

// When the width is the larger side, the height becomes height * dpiX / dpiY; otherwise the width
// becomes width * dpiY / dpiX. The fraction is dropped: 1100 * 204 / 98 is 2289.8 and gives 2289.
// The side that keeps its size also gives the common resolution.
TEST(EqualDPISize, SizesComeFromTheBitmapInWholeNumbers) {
  struct TCase {
    int32_t width, height, dpiX, dpiY;
    bool changes;
    int32_t newWidth, newHeight, dpi;
  };
  // Rows with changes false leave out the last three fields, which are then 0 and not compared.
  const TCase cases[] = {
      {1728, 1100, 204, 98, true, 1728, 2289, 204},  // fax page: taller
      {1000, 2000, 300, 600, true, 2000, 2000, 600},  // portrait: wider
      {100, 22, 600, 240, true, 100, 55, 600},        // exact ratio, not one short
      {2000, 1000, 300, 600, true, 2000, 500, 300},   // landscape may shrink
      {10, 10, 100, 1600, true, 160, 10, 1600},       // a ratio of 16 still changes
      {10, 10, 100, 1601, false},                     // above 16
      {100, 1, 65535, 1, false},
      {10, 1, 100, 200, false},  // the new height would be 0
      {300, 200, 150, 150, false},
      {300, 200, 0, 150, false},
      {300, 200, -100, 150, false},
      {0, 200, 100, 150, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.dpiX) +
                 "x" + std::to_string(c.dpiY));
    // Starting from -1 makes an output that was not written show up in the comparisons below.
    int32_t w = -1, h = -1, dpi = -1;
    ASSERT_EQ(KVEqualDPISize(c.width, c.height, c.dpiX, c.dpiY, w, h, dpi), c.changes);
    if (!c.changes) continue;
    EXPECT_EQ(w, c.newWidth);
    EXPECT_EQ(h, c.newHeight);
    EXPECT_EQ(dpi, c.dpi);
  }
}

// Row y of a w x h kv24RGB image is grey 10 * (y + 1), column x has blue x.
std::unique_ptr<TKVBitmap> Striped(int32_t w, int32_t h) {
  // TRGB takes blue first, then green and red. The grey fits a byte up to row 24 (250), so images
  // must not be higher than 25 rows.
  auto bitmap = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bitmap->SetPixels_kv24RGB(x, y, TRGB{uint8_t(x), uint8_t(10 * (y + 1)), uint8_t(10 * (y + 1))});
  return bitmap;
}

TEST(KVAdjustDPI, ReturnsANewStretchedBitmapAndTellsParamsThroughTheSetters) {
  TKelvoraView view;
  TKelvoraIO& io = *view.GetKelvoraIO();
  TIOParamsVals& params = io.Params();
  params.Width = 0;  // disagreeing parameters do not matter
  params.Height = 0;
  params.DpiX = 200;
  params.DpiY = 100;
  // A resolution of 1 cannot be mistaken for the 200 expected later, so the view's value shows
  // that it was told.
  view.SetDPI(1, 1);
  std::unique_ptr<TKVBitmap> source = Striped(6, 3);
  // On a change the caller owns the returned bitmap and the source stays as it was. When nothing
  // changes the argument itself is returned, so the later calls compare plain pointers; a second
  // unique_ptr would delete the same bitmap twice.
  std::unique_ptr<TKVBitmap> result(KVAdjustDPI(source.get(), params, false));
  ASSERT_NE(result.get(), source.get());
  ASSERT_EQ(result->GetWidth(), 6);
  ASSERT_EQ(result->GetHeight(), 6);
  EXPECT_EQ(source->GetHeight(), 3);
  // The height goes from 3 to 3 * 200 / 100 = 6, so each source row appears twice: rows 4 and 5
  // both show source row 2, grey 30.
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(result->GetPixels_kv24RGB(5, y).g, 10 * (y / 2 + 1)) << y;
  EXPECT_EQ(result->GetPixels_kv24RGB(5, 0).b, 5);
  EXPECT_EQ(params.Width, 6);
  EXPECT_EQ(params.Height, 6);
  EXPECT_EQ(params.DpiY, 200);
  EXPECT_EQ(params.EXIF_YResolution, 200);
  EXPECT_EQ(view.GetDPIY(), 200);

  params.DpiY = 200;  // even now: the argument comes back
  EXPECT_EQ(KVAdjustDPI(result.get(), params, false), result.get());
  // A resolution of 0 gives no ratio, and the filtered path too returns its argument.
  params.DpiY = 0;
  EXPECT_EQ(KVAdjustDPI(result.get(), params, true), result.get());
}

TEST(KVAdjustDPI, FilteredGivesTwentyFourBitsUnfilteredKeepsThePalette) {
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "stretched");
    TKVBitmap source(4, 4, kv8p);
    source.SetPalette(1, TRGB{0, 0, 255});
    source.Fill(1);
    TIOParamsVals params(nullptr);
    params.DpiX = 100;
    params.DpiY = 300;
    std::unique_ptr<TKVBitmap> result(KVAdjustDPI(&source, params, filtered));
    // A square image is widened: 4 * 300 / 100 = 12.
    ASSERT_EQ(result->GetWidth(), 12);
    EXPECT_EQ(result->GetPixelFormat(), filtered ? kv24RGB : kv8p);
    // Filtering works on 24-bit pixels, so the caller's source changes its format as well. Do not
    // count on its palette after a filtered call.
    EXPECT_EQ(source.GetPixelFormat(), filtered ? kv24RGB : kv8p);  // converted in place
    const TRGB pixel = result->GetPixels(11, 3);
    EXPECT_EQ(pixel.r, 255);
    EXPECT_EQ(pixel.b, 0);
  }
}

TEST(KelvoraIOAdjustDPI, ResizesTheImageAndItsAlphaButTellsNeitherExifNorView) {
  TKelvoraView view;
  TKelvoraIO& io = *view.GetKelvoraIO();
  TKVBitmap* image = io.GetKVBitmap();
  image->Assign(Striped(6, 3).get());
  // Column 2 gets alpha 0, 50 and 100 while column 3 keeps 255, so the check below sees both the
  // doubled rows and the untouched pixels.
  for (int32_t y = 0; y < 3; ++y) image->SetAlpha(2, y, uint8_t(50 * y));
  io.Params().DpiX = 200;
  io.Params().DpiY = 100;
  io.Params().EXIF_YResolution = 100;
  view.SetDPI(7, 7);
  io.AdjustDPI();
  ASSERT_EQ(image->GetWidth(), 6);
  ASSERT_EQ(image->GetHeight(), 6);
  ASSERT_TRUE(image->GetHasAlphaChannel());
  ASSERT_EQ(image->GetAlphaChannel()->GetHeight(), 6);
  for (int32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(image->GetAlpha(2, y), 50 * (y / 2)) << y;
    EXPECT_EQ(image->GetAlpha(3, y), 255) << y;
    EXPECT_EQ(image->GetPixels_kv24RGB(0, y).r, 10 * (y / 2 + 1)) << y;
  }
  EXPECT_FALSE(image->GetAlphaChannel()->Full);
  EXPECT_EQ(io.Params().DpiY, 200);
  EXPECT_EQ(io.Params().Height, 6);
  // Unlike KVAdjustDPI called directly, the component's method changes DpiY and Height but leaves
  // the EXIF value and the view's resolution alone.
  EXPECT_EQ(io.Params().EXIF_YResolution, 100);
  EXPECT_EQ(view.GetDPIY(), 7);
  EXPECT_FALSE(io.Aborting);
}

TEST(KelvoraIOAdjustDPI, HostileResolutionsChangeNothing) {
  TKelvoraIO io;
  // Without the limit on the ratio this single row would become 65535 rows high.
  io.GetKVBitmap()->Allocate(100, 1, kv24RGB);
  io.Params().DpiX = 65535;
  io.Params().DpiY = 1;
  io.AdjustDPI();
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 100);
  EXPECT_EQ(io.GetKVBitmap()->GetHeight(), 1);
  EXPECT_EQ(io.Params().DpiY, 1);
  EXPECT_FALSE(io.Aborting);
}

TEST(KelvoraIOAdjustDPI, AFaxResolutionBMPLoadsEven) {
  const std::string path = TempFile("fax.bmp");
  {
    TKelvoraIO writer;
    writer.GetKVBitmap()->Assign(Striped(40, 20).get());
    writer.Params().DpiX = 204;
    writer.Params().DpiY = 98;
    writer.SaveToFile(path);
    ASSERT_FALSE(writer.Aborting);
  }
  TKelvoraIO io;
  // With this set the load itself evens out the resolution. It still has to report its end once,
  // not a second time for the resize.
  io.AutoAdjustDPI = true;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  io.LoadFromFile(path);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 40);
  // Whole-number division: 4080 / 98 gives 41. BMP stores pixels per metre, so 204 and 98 have to
  // survive the conversion both ways.
  EXPECT_EQ(io.GetKVBitmap()->GetHeight(), 20 * 204 / 98);
  EXPECT_EQ(io.Params().DpiX, 204);
  EXPECT_EQ(io.Params().DpiY, 204);
}

}  // namespace
