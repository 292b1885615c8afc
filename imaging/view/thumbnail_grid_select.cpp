// Thumbnail grid: the current item and the multi-selection, the pointer geometry, keys, mouse,
// scroll-bar messages and the wheel.
#include <algorithm>
#include <cmath>

#include "imaging/core/library_init.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/view/thumbnail_grid_loader.h"
#include "imaging/view/view_rounding.h"
#include "platform/messages.h"

namespace {

// Sets a flag for the lifetime of the guard and puts the old value back.
class TFlagGuard {
public:
  // saved_ takes the old value before the body overwrites the flag. Nested guards on one flag
  // therefore unwind correctly, in reverse order.
  TFlagGuard(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~TFlagGuard() { flag_ = saved_; }
  bool Saved() const { return saved_; }
  // A copy would write the saved value back a second time, at the wrong moment.
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  bool& flag_;
  bool saved_;
};

}  // namespace

// ---- selection ----

void TKelvoraMView::SetSelectedItemNU(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  // Tells MouseUp whether the last press altered the selection; a refused index leaves it false.
  changed_ = false;
  if (playing_ || idx < 0 || idx >= GetImageCount()) return;
  if (selected_ >= 0) ForgetSelectedBitmap(true);
  if (enableMultiSelect_) {
    if (!adding_) {
      // Without adding_ the new item replaces the list. Take hands over the old entries, so each
      // one gets its deselect event.
      for (int32_t i : multiSelection_.Take()) DoImageDeselect(i);
    } else if (!holding_ && multiSelection_.Contains(idx)) {
      // Choosing a listed item again while adding toggles it off. With {2, 5} listed, choosing 5
      // leaves {2} and no current item. With keep_ set, 5 is put back below and becomes the
      // current item.
      multiSelection_.Remove(idx);
      DoImageDeselect(idx);
      changed_ = true;
      if (!keep_) {
        selected_ = -1;
        return;
      }
    }
    multiSelection_.Add(idx);
  }
  changed_ = true;
  // Between BeginSelectImages and EndSelectImages items are only collected; the current item and
  // its events wait until the end.
  if (holding_) {
    selected_ = -1;
    return;
  }
  selected_ = idx;
  CallBitmapChangeEvents();
  DoImageSelect(idx);
}

void TKelvoraMView::SetSelectedItem(int32_t idx) {
  // Choosing the current item again is ignored unless adding_ is set, when it has to get through
  // to be toggled.
  if (playing_ || idx < 0 || idx >= GetImageCount() || (idx == selected_ && !adding_)) return;
  SetSelectedItemNU(idx);
  if (!holding_) UpdateEx(false);
}

void TKelvoraMView::DeselectNU() {
  std::lock_guard lock(gThreadCS);
  ForgetSelectedBitmap(true);
  // Saved so that the deselect event can still name the item after selected_ has been reset. In
  // multi-selection mode the events come from the list instead.
  const int32_t old = selected_;
  selected_ = -1;
  if (enableMultiSelect_) {
    for (int32_t i : multiSelection_.Take()) DoImageDeselect(i);
  } else {
    multiSelection_.Clear();
    DoImageDeselect(old);
  }
}

void TKelvoraMView::Deselect() {
  DeselectNU();
  UpdateEx(false);
}

// Takes the item out of both the current selection and the list. The deselect event is raised
// after the lock is released, and the redraw is requested even for a missing index.
void TKelvoraMView::UnSelectImage(int32_t idx) {
  if (ItemOrNull(idx)) {
    {
      std::lock_guard lock(gThreadCS);
      if (idx == selected_) {
        ForgetSelectedBitmap(true);
        ClearImageCache(idx);
        selected_ = -1;
      }
      multiSelection_.Remove(idx);
    }
    DoImageDeselect(idx);
  }
  UpdateEx(false);
}

void TKelvoraMView::SelectAll() {
  if (!enableMultiSelect_) return;
  DeselectNU();
  {
    TFlagGuard adding(adding_, true);
    // All but the last item are added without events. The last goes through SetSelectedItemNU with
    // adding_ set, which keeps the list and makes it the current item: with 5 items, 0 to 3 are
    // added here and 4 is selected. In an empty grid the index is -1 and is refused.
    for (int32_t i = 0; i < GetImageCount() - 1; ++i) multiSelection_.Add(i);
    SetSelectedItemNU(GetImageCount() - 1);
  }
  UpdateEx(false);
}

// Must be paired with EndSelectImages: until then no item becomes current and SetSelectedItem
// requests no redraw.
void TKelvoraMView::BeginSelectImages() {
  DeselectNU();
  holding_ = adding_ = true;
}

void TKelvoraMView::EndSelectImages() {
  holding_ = adding_ = false;
  if (!multiSelection_.Empty()) {
    ForgetSelectedBitmap(true);
    // The last entry of the list becomes the current item, and the change is announced once for
    // the whole batch.
    selected_ = multiSelection_.Back();
  }
  CallBitmapChangeEvents();
  UpdateEx(false);
}

bool TKelvoraMView::IsSelected(int32_t idx) const { return multiSelection_.Contains(idx); }

// The argument is a position in the selection list, not an item index; -1 marks a position outside
// it.
int32_t TKelvoraMView::GetMultiSelectedImages(int32_t i) const {
  return i >= 0 && i < GetMultiSelectedImagesCount() ? multiSelection_[static_cast<size_t>(i)] : -1;
}

void TKelvoraMView::MultiSelectSortList() { multiSelection_.Sort(); }

// Extends the list only: the current item stays, no event is raised and no redraw is requested.
void TKelvoraMView::AddToMultiSelection(int32_t idx) {
  if (!enableMultiSelect_ || !ItemOrNull(idx)) return;
  multiSelection_.Add(idx);
}

void TKelvoraMView::SetEnableMultiSelect(bool value) {
  if (value == enableMultiSelect_) return;
  enableMultiSelect_ = value;
  if (!value) multiSelection_.Clear();
  Update();
}

// Selection events are meant for user input. The key and mouse handlers set userAction_ through a
// guard, so calls made from code outside them stay silent.
void TKelvoraMView::DoImageSelect(int32_t idx) {
  if (userAction_ && OnImageSelect) OnImageSelect(this, idx);
}

void TKelvoraMView::DoImageDeselect(int32_t idx) {
  if (userAction_ && !destroying_ && OnImageDeselect) OnImageDeselect(this, idx);
}

// Selects the items between the current one s and i (neither included): the rectangle of rows
// and columns with kvmoRegion, else the run of indices.
void TKelvoraMView::AddRange(int32_t s, int32_t i) {
  if (MultiSelectionOptions.Contains(kvmoRegion)) {
    // With no current item the region starts at the top left cell. From row 0, column 3 to row 2,
    // column 1 it covers rows 0 to 2 and columns 1 to 3: nine cells, of which the two ends are
    // left out.
    const int32_t sRow = s < 0 ? 0 : GetImageRow(s), sCol = s < 0 ? 0 : GetImageCol(s);
    const int32_t iRow = GetImageRow(i), iCol = GetImageCol(i);
    for (int32_t row = std::min(sRow, iRow); row <= std::max(sRow, iRow); ++row)
      for (int32_t col = std::min(sCol, iCol); col <= std::max(sCol, iCol); ++col) {
        const int32_t j = ImageAtGridPos(row, col);
        // Cells beyond the last item are skipped, and so are items already selected, because
        // selecting those again while adding could toggle them off.
        if (j != s && j != i && j >= 0 && j < GetImageCount() && !IsSelected(j)) SetSelectedItemNU(j);
      }
    return;
  }
  const int32_t step = s < i ? 1 : -1;
  for (int32_t j = s + step; j != i; j += step)
    if (!IsSelected(j)) SetSelectedItemNU(j);
}

bool TKelvoraMView::SelectAtPos(int32_t x, int32_t y, TShiftState shift) {
  // Shift or Ctrl turns adding on for this call only. A click that hits no item leaves the
  // selection alone, and the return value is the adding state from before.
  TFlagGuard adding(adding_, adding_ || shift.Contains(ssShift) || shift.Contains(ssCtrl));
  const bool saved = adding.Saved();
  const int32_t i = ImageAtPos(x, y);
  if (i < 0) return saved;
  const int32_t s = selected_;
  if (shift.Contains(ssShift) && (i != s || (adding_ && enableMultiSelect_))) AddRange(s, i);
  // Selected after the range, so that the item under the pointer ends up as the current one.
  SetSelectedItemNU(i);
  if (visibleSelection_) UpdateEx(false);
  CallBitmapChangeEvents();
  return saved;
}

// The anchor alone, then the range from it to the item at (x, y), as a shift press makes it.
void TKelvoraMView::SelectRangeFromAnchor(int32_t anchor, int32_t x, int32_t y) {
  DeselectNU();
  // An item met again while the range is built stays selected instead of being toggled off.
  TFlagGuard keep(keep_, true);
  {
    // Adding is switched off for the anchor so that it replaces the list; the shift state passed
    // below switches it on again for the range.
    TFlagGuard adding(adding_, false);
    SetSelectedItemNU(anchor);
  }
  SelectAtPos(x, y, TShiftState{ssShift});
  // Keeps MouseUp from selecting again when selection is left to the release of the button.
  dragSelected_ = true;
}

// ---- pointer geometry ----

int32_t TKelvoraMView::GetColumns() {
  // A gridWidth_ of -1 means as many columns as fit: a client width of 640, a border of 10 and a
  // pitch of 105 give 630 / 105 = 6.
  if (gridWidth_ != -1) return gridWidth_;
  return KVSaturate32((int64_t(ClientWidth()) - horizBorder_) / HorizPitch());
}

int32_t TKelvoraMView::ImageAtGridPos(int32_t row, int32_t col) {
  // Computed in 64 bits and saturated, so a far-off row cannot overflow. With 6 columns, row 2 and
  // column 3 give 15.
  return KVSaturate32(col + int64_t(row) * GetColumns());
}

int32_t TKelvoraMView::ImageAtPos(int32_t x, int32_t y) {
  const int64_t px = int64_t(x) + viewX_, py = int64_t(y) + viewY_;
  if (px < 0 || py < 0) return -1;
  // The division only names a candidate. To the right of a 6-column row, column 6 of row 0 yields
  // index 6, which really sits in the next row; the test against the item's own position below
  // rejects it, as it does a point in the gap between cells.
  const int32_t idx = ImageAtGridPos(KVSaturate32(py / VertPitch()), KVSaturate32(px / HorizPitch()));
  const TKVImageInfo* item = ItemOrNull(idx);
  if (!item) return -1;
  const int64_t left = int64_t(item->x) - viewX_, top = int64_t(item->y) - viewY_;
  return x >= left && x <= left + thumbWidth_ - 1 && y >= top && y <= top + thumbHeight_ ? idx : -1;
}

int32_t TKelvoraMView::InsertingPoint(int32_t x, int32_t y) {
  const int64_t row = std::max<int64_t>(int64_t(y) + viewY_, 0) / VertPitch();
  int64_t col = std::max<int64_t>(int64_t(x) + viewX_, 0) / HorizPitch();
  const int32_t columns = GetColumns();
  // One past the last column is allowed and means the slot after the row's last item. With 6
  // columns, column 8 of row 1 becomes 6 + 6 = 12; the result is capped at the item count, which
  // means appending.
  if (columns > 0) col = std::min<int64_t>(col, columns);
  return int32_t(std::min<int64_t>(col + row * columns, GetImageCount()));
}

// ---- keys ----

void TKelvoraMView::SelectSeek(TKVSeek seek) {
  const int32_t count = GetImageCount();
  if (count == 0) return;
  const int32_t cols = GetColumns();
  // Items per page are columns times whole rows in view: 6 columns with (430 - 10) / 140 = 3 rows
  // give 18.
  const int32_t page = KVSaturate32(cols * ((int64_t(ClientHeight()) - vertBorder_) / VertPitch()));
  const int32_t s = selected_;
  // -2 stands for no move, since -1 is a possible result: Left from item 0 gives it, and
  // SetSelectedItem then refuses it. From no selection, Right leads to item 0.
  int32_t idx = -2;
  switch (seek) {
    case iskLeft: if (s >= 0) idx = s - 1; break;
    case iskRight: if (s >= -1) idx = s + 1; break;
    case iskUp: if (s >= 0) idx = gridWidth_ != 0 ? std::max(s - cols, 0) : s - 1; break;
    case iskDown: if (s >= -1) idx = gridWidth_ != 0 ? std::min(s + cols, count - 1) : s + 1; break;
    case iskFirst: idx = 0; break;
    case iskLast: idx = count - 1; break;
    case iskPagDown: if (s >= -1) idx = int32_t(std::min<int64_t>(int64_t(s) + page, count - 1)); break;
    case iskPagUp: if (s >= 0) idx = int32_t(std::max<int64_t>(int64_t(s) - page, 0)); break;
  }
  if (idx == -2) return;
  SetSelectedItem(idx);
  if (idx < 0 || idx >= count) return;
  SeekScroll(seek, idx);
}

// Scrolls the newly selected item into view.
void TKelvoraMView::SeekScroll(TKVSeek seek, int32_t idx) {
  if (GetImageVisibility(idx) == 2) return;
  const int32_t x = GetImageX(idx), y = GetImageY(idx);
  // View positions that put the far edge of the cell at the window's edge: x = 620, a pitch of 105
  // and a width of 640 give 85.
  const int32_t rightEdge = KVSaturate32(x + HorizPitch() - ClientWidth());
  const int32_t bottomEdge = KVSaturate32(y + VertPitch() - ClientHeight());
  const int32_t left = KVSaturate32(int64_t(x) - horizBorder_), top = KVSaturate32(int64_t(y) - vertBorder_);
  switch (seek) {
    case iskLeft: SetViewXY(left, top); break;
    case iskRight: SetViewXY(rightEdge, bottomEdge); break;
    case iskFirst: SetViewXY(0, 0); break;
    case iskUp:
    case iskPagUp:
      // Moves vertically first and touches the horizontal position only if the item is still not
      // in view, which avoids needless sideways jumps.
      SetViewY(top);
      if (GetImageVisibility(idx) != 2) SetViewX(left);
      break;
    case iskDown:
    case iskLast:
    case iskPagDown:
      SetViewY(bottomEdge);
      if (GetImageVisibility(idx) != 2) SetViewX(rightEdge);
      break;
  }
}

bool TKelvoraMView::WantSpecialKey(uint16_t key, TShiftState shift) {
  const bool wanted = TKVView::WantSpecialKey(key, shift);
  // The virtual key codes from VK_PRIOR to VK_DOWN are contiguous and cover exactly the paging,
  // End, Home and arrow keys that KeyDown handles.
  return wanted || (key >= VK_PRIOR && key <= VK_DOWN);
}

void TKelvoraMView::KeyDown(uint16_t& key, TShiftState shift) {
  TKVView::KeyDown(key, shift);
  TFlagGuard user(userAction_, true);
  if (playing_ || !keyInteract_.Contains(mkiMoveSelected)) return;
  TKVSeek seek;
  switch (key) {
    case VK_PRIOR: seek = iskPagUp; break;
    case VK_NEXT: seek = iskPagDown; break;
    case VK_END: seek = iskLast; break;
    case VK_HOME: seek = iskFirst; break;
    case VK_LEFT: seek = iskLeft; break;
    case VK_UP: seek = iskUp; break;
    case VK_RIGHT: seek = iskRight; break;
    case VK_DOWN: seek = iskDown; break;
    default: return;
  }
  {
    const bool extend = enableMultiSelect_ && (shift.Contains(ssShift) || shift.Contains(ssCtrl));
    // Shift or Ctrl makes the move extend the selection, and keep_ lets the cursor walk back over
    // selected items without dropping them.
    TFlagGuard adding(adding_, adding_ || extend), keep(keep_, keep_ || extend);
    SelectSeek(seek);
    ViewChange(0);
  }
  UpdateEx(false);
}

void TKelvoraMView::FocusChanged(bool focused) {
  TKVView::FocusChanged(focused);
  Invalidate();
}

// ---- mouse ----

void TKelvoraMView::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TKVView::MouseDown(button, shift, x, y);
  TFlagGuard user(userAction_, true);
  // DoubleClick sets this mark, and the press that finds it is swallowed whole. As mouseDown_ is
  // not set here, it starts no new selection or scroll.
  if (doubleClick_) {
    doubleClick_ = false;
    return;
  }
  if (CanFocus()) SetFocus();
  pressX_ = x;
  pressY_ = y;
  pressViewX_ = viewX_;
  pressViewY_ = viewY_;
  pressItem_ = dragItem_ = ImageAtPos(x, y);
  dragSelected_ = false;
  mouseDown_ = true;
  // Cleared here because the press may select nothing; MouseUp then does the selecting.
  changed_ = false;
  if (MultiSelectionOptions.Contains(kvmoSelectOnMouseUp) || button != mbLeft || !mouseInteract_.Contains(mmiSelect))
    return;
  if (shift.Contains(ssShift)) {
    // The anchor stays put during shift presses, so each one spans a new range from the same item.
    // Without an anchor the range starts at item 0.
    SelectRangeFromAnchor(anchor_ >= 0 ? anchor_ : 0, x, y);
  } else {
    anchor_ = pressItem_;
    // A press on an already selected item changes nothing yet; the selection is settled on
    // release.
    if (pressItem_ < 0 || !IsSelected(pressItem_)) SelectAtPos(x, y, shift);
  }
}

