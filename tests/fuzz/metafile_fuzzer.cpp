// Feeds arbitrary bytes to TMetafile as a WMF or EMF file at the product's limits: a refused
// input raises only EInvalidGraphic; an accepted one is sized as an import sizes it (its own
// size, at most 16000 a side) and played as the import plays a band: the top and the bottom
// rows of the picture, each in one image of at most a million pixels. Small pictures are played twice and must come out the same (no reads of
// unset state). Run with an allocation cap and a time per input.
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/metafile.h"
#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Text drawing needs the application object.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "metafile_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

// Rows [top, top + rows) of the picture.
QImage Band(const TMetafile& metafile, int32_t top, int32_t rows) {
  QImage image(metafile.GetWidth(), rows, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(Qt::white);
  metafile.Play(image, 0, -top);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  TMetafile metafile;
  try {
    metafile.LoadFromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const EInvalidGraphic&) {
    FuzzCheck(metafile.Empty());
    return 0;
  }
  FuzzCheck(metafile.GetWidth() >= 0 && metafile.GetHeight() >= 0);
  KVSizeMetafile(metafile, -1, -1);
  FuzzCheck(metafile.GetWidth() <= 16000 && metafile.GetHeight() <= 16000);
  if (metafile.GetWidth() == 0 || metafile.GetHeight() == 0) return 0;
  const int32_t w = metafile.GetWidth(), h = metafile.GetHeight();
  const int32_t rows = int32_t(std::clamp<int64_t>((int64_t(1) << 20) / w, 1, h));
  const QImage top = Band(metafile, 0, rows);
  if (rows < h) Band(metafile, h - rows, rows);
  if (int64_t(w) * h <= 256 * 256) FuzzCheck(top == Band(metafile, 0, rows));
  return 0;
}
