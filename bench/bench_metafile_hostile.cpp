// Metafiles that cost much for their bytes, photos in metafiles and ordinary drawings: each
// imported (or put on the clipboard) in a child process of its own, with its time and the
// child's peak resident memory above what it held before.
// Usage: bench_metafile_hostile [TEXT] (only the cases whose name holds TEXT)
#include <QGuiApplication>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/view_globals.h"
#include "imaging/io/graphic_adapters.h"
#include "imaging/io/kelvora_io.h"
#include "platform/stream.h"
#include "tests/support/metafile_builder.h"

namespace {

// An empty name gives the folder itself with a trailing slash, which is how main creates it before
// the first Save.
std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-metafile-hostile") + "/" + name; }


// FNV-1a of the picture's rows and of its alpha: the same drawing gives the same digest.
std::string Digest(TKVBitmap& picture) {
  uint64_t h = 1469598103934665603ull;
  // The running hash h is captured by reference, so a second call carries on from the first and
  // the order of the calls is part of the digest.
  const auto add = [&](TKVBitmap& b, size_t bytes) {
    for (int32_t y = 0; y < b.GetHeight(); ++y) {
      const uint8_t* row = b.GetScanLine(y);
      // The product wraps modulo 2^64, which unsigned arithmetic defines, so the digest does not
      // depend on the build.
      for (size_t i = 0; i < bytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
  };
  // Three bytes a pixel, counted from the width, keep any padding at the end of a row out of the
  // digest.
  add(picture, size_t(picture.GetWidth()) * 3);
  // The alpha goes into the same hash after the colours, so importing one file with and without
  // alpha normally gives two different digests.
  if (picture.GetHasAlphaChannel()) add(*picture.GetAlphaChannel(), size_t(picture.GetWidth()));
  // Sixteen hex digits and the closing null take 17 of the 20 bytes.
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Gives the text that is reported for a case: the size and digest of the picture, or the reason of
// an abort. A size of -1 leaves the picture at its own size. The digest is computed inside the
// measured work, so a large picture also pays for one pass over its bytes.
std::string Import(const std::string& path, int size, bool withAlpha = true) {
  TKelvoraIO io;
  io.ImportMetafile(path, size, -1, withAlpha);  // the width; the height keeps the aspect
  TKVBitmap& picture = *io.GetKVBitmap();
  // Checked before the size and the rows are read, so an aborted import is reported as such and
  // never hashed.
  if (io.Aborting) return "aborted: " + io.GetAbortReason();
  return std::to_string(picture.GetWidth()) + " x " + std::to_string(picture.GetHeight()) + " #" + Digest(picture);
}

// Writes an input into the bench folder and returns its length, which main hands to measure as the
// byte count of the case.
size_t Save(const std::vector<uint8_t>& bytes, const std::string& name) {
  mfb::Save(bytes, Path(name));
  return bytes.size();
}

// Each record names a source of 2048 x 2048 pixels, but its RLE8 data is just the end-of-bitmap
// code. A few bytes thus ask for a stretch over side x side pixels: 20 records at 16000 come to 20
// x 256 million, about 5.1 billion target pixels.
std::vector<uint8_t> StretchedRecords(int records, int side) {
  const std::vector<uint8_t> endOnly = mfb::Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side);
  for (int i = 0; i < records; ++i) wmf.StretchDib(0, 0, side, side, 0, 0, 2048, 2048, endOnly);
  return wmf.Bytes();
}

// One square 24-bit photo, drawn once at scale 1, in either an EMF or a WMF, so the two formats
// can be compared on the same pixels. At side 4000 the pixels alone are 4000 x 4000 x 3 = 48
// million bytes.
std::vector<uint8_t> Photo(bool enhanced, int side) {
  std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(side), std::vector<uint32_t>(static_cast<size_t>(side)));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) rows[size_t(y)][size_t(x)] = uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x ^ y) & 255);
  const std::vector<uint8_t> dib = mfb::Dib24(side, rows);
  if (enhanced) return mfb::Emf(side, side).StretchDib(0, 0, side, side, 0, 0, side, side, dib, 40).Bytes();
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).StretchDib(0, 0, side, side, 0, 0, side, side, dib);
  return wmf.Bytes();
}

