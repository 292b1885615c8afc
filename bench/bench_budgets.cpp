// CPU time of the processing routines whose cost follows an argument, at ordinary arguments and at
// the largest case each budget accepts, beside the estimate the fine skew search makes of itself:
// - SkewDetectionFine on a one-bit A4 300-dpi text page turned 1.23 degrees, (-1, 0.1, 3) and
//   (-1, 0.01, 1) at full size; on a 1000 x 1000 one-bit page; on colour pictures reduced and at
//   full size, up to the budget;
// - SkewDetection on a 16 x 16 black page resampled to 2048 (refused) and on a 4-megapixel page;
// - MedianFilter 69 x 69 (the largest on 1000 x 1000) and 17 x 17 on 6000 x 4000;
// - FTCreateImage at the free 2048 square and of a 6000 x 4000 photo.
// Usage: bench_budgets [rounds]
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/skew_detection.h"

namespace {

// CPU time of the whole process, summed over its threads, so waiting is not counted but work on
// helper threads is. 1 s and 500,000,000 ns give 1500.
double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Pixels are packed with the leftmost in the high bit, and a cleared bit is black. For x = 10 the
// byte is 1 and the mask 0x80 >> 2 = 0x20, so the byte is ANDed with 0xDF. There is no bounds
// check: the caller must keep x and y inside the page.
void SetBlack(TKVBitmap& b, int32_t x, int32_t y) { b.GetScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }

// Lines of words of letters (two stems and a bar), 50 pixels apart, as the skew tests draw them.
std::unique_ptr<TKVBitmap> TextPage(int32_t width, int32_t height, double degrees) {
  auto page = std::make_unique<TKVBitmap>(width, height, kv1g);
  // All bits set makes the page white; the letters are then cut out by clearing bits.
  for (int32_t y = 0; y < height; ++y) std::memset(page->GetScanLine(y), 0xFF, size_t(page->GetRowLen()));
  // The fixed seed gives the same page on every call, so times of different runs compare. The
  // result is taken from the upper bits because the low bits of such a generator repeat after
  // short periods.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // The margin of 150 keeps every SetBlack call on the page: the tallest letter starts 30 rows
  // above its base, so no row is below 120.
  for (int32_t base = 150; base < height - 150; base += 50)
    for (int32_t x = 150; x < width - 150;) {
      // A word has 2 to 9 letters, as next(8) yields 0 to 7.
      const int32_t letters = 2 + int32_t(next(8));
      // A letter covers x to x + 12, which the test against the right margin allows for. The step
      // of 18 leaves 5 white pixels between letters.
      for (int32_t k = 0; k < letters && x + 14 < width - 150; ++k, x += 18) {
        // About one letter in three is 30 rows tall, the others 20, like ascenders in real text.
        const int32_t top = base - 20 - int32_t(next(3) == 0 ? 10 : 0);
        for (int32_t y = top; y < base; ++y)
          for (int32_t t = 0; t < 3; ++t) {
            SetBlack(*page, x + t, y);
            SetBlack(*page, x + 10 + t, y);
          }
        // The bar stays 20 rows above the base even for a tall letter, where it crosses the stems
        // 10 rows below their top.
        for (int32_t y = base - 20; y < base - 17; ++y)
          for (int32_t t = 0; t < 13; ++t) SetBlack(*page, x + t, y);
      }
      // This also moves the outer loop on, which has no step of its own. With the 5 pixels left
      // after the last letter, words stand 25 pixels apart.
      x += 20;
    }
  _RotateEx(page.get(), degrees, false, TRGB{255, 255, 255});
  return page;
}

// A colour picture with detail at every pixel, computed without random numbers. The values wrap at
// 256: at x = 300, y = 5 the three are 41, 5 and 44.
std::unique_ptr<TKVBitmap> Gradient(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) row[x] = TRGB{uint8_t(x ^ y), uint8_t(y), uint8_t(x)};
  }
  return bitmap;
}

// The picture is held as a function, so a case left out by the name filter never builds its
// bitmap.
struct TCase {
  std::string name;
  std::function<std::unique_ptr<TKVBitmap>()> picture;
  // The bitmap passed here is the one the component is attached to.
  std::function<std::string(TKelvoraProc&, TKVBitmap&)> run;  // the answer as text
};

