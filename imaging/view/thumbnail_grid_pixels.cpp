// Thumbnail grid: storing, lending and measuring item pixels; per-item attributes.
#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/virtual_image_list.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/bitmap.h"

namespace {

// Takes pictures in as thumbnails, lends them out again, and answers size and attribute queries
// for single items. A bitmap passes through ReduceForStore, which shrinks it if needed, and
// StoreEntry, which replaces the item's entries in imageStore_; files and streams go through
// LoadItemFromSource instead. The setters that redraw then drop the item's cacheStore_ entry and
// call UpdateEx. The stores, the item entries and the selected item's lent bitmap are shared state
// guarded by gThreadCS. Locked methods call each other, as GetKVBitmap calls GetTKVBitmap, so that
// lock has to be recursive.
constexpr TRGB kTransparentGrey{128, 128, 128};

}  // namespace

// Returns a shrunken copy, or null when the bitmap can be stored as it is. The alpha step writes
// into the source even when null comes back, so callers must pass a picture they are free to
// change.
std::unique_ptr<TKVBitmap> TKelvoraMView::ReduceForStore(TKVBaseBitmap& bitmap) {
  auto* source = dynamic_cast<TKVBitmap*>(&bitmap);
  if (source && source->GetHasAlphaChannel()) _KVSetAlpha0Color(source, kTransparentGrey);
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (StoreType == kvtNormal) return nullptr;
  // Without enableResamplingOnMinor_, a picture that fits the cell both ways keeps its size: for a
  // 100x100 cell, 80x60 stops here while 120x60 goes on to be fitted.
  if (!enableResamplingOnMinor_ && w <= thumbWidth_ && h <= thumbHeight_) return nullptr;
  int32_t fw = 0, fh = 0;
  KVFitResample(w, h, thumbWidth_, thumbHeight_, fw, fh);
  if (fw == w && fh == h) return nullptr;
  auto dest = std::make_unique<TKVBitmap>(fw, fh, kv24RGB);
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  // One-bit sources are resampled into the 24-bit destination made above. The corners passed are
  // inclusive, hence w - 1 and h - 1, and an empty source has no valid corner, so it is skipped.
  if (format == kv1g) {
    if (w > 0 && h > 0) _SubResample1bitFilteredEx(&bitmap, 0, 0, w - 1, h - 1, dest.get());
  } else if (format == kv24RGB) {
    if (ThumbnailResampleFilter == rfNone)
      _KVBmpStretchEx(&bitmap, dest.get());
    else
      _ResampleEx(&bitmap, dest.get(), ThumbnailResampleFilter);
  } else {
    // Other pixel formats keep their own format: the 24-bit destination is allocated anew, and the
    // plain stretch is used whatever ThumbnailResampleFilter says.
    dest->Allocate(fw, fh, format);
    _KVBmpStretchEx(&bitmap, dest.get());
  }
  if (source && source->GetHasAlphaChannel()) {
    TKVBitmap* alpha = source->GetAlphaChannel();
    // The colour resampling above does not carry the alpha channel, so it is scaled by itself.
    // This call needs a real filter, so rfFastLinear takes the place of rfNone.
    _ResampleAlphaEx(alpha, dest->GetAlphaChannel(),
                     ThumbnailResampleFilter == rfNone ? rfFastLinear : ThumbnailResampleFilter);
    dest->GetAlphaChannel()->Full = alpha->Full;
  }
  return dest;
}

// Expects a valid idx and gThreadCS held by the caller. The original size is passed separately
// because the bitmap may already be reduced: a 4000x3000 picture stored at 100x75 still reports
// 4000x3000.
void TKelvoraMView::StoreEntry(int32_t idx, TKVBaseBitmap& bitmap, int32_t originalWidth, int32_t originalHeight) {
  TKVImageInfo* item = Item(idx);
  // The selected bitmap was lent by imageStore_, so the pointer to it has to go before the entry
  // behind it is freed.
  if (idx == selected_) ForgetSelectedBitmap(false);
  FreeItemEntries(*item);
  item->image = imageStore_->AddKVBitmap(bitmap);
  imageStore_->SetImageOriginalWidth(item->image, originalWidth);
  imageStore_->SetImageOriginalHeight(item->image, originalHeight);
}

// Runs after the new entry is in place, so that handlers told of the change reach the new pixels
// through GetKVBitmap.
void TKelvoraMView::SelectedStored(int32_t idx) {
  if (idx != selected_) return;
  ForgetSelectedBitmap(false);
  CallBitmapChangeEvents();
}

