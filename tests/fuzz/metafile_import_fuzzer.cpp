// Imports arbitrary bytes as a WMF or EMF file through TKelvoraIO::ImportMetafile, the whole
// picture with its alpha channel, into an image that already holds a marked 4 x 3 picture with
// alpha. Built as metafile_import_full it imports at the metafile's own size (at most 16000 a
// side, the product's limit); the fast build fits pictures above 2^18 pixels into 512 x 512 with
// the import's own sizing. The time per input is libFuzzer's -timeout. An import of up to 2^22
// pixels aborted from its first progress event must leave the image as it was.
#include <QGuiApplication>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/formats/metafile.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "metafile_import_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

// One file per process, rewritten for each input.
const std::string& InputPath() {
  static const std::string path = [] {
    char name[] = "/tmp/metafile_import_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

void Mark(TKVBitmap& image) {
  image.Allocate(4, 3, kv24RGB);
  TKVBitmap* alpha = image.GetAlphaChannel();
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = image.GetScanLine(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
      alpha->GetScanLine(y)[x] = uint8_t(10 * x + y);
    }
}

bool Marked(TKVBitmap& image) {
  if (image.GetWidth() != 4 || image.GetHeight() != 3 || !image.GetHasAlphaChannel()) return false;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t* p = image.GetScanLine(y) + 3 * x;
      if (p[0] != x || p[1] != y || p[2] != 7 || image.GetAlphaChannel()->GetScanLine(y)[x] != 10 * x + y) return false;
    }
  return true;
}

// The size arguments: the own size, or fitted into 512 x 512 when the fast build skips it.
void SizeArguments(const TMetafile& own, int32_t& width, int32_t& height) {
  width = height = -1;
  TMetafile sized = own;
  KVSizeMetafileBounded(sized, -1, -1);
  if (!FuzzTooLarge(sized.GetWidth(), sized.GetHeight())) return;
  if (sized.GetWidth() >= sized.GetHeight())
    width = 512;
  else
    height = 512;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  if (!WriteInput(data, size)) return 0;
  TMetafile own;
  bool metafile = true;
  try {
    own.LoadFromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const EInvalidGraphic&) {
    metafile = false;
  }
  int32_t width = -1, height = -1;
  if (metafile) SizeArguments(own, width, height);

  TKelvoraIO io;
  int finishes = 0;
  io.OnFinishWork = [&finishes](void*) { ++finishes; };
  TKVBitmap& image = *io.GetKVBitmap();
  Mark(image);
  bool raised = false;
  try {
    io.ImportMetafile(InputPath(), width, height, true);
  } catch (const EInvalidGraphic&) {
    raised = true;
  }
  FuzzCheck(finishes == 1);
  FuzzCheck(raised == !metafile);
  if (io.Aborting) {
    FuzzCheck(Marked(image));
    return 0;
  }
  TMetafile sized = own;
  KVSizeMetafileBounded(sized, width, height);  // as the import sizes it
  FuzzCheck(image.GetWidth() == sized.GetWidth() && image.GetHeight() == sized.GetHeight());
  FuzzCheck(image.GetWidth() <= 16000 && image.GetHeight() <= 16000);
  FuzzCheck(image.GetPixelFormat() == kv24RGB && image.GetHasAlphaChannel());
  TKVBitmap* alpha = image.GetAlphaChannel();
  FuzzCheck(alpha->GetWidth() == image.GetWidth() && alpha->GetHeight() == image.GetHeight());
  FuzzCheckBitmap(image);
  FuzzCheckBitmap(*alpha);
  FuzzCheck(io.Params().FileType == (own.GetEnhanced() ? 10 : 9));

  // aborted after its first band: the image as it was (the same path at any size: a small
  // picture only, for speed)
  if (int64_t(sized.GetWidth()) * sized.GetHeight() > (int64_t(1) << 22)) return 0;
  Mark(image);
  io.OnProgress = [&io](void*, int32_t percent) {
    if (percent < 100) io.Aborting = true;
  };
  io.ImportMetafile(InputPath(), width, height, true);
  FuzzCheck(Marked(image) || (!io.Aborting && image.GetWidth() == sized.GetWidth()));
  return 0;
}
