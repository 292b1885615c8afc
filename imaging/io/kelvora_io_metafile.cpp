// Metafiles turned into the component's image, or drawn over it.
#include <QImage>
#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/core/default_resolution.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/dib_bitmap.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/metafile_player.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "platform/exceptions.h"

namespace {

// The alpha channel's transparent colour: red 3, green 2, blue 1.
constexpr QRgb kTransparencyKey = 0xFF030201;

constexpr const char* kPastItsBudget = "The metafile draws more than its picture can hold: damaged or hostile";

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

// Each band of a large picture is a fresh play of the metafile into a buffer of at most this;
// records that read the destination add half as much again.
constexpr int64_t kBandBytes = int64_t(32) << 20;

QRgb Rgb(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return qRgb(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
}

// One band played into a buffer filled with a colour; false when aborted, or when the picture
// passes the play's work budget, which fails the import with its reason.
bool PlayBand(const TMetafile& metafile, QImage& band, QRgb fill, int32_t top, TMfBudget& budget,
              TProgressRec& progress, bool* readsDestination = nullptr) {
  band.fill(fill);
  if (!metafile.Play(band, 0, -top, progress.Aborting, readsDestination, &budget)) {
    KVAbort(progress, kPastItsBudget);
    return false;
  }
  return !*progress.Aborting;
}

// Rows of a band into the picture and its alpha: a pixel still holding the key in the play on
// the key is transparent and takes the background, every other one is opaque with its colour.
// Row y goes from row keyedFirst + y of keyed and coloursFirst + y of colours to top + y.
void CopyWithAlpha(const QImage& keyed, int32_t keyedFirst, const QImage& colours, int32_t coloursFirst, QRgb fill,
                   int32_t top, int32_t rows, TKVBitmap& picture, TKVBitmap& alpha, bool& full) {
  for (int32_t y = 0; y < rows; ++y) {
    const auto* k = reinterpret_cast<const QRgb*>(keyed.constScanLine(keyedFirst + y));
    const auto* c = reinterpret_cast<const QRgb*>(colours.constScanLine(coloursFirst + y));
    uint8_t* dst = picture.GetScanLine(top + y);
    uint8_t* a = alpha.GetScanLine(top + y);
    for (int32_t x = 0; x < keyed.width(); ++x, dst += 3) {
      const bool transparent = k[x] == kTransparencyKey;
      const QRgb v = transparent ? fill : c[x];
      a[x] = transparent ? 0 : 255;
      full = full && !transparent;
      dst[0] = uint8_t(qBlue(v)), dst[1] = uint8_t(qGreen(v)), dst[2] = uint8_t(qRed(v));
    }
  }
}

// Rows of a band into the picture, converted by Qt a few rows at a time.
void CopyRows(const QImage& band, int32_t top, int32_t rows, TKVBitmap& picture) {
  constexpr int32_t kChunk = 64;
  const int32_t w = band.width();
  for (int32_t y0 = 0; y0 < rows; y0 += kChunk) {
    const int32_t n = std::min(kChunk, rows - y0);
    const QImage part(band.constScanLine(y0), w, n, band.bytesPerLine(), QImage::Format_RGB32);
    const QImage bgr = part.convertToFormat(QImage::Format_BGR888);  // the rows of kv24RGB
    if (bgr.isNull()) throw std::bad_alloc();
    for (int32_t y = 0; y < n; ++y) std::memcpy(picture.GetScanLine(top + y0 + y), bgr.constScanLine(y), size_t(w) * 3);
  }
}

// The picture played band by band into picture, a new raster beside the caller's image. With
// alpha, a play on the key colour gives the transparency, and also the colours unless a record
// mixed with the pixels under it: then plays on the background give them, half a band at a
// time, so that raster operations combine with it. False when aborted or failed.
bool PlayIntoPicture(const TMetafile& metafile, TColor background, bool withAlpha, TKVBitmap& picture,
                     TProgressRec& progress) {
  const int32_t w = metafile.GetWidth(), h = metafile.GetHeight();
  const QRgb fill = Rgb(background);
  picture.AllocateForOverwrite(w, h, kv24RGB);
  if (picture.GetWidth() != w || picture.GetHeight() != h) throw std::bad_alloc();
  TKVBitmap* alpha = withAlpha ? picture.GetAlphaChannel() : nullptr;
  // every play of a metafile walks all its records: the fewer bands the better
  const int32_t bandRows = int32_t(std::clamp<int64_t>(kBandBytes / 4 / w, 1, h));
  const int32_t halfRows = (bandRows + 1) / 2;
  QImage band(w, bandRows, QImage::Format_RGB32), colours;
  if (band.isNull()) throw std::bad_alloc();
  // one budget for the whole picture, whatever the number of bands and plays
  TMfBudget budget = TMfBudget::For(int64_t(w) * h, metafile.ByteCount());
  bool full = true;
  for (int32_t top = 0; top < h; top += bandRows) {
    const int32_t rows = std::min(h - top, bandRows);
    bool readsDestination = false;
    if (!PlayBand(metafile, band, alpha ? kTransparencyKey : fill, top, budget, progress, &readsDestination))
      return false;
    if (!alpha) {
      CopyRows(band, top, rows, picture);
    } else if (!readsDestination) {
      CopyWithAlpha(band, 0, band, 0, fill, top, rows, picture, *alpha, full);
    } else {
      if (colours.isNull()) colours = QImage(w, halfRows, QImage::Format_RGB32);
      if (colours.isNull()) throw std::bad_alloc();
      for (int32_t part = 0; part < rows; part += halfRows) {
        if (!PlayBand(metafile, colours, fill, top + part, budget, progress)) return false;
        CopyWithAlpha(band, part, colours, 0, fill, top + part, std::min(halfRows, rows - part), picture, *alpha, full);
      }
    }
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(top + rows) * 100 / h));
  }
  if (alpha) alpha->Full = full;
  // aborted from the last band's progress: the picture is not put in place either
  return !*progress.Aborting;
}