void TKelvoraMView::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TKVView::MouseMove(shift, x, y);
  TFlagGuard user(userAction_, true);
  if (!GetMouseCapture()) return;
  if (mouseInteract_.Contains(mmiSelect) && enableMultiSelect_) {
    const int32_t i = ImageAtPos(x, y);
    // The range is rebuilt only when the pointer enters another item, and always from the item
    // first pressed, so it can shrink as well as grow.
    if (i != -1 && i != dragItem_) {
      dragItem_ = i;
      SelectRangeFromAnchor(pressItem_ >= 0 ? pressItem_ : 0, x, y);
    }
  }
  if (mouseInteract_.Contains(mmiScroll)) {
    // Worked out from the position at the press, not from the last move, so rounding or limits
    // cannot add up. A press at x = 200 with the view at 50, moved to 180, gives 70.
    SetViewXY(pressViewX_ + pressX_ - x, pressViewY_ + pressY_ - y);
    ViewChange(0);
  }
}

void TKelvoraMView::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TKVView::MouseUp(button, shift, x, y);
  TFlagGuard user(userAction_, true);
  // A release without a recorded press, such as after a swallowed one, is ignored.
  if (!mouseDown_) return;
  mouseDown_ = false;
  if (dragging_ || playing_ || button != mbLeft) return;
  if (MultiSelectionOptions.Contains(kvmoSelectOnMouseUp)) {
    if (!dragSelected_ && mouseInteract_.Contains(mmiSelect)) SelectAtPos(x, y, shift);
  } else if (!changed_) {
    // The press left the selection as it was, for example on a member of a multi-selection. A
    // plain release now reduces it to that item, and one with Ctrl toggles the item.
    SelectAtPos(x, y, shift);
  }
  if (mouseInteract_.Contains(mmiScroll)) SetViewXY(pressViewX_ + pressX_ - x, pressViewY_ + pressY_ - y);
}

