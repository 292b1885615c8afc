/*
 * Exercises the resampling engines, from single kernel values up to whole images in many formats.
 * Most tests fill a source, call _KVResampleKVBitmap or one engine into a destination whose size
 * sets the scale, and compare bytes with hand-worked values or with a second route that must
 * agree. The destination's format is part of the result, because some filters and sources change
 * it, so it is often asserted before pixels are read. Later groups compare the AVX2 loops with the
 * plain ones and pin the output to recorded hashes.
 */
#include "imaging/core/engines/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/bitmap.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// The last two entries turn their destination into kv1g, so tests that loop over this list and
// read RGB pixels have to skip them or branch.
constexpr TResampleFilter kAllFilters[] = {rfNone,    rfTriangle,   rfHermite,  rfBell,      rfBSpline,
                                           rfLanczos3, rfMitchell,  rfNearest,  rfLinear,    rfFastLinear,
                                           rfBilinear, rfBicubic,   rfProjectBW, rfProjectWB};

TEST(ResampleKernels, ExactValues) {
  EXPECT_EQ(BoxFilter(0.5), 1);
  // The box is half open: it includes 0.5 but not -0.5, so a pixel exactly between two cells
  // counts for one of them and not for both.
  EXPECT_EQ(BoxFilter(-0.5), 0);
  EXPECT_DOUBLE_EQ(SplineFilter(1), 1.0 / 6);
  EXPECT_DOUBLE_EQ(MitchellFilter(0), 8.0 / 9);
  EXPECT_DOUBLE_EQ(Lanczos3Filter(0), 1);
  // The window is the same sinc stretched over the support of 3, hence 1.5 / 3 = 0.5 in the second
  // factor. The tolerance allows for floating-point rounding.
  EXPECT_NEAR(Lanczos3Filter(1.5), SincFunction(1.5) * SincFunction(0.5), 1e-15);
  EXPECT_EQ(BellFilter(1.5), 0);
  EXPECT_EQ(KVResampleKernels[rfLanczos3].Support, 3);
  EXPECT_EQ(KVResampleKernels[rfBell].Support, 1.5);
  EXPECT_EQ(KVResampleKernels[rfNearest].Filter, &BoxFilter);
}

// The length of expected also sets the destination width, so a case needs no separate size.
struct RowCase {
  TResampleFilter filter;
  std::vector<uint8_t> source;
  std::vector<uint8_t> expected;
};

TEST(Resample, ExactRowValues) {
  // Results are cut, not rounded: halfway between 0 and 255 is 127.5 and gives 127. In the second
  // case the halfway cell is 200 + floor(-50.5) = 200 - 51 = 149; cutting towards zero would give
  // 150.
  const RowCase cases[] = {
      {rfTriangle, {0, 255}, {0, 127, 255}},
      {rfFastLinear, {200, 99}, {200, 149, 99, 99}},  // floor of a negative step
      {rfFastLinear, {0, 30, 60, 90, 120, 150}, {30, 90, 120}},
  };
  for (const RowCase& c : cases) {
    // Both formats must give the same numbers, which ties the one-channel row code to the
    // three-channel one.
    for (TKVPixelFormat format : {kv24RGB, kv8g}) {
      auto source = GreyRow(c.source, format);
      auto dest = MakeBitmap(static_cast<int32_t>(c.expected.size()), 1, format);
      _KVResampleKVBitmap(source.get(), dest.get(), c.filter);
      EXPECT_EQ(dest->GetPixelFormat(), format);
      EXPECT_EQ(GreysOfRow(*dest), c.expected) << int(c.filter) << " " << FormatName(format);
    }
  }
}

TEST(Resample, SubResampleOneBitAveragesTheArea) {
  auto source = MakeBitmap(4, 1, kv1g);
  SetRow(*source, 0, {0xC0});  // white, white, black, black
  auto dest = MakeBitmap(2, 1, kv24RGB);
  // The last two coordinates are inclusive, so 3, 0 covers the whole 4 x 1 source. The second
  // result, 85, is 255 / 3: one white pixel in an area of three, so that area reaches back to
  // pixel 1 and overlaps the first.
  _SubResample1bitFilteredEx(source.get(), 0, 0, 3, 0, dest.get());
  EXPECT_EQ(GreysOfRow(*dest), (std::vector<uint8_t>{255, 85}));
}

