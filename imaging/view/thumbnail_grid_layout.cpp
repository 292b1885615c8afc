// Thumbnail grid: cell positions, the layout pass, the view origin and the scroll bars.
#include <algorithm>
#include <cmath>

#include "imaging/core/library_init.h"
#include "imaging/core/virtual_image_list.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/view/view_rounding.h"
#include "imaging/view/view_utils.h"
#include "platform/messages.h"

namespace {

// Turns the item list into cell positions and a virtual extent, keeps the view origin inside that
// extent and mirrors both onto the scroll bars. UpdateEx drives the layout: UpdateCoords places
// the cells, then the origin is clamped and the bars are set, repeated while the bars change the
// client size. The view setters move the origin between layouts and wake the loader, whose choice
// of items depends on it. The positions and the origin are written under gThreadCS because loader
// threads read them.
constexpr int32_t kScrollRange = 65535;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

void TKelvoraMView::UpdateCoords() {
  std::lock_guard lock(gThreadCS);
  controlWidth_ = GetWidth();
  controlHeight_ = GetHeight();
  const bool grid = displayMode_ == mdGrid;
  const int32_t columns = GetColumns();
  int32_t c = 0, r = 0;
  int64_t maxX = 0, maxY = 0;
  for (auto& item : items_) {
    int64_t x = c * HorizPitch(), y = r * VertPitch();
    if (grid) {
      x += horizBorder_;
      y += vertBorder_;
    }
    // The sums are kept in 64 bits and narrowed here, so a very long list does not wrap to
    // negative positions.
    item->x = KVSaturate32(x);
    item->y = KVSaturate32(y);
    item->row = r;
    item->col = c;
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    ++c;
    // With 3 columns, index 4 lands in row 1, column 1. Outside grid mode neither counter
    // advances, so the items share the cell at 0, 0.
    if (!grid || c == columns) {
      c = 0;
      if (grid) ++r;
    }
  }
  // The extent is the furthest cell origin plus one pitch, so an empty list still measures one
  // cell each way.
  virtualWidth_ = KVSaturate32(maxX + HorizPitch());
  virtualHeight_ = KVSaturate32(maxY + VertPitch());
  // Every drawn thumbnail in view stays mapped, so that a repaint reads none back from the file.
  const int64_t across = ClientWidth() / HorizPitch() + 2;
  // The 2 extra cover cells cut by the edges: a client height of 600 with a pitch of 150 gives 6
  // rows.
  const int64_t down = ClientHeight() / VertPitch() + 2;
  cacheStore_->SetMaxMapped(static_cast<int32_t>(std::clamp<int64_t>(across * down, 10, 4096)));
}

void TKelvoraMView::UpdateEx(bool clearCache) {
  // Setting a bar can resize the client area and come back here through Resize; layoutRunning_
  // ends that nested call, and the loop below picks up the new size instead.
  if (paintLock_ > 0 || layoutRunning_ || destroying_ || !HasParentWindow()) return;
  layoutRunning_ = true;
  if (clearCache) ClearCache();
  UpdateCoords();
  // Showing or hiding a bar changes the client size, which can change the columns and so the need
  // for the bar. The limit ends a layout that would flip between two states.
  for (int pass = 0; pass < 9; ++pass) {
    const int32_t width = ClientWidth(), height = ClientHeight();
    const int32_t x = std::min(viewX_, GetMaximumViewX()), y = std::min(viewY_, GetMaximumViewY());
    if (x != viewX_ || y != viewY_) {
      {
        std::lock_guard lock(gThreadCS);
        viewX_ = x;
        viewY_ = y;
      }
      ViewChange(0);
    }
    try {
      if (KVHasHorizontalBar(scrollBars_)) SetUpScrollBar(SB_HORZ);
      if (KVHasVerticalBar(scrollBars_)) SetUpScrollBar(SB_VERT);
    } catch (...) {
      // A failed bar leaves the layout as it is.
    }
    if (width == ClientWidth() && height == ClientHeight()) break;
    UpdateCoords();
  }
  CallBitmapChangeEvents();
  layoutRunning_ = false;
  Invalidate();
}

void TKelvoraMView::SetUpScrollBar(int32_t bar) {
  const bool horizontal = bar == SB_HORZ;
  const int32_t maximum = horizontal ? GetMaximumViewX() : GetMaximumViewY();
  const int32_t client = horizontal ? ClientWidth() : ClientHeight();
  const int32_t view = horizontal ? viewX_ : viewY_;
  if (maximum > 0) {
    double& scale = ScrollScale(bar);
    // The scale is view pixels per bar unit. A client of 600 with a maximum of 1400 gives 1999 /
    // 65536, about 0.0305, and a page of 19671 units.
    scale = (client + maximum - 1) / 65536.0;
    KVSetScrollRange(this, bar, 0, kScrollRange, true, flatScrollBars_);
    KVSetSBPageSize(this, bar, RoundEven(client / scale), true, flatScrollBars_);
    KVSetScrollPos(this, bar, RoundEven(view / scale), true, flatScrollBars_);
    KVEnableScrollBar(this, bar, ESB_ENABLE_BOTH, flatScrollBars_);
    KVShowScrollBar(this, bar, true, flatScrollBars_);
  } else if (scrollBarsAlwaysVisible_) {
    // The content fits, but the bar keeps its place in a disabled state, so the client size does
    // not jump.
    KVEnableScrollBar(this, bar, ESB_DISABLE_BOTH, flatScrollBars_);
    KVShowScrollBar(this, bar, true, flatScrollBars_);
  } else {
    KVShowScrollBar(this, bar, false, flatScrollBars_);
  }
}

int32_t TKelvoraMView::GetMaximumViewX() { return std::max(virtualWidth_ - ClientWidth(), 0); }

int32_t TKelvoraMView::GetMaximumViewY() { return std::max(virtualHeight_ - ClientHeight(), 0); }

void TKelvoraMView::SetViewX(int32_t value) {
  if (value == viewX_) return;
  {
    std::lock_guard lock(gThreadCS);
    // The lock keeps a loader thread that tests visibility from reading the origin during the
    // write.
    viewX_ = std::clamp(value, 0, GetMaximumViewX());
  }
  ResumeStarter();  // the loader cancels the jobs of items that left the view
  Invalidate();
  // The bar is set from the clamped origin, not from the value asked for, so it stops where the
  // view stops.
  if (KVHasHorizontalBar(scrollBars_))
    KVSetScrollPos(this, SB_HORZ, RoundEven(viewX_ / scrollScaleX_), true, flatScrollBars_);
}

void TKelvoraMView::SetViewY(int32_t value) {
  if (value == viewY_) return;
  {
    std::lock_guard lock(gThreadCS);
    viewY_ = std::clamp(value, 0, GetMaximumViewY());
  }
  ResumeStarter();  // the loader cancels the jobs of items that left the view
  Invalidate();
  if (KVHasVerticalBar(scrollBars_))
    KVSetScrollPos(this, SB_VERT, RoundEven(viewY_ / scrollScaleY_), true, flatScrollBars_);
}

void TKelvoraMView::SetViewXY(int32_t x, int32_t y) {
  SetViewX(x);
  SetViewY(y);
}

// Gives 0 for an item out of view or an unknown index, 1 for one partly in view and 2 for one
// wholly in view. A 100 wide thumbnail at 950 in a client of 1000 gives 1; one that merely touches
// an edge gives 0.
int32_t TKelvoraMView::GetImageVisibility(int32_t idx) {
  const TKVImageInfo* item = ItemOrNull(idx);
  if (!item) return 0;
  const int64_t left = int64_t(item->x) - viewX_, top = int64_t(item->y) - viewY_;
  const int64_t right = left + thumbWidth_, bottom = top + thumbHeight_;
  const int32_t width = ClientWidth(), height = ClientHeight();
  if (right <= 0 || bottom <= 0 || left >= width || top >= height) return 0;
  return left >= 0 && top >= 0 && right <= width && bottom <= height ? 2 : 1;
}

void TKelvoraMView::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  if (!HasParentWindow()) return;
  // The bars start hidden, and the layout below brings back those that the content needs.
  if (KVHasHorizontalBar(value)) KVShowScrollBar(this, SB_HORZ, false, flatScrollBars_);
  if (KVHasVerticalBar(value)) KVShowScrollBar(this, SB_VERT, false, flatScrollBars_);
  UpdateEx(false);
}

void TKelvoraMView::SetFlatScrollBars(bool value) {
  if (value == flatScrollBars_) return;
  flatScrollBars_ = value;
  if (!value) return;
  KVSetScrollRange(this, SB_HORZ, 0, kScrollRange, true, true);
  KVSetScrollRange(this, SB_VERT, 0, kScrollRange, true, true);
  KVShowScrollBar(this, SB_HORZ, false, true);
  KVShowScrollBar(this, SB_VERT, false, true);
}

void TKelvoraMView::SetScrollBarsAlwaysVisible(bool value) {
  scrollBarsAlwaysVisible_ = value;
  Update();
}

void TKelvoraMView::Resize() { UpdateEx(false); }