void TKelvoraMView::DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  doubleClick_ = true;
  TKVView::DoubleClick(button, shift, x, y);
}

// ---- scrolling ----

void TKelvoraMView::MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  TKVView::MouseWheel(shift, wheelDelta, mousePos);
  TFlagGuard user(userAction_, true);
  // Each wheel message moves by one row, whatever the size of its delta.
  SetViewY(KVSaturate32(wheelDelta > 0 ? viewY_ - VertPitch() : viewY_ + VertPitch()));
  ViewChange(0);
}

void TKelvoraMView::Dispatch(TMessage& message) {
  TKVView::Dispatch(message);
  if (message.Msg == WM_VSCROLL || message.Msg == WM_HSCROLL) ScrollMessage(message.Msg == WM_VSCROLL, message.WParam);
  if (message.Msg == KVM_GRIDLOADED) LoadRepaintDue();
}

void TKelvoraMView::ScrollMessage(bool vertical, uintptr_t wParam) {
  const TKVScrollBarParams& params = vertical ? VScrollBarParams : HScrollBarParams;
  const int32_t view = vertical ? viewY_ : viewX_;
  // A step of -1 stands for the natural size: one cell for a line, the visible client area for a
  // page.
  const int64_t line = params.LineStep == -1 ? (vertical ? VertPitch() : HorizPitch()) : params.LineStep;
  const int64_t page = params.PageStep == -1 ? (vertical ? ClientHeight() : ClientWidth()) : params.PageStep;
  int64_t value = view;
  switch (ScrollCode(wParam)) {
    case SB_LINEUP: value = view - line; break;
    case SB_LINEDOWN: value = view + line; break;
    case SB_PAGEUP: value = view - page; break;
    case SB_PAGEDOWN: value = view + page; break;
    case SB_THUMBTRACK:
      // Without Tracking the view stays where it is during the drag and jumps when
      // SB_THUMBPOSITION arrives.
      if (!params.Tracking) break;
      [[fallthrough]];
    case SB_THUMBPOSITION:
      // The scroll bar works in its own units, which the scale turns into view positions: thumb
      // position 30 at a scale of 2.5 gives 75.
      value = static_cast<int32_t>(std::nearbyint(ScrollThumbPosition(wParam) * (vertical ? scrollScaleY_ : scrollScaleX_)));
      break;
    case SB_TOP: value = 0; break;
    case SB_BOTTOM: value = vertical ? GetMaximumViewY() : GetMaximumViewX(); break;
    default: break;
  }
  if (vertical)
    SetViewY(KVSaturate32(value));
  else
    SetViewX(KVSaturate32(value));
  ViewChange(0);
}

void TKelvoraMView::CenterSelected() {
  if (selected_ < 0) return;
  // Half of the free space goes to each side: an item at x = 1000, 100 wide in a 640 window, gives
  // 1000 - 270 = 730.
  SetViewXY(GetImageX(selected_) - (ClientWidth() - thumbWidth_) / 2,
            GetImageY(selected_) - (ClientHeight() - thumbHeight_) / 2);
}

void TKelvoraMView::CenterFrame() {
  if (selected_ < 0) return;
  SetViewXY(GetImageX(visibleFrame_) - (ClientWidth() - thumbWidth_) / 2,
            GetImageY(visibleFrame_) - (ClientHeight() - thumbHeight_) / 2);
}

// Like the selection events, this one is raised only while a user action is being handled.
void TKelvoraMView::ViewChange(int32_t c) {
  if (userAction_ && OnViewChange) OnViewChange(this, c);
}