TEST(Resample, AreaSamplingAveragesWhenHalving) {
  auto source = MakeBitmap(4, 2, kv24RGB);
  SetRow(*source, 0, {10, 10, 10, 20, 20, 20, 0, 0, 0, 255, 255, 255});
  SetRow(*source, 1, {30, 30, 30, 41, 41, 41, 1, 1, 1, 0, 0, 0});
  // When reducing, both modes must give the same plain averages; they differ only in the enlarging
  // part below.
  for (int32_t mode : {0, 1}) {
    auto dest = MakeBitmap(2, 1, kv24RGB);
    _KVQResample(source.get(), dest.get(), mode);
    EXPECT_EQ(GreysOfRow(*dest), (std::vector<uint8_t>{25, 64})) << mode;  // trunc(101 / 4), trunc(256 / 4)
  }
  // Enlarging: each cell takes the source interpolated at its far end, the edge pixel repeated;
  // the cubic overshoots beside the step (0.625 x 100 x 2 - 0.125 x 100).
  auto row = GreyRow({0, 100}, kv24RGB);
  // Cells are half a source pixel wide, so their far ends lie at 0.5, 1, 1.5 and 2. At 1.5 the
  // linear mode blends 100 with the repeated 100, while the cubic one gets 62.5 + 62.5 - 12.5 =
  // 112.5, cut to 112.
  const std::vector<uint8_t> expected[] = {{50, 100, 100, 100}, {50, 100, 112, 100}};
  for (int32_t mode : {0, 1}) {
    auto dest = MakeBitmap(4, 1, kv24RGB);
    _KVQResample(row.get(), dest.get(), mode);
    EXPECT_EQ(GreysOfRow(*dest), expected[mode]) << mode;
  }
}

TEST(Resample, StretchReadsNearestColumnsInEveryFormat) {
  for (TKVPixelFormat format : kAllFormats) {
    auto source = MakeBitmap(3, 2, format);
    FillNoise(*source);
    auto dest = MakeBitmap(7, 5, format);
    // The access flags are the opposite of what a copy needs: the source is write-only and the
    // destination read-only. The stretch has to work anyway and put both back as they were.
    source->Access = TKVDataAccess{kvdWrite};
    dest->Access = TKVDataAccess{kvdRead};
    _KVBmpStretchEx(source.get(), dest.get());
    EXPECT_EQ(source->Access, TKVDataAccess{kvdWrite});
    EXPECT_EQ(dest->Access, TKVDataAccess{kvdRead});
    // Both directions are opened again because the comparison below reads pixels from the two
    // bitmaps.
    source->Access = dest->Access = TKVDataAccess{kvdRead, kvdWrite};

    // Column x reads source column floor(x * 3 / 7), so x = 5 gives 15 / 7 = 2; row y reads
    // floor(y * 2 / 5).
    const int32_t columns[] = {0, 0, 0, 1, 1, 2, 2};
    const int32_t rows[] = {0, 0, 0, 1, 1};
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        ASSERT_EQ(PixelUnit(*dest, x, y), PixelUnit(*source, columns[x], rows[y])) << FormatName(format) << " " << x << "," << y;
  }
}

TEST(Resample, StretchKeepsThePalette) {
  auto source = MakeBitmap(2, 2, kv8p);
  FillNoise(*source);
  auto dest = MakeBitmap(5, 5, kv8p);
  _KVResampleKVBitmap(source.get(), dest.get(), rfNone);
  // The stretch copies indexes, not colours, so without the same palette in the destination the
  // image would change colour.
  for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(dest->GetPalette(i), source->GetPalette(i));
}

TEST(Resample, ConstantImagesStayConstant) {
  // From 17 x 11 these sizes reduce both axes, enlarge both, and reduce one while enlarging the
  // other. A constant image must survive each, also at edges where part of the kernel falls
  // outside.
  const std::pair<int32_t, int32_t> sizes[] = {{5, 3}, {40, 17}, {13, 30}, {1, 1}, {2, 9}};
  for (TResampleFilter filter : kAllFilters) {
    // A kv1g result cannot hold this colour.
    if (filter == rfProjectBW || filter == rfProjectWB) continue;
    for (auto [w, h] : sizes) {
      auto source = MakeBitmap(17, 11, kv24RGB);
      source->Fill(0x3C5A7B);
      auto dest = MakeBitmap(w, h, kv24RGB);
      _KVResampleKVBitmap(source.get(), dest.get(), filter);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(Pixel(*dest, x, y), (TRGB{0x3C, 0x5A, 0x7B})) << int(filter) << " " << w << "x" << h;
    }
  }
}