// Ordinary drawings, which the play's budget must leave whole: a slide's gradient of 256 nested
// rectangles, a dozen full-page photo layers, and a drawing of 200,000 lines.
std::vector<uint8_t> Slide() {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(1000, 750).Pen(5, 0, 0).Select(0);
  // Integer division moves the edges inwards: step 128 draws (250, 187) to (750, 563) and step 255
  // still draws (498, 373) to (502, 377), so no step is empty. Delete(1) frees the slot of the
  // brush; a metafile gives a new object the lowest free slot, which is why Select(1) finds the
  // new brush in each turn.
  for (int i = 0; i < 256; ++i)
    wmf.Brush(0, mfb::Rgb(i, i, 255)).Select(1).Rectangle(i * 500 / 256, i * 375 / 256, 1000 - i * 500 / 256, 750 - i * 375 / 256).Delete(1);
  // Drawn after the gradient, so a play that stopped early would lack it and give another digest.
  // The brush takes slot 1 again, which leaves slot 2 for the font below.
  wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(100, 100, 300, 200);
  return wmf.Font(60, "DejaVu Sans").Select(2).TextOut(100, 600, "Slide title").Bytes();
}

std::vector<uint8_t> PhotoLayers(int layers) {
  std::vector<std::vector<uint32_t>> rows(1500, std::vector<uint32_t>(2000));
  for (int y = 0; y < 1500; ++y)
    for (int x = 0; x < 2000; ++x) rows[size_t(y)][size_t(x)] = uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x ^ y) & 255);
  const std::vector<uint8_t> dib = mfb::Dib24(2000, rows);
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(2000, 1500);
  // Each layer hides the one before it, yet carries its own copy of the 2000 x 1500 x 3 = 9
  // million bytes, so twelve layers make a file of about 108 MB and 36 million pixels to draw.
  for (int i = 0; i < layers; ++i) wmf.StretchDib(0, 0, 2000, 1500, 0, 0, 2000, 1500, dib);
  return wmf.Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(100, 100, 600, 400).Bytes();
}

