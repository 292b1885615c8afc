// Frequency-domain image: transform, spectrum, clearing and rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/processing/ft_image.h"
#include "platform/exceptions.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Reads the file as raw 4-byte floats in the machine's own byte order. A file that cannot be
// opened gives an empty vector, which the caller's size check then reports.
std::vector<float> ReadFloats(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

std::unique_ptr<TKVBitmap> Colour(std::unique_ptr<TKVBitmap> b) {
  b->SetPixelFormat(kv24RGB);
  return b;
}

// The largest value of channel c (0 blue, 1 green, 2 red), at least 1.
int MaxOf(TKVBitmap& b, int c) {
  // Starting at 1 keeps the callers' division by this value defined for a channel that is all
  // zero.
  int m = 1;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) m = std::max(m, int(b.GetScanLine(y)[3 * x + c]));
  return m;
}

}  // namespace

TEST(FtImage, ForwardPlanesMatchNumpy) {
  for (const char* base : {"ft16", "ft64", "ft5x3"})
    for (bool grey : {false, true}) {
      const std::string name = std::string("analysis/") + base + (grey ? "g" : "");
      auto image = Colour(LoadPnm(name + (grey ? ".pgm" : ".ppm")));
      const std::vector<float> expected = ReadFloats(name + ".f32");
      TKVFtImage ft;
      ft.BuildFT(image.get(), grey ? kvitGrayscale : kvitRGB);
      const int32_t n = ft.GetN();
      // For each plane the file holds n * n real parts followed by n * n imaginary parts, with one
      // plane for grey and three for colour.
      ASSERT_EQ(expected.size(), size_t(n) * n * 2 * (grey ? 1 : 3)) << name;
      // The file stores red, green, blue, while the planes are numbered 0 blue, 1 green, 2 red and
      // 3 grey; this table translates between the two orders.
      const int32_t channels[3] = {2, 1, 0};
      for (int32_t p = 0; p < (grey ? 1 : 3); ++p) {
        TKVComplexPlane& plane = *ft.Plane(grey ? 3 : channels[p]);
        const float* re = expected.data() + size_t(p) * 2 * n * n;
        const float* im = re + size_t(n) * n;
        for (int32_t y = 0; y < n; ++y)
          for (int32_t x = 0; x < n; ++x) {
            ASSERT_NEAR(plane.Row(y)[x], re[y * n + x], 1e-4) << name << " plane " << p << " at " << x << "," << y;
            // A plane row is 2 * n floats long: the n real parts, then the n imaginary parts.
            ASSERT_NEAR(plane.Row(y)[n + x], im[y * n + x], 1e-4) << name << " plane " << p << " at " << x << "," << y;
          }
      }
    }
}

TEST(FtImage, UntouchedRebuildGivesTheStretchedImage) {
  auto image = Gradient(300, 200);
  TKVFtImage ft;
  ft.BuildFT(image.get(), kvitRGB);
  // The side is the power of two that holds the longer side, 512 for 300, and the picture sits in
  // its centre: (512 - 300) / 2 = 106 and (512 - 200) / 2 = 156.
  EXPECT_EQ(ft.GetN(), 512);
  EXPECT_EQ(ft.XOffset(), 106);
  EXPECT_EQ(ft.YOffset(), 156);
  TKVBitmap rebuilt;
  ft.BuildBitmap(&rebuilt);
  ASSERT_EQ(rebuilt.GetWidth(), 300);
  ASSERT_EQ(rebuilt.GetHeight(), 200);
  for (int c = 0; c < 3; ++c) {
    const double max = MaxOf(*image, c);
    for (int32_t y = 0; y < 200; y += 3)
      for (int32_t x = 0; x < 300; x += 7) {
        // The rebuild stretches each channel so that its largest value becomes 255, so the source
        // must be scaled the same way before comparing.
        const double want = image->GetScanLine(y)[3 * x + c] * 255 / max;
        ASSERT_NEAR(rebuilt.GetScanLine(y)[3 * x + c], want, 1) << c << " at " << x << "," << y;
      }
  }
}

TEST(FtImage, TinyImagesRoundTrip) {
  for (int32_t side : {1, 2}) {
    auto image = Uniform(side, side, TRGB{10, 20, 30});
    // One brighter pixel separates the maximum from the rest: a channel value of 10 under a
    // largest value of 40 must come back as about 63.75. At side 1 the only pixel is its own
    // maximum and comes back as 255.
    if (side == 2) Pixel(*image, 1, 0) = TRGB{40, 80, 160};
    TKVFtImage ft;
    ft.BuildFT(image.get(), kvitRGB);
    TKVBitmap rebuilt;
    ft.BuildBitmap(&rebuilt);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x)
        for (int c = 0; c < 3; ++c) {
          // The padding is 0, so each channel is stretched by its own largest value.
          const double want = image->GetScanLine(y)[3 * x + c] * 255.0 / MaxOf(*image, c);
          EXPECT_NEAR(rebuilt.GetScanLine(y)[3 * x + c], want, 1) << side << " at " << x << "," << y;
        }
  }
}