TEST(Resample, ExtremeReductionOfAConstantRowKeepsItsValue) {
  // At 650:1 the Lanczos support of 3 grows to 1950 source pixels on each side, wider than the
  // whole row. The value holds only if the long weighted sum does not overflow and is divided by
  // the weights really used.
  auto source = MakeBitmap(1300, 2, kv8g);
  source->Fill(200);
  for (TResampleFilter filter : {rfTriangle, rfBell, rfLanczos3}) {
    auto dest = MakeBitmap(2, 1, kv8g);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    EXPECT_EQ(GreysOfRow(*dest), (std::vector<uint8_t>{200, 200})) << int(filter);
  }
}

// A single pixel has no right or lower neighbour, so interpolating filters must repeat it instead
// of reading on.
TEST(Resample, OnePixelSourceFillsTheDestination) {
  for (TResampleFilter filter : kAllFilters) {
    auto source = MakeBitmap(1, 1, kv24RGB);
    source->Fill(0xFFFFFF);
    auto dest = MakeBitmap(4, 3, kv24RGB);
    dest->Fill(0);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    // The projections answer in kv1g, where white is a set bit, so Pixel cannot be used on their
    // result.
    const bool bits = filter == rfProjectBW || filter == rfProjectWB;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        if (bits)
          ASSERT_TRUE(BitAt(*dest, x, y)) << int(filter);
        else
          ASSERT_EQ(Pixel(*dest, x, y), (TRGB{255, 255, 255})) << int(filter);
      }
  }
}

TEST(Resample, EmptySourceOrDestinationChangesNothing) {
  for (TResampleFilter filter : kAllFilters) {
    TKVBitmap empty;
    auto dest = MakeBitmap(3, 2, kv24RGB);
    FillNoise(*dest);
    const auto before = PixelsOf(*dest);
    _KVResampleKVBitmap(&empty, dest.get(), filter);
    // Both entry points are tried against the same snapshot, so a write by either one shows.
    _ResampleEx(&empty, dest.get(), filter);
    EXPECT_EQ(PixelsOf(*dest), before);
    EXPECT_EQ(dest->GetPixelFormat(), kv24RGB);
    auto source = MakeBitmap(3, 2, kv24RGB);
    _KVResampleKVBitmap(source.get(), &empty, filter);
    EXPECT_TRUE(empty.IsEmpty());
  }
  // Every engine, with an empty source and into an empty destination.
  using Engine = std::function<void(TKVBitmap*, TKVBitmap*)>;
  // The wrappers give engines with different parameter lists one signature. The extra arguments
  // are ordinary values, so the empty bitmap is the only reason to do nothing.
  const Engine engines[] = {
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleLinearEx(s, d); },
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleLinearAlpha(s, d); },
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleLinear1BitEx(s, d); },
      [](TKVBitmap* s, TKVBitmap* d) { _KVQResample(s, d, 1); },
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleProject1Bit(s, d, false); },
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleProject24Bit(s, d, true); },
      [](TKVBitmap* s, TKVBitmap* d) { _SubResample1bitFilteredEx(s, 0, 0, 2, 1, d); },
      [](TKVBitmap* s, TKVBitmap* d) { _KVBmpStretchEx(s, d); },
      [](TKVBitmap* s, TKVBitmap* d) { _Resample1bitEx(s, d, rfLanczos3); },
      [](TKVBitmap* s, TKVBitmap* d) { _ResampleAlphaEx(s, d, rfMitchell); },
  };
  for (const Engine& engine : engines) {
    for (TKVPixelFormat format : {kv1g, kv8g, kv24RGB}) {
      // There are two kinds of empty: one never allocated, and one allocated with a height and
      // format but no width. A test for missing storage alone may miss the second.
      TKVBitmap empty, zeroWide;
      zeroWide.Allocate(0, 4, format);
      auto dest = MakeBitmap(3, 2, format);
      FillNoise(*dest);
      const auto before = PixelsOf(*dest);
      engine(&empty, dest.get());
      engine(&zeroWide, dest.get());
      engine(nullptr, dest.get());
      EXPECT_EQ(PixelsOf(*dest), before) << FormatName(format);
      // Some engines switch the destination to another format, as _Resample1bitEx's kind of work
      // needs, so they must check for emptiness before touching it.
      EXPECT_EQ(dest->GetPixelFormat(), format);
      auto source = MakeBitmap(3, 2, format);
      engine(source.get(), &empty);
      engine(source.get(), nullptr);
      EXPECT_TRUE(empty.IsEmpty());
    }
  }
  // Source and destination both have pixels here, leaving the rectangle as the only empty part:
  // its inclusive right edge -1 lies left of 0.
  auto source = MakeBitmap(3, 2, kv1g);
  auto dest = MakeBitmap(2, 2, kv24RGB);
  FillNoise(*dest);
  const auto before = PixelsOf(*dest);
  _SubResample1bitFilteredEx(source.get(), 0, 0, -1, 1, dest.get());  // an empty rectangle
  EXPECT_EQ(PixelsOf(*dest), before);
}

