// Feeds arbitrary bytes to TMetafile as a WMF or EMF file: a refused input raises only
// EInvalidGraphic; an accepted one with a size is fitted into 256 x 256 and played twice onto
// white images, which must come out the same (no reads of unset state).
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
  image.fill(Qt::white);
  metafile.Play(image, 0, 0);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  TMetafile::MaxBitmapPixels = FuzzMaxPixels;
  TMetafile metafile;
  try {
    metafile.LoadFromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const EInvalidGraphic&) {
    FuzzCheck(metafile.Empty());
    return 0;
  }
  FuzzCheck(metafile.GetWidth() >= 0 && metafile.GetHeight() >= 0);
  if (metafile.GetWidth() > 256 || metafile.GetHeight() > 256) {
    if (metafile.GetWidth() >= metafile.GetHeight())
      KVSizeMetafile(metafile, 256, -1);
    else
      KVSizeMetafile(metafile, -1, 256);
  }
  FuzzCheck(metafile.GetWidth() <= 256 && metafile.GetHeight() <= 256);
  if (metafile.GetWidth() == 0 || metafile.GetHeight() == 0) return 0;
  FuzzCheck(Played(metafile) == Played(metafile));
  return 0;
}