TEST(FtImage, UniformSquarePeakAndClearing) {
  auto image = Uniform(256, 256, Grey(200));
  TKVFtImage ft;
  ft.BuildFT(image.get(), kvitGrayscale);
  TKVComplexPlane& plane = *ft.Plane(3);
  // The zero frequency lies at the centre of the plane, not at its corner. A level of 200 fed in
  // unscaled would give 200 * 256 = 51200; the peak of 256 shows that the largest level enters the
  // transform as 1.
  EXPECT_NEAR(plane.Row(128)[128], 256, 1e-3);  // the mean, unitary: 65536 / 256
  TKVBitmap spectrum;
  ft.GetFTImage(&spectrum);
  // The spectrum picture is scaled to its strongest value, so the lone peak is white and the rest
  // black.
  EXPECT_EQ(Pixel(spectrum, 128, 128), Grey(255));
  EXPECT_EQ(Pixel(spectrum, 3, 200), Grey(0));

  const std::vector<float> before = plane.values;
  // The radius is measured from the centre (128, 128), and values beyond it are cleared. The
  // farthest point, (0, 0), is 128 * sqrt(2) away, so 182 must change nothing.
  ft.LoPass(182);  // the corner lies at 181.02
  EXPECT_EQ(plane.values, before);
  // The high pass clears up to and including its radius, so 0 removes just the centre value.
  ft.HiPass(0);
  std::vector<float> expected = before;
  // Rows are 512 floats long, so the centre's real part is at 128 * 512 + 128 and its imaginary
  // part 256 floats further on.
  expected[size_t(128) * 512 + 128] = expected[size_t(128) * 512 + 256 + 128] = 0;
  EXPECT_EQ(plane.values, expected);
  // The zone reaches past the plane on all four sides and must be clipped to it, leaving every
  // value zero.
  ft.ClearZone(-5, -5, 256 + 5, 256 + 5);
  EXPECT_EQ(plane.values, std::vector<float>(before.size(), 0.0f));
}

TEST(FtImage, ClearingTouchesOnlyTheCurrentTypeAndValueRefs) {
  TKVFtImage ft;
  // The picture lives only until the end of this statement; everything below works on the planes
  // alone.
  ft.BuildFT(Gradient(6, 5).get(), kvitRGB);
  // The references point into the planes at column 3, row 2, so writing through them changes the
  // transform itself. Planes that the current type does not use give null.
  TKVFtValueRefs refs = ft.GetComplexImage(3, 2);
  ASSERT_NE(refs.blueReal, nullptr);
  EXPECT_EQ(refs.greyReal, nullptr);
  *refs.blueReal = 42;
  EXPECT_EQ(ft.Plane(0)->Row(2)[3], 42);
  EXPECT_NE(ft.Plane(2)->Row(2)[3], 42);
  *refs.redImag = 7;
  // A 6 x 5 picture has side 8, so the imaginary part of column 3 is at 8 + 3.
  EXPECT_EQ(ft.Plane(2)->Row(2)[8 + 3], 7);
  // Column 8 is one past the last, so the pointers are null and must be checked before use.
  const TKVFtValueRefs outside = ft.GetComplexImage(8, 0);
  EXPECT_EQ(outside.redReal, nullptr);
  EXPECT_EQ(ft.GetComplexImage(0, -1).greenImag, nullptr);
  // A copy is deep and clears on its own.
  TKVFtImage copy;
  copy.Assign(ft);
  copy.ClearZone(0, 0, 7, 7);
  EXPECT_EQ(ft.Plane(0)->Row(2)[3], 42);
  EXPECT_EQ(copy.Plane(0)->Row(2)[3], 0);
  EXPECT_EQ(copy.XOffset(), ft.XOffset());
}