TEST(Resample, OneBitWithAKernelGivesGrey) {
  auto source = MakeBitmap(8, 8, kv1g);
  // 0xAA and 0x55 alternate to form a checkerboard, whose average is mid grey. The wide bounds
  // below only rule out a result that stayed near black or white.
  for (int32_t y = 0; y < 8; ++y) SetRow(*source, y, {static_cast<uint8_t>(y % 2 ? 0xAA : 0x55)});
  auto dest = MakeBitmap(3, 3, kv1g);
  _KVResampleKVBitmap(source.get(), dest.get(), rfLanczos3);
  // The destination was made kv1g and must have been switched, since one bit cannot hold the
  // averages.
  ASSERT_EQ(dest->GetPixelFormat(), kv24RGB);
  const TRGB middle = Pixel(*dest, 1, 1);
  EXPECT_GT(middle.g, 40);
  EXPECT_LT(middle.g, 215);
  EXPECT_EQ(middle.r, middle.g);
  EXPECT_EQ(middle.b, middle.g);
}

// A one-pixel line of the minority colour at every column and row survives 4:1.
TEST(Resample, ProjectionsKeepThinLines) {
  for (bool whiteLine : {false, true}) {
    const TResampleFilter filter = whiteLine ? rfProjectWB : rfProjectBW;
    for (int32_t at = 0; at < 16; ++at) {
      for (bool vertical : {true, false}) {
        auto source = MakeBitmap(16, 16, kv1g);
        // The background is the opposite of the line's colour. rfProjectWB is the filter that must
        // keep white on black, rfProjectBW black on white.
        source->Fill(whiteLine ? 0 : 1);
        for (int32_t i = 0; i < 16; ++i) SetBit(*source, vertical ? at : i, vertical ? i : at, whiteLine);
        // The same picture goes in once as bits and once as RGB, because the two inputs have
        // separate engines.
        for (TKVPixelFormat format : {kv1g, kv24RGB}) {
          auto input = MakeBitmap(16, 16, format);
          if (format == kv1g) {
            input->Assign(source.get());
          } else {
            for (int32_t y = 0; y < 16; ++y)
              for (int32_t x = 0; x < 16; ++x) {
                const uint8_t v = BitAt(*source, x, y) ? 255 : 0;
                reinterpret_cast<TRGB*>(input->GetScanLine(y))[x] = TRGB{v, v, v};
              }
          }
          auto dest = MakeBitmap(4, 4, format);
          _KVResampleKVBitmap(input.get(), dest.get(), filter);
          // The result is kv1g even when the destination was made as kv24RGB, and BitAt below
          // depends on that.
          ASSERT_EQ(dest->GetPixelFormat(), kv1g);
          int32_t lineCount = 0;
          // For a vertical line i runs over columns and j over rows, otherwise the reverse. A
          // column or row counts only if all four of its cells have the line's colour, so a broken
          // line fails.
          for (int32_t i = 0; i < 4; ++i) {
            bool whole = true;
            for (int32_t j = 0; j < 4; ++j)
              whole = whole && BitAt(*dest, vertical ? i : j, vertical ? j : i) == whiteLine;
            lineCount += whole;
          }
          // At least one is asked for, not exactly one: a line near a cell border may mark two
          // neighbours.
          EXPECT_GE(lineCount, 1) << FormatName(format) << " white " << whiteLine << " at " << at << " vertical "
                                  << vertical;
        }
      }
    }
  }
}

// Values of a black-white edge enlarged by 4 rise monotonically: an overshoot that wrapped
// around 0 or 255 would break the order.
TEST(Resample, BicubicIsClamped) {
  // With the cubic weights worked out for _KVQResample above, a step from 0 to 255 would reach
  // 286, and stored in a byte without a limit that becomes 30. Flat runs at 0 or 255 still count
  // as sorted.
  auto source = GreyRow({0, 0, 0, 255, 255, 255}, kv24RGB);
  auto dest = MakeBitmap(24, 1, kv24RGB);
  _KVResampleKVBitmap(source.get(), dest.get(), rfBicubic);
  const auto values = GreysOfRow(*dest);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 255);
}