// The new picture takes the image's place; an image kept in a class-library bitmap, or
// wrapping one, takes a copy so that it stays where it is.
void PutInPlace(TKVBitmap& picture, TKVBitmap& image) {
  if (image.GetLocation() == kvTBitmap || image.GetBitmapWrapped() || image.GetMemoryWrapped())
    image.Assign(&picture);
  else
    picture.SwitchTo(image);
}

}  // namespace

void TKelvoraIO::ImportMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha) {
  if (QueueIfAsync([=, this] { ImportMetafile(fileName, width, height, withAlpha); })) return;
  Aborting = false;
  TFinishGuard finish(*this);
  if (width == 0 || height == 0 || !Image()) return;
  TMetafile metafile;
  if (!LoadSized(metafile, fileName, width, height, Aborting)) return;
  TProgressRec progress = MakeProgress();
  // a new picture: its own size lowered to what its records can fill, its cost known first
  if (!KVSizeMetafileBounded(metafile, width, height, progress.Aborting)) {
    KVAbort(progress, kPastItsBudget);
    return;
  }
  if (Aborting) return;

  // Built aside: a play that fails or is aborted leaves the image and its alpha as they were.
  TKVBitmap picture;
  picture.MinFileSize = Image()->MinFileSize;
  picture.MemoryAllocator = Image()->MemoryAllocator;
  picture.DitherMethod = Image()->DitherMethod;
  try {
    if (!PlayIntoPicture(metafile, GetReBackground(), withAlpha, picture, progress)) return;
  } catch (const std::bad_alloc&) {
    KVAbort(progress, "Not enough memory for the metafile's picture");
    return;
  }
  // the image's metadata goes only with its pixels
  PutInPlace(picture, *Image());
  params_->ResetForLoad();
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
  TKVBitmap& image = *Image();
  if (image.GetPixelFormat() != kv24RGB) {
    Aborting = true;
    return;
  }
  // Only the part of the picture on the image is played, into a copy of that part, so that a
  // play that fails leaves the image as it was.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + metafile.GetWidth(), image.GetWidth());
  const int64_t bottom = std::min<int64_t>(int64_t(y) + metafile.GetHeight(), image.GetHeight());
  if (left < right && top < bottom) {
    const int32_t w = int32_t(right - left), h = int32_t(bottom - top);
    QImage part;
    try {
      part = QImage(w, h, QImage::Format_RGB32);
    } catch (const std::bad_alloc&) {
    }
    TProgressRec progress = MakeProgress();
    if (part.isNull()) {
      KVAbort(progress, "Not enough memory for the metafile's picture");
      return;
    }
    {
      TKVAccessScope reading(image, {kvdRead});
      for (int32_t row = 0; row < h; ++row) {
        const uint8_t* src = image.GetScanLine(int32_t(top) + row) + 3 * left;
        auto* dst = reinterpret_cast<QRgb*>(part.scanLine(row));
        for (int32_t i = 0; i < w; ++i) dst[i] = qRgb(src[3 * i + 2], src[3 * i + 1], src[3 * i]);
      }
    }
    if (!metafile.Play(part, int32_t(x - left), int32_t(y - top))) {
      KVAbort(progress, kPastItsBudget);
      return;
    }
    for (int32_t row = 0; row < h; ++row) {
      uint8_t* dst = image.GetScanLine(int32_t(top) + row) + 3 * left;
      const auto* src = reinterpret_cast<const QRgb*>(part.constScanLine(row));
      for (int32_t i = 0; i < w; ++i) {
        dst[3 * i] = uint8_t(qBlue(src[i]));
        dst[3 * i + 1] = uint8_t(qGreen(src[i]));
        dst[3 * i + 2] = uint8_t(qRed(src[i]));
      }
    }
    image.Full = false;
  }
  Update();
}
