// TMetafile: loading, the own size, and playing onto images and DIB sections.
#include "imaging/formats/metafile.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "imaging/core/dib_bitmap.h"
#include "imaging/formats/little_endian.h"
#include "imaging/formats/metafile_player.h"
#include "imaging/core/view_globals.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// Marks a WMF with a 22-byte placeable header in front of the standard one.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

void ScreenDpi(int32_t& x, int32_t& y) {
  KVInitViewGlobals();
  x = gSystemDPIX > 0 ? gSystemDPIX : 96;
  y = gSystemDPIY > 0 ? gSystemDPIY : 96;
}

// Turns a logical length into pixels: 2540 units at 2540 per inch and 96 dpi give 96. The sign is
// dropped because frames may be stored flipped, and huge values stop at INT32_MAX instead of
// overflowing the cast.
int32_t Scaled(int64_t units, int32_t dpi, double unitsPerInch) {
  const double v = std::fabs(double(units)) * dpi / unitsPerInch;
  return v >= INT32_MAX ? INT32_MAX : int32_t(std::lround(v));
}

// The first window extent of a WMF's records; 0 x 0 without one.
void FirstWindowExtent(const std::vector<uint8_t>& b, size_t start, int32_t& w, int32_t& h) {
  w = h = 0;
  if (start + 4 > b.size()) return;
  // The header gives its own size in 16-bit words, so the records begin at twice that number.
  size_t at = start + size_t(KVLe16(&b[start + 2])) * 2;
  while (at + 6 <= b.size()) {
    const uint64_t words = KVLe32(&b[at]);
    const uint16_t function = KVLe16(&b[at + 4]);
    // A record has at least 3 words, its size and function. The minimum also keeps the loop moving
    // forward, and the 64-bit product can't wrap for a damaged size. Function 0 ends the list.
    if (words < 3 || words * 2 > b.size() - at || function == 0) return;
    if (function == 0x020C && words >= 5) {
      // The record stores height before width, both signed; a negative extent only flips the axis.
      h = std::abs(int16_t(KVLe16(&b[at + 6])));
      w = std::abs(int16_t(KVLe16(&b[at + 8])));
      return;
    }
    at += static_cast<size_t>(words * 2);
  }
}

}  // namespace

// Created on first use under the lock, so concurrent const plays share one cache. The slot keeps
// ownership of the returned pointer.
TMfCache* TMfCacheSlot::Get() {
  const std::lock_guard hold(lock_);
  if (!cache_) cache_ = std::make_shared<TMfCache>();
  return cache_.get();
}

void TMetafile::Clear() {
  cache_.Reset();
  bytes_.clear();
  enhanced_ = false;
  width_ = height_ = 0;
}

// Recognises the format and works out the size first, and replaces the members only at the end, so
// invalid data throws with the previous picture intact.
void TMetafile::LoadFromBytes(std::vector<uint8_t> bytes) {
  TCustomMemoryStream view;
  view.SetPointer(bytes.data(), int64_t(bytes.size()));
  const bool emf = KVEMFTryStream(view);
  if (!emf && !KVWMFTryStream(view)) throw EInvalidGraphic("Invalid metafile");
  int32_t dpiX, dpiY, w = 0, h = 0;
  ScreenDpi(dpiX, dpiY);
  if (emf) {
    // The EMF header's frame rectangle, left, top, right and bottom in hundredths of a millimetre,
    // hence 2540 units per inch. The differences are taken in 64-bit because the edges are full
    // 32-bit values.
    const uint8_t* frame = bytes.data() + 24;
    const int64_t fw = int64_t(int32_t(KVLe32(frame + 8))) - int32_t(KVLe32(frame));
    const int64_t fh = int64_t(int32_t(KVLe32(frame + 12))) - int32_t(KVLe32(frame + 4));
    w = Scaled(fw, dpiX, 2540);
    h = Scaled(fh, dpiY, 2540);
  } else if (KVLe32(bytes.data()) == kPlaceableKey && KVLe16(&bytes[14]) > 0) {
    // Units per inch from the placeable header; the bounds are at bytes 6 to 13. A width of 2880
    // units at 1440 per inch and 96 dpi gives 192 pixels.
    const double inch = KVLe16(&bytes[14]);
    w = Scaled(int64_t(int16_t(KVLe16(&bytes[10]))) - int16_t(KVLe16(&bytes[6])), dpiX, inch);
    h = Scaled(int64_t(int16_t(KVLe16(&bytes[12]))) - int16_t(KVLe16(&bytes[8])), dpiY, inch);
  } else {
    // Without a usable unit, the window extent serves as a pixel size. It may be 0 x 0, and then
    // Play draws nothing.
    FirstWindowExtent(bytes, KVLe32(bytes.data()) == kPlaceableKey ? 22 : 0, w, h);
  }
  cache_.Reset();
  bytes_ = std::move(bytes);
  enhanced_ = emf;
  width_ = w;
  height_ = h;
}