TEST(Resample, AlphaIsResampledAndTheSourceIsKept) {
  auto source = MakeBitmap(12, 10, kv24RGB);
  FillNoise(*source);
  TKVBitmap* alpha = source->GetAlphaChannel();
  FillNoise(*alpha, 99);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; x += 3) alpha->GetScanLine(y)[x] = 0;
  alpha->Full = false;
  // Taken after the alpha is set up and before any resampling: transparent pixels are to be
  // blended as grey, yet the caller's source must not be repainted.
  const auto before = PixelsOf(*source);

  // The reference: transparent pixels painted grey beforehand, no alpha.
  auto painted = MakeBitmap(12, 10, kv24RGB);
  painted->Assign(source.get());
  _KVSetAlpha0Color(painted.get(), TRGB{128, 128, 128});
  // Guards the comparison: if painting changed nothing, the reference would not show whether the
  // resampler paints at all.
  EXPECT_NE(PixelsOf(*painted), before);
  painted->RemoveAlphaChannel();

  for (TResampleFilter filter : {rfNone, rfLanczos3, rfFastLinear, rfBilinear}) {
    auto dest = MakeBitmap(7, 5, kv24RGB);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    EXPECT_EQ(PixelsOf(*source), before) << int(filter);
    auto reference = MakeBitmap(7, 5, kv24RGB);
    _KVResampleKVBitmap(painted.get(), reference.get(), filter);
    EXPECT_EQ(PixelsOf(*dest), PixelsOf(*reference)) << int(filter);

    // This check comes before GetAlphaChannel, which hands out a channel even for a bitmap just
    // made and so would hide a missing one.
    ASSERT_TRUE(dest->GetHasAlphaChannel());
    auto alphaReference = MakeBitmap(7, 5, kv8g);
    // Alpha follows the colour's route: nearest pixels for rfNone, a kernel or interpolation
    // otherwise. Mixing them would shift the mask against the picture.
    if (filter == rfNone)
      _KVBmpStretchEx(alpha, alphaReference.get());
    else
      _ResampleAlphaEx(alpha, alphaReference.get(), filter);
    EXPECT_EQ(PixelsOf(*dest->GetAlphaChannel()), PixelsOf(*alphaReference)) << int(filter);
    EXPECT_FALSE(dest->GetAlphaChannel()->Full);
  }
  // With every alpha value at 255 the result must report itself as full, whatever was set by hand
  // on the source before.
  alpha->Fill(255);
  auto dest = MakeBitmap(3, 3, kv24RGB);
  _KVResampleKVBitmap(source.get(), dest.get(), rfTriangle);
  EXPECT_TRUE(dest->GetAlphaChannel()->Full);
}

TEST(Resample, GreyStaysGrey) {
  auto source = MakeBitmap(20, 14, kv8g);
  FillNoise(*source);
  auto asRgb = MakeBitmap(20, 14, kv24RGB);
  for (int32_t y = 0; y < 14; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const uint8_t v = ByteAt(*source, x, y);
      reinterpret_cast<TRGB*>(asRgb->GetScanLine(y))[x] = TRGB{v, v, v};
    }
  for (TResampleFilter filter : {rfLanczos3, rfMitchell, rfFastLinear, rfNone}) {
    // 20 x 14 to 9 x 31 reduces the width and enlarges the height, so one pass covers both
    // directions.
    auto dest = MakeBitmap(9, 31, kv8g);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    ASSERT_EQ(dest->GetPixelFormat(), kv8g);
    auto reference = MakeBitmap(9, 31, kv24RGB);
    _KVResampleKVBitmap(asRgb.get(), reference.get(), filter);
    for (int32_t y = 0; y < 31; ++y) ASSERT_EQ(GreysOfRow(*dest, y), GreysOfRow(*reference, y)) << int(filter);
  }
}

TEST(Resample, FileBackedBitmapsGiveTheSameBytes) {
  for (TResampleFilter filter : kAllFilters) {
    for (auto [w, h] : {std::pair{23, 9}, std::pair{7, 31}}) {
      std::vector<uint8_t> results[2];
      for (TKVLocation location : {kvMemory, kvFile}) {
        auto source = MakeBitmap(15, 13, kv24RGB, location);
        FillNoise(*source);
        FillNoise(*source->GetAlphaChannel(), 7);
        auto dest = MakeBitmap(w, h, kv24RGB, location);
        _KVResampleKVBitmap(source.get(), dest.get(), filter);
        // The comparison with kvFile gives index 0 for memory and 1 for file. The alpha bytes are
        // appended to the pixels, so one comparison covers both.
        results[location == kvFile] = PixelsOf(*dest);
        auto alpha = PixelsOf(*dest->GetAlphaChannel());
        results[location == kvFile].insert(results[location == kvFile].end(), alpha.begin(), alpha.end());
      }
      EXPECT_EQ(results[0], results[1]) << int(filter) << " " << w << "x" << h;
    }
  }
}