std::vector<uint8_t> Drawing() {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(8000, 6000).Pen(0, 1, 0).Select(0);
  // The fixed start value gives the same lines in each run, so digests can be compared between
  // runs.
  uint32_t r = 7;
  for (int i = 0; i < 200000; ++i) {
    r = r * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat after short cycles in a generator modulo 2^32,
    // and leaves at most 24 bits, so the value fits an int.
    const int x = int((r >> 8) % 7900);
    r = r * 1103515245u + 12345u;
    const int y = int((r >> 8) % 5900);
    // Two points, the second 60 to the right and 40 down. The largest start is (7899, 5899), which
    // ends at (7959, 5939), so each line stays inside the 8000 x 6000 window.
    wmf.Rec(0x0325, {2, x, y, x + 60, y + 40});
  }
  return wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(7000, 5000, 7900, 5900).Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is built, so this must come first; offscreen
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Done before the cases, so that their child processes start with the globals in place.
  KVInitViewGlobals();
  bench::Run("mkdir -p " + Path(""));
  const std::string only = argc > 1 ? argv[1] : "";
  // An empty filter is found at position 0 of any name, so without an argument each case runs. The
  // filter skips the measuring alone: the input files are still built and saved.
  const auto measure = [&](const std::string& name, size_t bytes, const std::function<std::string()>& work) {
    if (name.find(only) != std::string::npos) bench::MeasureInChild(name, bytes, work);
  };

  // Inputs are built here in the parent, so the memory for building them is not part of what a
  // child is measured for. n is passed by value, so it can be reused for the next file.
  size_t n = Save(StretchedRecords(1000, 256), "records1000.wmf");
  measure("1000 stretched RLE8 records at 256 x 256", n, [] { return Import(Path("records1000.wmf"), 256); });
  n = Save(StretchedRecords(20, 16000), "records20.wmf");
  measure("20 stretched RLE8 records at 16000 x 16000", n, [] { return Import(Path("records20.wmf"), -1); });
  n = Save(StretchedRecords(200, 16000), "records200.wmf");
  measure("200 stretched RLE8 records at 16000 x 16000", n, [] { return Import(Path("records200.wmf"), -1); });
  {
    mfb::Wmf wmf;
    wmf.WindowOrg(0, 0).WindowExt(16000, 16000).Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1);
    // A rectangle record takes 14 bytes, so about 28,000 bytes ask for 2000 x 256 million = 512
    // billion pixels if each one is painted in full.
    for (int i = 0; i < 2000; ++i) wmf.Rectangle(0, 0, 16000, 16000);
    n = Save(wmf.Bytes(), "rectangles2000.wmf");
  }
  measure("2000 full rectangles at 16000 x 16000", n, [] { return Import(Path("rectangles2000.wmf"), -1); });
  {
    mfb::Wmf wmf;
    wmf.Placeable(0, 0, 1000, 1000, 60).WindowOrg(0, 0).WindowExt(1000, 1000);
    n = Save(wmf.Bytes(), "clipboard.wmf");
  }
  measure("clipboard DIB of a picture of 16000 x 16000", n, [] {
    TFileStream file(Path("clipboard.wmf"), fmOpenRead);
    // The file draws nothing; the cost comes from the size set after loading, 16000 x 16000 = 256
    // million pixels to be turned into a DIB.
    TKVMetafileImage image;
    image.LoadFromStream(file);
    image.SetWidth(16000);
    image.SetHeight(16000);
    TClipboardFormat format = 0;
    GlobalBlock data;
    HPALETTE palette = 0;
    image.SaveToClipboardFormat(format, data, palette);
    return std::to_string(data.Size()) + " bytes of DIB";
  });
  for (int side : {2100, 4000})
    for (bool enhanced : {false, true}) {
      const std::string name = std::string(enhanced ? "photo" : "photo_wmf") + std::to_string(side) + (enhanced ? ".emf" : ".wmf");
      n = Save(Photo(enhanced, side), name);
      // Both sizes import the same file, which separates the cost of reading the photo from that
      // of producing a full-size picture.
      for (int size : {256, -1})
        measure(std::string(enhanced ? "EMF" : "WMF") + " photo " + std::to_string(side) + (size < 0 ? " at its size" : " at 256"),
                n, [&] { return Import(Path(name), size); });
    }
  // Thin diagonal fills, paid by their ink; small files at the 16000 side; a merge of a picture
  // far larger than the image.
  n = Save(mfb::DiagonalGradient(), "gradient.wmf");
  measure("diagonal gradient of 1024 strips at its size (4000)", n, [] { return Import(Path("gradient.wmf"), -1); });
  // The number of points doubles from case to case, so the times show the growth: eight times the
  // points cost about 8 times as much if it is linear and 64 times if it is quadratic.
  for (const int points : {2000, 4000, 8000, 16000}) {
    const std::string name = "series" + std::to_string(points) + ".wmf";
    n = Save(mfb::FilledSeries(points, 4000), name);
    measure("filled series of " + std::to_string(points) + " noisy points, 4000 x 250", n,
                          [&] { return Import(Path(name), -1); });
  }
  // The same point counts as the filled series, here for an outline with a wide pen.
  for (const int points : {2000, 4000, 8000, 16000}) {
    const std::string name = "stroked" + std::to_string(points) + ".wmf";
    n = Save(mfb::StrokedSeries(points, 4000, 3), name);
    measure("series of " + std::to_string(points) + " noisy points, a 3-pixel pen, 4000 x 250", n,
                          [&] { return Import(Path(name), -1); });
  }
  // Count and size vary separately, so a rise in time can be put down to one or the other. Letters
  // of 200 pixels set one pixel apart overlap heavily, and their summed area far exceeds the area
  // they cover.
  for (const auto& [count, size] : std::vector<std::pair<int, int>>{{256, 200}, {2048, 200}, {256, 1000}, {2048, 1000}}) {
    const std::string name = "letters" + std::to_string(count) + "_" + std::to_string(size) + ".emf";
    n = Save(mfb::CloseSetLetters(count, size, 4000), name);
    measure(std::to_string(count) + " letters of " + std::to_string(size) + " pixels a pixel apart, 4000 x 4000", n,
                          [&] { return Import(Path(name), -1); });
  }
  // 150 x 200 is 30,000 letters and 60 x 2000 is 120,000, the second with far longer lines.
  for (const auto& [lines, columns, size] : std::vector<std::tuple<int, int, int>>{{150, 200, 10}, {60, 2000, 16}}) {
    const std::string name = "page" + std::to_string(lines) + "_" + std::to_string(columns) + ".emf";
    n = Save(mfb::TextPage(lines, columns, size, 1600), name);
    measure("a page of " + std::to_string(lines) + " lines of " + std::to_string(columns) + " letters of " +
                              std::to_string(size) + " pixels, 1600 wide", n, [&] { return Import(Path(name), -1); });
  }
  n = Save(mfb::Hatching(), "hatching.wmf");
  measure("hatching of 1000 strips at its size (2000)", n, [] { return Import(Path("hatching.wmf"), -1); });
  // The same number of shapes as in the 16000 case, but 16 million pixels each instead of 256
  // million.
  n = Save(mfb::FullWindowShapes(2000, 4000), "rectangles2000_4000.wmf");
  measure("2000 full rectangles at 4000 x 4000", n, [] { return Import(Path("rectangles2000_4000.wmf"), -1); });
  // 32 polygons of 32,000 edges are 1,024,000 edges; next to the single polygon they show whether
  // the cost grows with the count.
  for (int count : {1, 32}) {
    const std::string name = "zigzag" + std::to_string(count) + ".wmf";
    n = Save(mfb::ZigzagPolygons(count, 32000, 4000), name);
    measure(std::to_string(count) + " zigzag polygons of 32,000 edges at 4000 x 4000", n,
                          [name] { return Import(Path(name), -1); });
  }
  for (bool ellipses : {false, true}) {
    const std::string name = ellipses ? "ellipses255.wmf" : "rectangles255.wmf";
    n = Save(mfb::FullWindowShapes(255, 16000, ellipses), name);
    measure(std::string("255 full-window ") + (ellipses ? "ellipses" : "rectangles") + ", window 16000", n,
                          [&] { return Import(Path(name), -1); });
  }
  n = Save(mfb::StretchedEndOnlyBitmaps(60, 16000), "records60.wmf");
  measure("60 stretched RLE8 records, window 16000", n, [] { return Import(Path("records60.wmf"), -1); });
  // With nothing to draw, this shows what the picture of that size costs by itself, a base for the
  // other cases with a window of 16000.
  n = Save(mfb::ExtentOnly(16000, 16000), "empty16000.wmf");
  measure("an empty picture, window 16000", n, [] { return Import(Path("empty16000.wmf"), -1); });
  measure("an empty picture, window 16000, merged into 100 x 100", n, [] {
    TKelvoraIO io;
    // The target has 10,000 pixels while the merged picture claims 256 million, so a merge that
    // builds the whole source first shows up in the peak memory.
    io.GetKVBitmap()->Allocate(100, 100, kv24RGB);
    io.MergeMetafile(Path("empty16000.wmf"), 0, 0, -1, -1);
    return std::string(io.Aborting ? "aborted" : "merged");
  });
  n = Save(Slide(), "slide.wmf");
  for (int size : {256, -1})
    measure(std::string("slide of a 256-step gradient") + (size < 0 ? " at its size" : " at 256"), n,
            [&] { return Import(Path("slide.wmf"), size); });
  n = Save(PhotoLayers(12), "layers12.wmf");
  for (int size : {256, -1})
    measure(std::string("12 full-page photo layers") + (size < 0 ? " at its size" : " at 256"), n,
            [&] { return Import(Path("layers12.wmf"), size); });
  // Large own sizes past the work ceiling, records that draw nothing, patterned fills and clips of
  // many rectangles.
  for (const bool radial : {false, true}) {
    const std::string name = radial ? "radial256_twips.wmf" : "nested200_twips.wmf";
    // A twip is 1/1440 inch, so a letter page of 8.5 x 11 inches measures 12240 x 15840 units.
    n = Save(mfb::TwipsGradient(radial ? 256 : 200, radial), name);
    measure(std::string(radial ? "256 rings" : "200 nested rectangles") + " on a letter page in twips, own size", n,
                          [&] { return Import(Path(name), -1); });
  }
  // Replaces the file of the same name written earlier; the case that read it has already run.
  n = Save(mfb::FullWindowShapes(2000, 16000), "rectangles2000.wmf");
  measure("2000 full rectangles, window 16000 (again)", n, [] { return Import(Path("rectangles2000.wmf"), -1); });
  n = Save(mfb::StateOnly(16000, 20000), "bkmode.wmf");
  measure("20 KB of SetBkMode, window 16000", n, [] { return Import(Path("bkmode.wmf"), -1); });
  // The list is built in full before the first case runs and lives until the loop ends, so the
  // parent holds all these inputs in memory at once.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"63 hatched full-window rectangles, window 16000", mfb::PatternedShapes(63, 16000, false)},
           {"80 hatched full-window ellipses, window 16000", mfb::PatternedShapes(80, 16000, false, true)},
           {"63 pattern-brush full-window rectangles, window 16000", mfb::PatternedShapes(63, 16000, true)},
           {"1 hatched full-window rectangle, window 2000", mfb::PatternedShapes(1, 2000, false)},
           {"1000 excluded squares, then 2500 rectangles, 5792", mfb::ExcludedSquares(1000, 2500, 5792, false)},
           {"2000 excluded squares, then 6000 rectangles, 5792", mfb::ExcludedSquares(2000, 6000, 5792, false)},
           {"8500 excluded squares, then 25500 rectangles, 5792", mfb::ExcludedSquares(8500, 25500, 5792, false)},
           {"2000 squares each excluded before a rectangle, 4000", mfb::ExcludedSquares(2000, 2000, 4000, true)},
           {"chart of 1000 bars clipped one by one, 4000 x 3000", mfb::ClippedBarChart(1000, 4000, 3000)}}) {
    // One file name serves all the cases, so each must be measured before the next turn overwrites
    // it.
    n = Save(bytes, "case.wmf");
    measure(name, n, [] { return Import(Path("case.wmf"), -1); });
  }
  // One file for both runs: the difference in time and memory is the price of the alpha channel,
  // and the digests are not meant to match.
  n = Save(Drawing(), "drawing.wmf");
  for (bool withAlpha : {true, false})
    measure(std::string("200,000 lines at 8000 x 6000") + (withAlpha ? " with alpha" : " without alpha"), n,
            [&] { return Import(Path("drawing.wmf"), -1, withAlpha); });
  // Pages of text: without a size header in twips, an EMF page just under and just past the work
  // ceiling (the letters built once for the measure and the bands), and region records of
  // rectangles in no order.
  for (const auto& [lines, columns] : std::vector<std::pair<int, int>>{{70, 140}, {300, 80}}) {
    n = Save(mfb::TwipsTextPage(lines, columns), "twips_text.wmf");
    measure("text page in twips, " + std::to_string(lines) + " lines of " + std::to_string(columns) + ", own size", n,
            [] { return Import(Path("twips_text.wmf"), -1); });
  }
  // Both pages hold the same 40,000 letters; only the width changes, from 2761 x 2761 (about 7.6
  // million pixels) to 3100 x 2761 (about 8.6 million).
  for (const int width : {2761, 3100}) {
    n = Save(mfb::TextPage(200, 200, 11, width), "page200.emf");
    measure("EMF page of 200 lines of 200 letters, " + std::to_string(width) + " x 2761", n,
            [] { return Import(Path("page200.emf"), -1); });
  }
  {
    std::vector<std::vector<mfb::Box>> regions;
    for (int g = 0; g < 4; ++g) {
      regions.emplace_back();
      for (int i = 0; i < 5000; ++i) {
        // The multipliers scatter the corners: in region 0, box 1 starts at (476, 13316) and box 2
        // at (952, 11032). The largest product, 4999 x 104729, is about 524 million and fits an
        // int.
        const int l = 4 * ((i * 7919 + g * 1237) % 3900), t = 4 * ((i * 104729 + g * 31) % 3900);
        // Sides run from 20 to 256 and corners reach 15596 at most, so no box passes 15852 in the
        // window of 16000.
        regions.back().push_back({l, t, l + 4 * (5 + (i * 13) % 60), t + 4 * (5 + (i * 17) % 60)});
      }
    }
    n = Save(mfb::FilledRegions(16000, mfb::Rgb(0, 0, 255), regions, false), "regions.wmf");
    measure("4 regions of 5000 rectangles in no order, window 16000, own size", n, [] { return Import(Path("regions.wmf"), -1); });
    // Coordinates are multiples of 4, so at a width of 4000, a quarter of the window, the box
    // edges fall on whole pixels.
    n = Save(mfb::FilledRegions(16000, mfb::Rgb(0, 0, 255), regions), "regions_filled.wmf");
    measure("the same regions filled, at 4000", n, [] { return Import(Path("regions_filled.wmf"), 4000); });
  }
  // An aborted import appears in the text of its case, not in the exit code.
  return 0;
}
