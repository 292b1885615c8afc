// Metafiles turned into the component's image, or drawn over it.
#include <QImage>

#include "imaging/core/default_resolution.h"
#include "imaging/core/dib_bitmap.h"
#include "imaging/formats/metafile.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "platform/exceptions.h"

namespace {

// The alpha channel's transparent colour: red 3, green 2, blue 1.
constexpr QRgb kTransparencyKey = 0xFF030201;

void FillDib(TKVDibbitmap& dib, TColor color) {
  const TColor rgb = ColorToRGB(color);
  const uint8_t r = uint8_t(rgb), g = uint8_t(rgb >> 8), b = uint8_t(rgb >> 16);
  for (int32_t row = 0; row < dib.GetHeight(); ++row) {
    uint8_t* p = dib.GetScanLine(row);
    for (int32_t x = 0; x < dib.GetWidth(); ++x, p += 3) p[0] = b, p[1] = g, p[2] = r;
  }
}

// The metafile, loaded and sized; Aborting set (and false) when it has no size.
bool LoadSized(TMetafile& metafile, const std::string& fileName, int32_t width, int32_t height,
               std::atomic<bool>& aborting) {
  try {
    metafile.LoadFromFile(fileName);
  } catch (...) {
    aborting = true;
    throw;
  }
  KVSizeMetafile(metafile, width, height);
  if (metafile.GetWidth() > 0 && metafile.GetHeight() > 0) return true;
  aborting = true;
  return false;
}

// 0 where a play on the key colour left the key, else 255.
void MakeAlpha(const TMetafile& metafile, TKVBitmap& image) {
  QImage keyed(metafile.GetWidth(), metafile.GetHeight(), QImage::Format_RGB32);
  if (keyed.isNull()) throw std::bad_alloc();
  keyed.fill(kTransparencyKey);
  metafile.Play(keyed, 0, 0);
  TKVBitmap* alpha = image.GetAlphaChannel();
  bool full = true;
  for (int32_t y = 0; y < alpha->GetHeight() && y < keyed.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(keyed.constScanLine(y));
    uint8_t* dst = alpha->GetScanLine(y);
    for (int32_t x = 0; x < alpha->GetWidth() && x < keyed.width(); ++x) {
      dst[x] = src[x] == kTransparencyKey ? 0 : 255;
      full = full && dst[x] == 255;
    }
  }
  alpha->Full = full;
}

}  // namespace

void TKelvoraIO::ImportMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha) {
  if (QueueIfAsync([=, this] { ImportMetafile(fileName, width, height, withAlpha); })) return;
  Aborting = false;
  TFinishGuard finish(*this);
  if (width == 0 || height == 0 || !Image()) return;
  params_->ResetInfo();
  TMetafile metafile;
  if (!LoadSized(metafile, fileName, width, height, Aborting)) return;

  TKVDibbitmap dib;
  dib.AllocateBits(metafile.GetWidth(), metafile.GetHeight(), 24);
  FillDib(dib, GetReBackground());
  metafile.PlayOnDib(dib, 0, 0);

  params_->FileName = fileName;
  params_->FileType = metafile.GetEnhanced() ? 10 : 9;
  params_->BitsPerSample = 8;
  params_->SamplesPerPixel = 3;
  params_->Width = dib.GetWidth();
  params_->Height = dib.GetHeight();
  params_->DpiX = gDefaultDPIX;
  params_->DpiY = gDefaultDPIY;
  params_->FreeColorMap();
  if (View()) View()->SetDPI(params_->DpiX, params_->DpiY);

  Image()->RemoveAlphaChannel();
  Image()->CopyFromTDibBitmap(&dib);
  if (withAlpha) MakeAlpha(metafile, *Image());
  Update();
}

void TKelvoraIO::MergeMetafile(const std::string& fileName, int32_t x, int32_t y, int32_t width, int32_t height) {
  StopWorkers(false);
  Aborting = false;
  TFinishGuard finish(*this);
  if (width == 0 || height == 0 || !Image()) return;
  TMetafile metafile;
  if (!LoadSized(metafile, fileName, width, height, Aborting)) return;
  // Drawn on the image's own pixels: only 24-bit images take it.
  if (Image()->GetPixelFormat() != kv24RGB) {
    Aborting = true;
    return;
  }
  TKVDibbitmap dib;
  dib.AllocateBits(metafile.GetWidth(), metafile.GetHeight(), 24);
  Image()->CopyToTDibBitmap(&dib, x, y, dib.GetWidth(), dib.GetHeight());
  metafile.PlayOnDib(dib, 0, 0);
  Image()->MergeFromTDibBitmap(&dib, x, y);
  Update();
}
