// Metafiles that cost much for their bytes, and photos in metafiles: each imported (or put on
// the clipboard) in a child process of its own, with its time and the child's peak resident
// memory above what it held before.
// Usage: bench_metafile_hostile
#include <QGuiApplication>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/view_globals.h"
#include "imaging/io/graphic_adapters.h"
#include "imaging/io/kelvora_io.h"
#include "platform/stream.h"
#include "tests/support/metafile_builder.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-metafile-hostile") + "/" + name; }

int64_t PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs work in a child and prints its time and peak memory.
void Measure(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int64_t before = PeakKiB();
    const auto start = std::chrono::steady_clock::now();
    const std::string result = work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %8zu bytes %8.3f s %7lld MB above the start  %s\n", name.c_str(), bytes, s,
                static_cast<long long>((PeakKiB() - before) / 1024), result.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

std::string Import(const std::string& path, int size) {
  TKelvoraIO io;
  io.ImportMetafile(path, size, size, true);
  return (io.Aborting ? "aborted " : "") + std::to_string(io.GetKVBitmap()->GetWidth()) + " x " +
         std::to_string(io.GetKVBitmap()->GetHeight());
}

size_t Save(const std::vector<uint8_t>& bytes, const std::string& name) {
  mfb::Save(bytes, Path(name));
  return bytes.size();
}

std::vector<uint8_t> StretchedRecords(int records, int side) {
  const std::vector<uint8_t> endOnly = mfb::Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side);
  for (int i = 0; i < records; ++i) wmf.StretchDib(0, 0, side, side, 0, 0, 2048, 2048, endOnly);
  return wmf.Bytes();
}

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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  KVInitViewGlobals();
  bench::Run("mkdir -p " + Path(""));

  size_t n = Save(StretchedRecords(1000, 256), "records1000.wmf");
  Measure("1000 stretched RLE8 records at 256 x 256", n, [] { return Import(Path("records1000.wmf"), 256); });
  n = Save(StretchedRecords(20, 16000), "records20.wmf");
  Measure("20 stretched RLE8 records at 16000 x 16000", n, [] { return Import(Path("records20.wmf"), -1); });
  n = Save(StretchedRecords(200, 16000), "records200.wmf");
  Measure("200 stretched RLE8 records at 16000 x 16000", n, [] { return Import(Path("records200.wmf"), -1); });
  {
    mfb::Wmf wmf;
    wmf.WindowOrg(0, 0).WindowExt(16000, 16000).Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1);
    for (int i = 0; i < 2000; ++i) wmf.Rectangle(0, 0, 16000, 16000);
    n = Save(wmf.Bytes(), "rectangles2000.wmf");
  }
  Measure("2000 full rectangles at 16000 x 16000", n, [] { return Import(Path("rectangles2000.wmf"), -1); });
  {
    mfb::Wmf wmf;
    wmf.Placeable(0, 0, 1000, 1000, 60).WindowOrg(0, 0).WindowExt(1000, 1000);
    n = Save(wmf.Bytes(), "clipboard.wmf");
  }
  Measure("clipboard DIB of a picture of 16000 x 16000", n, [] {
    TFileStream file(Path("clipboard.wmf"), fmOpenRead);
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
      for (int size : {256, -1})
        Measure(std::string(enhanced ? "EMF" : "WMF") + " photo " + std::to_string(side) + (size < 0 ? " at its size" : " at 256"),
                n, [&] { return Import(Path(name), size); });
    }
  return 0;
}