TEST(Resample, ThreadsGiveTheSingleThreadBytes) {
  const TResampleFilter filters[] = {rfLanczos3, rfFastLinear, rfBicubic, rfProjectBW};
  // Each call makes its own bitmaps and captures nothing, so a difference between the runs can
  // only come from state shared inside the called code.
  auto run = [](TResampleFilter filter) {
    auto source = MakeBitmap(64, 48, kv24RGB);
    FillNoise(*source);
    auto dest = MakeBitmap(29, 71, kv24RGB);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    return PixelsOf(*dest);
  };
  std::vector<uint8_t> single[4], threaded[4];
  for (int i = 0; i < 4; ++i) single[i] = run(filters[i]);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable moves on. Each thread writes its own
  // element, so no lock is needed, and the joins come before the results are read.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { threaded[i] = run(filters[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(threaded[i], single[i]) << int(filters[i]);
}

TEST(Resample, InPlaceResizeAndProgress) {
  auto bitmap = MakeBitmap(40, 30, kv24RGB);
  FillNoise(*bitmap);
  std::vector<int32_t> reports;
  // The size is passed in because source and destination are the same bitmap, which has to be
  // replaced by the result.
  _KVResampleKVBitmap2(bitmap.get(), rfLanczos3, 20, 15, [&](void*, int32_t p) { reports.push_back(p); });
  EXPECT_EQ(bitmap->GetWidth(), 20);
  EXPECT_EQ(bitmap->GetHeight(), 15);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // The last report need not be exactly 100, so a progress display must not wait for that value.
  EXPECT_GE(reports.back(), 90);
  EXPECT_LE(reports.back(), 100);
}

TEST(Resample, ClassLibraryStretchKeepsFormatAndTable) {
  TBitmap source;
  source.SetPixelFormat(pf8bit);
  source.SetSize(3, 1);
  TRGBQuad table[256];
  for (int i = 0; i < 256; ++i) table[i] = TRGBQuad{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0};
  source.SetDIBColorTable(0, 256, table);
  source.ScanLine(0)[0] = 5;
  source.ScanLine(0)[1] = 6;
  source.ScanLine(0)[2] = 7;
  TBitmap dest;
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(7, 2);
  // The destination starts as pf24bit, so the call has to give it the source's format and colour
  // table as well as its pixels; only the size of 7 x 2 is kept.
  _KVBmpStretch(&source, &dest);
  ASSERT_EQ(dest.GetPixelFormat(), pf8bit);
  ASSERT_EQ(dest.GetWidth(), 7);
  // The columns follow floor(x * 3 / 7), the same mapping as for TKVBitmap above.
  const uint8_t expected[] = {5, 5, 5, 6, 6, 7, 7};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(dest.ScanLine(y)[x], expected[x]);
  TRGBQuad copied;
  dest.GetDIBColorTable(6, 1, &copied);
  EXPECT_EQ(copied, table[6]);

  TBitmap bits, bitsDest;
  bits.SetPixelFormat(pf1bit);
  bits.SetSize(3, 1);
  bits.ScanLine(0)[0] = 0x40;  // 0 1 0
  bitsDest.SetPixelFormat(pf1bit);
  bitsDest.SetSize(6, 1);
  _KVBmpStretch(&bits, &bitsDest);
  // Six pixels fill the top six bits; the mask drops the two padding bits, whose value does not
  // matter.
  EXPECT_EQ(bitsDest.ScanLine(0)[0] & 0xFC, 0x30);  // 0 0 1 1 0 0
}

}  // namespace