void TMetafile::LoadFromStream(TStream& stream) {
  // Takes everything from the current position to the end, so a metafile embedded in a longer
  // stream needs a stream of its own.
  const int64_t size = stream.GetSize() - stream.GetPosition();
  if (size <= 0 || size > (int64_t(1) << 31)) throw EInvalidGraphic("Invalid metafile");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (stream.Read(bytes.data(), size) != size) throw EInvalidGraphic("Invalid metafile");
  LoadFromBytes(std::move(bytes));
}

void TMetafile::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// Returns false only when the player ran out of its budget; an empty metafile, a size of 0 or a
// null image counts as done. readsDestination is cleared first so that it is defined on those
// early returns too.
bool TMetafile::Play(QImage& image, int32_t x, int32_t y, const std::atomic<bool>* aborting,
                     bool* readsDestination, TMfBudget* budget) const {
  if (readsDestination) *readsDestination = false;
  if (bytes_.empty() || width_ <= 0 || height_ <= 0 || image.isNull()) return true;
  TMfPlayer player(image, QRect(x, y, width_, height_), aborting, budget, bytes_.size());
  player.cache = cache_.Get();
  if (enhanced_)
    KVPlayEmf(bytes_, player);
  else
    KVPlayWmf(bytes_, player);
  if (readsDestination) *readsDestination = player.ReadsDestination();
  return !player.Exhausted();
}

// Plays onto a 32-bit copy of the section and writes the result back. Depths other than 24 bits
// are left untouched and reported as done.
bool TMetafile::PlayOnDib(TKVDibbitmap& dib, int32_t x, int32_t y) const {
  if (dib.GetBitCount() != 24) return true;
  const int32_t w = dib.GetWidth(), h = dib.GetHeight();
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) throw std::bad_alloc();
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* src = dib.GetScanLine(row);
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(row));
    // The section stores blue, green, red, so the order is reversed here and again on the way
    // back.
    for (int32_t i = 0; i < w; ++i) dst[i] = qRgb(src[3 * i + 2], src[3 * i + 1], src[3 * i]);
  }
  // The section is written only after a complete play, so an exhausted budget leaves it as it was.
  if (!Play(image, x, y)) return false;
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* dst = dib.GetScanLine(row);
    const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    for (int32_t i = 0; i < w; ++i) {
      dst[3 * i] = uint8_t(qBlue(src[i]));
      dst[3 * i + 1] = uint8_t(qGreen(src[i]));
      dst[3 * i + 2] = uint8_t(qRed(src[i]));
    }
  }
  return true;
}

// A negative width or height means to derive it from the metafile's proportions; both negative
// keep its own size. For a 400 x 200 metafile, width 100 and height -1 give 100 x 50.
void KVSizeMetafile(TMetafile& metafile, int32_t width, int32_t height) {
  const int64_t mw = metafile.GetWidth(), mh = metafile.GetHeight();
  int64_t w = width, h = height;
  if (width < 0 && height < 0) {
    w = mw;
    h = mh;
  } else if (width < 0) {
    w = mh > 0 ? h * mw / mh : 0;
  } else if (height < 0) {
    h = mw > 0 ? w * mh / mw : 0;
  }
  if (mw <= 0 || mh <= 0) w = h = 0;
  constexpr int64_t kLimit = 16000;
  const int64_t longer = std::max(w, h);
  // Scales both sides by the longer one: 32000 x 100 becomes 16000 x 50. A very thin picture can
  // round down to 0 on its short side, which KVSizeMetafileBounded accepts as nothing to draw.
  if (longer > kLimit) {
    w = w * kLimit / longer;
    h = h * kLimit / longer;
  }
  metafile.SetWidth(int32_t(w));
  metafile.SetHeight(int32_t(h));
}

// Adds up the full length of the text records without playing them. A damaged record ends the
// walk, and the sum up to there is returned.
int64_t TMetafile::TextRecordBytes() const {
  const std::vector<uint8_t>& b = bytes_;
  int64_t text = 0;
  if (enhanced_) {
    if (b.size() < 8) return 0;
    // The first EMF record is the header; its size field leads to the second.
    size_t at = KVLe32(&b[4]);
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end.
    while (at <= b.size() && b.size() - at >= 8) {
      const uint32_t type = KVLe32(&b[at]);
      const uint64_t size = KVLe32(&b[at + 4]);
      if (size < 8 || size % 4 != 0 || size > b.size() - at || type == 14) break;
      if (KVEmfIsText(type)) text += int64_t(size);
      at += size_t(size);
    }
    return text;
  }
  const size_t start = b.size() >= 4 && KVLe32(b.data()) == kPlaceableKey ? 22 : 0;
  if (start + 4 > b.size()) return 0;
  size_t at = start + size_t(KVLe16(&b[start + 2])) * 2;
  while (at <= b.size() && b.size() - at >= 6) {
    const uint64_t words = KVLe32(&b[at]);
    const uint16_t function = KVLe16(&b[at + 4]);
    if (words < 3 || words * 2 > b.size() - at || function == 0) break;
    if (KVWmfIsText(function)) text += int64_t(words * 2);
    at += size_t(words * 2);
  }
  return text;
}