// The caller's picture is left as it is: the store greys transparent pixels on its own copy.
void TKelvoraMView::SetKVBitmapEx(int32_t idx, TKVBaseBitmap* bitmap) {
  if (!bitmap) return;
  std::unique_ptr<TKVBitmap> copy;
  if (auto* source = dynamic_cast<TKVBitmap*>(bitmap); source && source->GetHasAlphaChannel()) {
    copy = std::make_unique<TKVBitmap>();
    copy->Assign(source);
    // From here on the work is done on the copy, which is declared at function level because it
    // must live until StoreEntry has run.
    bitmap = copy.get();
  }
  std::lock_guard lock(gThreadCS);
  if (!ItemOrNull(idx)) return;
  // Measured before the reduction, since these become the item's original width and height.
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  std::unique_ptr<TKVBitmap> reduced = ReduceForStore(*bitmap);
  StoreEntry(idx, reduced ? *reduced : *bitmap, w, h);
  SelectedStored(idx);
}

// Adds to SetKVBitmapEx the cache drop and the redraw request. The index is tested again because
// ClearImageCache uses the item without a check, while SetKVBitmapEx silently ignores a missing
// one.
void TKelvoraMView::SetKVBitmap(int32_t idx, TKVBaseBitmap* bitmap) {
  if (!bitmap) return;
  SetKVBitmapEx(idx, bitmap);
  if (ItemOrNull(idx)) ClearImageCache(idx);
  UpdateEx(false);
}

// Wraps the platform bitmap in a local TKVBitmap so that it takes the same path as any other
// picture; no redraw is requested here.
void TKelvoraMView::SetImageEx(int32_t idx, TBitmap* bitmap) {
  if (!bitmap) return;
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(bitmap, false);
  SetKVBitmapEx(idx, &wrapper);
}

void TKelvoraMView::SetImage(int32_t idx, TBitmap* bitmap) {
  if (!bitmap) return;
  SetImageEx(idx, bitmap);
  if (ItemOrNull(idx)) ClearImageCache(idx);
  UpdateEx(false);
}