TEST(FtImage, ComponentOperations) {
  auto image = Gradient(400, 300);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  std::vector<int32_t> percents;
  TKVFtImage* sender = nullptr;
  logged.proc.OnProgress = [&](void* s, int32_t p) {
    // The handler hears both the component and the frequency image; only reports sent by the
    // latter are collected, which is also what makes the cast valid.
    if (s != &logged.proc) percents.push_back(p), sender = static_cast<TKVFtImage*>(s);
  };
  // A side of -1 follows from the other by the picture's proportions: 100 * 300 / 400 = 75.
  std::unique_ptr<TKVFtImage> ft = logged.proc.FTCreateImage(kvitRGB, 100, -1);
  ASSERT_NE(ft, nullptr);
  EXPECT_EQ(ft->SourceWidth(), 100);
  EXPECT_EQ(ft->SourceHeight(), 75);
  EXPECT_EQ(ft->GetN(), 128);
  EXPECT_EQ(sender, ft.get());
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // The frequency image's own reports stop short of 100, while the finish is logged once for the
  // whole operation.
  EXPECT_LT(percents.back(), 100);
  EXPECT_EQ(logged.Finishes(), 1);

  logged.proc.FTDisplayFrom(nullptr);
  logged.proc.FTConvertFrom(nullptr);
  // A null image is ignored without a further finish.
  EXPECT_EQ(logged.Finishes(), 1);
  logged.proc.FTDisplayFrom(ft.get());
  // Displaying replaces the picture with the full 128 x 128 spectrum; converting back cuts it to
  // the 100 x 75 source size.
  EXPECT_EQ(image->GetWidth(), 128);
  EXPECT_EQ(image->GetHeight(), 128);
  logged.proc.FTConvertFrom(ft.get());
  EXPECT_EQ(image->GetWidth(), 100);
  EXPECT_EQ(image->GetHeight(), 75);
  EXPECT_EQ(logged.Finishes(), 3);
  // Neither replacement of the picture leaves an undo entry.
  EXPECT_EQ(logged.proc.UndoCount(), 0);

  // Sides below 1 give nothing.
  EXPECT_EQ(logged.proc.FTCreateImage(kvitRGB, 0, -1), nullptr);
  EXPECT_EQ(logged.proc.FTCreateImage(kvitRGB, -1, 0), nullptr);
  // With both sides -1 the picture's present size is used, which is 100 x 75 since the conversion
  // above.
  auto whole = logged.proc.FTCreateImage(kvitGrayscale, -1, -1);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->SourceWidth(), 100);
  EXPECT_NE(whole->Plane(3), nullptr);
  EXPECT_EQ(whole->Plane(2), nullptr);
}

TEST(FtImage, APictureWiderThanTheLimitBuildsNothingAndRaises) {
  TKVFtImage ft;
  auto small = Gradient(20, 10);
  // Planes are built first so that the failing calls below have something to drop: a refused build
  // must not leave the earlier transform behind.
  ft.BuildFT(small.get(), kvitRGB);
  ASSERT_NE(ft.Plane(2), nullptr);
  for (auto [w, h] : {std::pair{kKVMaxFtSide + 1, 1}, std::pair{1, kKVMaxFtSide + 1}}) {
    TKVBitmap wide(w, h, kv24RGB);
    EXPECT_THROW(ft.BuildFT(&wide, kvitRGB), Exception) << w;
    for (int32_t plane = 0; plane < 4; ++plane) EXPECT_EQ(ft.Plane(plane), nullptr) << plane;
  }
}