// A trial play on a bare rectangle instead of an image, with the budget for that area and byte
// count. It tells whether a real play of this size would finish, and how many bytes of records
// drew something.
bool TMetafile::FitsBudget(int32_t width, int32_t height, int64_t* drawnBytes,
                           const std::atomic<bool>* aborting, int64_t* drawnTextBytes) const {
  if (drawnBytes) *drawnBytes = 0;
  if (drawnTextBytes) *drawnTextBytes = 0;
  if (bytes_.empty() || width <= 0 || height <= 0) return true;
  TMfBudget budget = TMfBudget::For(int64_t(width) * height, bytes_.size());
  const QRect picture(0, 0, width, height);
  TMfPlayer player(picture, picture, budget, aborting);
  player.cache = cache_.Get();
  if (enhanced_)
    KVPlayEmf(bytes_, player);
  else
    KVPlayWmf(bytes_, player);
  if (drawnBytes) *drawnBytes = player.drawnBytes;
  if (drawnTextBytes) *drawnTextBytes = player.drawnTextBytes;
  return !player.Exhausted();
}

namespace {

// Ties the two limits together: at kMetafileBudgetArea the pixels' share alone equals the ceiling,
// which KVSizeMetafileBounded relies on when it scales down to that area.
static_assert(kMetafileBudgetArea * TMfPlayer::kFillPerPixel == TMfPlayer::kFillCeiling);

// Lowers the metafile's size to at most limit pixels, keeping its aspect ratio.
void ScaleToArea(TMetafile& metafile, int64_t limit) {
  const int64_t w = metafile.GetWidth(), h = metafile.GetHeight();
  if (w <= 0 || h <= 0 || w * h <= limit) return;
  // The root spreads the reduction over both sides: 4000 x 1000 with a limit of 1000000 gives 0.5,
  // so 2000 x 500.
  const double scale = std::sqrt(double(limit) / (double(w) * double(h)));
  // Raising a side to 1 can push the area over the limit again, so the loop takes pixels off the
  // longer side: 10000 x 1 with a limit of 100 starts at 1000 x 1 and ends at 100 x 1.
  int64_t sw = std::max<int64_t>(1, int64_t(double(w) * scale)), sh = std::max<int64_t>(1, int64_t(double(h) * scale));
  while (sw * sh > limit && (sw > 1 || sh > 1)) (sw >= sh ? sw : sh) -= 1;
  metafile.SetWidth(int32_t(sw));
  metafile.SetHeight(int32_t(sh));
}

// The budget of a play of this area stops short of its pixels' share: the ceiling cuts it.
bool CeilingCuts(int64_t area) {
  return TMfBudget::For(area, 0).fill < TMfPlayer::kFillAllowance + TMfPlayer::kFillPerPixel * area;
}

// The most pixels an own size may have for the bytes of records, those of text records apart.
int64_t OwnPixelsFor(int64_t bytes, int64_t textBytes) {
  // Text bytes are part of bytes, so they are taken out before being counted at their own rate.
  return kMetafileOwnPixels + kMetafilePixelsPerByte * (bytes - textBytes) + kMetafilePixelsPerTextByte * textBytes;
}

}  // namespace

// Sets the size and tells whether a play at that size stays within its budget. A requested size is
// tested but not reduced any further; an own size may be lowered until it fits. The metafile keeps
// the last size set even when the result is false.
bool KVSizeMetafileBounded(TMetafile& metafile, int32_t width, int32_t height, const std::atomic<bool>* aborting) {
  KVSizeMetafile(metafile, width, height);
  const bool own = width < 0 && height < 0;
  // at most what every byte of the file allows; the bytes that draw nothing are taken off below
  if (own) ScaleToArea(metafile, OwnPixelsFor(int64_t(metafile.ByteCount()), metafile.TextRecordBytes()));
  const int64_t w = metafile.GetWidth(), h = metafile.GetHeight();
  // Below the ceiling the budget grows with the area, so the costly trial play is skipped.
  if (w <= 0 || h <= 0 || !CeilingCuts(w * h)) return true;
  int64_t drawn = 0, drawnText = 0;
  if (metafile.FitsBudget(int32_t(w), int32_t(h), &drawn, aborting, &drawnText)) {
    // The trial has shown which records draw, so the size is bounded again by those bytes alone.
    if (own) ScaleToArea(metafile, OwnPixelsFor(drawn, drawnText));
    return true;
  }
  if (!own) return false;
  // past the ceiling only for its size: drawn as large as the ceiling pays for at 256 pages
  ScaleToArea(metafile, kMetafileBudgetArea);
  // The smaller area has a different budget, so the trial is repeated; the byte counts are no
  // longer needed.
  return metafile.FitsBudget(metafile.GetWidth(), metafile.GetHeight(), nullptr, aborting);
}
