// Flip, crops, canvas resize and tiles: whole pixels move, nothing is interpolated.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "imaging/core/mask.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/kelvora_proc_parts.h"

namespace {

// Each channel is compared on its own and the limit is inclusive. Against 255 with tolerance 5, a
// value of 250 still counts as background and 249 does not. A negative tolerance matches nothing,
// not even the exact colour.
bool IsBackground(const TRGB& pixel, const TRGB& background, int32_t tolerance) {
  return std::abs(pixel.r - background.r) <= tolerance && std::abs(pixel.g - background.g) <= tolerance &&
         std::abs(pixel.b - background.b) <= tolerance;
}

// The first column of the row, scanning from `from` towards `to` (inclusive), that is not background.
int32_t FirstContent(TKVBitmap& image, int32_t y, int32_t from, int32_t to, const TRGB& background,
                     int32_t tolerance) {
  // The direction follows from the two ends, and the loop stops one step past the last column so
  // that `to` itself is tested. From 3 to 1 it visits 3, 2 and 1, then ends at 0. A result of -1
  // means that the whole stretch is background.
  const int32_t step = from <= to ? 1 : -1;
  for (int32_t x = from; x != to + step; x += step)
    if (!IsBackground(image.GetPixels(x, y), background, tolerance)) return x;
  return -1;
}

// Stops at the first value below 255. A channel without pixels counts as opaque.
bool FullyOpaque(TKVBitmap& alpha) {
  for (int32_t y = 0; y < alpha.GetHeight(); ++y) {
    const uint8_t* row = alpha.GetScanLine(y);
    if (std::any_of(row, row + alpha.GetWidth(), [](uint8_t a) { return a != 255; })) return false;
  }
  return true;
}

}  // namespace

void TKelvoraProc::Flip(TFlipDir direction) {
  if (!BeginWholeImage("Flip")) return;
  _FlipEx(Image(), direction);
  Update();
  DoFinishWork();
}

// Both corners belong to the part that is kept. They are clamped to the image first, so x1 = -5
// and x2 = 9 keep columns 0 to 9, a width of 10. A rectangle that is empty after clamping returns
// before RecordUndo and leaves no entry.
void TKelvoraProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!MakeConsistentBitmap({})) return;
  TKVBitmap& image = *Image();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, image.GetWidth() - 1);
  y2 = std::min(y2, image.GetHeight() - 1);
  if (x2 < x1 || y2 < y1) return;
  RecordUndo("Crop");
  // The part is cut into its own bitmap because Assign replaces the image's pixels, which must not
  // be the source at that moment.
  std::unique_ptr<TKVBitmap> part = KVCutOut(image, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  image.Assign(part.get());
  Update();
  DoFinishWork();
}

void TKelvoraProc::CropSel() {
  if (!BeginWholeImage("CropSel")) return;
  const TReSel sel = ReadSelection();
  if (sel.selected && sel.HasMask()) {
    TKVMask* mask = sel.mask;
    TKVBitmap& image = *Image();
    TKVBitmap box(mask->X2 - mask->X1 + 1, mask->Y2 - mask->Y1 + 1, image.GetPixelFormat());
    // The indices copied from a kv8p image mean the same colours only with the same palette, so
    // the box takes it over before any pixel arrives.
    if (image.GetPixelFormat() == kv8p) KVCopyPalette(box, image);
    // The background goes in first and the mask copy then overwrites only selected pixels, so the
    // corners of a round selection show the background colour.
    box.Fill(GetBackground());
    mask->CopyKVBitmap(&box, &image, true, false, false);
    if (image.GetHasAlphaChannel()) {
      // Unselected pixels come out opaque; a channel left fully opaque is dropped.
      TKVBitmap* alpha = box.GetAlphaChannel();
      alpha->Fill(255);
      mask->CopyKVBitmap(alpha, image.GetAlphaChannel(), true, false, false);
      alpha->Full = FullyOpaque(*alpha);
      if (alpha->Full) box.RemoveAlphaChannel();
    }
    image.Assign(&box);
  }
  Update();
  DoFinishWork();
}