TEST(FtImage, PlanesPastTheBudgetAreRefusedBeforeAnythingIsBuilt) {
  // Three 8192-squares of planes at most, and a square of at most 8 times the picture unless it
  // is 2048 x 2048 or smaller: every picture up to twice as long as wide, no thin strip.
  EXPECT_TRUE(KVFtFits(6000, 4000, kvitRGB));  // a 24-megapixel photo: 8192
  EXPECT_TRUE(KVFtFits(8000, 4000, kvitRGB));
  EXPECT_TRUE(KVFtFits(4097, 2049, kvitRGB));  // 8192 x 8192, a little under 8 times
  // 4097 * 2047 * 8 = 67,092,472 falls just short of 8192 * 8192 = 67,108,864, while two more
  // rows, as in the case above, pass it.
  EXPECT_FALSE(KVFtFits(4097, 2047, kvitRGB));
  EXPECT_TRUE(KVFtFits(2049, 1025, kvitGrayscale));  // 4096
  EXPECT_TRUE(KVFtFits(8000, 1500, kvitRGB));   // 5.6 times
  EXPECT_TRUE(KVFtFits(3000, 1000, kvitRGB));   // 3:1 panoramas: 4096, 5.6 times
  EXPECT_TRUE(KVFtFits(6000, 2000, kvitRGB));   // 8192, 5.6 times
  EXPECT_FALSE(KVFtFits(2600, 800, kvitRGB));   // 4096, 8.1 times
  EXPECT_FALSE(KVFtFits(8000, 1000, kvitRGB));  // thin panoramas and banners past the free square
  EXPECT_FALSE(KVFtFits(6000, 400, kvitRGB));
  EXPECT_FALSE(KVFtFits(300, 4000, kvitGrayscale));
  EXPECT_TRUE(KVFtFits(8192, 8192, kvitRGB));
  EXPECT_FALSE(KVFtFits(8193, 100, kvitRGB));  // 16384, thin
  // One plane of side 16384 equals four of side 8192, over the limit of three even for grey.
  EXPECT_FALSE(KVFtFits(16384, 16384, kvitGrayscale));
  EXPECT_TRUE(KVFtFits(2048, 1, kvitRGB));
  EXPECT_FALSE(KVFtFits(2049, 1, kvitRGB));
  EXPECT_FALSE(KVFtFits(4096, 64, kvitRGB));  // 4096 x 4096 is 64 times the picture
  // Equality is accepted: 4096 * 512 * 8 is exactly 4096 * 4096.
  EXPECT_TRUE(KVFtFits(4096, 512, kvitRGB));  // 8 times
  EXPECT_FALSE(KVFtFits(4096, 511, kvitRGB));
  EXPECT_TRUE(KVFtFits(0, 0, kvitRGB));
  // Refused under an address-space limit far below one plane of the strip's square, each leaving
  // no plane and the unknown type.
  EXPECT_EXIT(
      {
        TKVFtImage ft;
        auto small = Gradient(20, 10);
        ft.BuildFT(small.get(), kvitRGB);
        if (!LimitAddressSpaceAbove(uint64_t(64) << 20)) _exit(3);
        int failures = 0;
        for (auto [w, h] : {std::pair{16384, 1}, std::pair{4096, 1}, std::pair{1, 8192}}) {
          TKVBitmap strip(w, h, kv24RGB);
          try {
            ft.BuildFT(&strip, kvitGrayscale);
            ++failures;
          } catch (const Exception&) {
          }
          // Each comparison adds 0 or 1, so the exit status counts the broken expectations and 0
          // means success.
          for (int32_t plane = 0; plane < 4; ++plane) failures += ft.Plane(plane) != nullptr;
          failures += ft.GetImageType() != kvitUnknown;
        }
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
  // The component refuses a stretched copy past the budget before making it.
  auto image = Gradient(100, 80);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  EXPECT_EQ(proc.FTCreateImage(kvitRGB, 16384, 16384), nullptr);
  // The missing side becomes 16384 * 80 / 100 = 13107, so the square would have side 16384.
  EXPECT_EQ(proc.FTCreateImage(kvitGrayscale, 16384, -1), nullptr);
  EXPECT_EQ(proc.FTCreateImage(kvitRGB, 4096, 1), nullptr);
  EXPECT_NE(proc.FTCreateImage(kvitGrayscale, 2048, 1), nullptr);
  // A stretched copy has at most the picture's pixels past the free 2048 square.
  EXPECT_NE(proc.FTCreateImage(kvitGrayscale, 2048, 2048), nullptr);
  // The source has 8,000 pixels, far fewer than 2049 * 2049, and one step past 2048 ends the
  // exemption.
  EXPECT_EQ(proc.FTCreateImage(kvitGrayscale, 2049, 2049), nullptr);
  EXPECT_EQ(proc.FTCreateImage(kvitGrayscale, 4096, 2048), nullptr);
}

// The transform's cost follows the picture: a 1 x 1 picture stretched to 8192 x 8192 and a thin
// strip are refused at once; within a second of CPU, under an address-space limit far below
// their planes.
TEST(FtImage, ATinyPictureOrAThinStripIsRefusedAtOnce) {
  // The block runs in a child process, so its limits do not bind later tests. Both pictures are
  // made before the memory limit is set. The exit status counts the calls that returned an image
  // and adds 10 when they took over a second of CPU time together.
  EXPECT_EXIT(
      {
        auto tiny = Gradient(1, 1);
        auto strip = Gradient(4096, 64);
        if (!LimitAddressSpaceAbove(uint64_t(128) << 20) || !LimitCpuSecondsAbove(30)) _exit(3);
        const double before = CpuSeconds();
        TKelvoraProc proc;
        proc.SetAttachedKVBitmap(tiny.get());
        int failures = proc.FTCreateImage(kvitRGB, 8192, 8192) != nullptr;
        failures += proc.FTCreateImage(kvitRGB, 8192, 128) != nullptr;
        proc.SetAttachedKVBitmap(strip.get());
        failures += proc.FTCreateImage(kvitRGB, -1, -1) != nullptr;
        failures += proc.FTCreateImage(kvitGrayscale, 8192, 128) != nullptr;
        _exit(failures + (CpuSeconds() - before > 1 ? 10 : 0));
      },
      ::testing::ExitedWithCode(0), "");
}