// The arguments are captured by value because the returned function is called long after this one
// has ended.
std::function<std::string(TKelvoraProc&, TKVBitmap&)> Fine(double start, double step, int32_t range, bool full) {
  return [=](TKelvoraProc& p, TKVBitmap& b) {
    // The plan is made from the same bitmap and arguments as the search below, so its verdict and
    // estimate can be read beside the measured time. Both calls fall inside the timed section.
    const TKVSkewFinePlan plan = KVSkewFinePlan(&b, start, step, range, full);
    char text[160];
    const double angle = p.SkewDetectionFine(start, step, range, full);
    // The cost is divided by 1e6 to print milliseconds, so the plan counts it in nanoseconds.
    std::snprintf(text, sizeof text, "%s %.4g (%lld angles, estimate %.0f ms)", plan.accepted ? "answer" : "refused",
                  angle, static_cast<long long>(plan.angles), plan.cost / 1e6);
    return std::string(text);
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto a4 = [] { return TextPage(2480, 3508, 1.23); };
  const auto page = [] { return TextPage(1000, 1000, 0.49); };
  const auto square = [] { return Gradient(1000, 1000); };
  const auto photo = [] { return Gradient(6000, 4000); };
  // The same page as a4, converted to 24 bits, so the one-bit and colour cases differ in pixel
  // format and not in content.
  const auto colourA4 = [] {
    auto p = TextPage(2480, 3508, 1.23);
    p->SetPixelFormat(kv24RGB);
    return p;
  };
  const std::vector<TCase> cases = {
      {"fine A4 one bit (-1, 0.1, 3, full)", a4, Fine(-1, 0.1, 3, true)},
      {"fine A4 one bit (-1, 0.01, 1, full)", a4, Fine(-1, 0.01, 1, true)},
      {"fine A4 one bit (-1, 0.001, 1, full)", a4, Fine(-1, 0.001, 1, true)},
      {"fine 1000 one bit (0, 0.01, 1, full)", page, Fine(0, 0.01, 1, true)},
      {"fine A4 colour (-1, 0.1, 3, reduced)", colourA4, Fine(-1, 0.1, 3, false)},
      {"fine A4 colour (-1, 0.1, 3, full)", colourA4, Fine(-1, 0.1, 3, true)},
      {"fine A4 colour (-1, 0.5, 3, full)", colourA4, Fine(-1, 0.5, 3, true)},
      {"fine 1000 colour (0, 0.01, 1, reduced)", square, Fine(0, 0.01, 1, false)},
      {"fine 1000 colour (0, 0.002, 1, reduced)", square, Fine(0, 0.002, 1, false)},
      {"fine 1000 colour (0, 0.001, 1, reduced)", square, Fine(0, 0.001, 1, false)},
      {"fine 1000 colour (0.5, 0.01, 2, full)", square, Fine(0.5, 0.01, 2, true)},
      {"fine 1000 colour (0.5, 0.1, 2, full)", square, Fine(0.5, 0.1, 2, true)},
      {"fine 24 MP (0, 0.1, 10, reduced)", photo, Fine(0, 0.1, 10, false)},
      {"fine 24 MP (0, 0.01, 10, reduced)", photo, Fine(0, 0.01, 10, false)},
      {"fine 1 x 1 (0, 0.001, 35, full)", [] { return Gradient(1, 1); }, Fine(0, 0.001, 35, true)},
      {"fine 1 x 1 (0, 1, 33000000, full)", [] { return Gradient(1, 1); }, Fine(0, 1, 33000000, true)},
      {"Hough 16 x 16 black to 2048", [] {
         auto b = std::make_unique<TKVBitmap>(16, 16, kv1g);
         // Zero bytes make every pixel black, the opposite of the fill in TextPage.
         for (int32_t y = 0; y < 16; ++y) std::memset(b->GetScanLine(y), 0, size_t(b->GetRowLen()));
         return b;
       }, [](TKelvoraProc& p, TKVBitmap&) { return std::to_string(p.SkewDetection(2048, 180, 0.1, false)); }},
      {"Hough A4 one bit 180 / 0.1", a4,
       [](TKelvoraProc& p, TKVBitmap&) { return std::to_string(p.SkewDetection(0, 180, 0.1, false)); }},
      {"Hough 1000 colour to 2000, edges", square,
       [](TKelvoraProc& p, TKVBitmap&) { return std::to_string(p.SkewDetection(2000, 20, 1, true)); }},
      {"MedianFilter 69 on 1000", square, [](TKelvoraProc& p, TKVBitmap&) {
         // The filter's answer is shown as the number of undo entries after the call, counted on a
         // component that is new in each round.
         p.MedianFilter(69, 69, 50, 50, 50, 50, mfMedianFilter);
         return std::to_string(p.UndoCount());
       }},
      {"MedianFilter 101 on 1000", square, [](TKelvoraProc& p, TKVBitmap&) {
         p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter);
         return std::to_string(p.UndoCount());
       }},
      {"FTCreateImage RGB 2048 of 1000", square,
       [](TKelvoraProc& p, TKVBitmap&) { return std::to_string(p.FTCreateImage(kvitRGB, 2048, 2048) != nullptr); }},
      {"FTCreateImage RGB 8192 of 1000", square,
       [](TKelvoraProc& p, TKVBitmap&) { return std::to_string(p.FTCreateImage(kvitRGB, 8192, 8192) != nullptr); }},
  };
  // An optional second argument picks cases by a part of their name, so the rounds must be given
  // before it: "1 Hough" runs the three Hough cases once each.
  const char* only = argc > 2 ? argv[2] : nullptr;
  for (const TCase& c : cases) {
    if (only && c.name.find(only) == std::string::npos) continue;
    auto picture = c.picture();
    std::vector<double> cpu;
    std::string answer;
    for (int r = 0; r < rounds; ++r) {
      // Each round works on a fresh copy, since a routine may change its bitmap. The copy is
      // declared before the component and so outlives it, which keeps the attached pointer valid
      // until the component is gone.
      TKVBitmap copy;
      copy.Assign(picture.get());
      TKelvoraProc proc;
      proc.SetAttachedKVBitmap(&copy);
      // The clock is read after copying and attaching, so only the routine and the formatting of
      // its answer are measured.
      const double before = CpuMilliseconds();
      answer = c.run(proc, copy);
      cpu.push_back(CpuMilliseconds() - before);
    }
    std::printf("%-42s CPU %9.1f / %9.1f ms  %s\n", c.name.c_str(), bench::MinOf(cpu), bench::MedianOf(cpu),
                answer.c_str());
    // Cases can take long; flushing shows each line as soon as it is ready, even through a pipe.
    std::fflush(stdout);
  }
}