namespace {

// Peak signal-to-noise ratio of two kv24RGB images of one size, in dB.
double Psnr(TKVBitmap& a, TKVBitmap& b) {
  // Both images must have the same size, since b is indexed by the length of a. Identical images
  // give an infinite result.
  double sum = 0;
  const std::vector<uint8_t> pa = PixelsOf(a), pb = PixelsOf(b);
  for (size_t i = 0; i < pa.size(); ++i) sum += double(pa[i] - pb[i]) * (pa[i] - pb[i]);
  return 10 * std::log10(255.0 * 255.0 / (sum / double(pa.size())));
}

// Our 2:1 reductions stay close to another resampler's with the same kernel; a one-pixel shift or
// a nearest-pixel result falls well below.
TEST(Resample, HalvingAgreesWithAReferenceResampler) {
  auto source = LoadPnm("resample/plasma.ppm");
  for (auto [filter, name] : {std::pair{rfLanczos3, "lanczos"}, std::pair{rfTriangle, "triangle"}}) {
    auto reference = LoadPnm(std::string("resample/plasma_") + name + ".ppm");
    auto dest = MakeBitmap(64, 48, kv24RGB);
    _KVResampleKVBitmap(source.get(), dest.get(), filter);
    EXPECT_GE(Psnr(*dest, *reference), 38) << name;  // about 40 on this small image, 45 on a large one
    // The nearest-pixel image is a control. It has to stay under 34 dB while the kernel reaches
    // 38, which shows that the measure can tell a good reduction from a poor one.
    auto nearest = MakeBitmap(64, 48, kv24RGB);
    _KVResampleKVBitmap(source.get(), nearest.get(), rfNone);
    EXPECT_LT(Psnr(*nearest, *reference), 34) << name;
  }
}

}  // namespace

namespace {

// Other formats are read as their kv24RGB conversion and come out kv24RGB.
TEST(Resample, OtherFormatsResampleAsTheirRgbConversion) {
  for (TKVPixelFormat format : {kv8p, kv16g, kv32f, kvCMYK, kv48RGB, kvCIELab}) {
    auto source = MakeBitmap(19, 13, format);
    FillNoise(*source);
    auto asRgb = MakeBitmap(19, 13, format);
    asRgb->Assign(source.get());
    asRgb->SetPixelFormat(kv24RGB);
    for (TResampleFilter filter : {rfLanczos3, rfFastLinear, rfBicubic, rfProjectWB}) {
      // The destination is made in the source's own format, so the format check below proves that
      // it was switched.
      auto dest = MakeBitmap(11, 23, format);
      _KVResampleKVBitmap(source.get(), dest.get(), filter);
      auto reference = MakeBitmap(11, 23, kv24RGB);
      _KVResampleKVBitmap(asRgb.get(), reference.get(), filter);
      ASSERT_EQ(dest->GetPixelFormat(), reference->GetPixelFormat()) << FormatName(format);
      const auto got = PixelsOf(*dest), want = PixelsOf(*reference);
      ASSERT_EQ(got.size(), want.size());
      // One level of difference is allowed in each byte, as the conversion may round differently
      // along the two routes.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1) << FormatName(format) << " filter " << int(filter) << " byte " << i;
    }
    auto fresh = MakeBitmap(7, 5, kv24RGB);
    // The fill would show through wherever _ResampleEx left a pixel unwritten. Unlike above, the
    // bytes must match exactly here.
    fresh->Fill(0x123456);
    auto reference = MakeBitmap(7, 5, kv24RGB);
    _ResampleEx(source.get(), fresh.get(), rfMitchell);
    _ResampleEx(asRgb.get(), reference.get(), rfMitchell);
    EXPECT_EQ(PixelsOf(*fresh), PixelsOf(*reference)) << FormatName(format);
  }
}

}  // namespace

#include "imaging/core/engines/resample_convolution_avx2.h"
#include "imaging/core/engines/resample_engines.h"