// The corners are inclusive and may come in any order or lie outside the bitmap. With a width of
// 100, x1 = 150 and x2 = 20 become 99 and 20, then 20 and 99, which gives 80 columns. The cut-out
// is stored without going through ReduceForStore.
void TKelvoraMView::SetImageRect(int32_t idx, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!bitmap || !ItemOrNull(idx) || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return;
  const int32_t maxX = bitmap->GetWidth() - 1, maxY = bitmap->GetHeight() - 1;
  x1 = std::clamp(x1, 0, maxX);
  x2 = std::clamp(x2, 0, maxX);
  y1 = std::clamp(y1, 0, maxY);
  y2 = std::clamp(y2, 0, maxY);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  {
    std::lock_guard lock(gThreadCS);
    TKVImageInfo* item = Item(idx);
    if (idx == selected_) ForgetSelectedBitmap(false);
    FreeItemEntries(*item);
    item->image = imageStore_->AddBitmapRect(*bitmap, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    // The original size is that of the whole bitmap, not of the rectangle: a 50x50 cut from
    // 800x600 reports 800x600.
    imageStore_->SetImageOriginalWidth(item->image, bitmap->GetWidth());
    imageStore_->SetImageOriginalHeight(item->image, bitmap->GetHeight());
    SelectedStored(idx);
  }
  ClearImageCache(idx);
  UpdateEx(false);
}

// LoadItemFromSource runs the lambda on the grid's own I/O object. The cache is dropped and a
// redraw requested even when the load fails; a missing item returns false before anything is
// touched.
bool TKelvoraMView::SetImageFromFile(int32_t idx, const std::string& fileName) {
  if (!ItemOrNull(idx)) return false;
  const bool ok = LoadItemFromSource(idx, *ownIO_, [&](TKelvoraIO& io) { io.LoadFromFileAuto(fileName); });
  ClearImageCache(idx);
  UpdateEx(false);
  return ok;
}

bool TKelvoraMView::SetImageFromStream(int32_t idx, TStream& stream) {
  if (!ItemOrNull(idx)) return false;
  const bool ok = LoadItemFromSource(idx, *ownIO_, [&](TKelvoraIO& io) { io.LoadFromStream(stream); });
  ClearImageCache(idx);
  UpdateEx(false);
  return ok;
}

// ---- lending ----

TKVBitmap* TKelvoraMView::GetTKVBitmap(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  // Only a stored picture can be lent; a cache entry is not enough and still leads to a load here.
  // The item is looked up again after the load, and null is returned if it still has no picture.
  if (!Item(idx)->image) ObtainImageNow(idx);
  TKVImageInfo* item = Item(idx);
  return item->image ? imageStore_->GetBitmap(item->image) : nullptr;
}

TBitmap* TKelvoraMView::GetBitmap(int32_t idx) {
  TKVBitmap* bitmap = GetTKVBitmap(idx);
  return bitmap ? bitmap->GetVclBitmap() : nullptr;
}

// Counterpart of GetTKVBitmap and GetBitmap. The cache entry goes too, because the borrower may
// have changed the pixels it was made from.
void TKelvoraMView::ReleaseBitmap(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = Item(idx);
  if (item->image) imageStore_->ReleaseBitmapByImage(item->image, true);
  ClearImageCache(idx);
}

// Copies instead of lending, so no ReleaseBitmap is due. The load happens even when dest is null.
void TKelvoraMView::CopyToKVBitmap(int32_t idx, TKVBitmap* dest) {
  std::lock_guard lock(gThreadCS);
  if (!Item(idx)->image) ObtainImageNow(idx);
  TKVImageInfo* item = Item(idx);
  if (item->image && dest) imageStore_->CopyToKVBitmap(item->image, *dest);
}

TKVBitmap* TKelvoraMView::GetKVBitmap() {
  std::lock_guard lock(gThreadCS);
  if (selected_ < 0) return nullptr;
  // Fetched on first use and kept, so repeated calls return the same pointer until
  // ForgetSelectedBitmap. The owning item is recorded beside it.
  if (!selectedBitmap_) {
    selectedBitmap_ = GetTKVBitmap(selected_);
    selectedBitmapItem_ = selectedBitmap_ ? Item(selected_) : nullptr;
  }
  return selectedBitmap_;
}

TBitmap* TKelvoraMView::GetFBitmap() {
  TKVBitmap* bitmap = GetKVBitmap();
  return bitmap ? bitmap->GetVclBitmap() : nullptr;
}

// ---- sizes ----

int32_t TKelvoraMView::EntryValue(int32_t idx, bool cacheToo,
                                  int32_t (*get)(TKVVirtualImageList&, TKVVirtualImageInfo*)) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  if (!item) return 0;
  // A stored picture takes precedence; the cache answers only if the caller allows it. A missing
  // item or entry gives 0.
  if (item->image) return get(*imageStore_, item->image);
  if (cacheToo && item->cache) return get(*cacheStore_, item->cache);
  return 0;
}

// Width as stored, possibly after reduction. The cache is not consulted, so this is 0 until the
// picture itself is in the store.
int32_t TKelvoraMView::GetImageWidth(int32_t idx) {
  return EntryValue(idx, false, [](TKVVirtualImageList& s, TKVVirtualImageInfo* e) { return s.GetImageWidth(e); });
}

int32_t TKelvoraMView::GetImageHeight(int32_t idx) {
  return EntryValue(idx, false, [](TKVVirtualImageList& s, TKVVirtualImageInfo* e) { return s.GetImageHeight(e); });
}

int32_t TKelvoraMView::GetImageBitCount(int32_t idx) {
  return EntryValue(idx, true, [](TKVVirtualImageList& s, TKVVirtualImageInfo* e) { return s.GetImageBitCount(e); });
}

int32_t TKelvoraMView::GetImageOriginalWidth(int32_t idx) {
  return EntryValue(idx, true,
                    [](TKVVirtualImageList& s, TKVVirtualImageInfo* e) { return s.GetImageOriginalWidth(e); });
}

int32_t TKelvoraMView::GetImageOriginalHeight(int32_t idx) {
  return EntryValue(idx, true,
                    [](TKVVirtualImageList& s, TKVVirtualImageInfo* e) { return s.GetImageOriginalHeight(e); });
}

// Has no effect on an item without a stored picture, since the value is kept in the store entry.
void TKelvoraMView::SetImageOriginalWidth(int32_t idx, int32_t value) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  if (item && item->image) imageStore_->SetImageOriginalWidth(item->image, value);
}

void TKelvoraMView::SetImageOriginalHeight(int32_t idx, int32_t value) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  if (item && item->image) imageStore_->SetImageOriginalHeight(item->image, value);
}

void TKelvoraMView::PrepareSpaceFor(int32_t width, int32_t height, int32_t bitCount, int32_t count) {
  std::lock_guard lock(gThreadCS);
  imageStore_->PrepareSpaceFor(width, height, bitCount, count);
}