void TKelvoraProc::AutoCrop(int32_t tolerance, TRGB background) {
  if (!MakeConsistentBitmap({}) || Image()->IsEmpty()) return;
  TKVBitmap& image = *Image();
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  int32_t top = 0, left = 0;
  // Finds the first row with content. Its first content column is only a starting value for left,
  // since a lower row may reach further out.
  for (int32_t y = 0; y < h; ++y) {
    const int32_t x = FirstContent(image, y, 0, w - 1, background, tolerance);
    if (x < 0) continue;
    top = y;
    left = x;
    break;
  }
  for (int32_t y = top; y < h; ++y) {
    const int32_t x = FirstContent(image, y, 0, w - 1, background, tolerance);
    if (x >= 0) left = std::min(left, x);
  }
  int32_t right = left;
  // Scans each row from the right edge back to left. A row of pure background returns -1, which
  // the max ignores. Columns before left need no look, because no row from top down has content
  // there.
  for (int32_t y = top; y < h; ++y) right = std::max(right, FirstContent(image, y, w - 1, left, background, tolerance));
  int32_t bottom = h - 1;
  for (int32_t y = h - 1; y >= 0; --y) {
    if (FirstContent(image, y, 0, w - 1, background, tolerance) < 0) continue;
    bottom = y;
    break;
  }
  // The limits found are inclusive, as Crop expects. Crop also records the undo entry, so the undo
  // list shows "Crop".
  Crop(left, top, right, bottom);
}

void TKelvoraProc::ImageResize(int32_t width, int32_t height, TKVHAlign hAlign, TKVVAlign vAlign) {
  if (width <= 0 || height <= 0) return;
  if (!BeginWholeImage("ImageResize " + std::to_string(width) + "," + std::to_string(height))) return;
  TKVBitmap& image = *Image();
  // Both sides must be below 2 for the image to be cleared: a 1 by 1 image is, a 1 by 5 image is
  // not. This has to come before Resize, which carries the old pixels over.
  if (image.GetWidth() < 2 && image.GetHeight() < 2) Clear();
  image.Resize(width, height, GetBackground(), 255, hAlign, vAlign);
  Update();
  DoFinishWork();
}

void TKelvoraProc::MakeTile(int32_t columns, int32_t rows) {
  if (columns < 1 || rows < 1 || !MakeConsistentBitmap({}) || Image()->IsEmpty()) return;
  TKVBitmap& image = *Image();
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  const int64_t maxSide = std::numeric_limits<int32_t>::max();
  // The products are made in 64 bits and checked before any are made in int32_t below: 50000
  // columns of a 50000 pixel wide image give 2500000000, past the limit of 2147483647, and the
  // call is refused.
  if (int64_t(columns) * w > maxSide || int64_t(rows) * h > maxSide) return;
  // The tile is a copy of the whole image taken before Resize, which changes the bitmap it would
  // otherwise be read from.
  std::unique_ptr<TKVBitmap> tile = KVCutOut(image, 0, 0, w, h);
  image.Resize(columns * w, rows * h, 0, 255, kvhLeft, kvvTop);
  for (int32_t c = 0; c < columns; ++c) {
    for (int32_t r = 0; r < rows; ++r) {
      // Column c and row r start at (c * w, r * h): with a 100 by 50 tile, column 2 of row 1 lands
      // at (200, 50). Alpha is a bitmap of its own and has to be copied separately to the same
      // place.
      tile->CopyRectTo(image, 0, 0, c * w, r * h, w, h);
      if (tile->GetHasAlphaChannel())
        tile->GetAlphaChannel()->CopyRectTo(*image.GetAlphaChannel(), 0, 0, c * w, r * h, w, h);
    }
  }
  Update();
  DoFinishWork();
}