namespace {

// Calls the convolution directly instead of through _KVResampleKVBitmap, so that the caller
// chooses the loops with fast. The pixels are read while out is still alive, so
// ConvolutionResample must have stored them by the time it returns.
std::vector<uint8_t> Convolved(TKVBitmap& source, int32_t width, int32_t height, TResampleFilter filter,
                               TRowLayout layout, bool fast) {
  auto dest = MakeBitmap(width, height, layout == TRowLayout::Rgb ? kv24RGB : kv8g);
  TResampleInput in(source, layout);
  TResampleOutput out(*dest, layout);
  ConvolutionResample(in, out, KVResampleKernels[filter], nullptr, nullptr, fast);
  return PixelsOf(*dest);
}

// The whole-row loops give the plain loops' bytes for every kernel, reducing and enlarging, on
// sizes that end in part of a 32-byte block.
TEST(ResampleConvolution, FastLoopsMatchThePlainLoops) {
  if (!KVHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Size { int32_t sw, sh, dw, dh; };
  // The rows end at different places in a 32-byte block: 40 RGB pixels are 120 bytes, three blocks
  // and 24 over; 32 pixels are exactly three; 7 grey pixels do not fill one.
  const Size sizes[] = {{97, 61, 40, 23}, {13, 9, 50, 31}, {64, 48, 32, 24}, {5, 300, 7, 2}, {301, 3, 11, 40}};
  for (TRowLayout layout : {TRowLayout::Rgb, TRowLayout::Gray}) {
    for (const Size& s : sizes) {
      auto source = MakeBitmap(s.sw, s.sh, layout == TRowLayout::Rgb ? kv24RGB : kv8g);
      FillNoise(*source);
      for (TResampleFilter filter :
           {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear}) {
        EXPECT_EQ(Convolved(*source, s.dw, s.dh, filter, layout, true),
                  Convolved(*source, s.dw, s.dh, filter, layout, false))
            << "filter " << int(filter) << " " << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
      }
    }
  }
}

// The column loop divides in float; the truncated quotient must be the integer one, limited to
// 0..255, for any sum (n = 4096a + 16b + c over three rows) and weight sums up to the limit.
TEST(ResampleConvolution, FastDivisionIsTheIntegerDivision) {
  if (!KVHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // These weights let three bytes spell out a chosen sum. For n = 70000: a = 17, b = 368 / 16 =
  // 23, c = 0, and 4096 * 17 + 16 * 23 = 70000.
  const int16_t weights[] = {4096, 16, 1};
  std::vector<uint8_t> a(32), b(32), c(32), out(32);
  const uint8_t* rows[] = {a.data(), b.data(), c.data()};
  // The reciprocal of a sum such as 3 or 41 is not exact in float. Where n is a multiple of the
  // sum, the product can land just below the whole quotient, and cutting it would give one too
  // little.
  for (int32_t sum : {1, 2, 3, 41, 47, 255, 256, 257, 1000, 4093, 4095, kMaxFastWeightSum}) {
    // Running past 256 * sum produces quotients above 255, which must be limited and not wrapped.
    for (int32_t n0 = 0; n0 < 256 * sum + 64; n0 += 32) {
      for (int32_t e = 0; e < 32; ++e) {
        const int32_t n = n0 + e;
        a[e] = uint8_t(std::min(n / 4096, 255)), b[e] = uint8_t(n % 4096 / 16), c[e] = uint8_t(n % 16);
      }
      ConvolveColumnsAvx2(rows, weights, 3, 1.0f / float(sum), out.data(), 32);
      for (int32_t e = 0; e < 32; ++e) {
        // Rebuilt from the bytes, since a is capped at 255 and n would no longer describe them
        // above 1048575.
        const int32_t n = 4096 * a[e] + 16 * b[e] + c[e];
        ASSERT_EQ(out[e], std::min(n / sum, 255)) << "n " << n << " sum " << sum;
      }
    }
  }
}

}  // namespace

namespace {

// The order of bytes matters, as each is mixed in before the multiplication. The product wraps
// modulo 2^64, which unsigned arithmetic defines, so the hash is the same on every platform.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The engine's own bytes for a few kernels, sizes and layouts, recorded from the plain integer
// loops: any change of the results (edges, weights, rounding) shows here.
TEST(ResampleConvolution, OutputsKeepTheirRecordedBytes) {
  // A source width of 0 marks the cases that load the plasma picture instead of filling noise. The
  // hashes therefore depend on that picture and on FillNoise too: changing either calls for new
  // values.
  const struct {
    TResampleFilter filter;
    TKVPixelFormat format;
    int32_t sw, sh, dw, dh;
    uint64_t hash;
  } cases[] = {
      {rfLanczos3, kv24RGB, 0, 0, 64, 48, 9994148648483483643ull},
      {rfLanczos3, kv24RGB, 0, 0, 301, 211, 1466697594266243832ull},
      {rfMitchell, kv24RGB, 13, 9, 50, 31, 3071105324140537952ull},
      {rfBell, kv8g, 97, 61, 40, 23, 1269034451324960801ull},
      {rfLanczos3, kv8g, 5, 300, 7, 2, 204071544250182879ull},
      {rfBSpline, kv24RGB, 301, 3, 11, 40, 12987118587817503759ull},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TKVBitmap> source;
    if (c.sw == 0) {
      source = LoadPnm("resample/plasma.ppm");
    } else {
      source = MakeBitmap(c.sw, c.sh, c.format);
      FillNoise(*source);
    }
    auto dest = MakeBitmap(c.dw, c.dh, c.format);
    // This goes through the ordinary entry point, so the recorded bytes must come out whichever
    // loops it picks on the processor at hand.
    _KVResampleKVBitmap(source.get(), dest.get(), c.filter);
    EXPECT_EQ(Fnv1a(PixelsOf(*dest)), c.hash) << int(c.filter) << " " << c.dw << "x" << c.dh;
  }
}

}  // namespace
