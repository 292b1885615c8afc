// Feeds arbitrary bytes to TMetafile as a WMF or EMF file at the product's limits: a refused
// input raises only EInvalidGraphic; an accepted one is sized as an import sizes it (its own
// size, at most 16000 a side) and played onto one white image, the embedded bitmaps at the
// default limit. Small pictures are played twice and must come out the same (no reads of unset
// state). Run with an allocation cap and a time per input.
#include <QGuiApplication>
#include <QImage>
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

QImage Played(const TMetafile& metafile) {
  QImage image(metafile.GetWidth(), metafile.GetHeight(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(Qt::white);
  metafile.Play(image, 0, 0);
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
  const QImage once = Played(metafile);
  if (int64_t(metafile.GetWidth()) * metafile.GetHeight() <= 256 * 256) FuzzCheck(once == Played(metafile));
  return 0;
}