bool TKelvoraMView::HasImageEntry(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  return item && item->image;
}

bool TKelvoraMView::HasCacheEntry(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  return item && item->cache;
}

// ---- cache ----

void TKelvoraMView::ClearImageCache(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = Item(idx);
  if (item->cache) cacheStore_->Delete(item->cache);
  // Cleared at once, because HasCacheEntry and the paint pass take a non-null pointer as a live
  // entry.
  item->cache = nullptr;
}

void TKelvoraMView::ClearCache() {
  std::lock_guard lock(gThreadCS);
  for (int32_t i = 0; i < GetImageCount(); ++i) ClearImageCache(i);
}

// The order matters: UpdateEx marks the whole view, Validate cancels that, and InvalidateRect then
// marks one cell. An item at x = 310 with viewX_ = 250 starts at 60 in the window.
void TKelvoraMView::UpdateImage(int32_t idx) {
  if (!ItemOrNull(idx)) return;
  ClearImageCache(idx);
  UpdateEx(false);
  Validate();  // only the item's cell repaints
  const TKVImageInfo* item = Item(idx);
  const int32_t left = item->x - viewX_, top = item->y - viewY_;
  InvalidateRect(TRect{left, top, left + thumbWidth_, top + thumbHeight_});
}

void TKelvoraMView::ReloadImage(int32_t idx) {
  {
    std::lock_guard lock(gThreadCS);
    TKVImageInfo* item = ItemOrNull(idx);
    // Only on-demand items give up their pixels, as they can be fetched again. The next paint pass
    // loads the item if it has no cache entry either.
    if (item && IsOnDemand(*item) && item->image) {
      if (idx == selected_) ForgetSelectedBitmap(false);
      imageStore_->Delete(item->image);
      item->image = nullptr;
    }
  }
  Update();
}

// ---- attributes ----

int32_t TKelvoraMView::ItemValue(int32_t idx, int32_t TKVImageInfo::*field) const {
  const TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->*field : 0;
}

// File name and ID exclude each other: setting a name resets the ID to -1, and SetImageID clears
// the name. Neither loads anything.
void TKelvoraMView::SetImageFileName(int32_t idx, const std::string& name) {
  std::lock_guard lock(gThreadCS);
  if (TKVImageInfo* item = ItemOrNull(idx)) {
    item->fileName = name;
    item->ID = -1;
  }
}

std::string TKelvoraMView::GetImageFileName(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->fileName : std::string();
}

void TKelvoraMView::SetImageID(int32_t idx, int32_t id) {
  std::lock_guard lock(gThreadCS);
  if (TKVImageInfo* item = ItemOrNull(idx)) {
    item->ID = id;
    item->fileName.clear();
  }
}

int32_t TKelvoraMView::GetImageID(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->ID : -1;
}

void TKelvoraMView::SetImageBackground(int32_t idx, TColor color) {
  {
    std::lock_guard lock(gThreadCS);
    TKVImageInfo* item = ItemOrNull(idx);
    if (!item) return;
    item->background = color;
    ClearImageCache(idx);
  }
  UpdateEx(false);
}

TColor TKelvoraMView::GetImageBackground(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->background : 0;
}

// In milliseconds; PlayFrame raises values below 10 to 10.
void TKelvoraMView::SetImageDelayTime(int32_t idx, int32_t ms) {
  if (TKVImageInfo* item = ItemOrNull(idx)) item->delayTime = ms;
}

int32_t TKelvoraMView::GetImageDelayTime(int32_t idx) { return ItemValue(idx, &TKVImageInfo::delayTime); }

int32_t TKelvoraMView::GetImageX(int32_t idx) { return ItemValue(idx, &TKVImageInfo::x); }

int32_t TKelvoraMView::GetImageY(int32_t idx) { return ItemValue(idx, &TKVImageInfo::y); }

int32_t TKelvoraMView::GetImageRow(int32_t idx) { return ItemValue(idx, &TKVImageInfo::row); }

int32_t TKelvoraMView::GetImageCol(int32_t idx) { return ItemValue(idx, &TKVImageInfo::col); }

// The item keeps ownership of the text object, so the pointer must not outlive the item. Null
// means there is no such item.
TKVMText* TKelvoraMView::GetImageTopText(int32_t idx) {
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->topText.get() : nullptr;
}

TKVMText* TKelvoraMView::GetImageBottomText(int32_t idx) {
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->bottomText.get() : nullptr;
}

TKVMText* TKelvoraMView::GetImageInfoText(int32_t idx) {
  TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->infoText.get() : nullptr;
}
