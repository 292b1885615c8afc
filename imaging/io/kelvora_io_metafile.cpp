// Metafiles turned into the component's image, or drawn over it.
#include <QImage>
#include <algorithm>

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

// Each band of a large picture is a fresh play of the metafile into one buffer of at most this.
constexpr int64_t kBandBytes = int64_t(32) << 20;

// The metafile played once per band into one 32-bit buffer and copied into the image row by
// row. With alpha the band starts as the key colour: a pixel still holding it is transparent
// and takes the background, every other one is opaque.
void PlayIntoImage(const TMetafile& metafile, TColor background, bool withAlpha, TKVBitmap& image) {
  const int32_t w = metafile.GetWidth(), h = metafile.GetHeight();
  const TColor rgb = ColorToRGB(background);
  const QRgb fill = qRgb(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
  image.RemoveAlphaChannel();
  image.AllocateForOverwrite(w, h, kv24RGB);
  if (image.GetWidth() != w || image.GetHeight() != h) throw std::bad_alloc();
  TKVBitmap* alpha = withAlpha ? image.GetAlphaChannel() : nullptr;
  const int32_t bandRows = int32_t(std::clamp<int64_t>(kBandBytes / (int64_t(w) * 4), 1, h));
  QImage band(w, bandRows, QImage::Format_RGB32);
  if (band.isNull()) throw std::bad_alloc();
  bool full = true;
  for (int32_t top = 0; top < h; top += bandRows) {
    band.fill(withAlpha ? kTransparencyKey : fill);
    metafile.Play(band, 0, -top);
    for (int32_t y = top; y < std::min(h, top + bandRows); ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(band.constScanLine(y - top));
      uint8_t* dst = image.GetScanLine(y);
      uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
      for (int32_t x = 0; x < w; ++x, dst += 3) {
        QRgb c = src[x];
        if (a) {
          a[x] = c == kTransparencyKey ? 0 : 255;
          full = full && a[x] == 255;
          if (!a[x]) c = fill;
        }
        dst[0] = uint8_t(qBlue(c)), dst[1] = uint8_t(qGreen(c)), dst[2] = uint8_t(qRed(c));
      }
    }
  }
  if (alpha) alpha->Full = full;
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

  PlayIntoImage(metafile, GetReBackground(), withAlpha, *Image());
  params_->FileName = fileName;
  params_->FileType = metafile.GetEnhanced() ? 10 : 9;
  params_->BitsPerSample = 8;
  params_->SamplesPerPixel = 3;
  params_->Width = metafile.GetWidth();
  params_->Height = metafile.GetHeight();
  params_->DpiX = gDefaultDPIX;
  params_->DpiY = gDefaultDPIY;
  params_->FreeColorMap();
  if (View()) View()->SetDPI(params_->DpiX, params_->DpiY);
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
