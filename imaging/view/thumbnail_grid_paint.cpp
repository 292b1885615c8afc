// Thumbnail grid: the window paint through the back buffer, and the paint pass over the items.
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <exception>

#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/view/thumbnail_grid_loader.h"
#include "imaging/view/view_background.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

void TKelvoraMView::Paint() {
  if (paintLock_ > 0) return;
  const int32_t width = ClientWidth(), height = ClientHeight();
  if (width <= 0 || height <= 0) return;
  const auto start = TLoadPacing::TClock::now();
  try {
    QueueVisibleLoads();  // before the back buffer is made
    if (backBuffer_->GetWidth() != width || backBuffer_->GetHeight() != height ||
        backBuffer_->GetPixelFormat() != kv24RGB)
      backBuffer_->Allocate(width, height, kv24RGB);
    TBitmap* buffer = backBuffer_->GetVclBitmap();
    ComposeTo(buffer);
    // The window surface converts the 24-bit picture for any screen.
    GetCanvas().Draw(0, 0, *buffer);
  } catch (const std::exception& e) {
    qWarning("Thumbnail grid paint failed: %s", e.what());
  } catch (...) {
    qWarning("Thumbnail grid paint failed: unknown exception");
  }
  pacing_->PaintDone(start, TLoadPacing::TClock::now());
}

void TKelvoraMView::PaintTo(TBitmap* dest) {
  if (!dest || ClientWidth() <= 0 || ClientHeight() <= 0) return;
  QueueVisibleLoads();
  ComposeTo(dest);
}

void TKelvoraMView::ComposeTo(TBitmap* dest) {
  const int32_t width = ClientWidth(), height = ClientHeight();
  KVDrawBackground(GetComponentState(), &dest->Canvas(), dest, backgroundStyle_, GetBackground(), 0, 0, width, height,
                   0, 0, 0, 0, chessboardSize_, chessboardBrushStyle_, gradientEndColor_, &WallPaper, wallPaperStyle_);
  PaintWalk(dest);
}

void TKelvoraMView::QueueVisibleLoads() {
  if (ThreadPoolSize == 0 || displayMode_ != mdGrid || playing_ || GetJobsRunning() + GetJobsWaiting() > 0) return;
  for (int32_t i = 0; i < GetImageCount(); ++i)
    if (i != selected_ && IsVisible(i) && !HasImageEntry(i) && !HasCacheEntry(i)) ObtainImageThreaded(i);
}

// Walks the items from the start index, loading what is visible and missing and drawing it when
// dest is given; an unreadable item is removed (with RemoveCorrupted) and the walk restarts on
// the new layout.
void TKelvoraMView::PaintWalk(TBitmap* dest) {
  // False when the pass began with something missing: completing it then raises OnAllDisplayed.
  bool wasDisplayed = allDisplayed_;
  int32_t first = -1, last = -1;
  bool restart = true;
  bool yieldToLoaders = true;
  while (restart) {
    restart = false;
    const int32_t count = GetImageCount();
    const int32_t n = displayMode_ == mdSingle && count > 0 ? 1 : count;
    int32_t start = 0;
    if ((displayMode_ == mdSingle || playing_) && count > 0) {
      visibleFrame_ = std::clamp(visibleFrame_, 0, count - 1);
      start = visibleFrame_;
    }
    allDisplayed_ = true;
    first = -1;
    last = count - 1;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = (start + k) % count;
      if (OnDrawProgress && n > 1) OnDrawProgress(this, static_cast<int32_t>(std::lround(100.0 * k / n)), i);
      if (!IsVisible(i)) {
        if (first != -1 && last == count - 1) last = i - 1;
        continue;
      }
      if (first == -1) first = i;
      if (!HasImageEntry(i) && !HasCacheEntry(i)) {
        wasDisplayed = false;
        const bool now = i == selected_ || ThreadPoolSize == 0 || !ObtainImageThreaded(i);
        if (now && !ObtainImageNow(i) && RemoveCorrupted) {
          DeleteImageNU(i);
          UpdateCoords();
          restart = true;
          break;
        }
      }
      if (!HasImageEntry(i) && !HasCacheEntry(i)) allDisplayed_ = false;
      if (!dest) continue;
      const bool selected =
          (i == selected_ || (enableMultiSelect_ && IsSelected(i))) && visibleSelection_ && displayMode_ == mdGrid;
      DrawImage(dest, Item(i), i, selected);
      if (yieldToLoaders) yieldToLoaders = LetLoadersLock();
    }
  }
  LookAheadAndDiscard(first, last);
  if (OnDrawProgress && GetImageCount() > 1 && displayMode_ != mdSingle) OnDrawProgress(this, 100, 0);
  if (allDisplayed_ && !wasDisplayed && OnAllDisplayed) OnAllDisplayed(this);
}
