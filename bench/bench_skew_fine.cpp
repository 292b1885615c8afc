// CPU time and answers of the fine skew search (the routines the processing component runs in its
// analysis frame, a grey picture made colour as the frame makes it) on rendered text pages: A4 at 300 and 600 dpi,
// turned 0.3, 1.23, 2.7 and -4 degrees, as one-bit, grey and colour pictures. For each page the
// transform answers first (SkewDetection(2048, 20, 0.1), edges for grey and colour), then the
// searches (c, 0.1, 3, full size) from its answer c, (c', 0.01, 1, full size) from that answer c',
// and (0, 0.1, 10, full size) on a fresh copy. Then the estimate's refusals: blank one-bit pages
// of 30000 and 46000 pixels square searched with (1, 1, 1, full size), each run on its own for
// its peak memory.
// Usage: bench_skew_fine [rounds] [300 | 600 | DPI/KIND (KIND 0 one bit, 1 grey, 2 colour) |
//        blank30000 | blank46000]
#include <sys/resource.h>
#include <time.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/processing/skew_detection.h"

namespace {

double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// Words of a made-up text, the same for every run.
std::string Line(uint32_t& seed, int words) {
  static const char* kWords[] = {"the", "scanned", "page", "of", "a", "letter", "with", "ink", "and", "paper",
                                 "lines", "turned", "by", "small", "angles", "measure", "quickly", "every",
                                 "document", "archive", "Brellwick", "viewer", "skew", "found", "in", "time"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) text += ' ';
    text += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return text;
}

// An A4 page of 11-point text with one-inch margins at dpi, turned counter-clockwise by degrees,
// antialiased grey.
QImage RenderPage(int dpi, double degrees) {
  const int width = 2480 * dpi / 300, height = 3508 * dpi / 300;
  QImage page(width, height, QImage::Format_Grayscale8);
  page.fill(255);
  QPainter painter(&page);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(width / 2.0, height / 2.0);
  painter.rotate(-degrees);  // QPainter turns clockwise on screen
  painter.translate(-width / 2.0, -height / 2.0);
  QFont font("DejaVu Serif");
  font.setPixelSize(11 * dpi / 72);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const int margin = dpi, step = 11 * dpi * 6 / 5 / 72;
  uint32_t seed = 7;
  for (int y = margin + step; y < height - margin; y += step) painter.drawText(margin, y, QString::fromStdString(Line(seed, 11)));
  painter.end();
  return page;
}

enum class TKind { bits, grey, colour };

std::unique_ptr<TKVBitmap> PictureOf(const QImage& page, TKind kind) {
  const int32_t w = page.width(), h = page.height();
  auto bitmap = std::make_unique<TKVBitmap>(w, h, kind == TKind::bits ? kv1g : kind == TKind::grey ? kv8g : kv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    const uchar* in = page.constScanLine(y);
    uint8_t* out = bitmap->GetScanLine(y);
    if (kind == TKind::bits) std::memset(out, 0xFF, size_t(bitmap->GetRowLen()));
    for (int32_t x = 0; x < w; ++x) {
      const int ink = 255 - in[x];
      if (kind == TKind::bits) {
        if (ink >= 128) out[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      } else if (kind == TKind::grey) {
        out[x] = in[x];
      } else {  // dark blue ink on cream paper
        out[3 * x] = uint8_t(230 - (230 - 120) * ink / 255);
        out[3 * x + 1] = uint8_t(245 - (245 - 30) * ink / 255);
        out[3 * x + 2] = uint8_t(250 - (250 - 20) * ink / 255);
      }
    }
  }
  return bitmap;
}

struct TTimed {
  std::vector<double> cpu;
  double answer = 0;
  bool accepted = false;
  TKVSkewFinePlan plan;
};

void Report(const std::string& name, const TTimed& t, double expected) {
  std::printf("%-46s CPU %8.1f / %8.1f ms  %s %8.4f (error %.3f), %lld angles, estimate %.0f ms, %.0f MB\n",
              name.c_str(), bench::MinOf(t.cpu), bench::MedianOf(t.cpu), t.accepted ? "answer " : "REFUSED", t.answer,
              std::isnan(expected) ? 0.0 : std::fabs(t.answer - expected), static_cast<long long>(t.plan.angles),
              t.plan.cost / 1e6, t.plan.bytes / 1048576);
  std::fflush(stdout);
}

// One search on a copy of the picture, timed; a grey copy is made colour first, as the component's
// analysis frame does.
void Fine(TTimed& t, TKVBitmap& picture, double start, double step, int32_t range) {
  TKVBitmap copy;
  copy.Assign(&picture);
  const double before = CpuMilliseconds();
  if (copy.GetPixelFormat() == kv8g) copy.SetPixelFormat(kv24RGB);
  t.plan = KVSkewFinePlan(&copy, start, step, range, true);
  t.accepted = t.plan.accepted;
  t.answer = _KVSkewDetectionFine(&copy, start, step, range, true);
  t.cpu.push_back(CpuMilliseconds() - before);
}

void RunPage(int dpi, double degrees, TKind kind, int rounds) {
  static const char* kKinds[] = {"one bit", "grey", "colour"};
  char turn[16];
  std::snprintf(turn, sizeof turn, "%.2f", degrees);
  const std::string name = std::to_string(dpi) + " dpi " + kKinds[int(kind)] + " " + turn;
  auto picture = PictureOf(RenderPage(dpi, degrees), kind);
  // The transform's answer; a grey picture stays colour from there on, as in the component.
  const double before = CpuMilliseconds();
  if (kind == TKind::grey) picture->SetPixelFormat(kv24RGB);
  const double c = _KVSkewDetection(picture.get(), 2048, 20, 0.1, kind != TKind::bits, nullptr, nullptr);
  std::printf("%-46s CPU %8.1f ms  transform %.2f\n", (name + " SkewDetection").c_str(), CpuMilliseconds() - before, c);
  const double expected = -degrees;
  TTimed coarse, fine, wide;
  for (int r = 0; r < rounds; ++r) Fine(coarse, *picture, c, 0.1, 3);
  Report(name + " (c, 0.1, 3)", coarse, expected);
  for (int r = 0; r < rounds; ++r) Fine(fine, *picture, coarse.answer, 0.01, 1);
  Report(name + " (c', 0.01, 1)", fine, expected);
  auto fresh = PictureOf(RenderPage(dpi, degrees), kind);  // a grey page made colour within the call
  for (int r = 0; r < rounds; ++r) Fine(wide, *fresh, 0, 0.1, 10);
  Report(name + " (0, 0.1, 10)", wide, expected);
}

void RunBlank(int32_t side, int rounds) {
  auto blank = std::make_unique<TKVBitmap>();
  blank->MinFileSize = INT64_MAX;
  blank->Allocate(side, side, kv1g);
  for (int32_t y = 0; y < side; ++y) std::memset(blank->GetScanLine(y), 0xFF, size_t(blank->GetRowLen()));
  TTimed t;
  for (int r = 0; r < rounds; ++r) {
    const double before = CpuMilliseconds();
    t.plan = KVSkewFinePlan(blank.get(), 1, 1, 1, true);
    t.accepted = t.plan.accepted;
    t.answer = _KVSkewDetectionFine(blank.get(), 1, 1, 1, true);
    t.cpu.push_back(CpuMilliseconds() - before);
  }
  Report("blank " + std::to_string(side) + " square one bit (1, 1, 1)", t, std::nan(""));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  picture %.0f MB, peak resident %.0f MB\n", double(blank->GetRowLen()) * side / 1048576,
              usage.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  std::printf("load average before: %s\n", LoadAverage().c_str());
  for (int dpi : {300, 600})
    for (double degrees : {0.3, 1.23, 2.7, -4.0})
      for (TKind kind : {TKind::bits, TKind::grey, TKind::colour}) {
        const std::string tag = std::to_string(dpi) + "/" + std::to_string(int(kind));
        if (only.empty() || only == tag || only == std::to_string(dpi)) RunPage(dpi, degrees, kind, rounds);
      }
  // Alone in a process each, for its peak memory: bench_skew_fine 3 blank30000
  if (only == "blank30000") RunBlank(30000, rounds);
  if (only == "blank46000") RunBlank(46000, rounds);
  std::printf("load average after: %s\n", LoadAverage().c_str());
}
