/*
 * Runs a list view that stores no item contents: it keeps a row count and one byte of state flags
 * per row, and asks OnData for a row when it needs one. Mouse and keyboard input lead mainly to
 * ClickRow and MoveFocus, which update selection, focus and anchor_ between BeginChange and
 * EndChange, so that nested changes reach OnChange as one. Code that flips kSelected must keep
 * selCount_ in step. A caption is edited in a QLineEdit placed over the row, and FinishEditing
 * closes it and reports the result through Edit.
 */
#include "platform/list_view.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cstdlib>

#include "platform/control_widget.h"

// Esc cancels the editor; Enter and focus loss commit it.
class TCustomListView::TEditorWatch : public QObject {
public:
  explicit TEditorWatch(TCustomListView& view) : view_(view) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        view_.FinishEditing(key != Qt::Key_Escape);
        // The key is used up here and must not reach the editor, which may be about to be deleted.
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // The event still goes on to the editor, which needs it for its own focus handling.
      view_.FinishEditing(true);
    }
    return false;
  }

private:
  TCustomListView& view_;
};

TCustomListView::TCustomListView(TComponent* owner) : TControl(owner), font_(QApplication::font()) {
  SetTabStop(true);
  SetWidth(250);
  SetHeight(150);
}

TCustomListView::~TCustomListView() {
  if (editor_) {
    // The filter goes first: deleting an editor that has the focus can send FocusOut, which would
    // call FinishEditing on a view that is being destroyed.
    editor_->removeEventFilter(editorWatch_.get());
    delete editor_.data();
  }
}

void TCustomListView::WindowDestroying() {
  if (editor_) {
    editor_->removeEventFilter(editorWatch_.get());
    delete editor_.data();
  }
  // The edit is dropped without a call to Edit, and a later FinishEditing returns at once.
  editRow_ = -1;
}

// ---- rows ----

void TCustomListView::SetItemCount(int32_t count) {
  count = std::max(count, 0);
  // An open edit is cancelled while its row number still refers to the old rows.
  if (IsEditing()) FinishEditing(false);
  count_ = count;
  // All flags are cleared even when the count stays the same, so focus, anchor and selCount_ are
  // reset along with them.
  states_.assign(size_t(count), 0);
  selCount_ = 0;
  focused_ = -1;
  anchor_ = -1;
  pressRow_ = -1;
  pendingSelectOnly_ = false;
  UpdateScrollBars();
  Invalidate();
  BeginChange();
  // Both flags are set so that EndChange reports -1, even if no row had any state before.
  changedMany_ = changedAny_ = true;
  EndChange();
}

bool TCustomListView::FetchItem(int32_t row, TListItem& item) {
  // Clearing the item first keeps a handler that fills only some fields from showing what an
  // earlier row left there.
  item = TListItem{};
  item.Index = row;
  if (row < 0 || row >= count_) return false;
  return OwnerDataFetch(item);
}

bool TCustomListView::OwnerDataFetch(TListItem& item) {
  if (!OnData) return false;
  OnData(this, item);
  return true;
}

int32_t TCustomListView::OwnerDataFind(TItemFind, const std::string&, intptr_t, int32_t, bool) { return -1; }

void TCustomListView::SetViewStyle(TViewStyle style) {
  if (style == style_) return;
  if (IsEditing()) FinishEditing(false);
  style_ = style;
  // The offsets belong to the old arrangement, so scrolling restarts at the top before the focused
  // row is brought into view.
  topLine_ = 0;
  scrollX_ = 0;
  UpdateScrollBars();
  if (focused_ >= 0) MakeVisible(focused_);
  Invalidate();
}

void TCustomListView::SetCellWidth(int32_t width) {
  width = std::max(width, 24);
  if (width == cellWidth_) return;
  cellWidth_ = width;
  UpdateScrollBars();
  Invalidate();
}

void TCustomListView::ColumnsChanged() {
  UpdateScrollBars();
  Invalidate();
}

void TCustomListView::SetFont(const QFont& font) {
  font_ = font;
  UpdateScrollBars();
  Invalidate();
}

// ---- states ----

void TCustomListView::SetState(int32_t row, uint8_t state, bool on) {
  if (row < 0 || row >= count_) return;
  uint8_t& s = states_[size_t(row)];
  const uint8_t next = on ? uint8_t(s | state) : uint8_t(s & ~state);
  if (next == s) return;
  // Callers pass one flag at a time and an unchanged byte has already returned, so the selected
  // bit really flips and the count moves by exactly one.
  if (state & kSelected) selCount_ += on ? 1 : -1;
  s = next;
  Changed(row);
  if (!Updating()) InvalidateRect(GetItemRect(row));
}

void TCustomListView::Changed(int32_t row) {
  // Row 3 changed twice is reported as 3; rows 3 and 5 in one batch are reported as -1.
  if (changedAny_ && changedRow_ != row) changedMany_ = true;
  changedAny_ = true;
  changedRow_ = row;
  // Outside a batch, this empty pair sends the report at once.
  if (changeDepth_ == 0) {
    BeginChange();
    EndChange();
  }
}

void TCustomListView::EndChange() {
  if (--changeDepth_ > 0 || !changedAny_) return;
  const int32_t row = changedMany_ ? -1 : changedRow_;
  // The record is cleared before Change runs, so a handler that changes states again starts a
  // fresh batch.
  changedAny_ = changedMany_ = false;
  changedRow_ = -1;
  Change(row);
}

void TCustomListView::Change(int32_t row) {
  if (OnChange) OnChange(this, row);
}

void TCustomListView::SetSelected(int32_t row, bool selected) {
  // With single selection the old row must go when a new one comes. The shared batch turns both
  // steps into one report, with -1 as the row.
  if (selected && !MultiSelect && selCount_ > 0 && !IsSelected(row)) {
    BeginChange();
    ClearSelection();
    SetState(row, kSelected, true);
    EndChange();
    return;
  }
  SetState(row, kSelected, selected);
}

int32_t TCustomListView::Selected() const {
  // The count saves a scan of all rows when nothing is selected; otherwise the lowest selected row
  // is returned.
  if (selCount_ == 0) return -1;
  for (int32_t i = 0; i < count_; ++i)
    if (states_[size_t(i)] & kSelected) return i;
  return -1;
}

void TCustomListView::ClearSelection() {
  if (selCount_ == 0) return;
  BeginChange();
  // Stops as soon as the last selected row is cleared. Even one cleared row is reported as -1.
  for (int32_t i = 0; i < count_ && selCount_ > 0; ++i)
    if (states_[size_t(i)] & kSelected) {
      states_[size_t(i)] &= uint8_t(~kSelected);
      --selCount_;
      changedMany_ = changedAny_ = true;
    }
  Invalidate();
  EndChange();
}

void TCustomListView::SelectAll() {
  if (!MultiSelect || count_ == 0) return;
  SelectRange(0, count_ - 1, true);
}

void TCustomListView::SetItemFocused(int32_t row) {
  if (row == focused_ || row >= count_) return;
  BeginChange();
  if (focused_ >= 0) SetState(focused_, kFocused, false);
  // focused_ changes between the two SetState calls so that it and the kFocused bit agree once
  // both are done. A negative row just removes the focus.
  focused_ = row < 0 ? -1 : row;
  if (focused_ >= 0) SetState(focused_, kFocused, true);
  EndChange();
}

void TCustomListView::SetCut(int32_t row, bool cut) { SetState(row, kCut, cut); }

void TCustomListView::SetDropHighlighted(int32_t row, bool on) { SetState(row, kDrop, on); }

int32_t TCustomListView::GetNextItem(int32_t start, TSearchDirection direction, TItemStates states) const {
  if (direction == sdAll) {
    uint8_t want = 0;
    if (states.Contains(isSelected)) want |= kSelected;
    if (states.Contains(isFocused)) want |= kFocused;
    if (states.Contains(isCut)) want |= kCut;
    if (states.Contains(isDropHilited)) want |= kDrop;
    // Only one row can have the focus, so no scan is needed. The search begins after start: with
    // the focus on 7, a start of 6 gives 7 and a start of 7 gives -1.
    if (want == kFocused) return focused_ > start ? focused_ : -1;
    if (want == kSelected && selCount_ == 0) return -1;
    // A row must have all the wanted flags. A start of -1 begins at row 0, and with no flags
    // wanted the next row matches.
    for (int32_t i = std::max(start + 1, 0); i < count_; ++i)
      if ((states_[size_t(i)] & want) == want) return i;
    return -1;
  }
  if (start < 0 || start >= count_) return -1;
  const TLayout layout = Layout();
  int32_t next = -1;
  if (style_ == vsReport) {
    if (direction == sdAbove) next = start - 1;
    if (direction == sdBelow) next = start + 1;
  } else if (layout.columnMajor) {
    const int32_t line = start % layout.perLine;
    if (direction == sdAbove && line > 0) next = start - 1;
    if (direction == sdBelow && line < layout.perLine - 1) next = start + 1;
    if (direction == sdLeft) next = start - layout.perLine;
    if (direction == sdRight) next = start + layout.perLine;
  } else {
    // Rows run across each line. With perLine 4, row 7 is in column 3: right gives -1 and below
    // gives 11.
    const int32_t column = start % layout.perLine;
    if (direction == sdLeft && column > 0) next = start - 1;
    if (direction == sdRight && column < layout.perLine - 1) next = start + 1;
    if (direction == sdAbove) next = start - layout.perLine;
    if (direction == sdBelow) next = start + layout.perLine;
  }
  // Also catches a last line or column that is only partly filled.
  return next >= 0 && next < count_ ? next : -1;
}

int32_t TCustomListView::FindCaption(int32_t start, const std::string& text, bool partial, bool inclusive,
                                     bool wrap) {
  const int32_t from = inclusive ? start : start + 1;
  if (count_ == 0) return -1;
  // The clamp allows count_ itself, so a search starting after the last row begins past the end
  // instead of testing that row again.
  return OwnerDataFind(partial ? ifPartialString : ifExactString, text, 0, std::clamp(from, 0, count_), wrap);
}

int32_t TCustomListView::FindData(int32_t start, intptr_t data, bool inclusive, bool wrap) {
  const int32_t from = inclusive ? start : start + 1;
  if (count_ == 0) return -1;
  return OwnerDataFind(ifData, std::string(), data, std::clamp(from, 0, count_), wrap);
}

// ---- selection by the user ----

void TCustomListView::SelectOnly(int32_t row) {
  BeginChange();
  ClearSelection();
  SetState(row, kSelected, true);
  EndChange();
}

void TCustomListView::SelectRange(int32_t from, int32_t to, bool keepOthers) {
  if (from > to) std::swap(from, to);
  from = std::max(from, 0);
  to = std::min(to, count_ - 1);
  BeginChange();
  for (int32_t i = 0; i < count_; ++i) {
    const bool inside = i >= from && i <= to;
    // States are written directly instead of through SetState, which gives one repaint for the
    // whole range but means selCount_ and the change flags must be kept up here.
    uint8_t& s = states_[size_t(i)];
    const bool was = s & kSelected;
    const bool want = inside || (keepOthers && was);
    if (was == want) continue;
    s = want ? uint8_t(s | kSelected) : uint8_t(s & ~kSelected);
    selCount_ += want ? 1 : -1;
    changedMany_ = changedAny_ = true;
  }
  Invalidate();
  EndChange();
}

void TCustomListView::MoveFocus(int32_t row, TShiftState shift) {
  if (row < 0 || row >= count_) return;
  BeginChange();
  const bool ctrl = shift.Contains(ssCtrl), shiftKey = shift.Contains(ssShift);
  if (shiftKey && MultiSelect) {
    // The anchor stays put while Shift is held: from anchor 4, moving to 6 selects 4 to 6, and
    // moving on to 3 selects 3 to 4. With Ctrl alone, only the focus moves.
    if (anchor_ < 0) anchor_ = focused_ >= 0 ? focused_ : row;
    SelectRange(anchor_, row, false);
  } else if (!ctrl || !MultiSelect) {
    SelectOnly(row);
    anchor_ = row;
  }
  SetItemFocused(row);
  EndChange();
  MakeVisible(row);
}

void TCustomListView::ClickRow(int32_t row, TShiftState shift) {
  BeginChange();
  // Without MultiSelect both modifiers are ignored and the click selects just this row. Shift with
  // Ctrl adds the range to the existing selection.
  const bool ctrl = shift.Contains(ssCtrl) && MultiSelect, shiftKey = shift.Contains(ssShift) && MultiSelect;
  if (shiftKey) {
    if (anchor_ < 0) anchor_ = focused_ >= 0 ? focused_ : row;
    SelectRange(anchor_, row, ctrl);
  } else if (ctrl) {
    SetState(row, kSelected, !IsSelected(row));
    anchor_ = row;
  } else {
    SelectOnly(row);
    anchor_ = row;
  }
  SetItemFocused(row);
  EndChange();
}

void TCustomListView::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (IsEditing()) FinishEditing(true);
  if (CanFocus() && !Focused()) SetFocus();
  pendingSelectOnly_ = false;
  pressRow_ = -1;
  if (style_ == vsReport && y >= 0 && y < HeaderHeightPx()) {
    if (button == mbLeft) {
      // A divider takes precedence over the column under it, so starting a resize cannot also
      // count as a column click.
      const int32_t divider = DividerAt(x);
      if (divider >= 0) {
        resizingColumn_ = divider;
        resizeStartX_ = x;
        resizeStartWidth_ = columns_[size_t(divider)].Width;
      } else {
        pressedColumn_ = HeaderColumnAt(x);
      }
    }
    TControl::MouseDown(button, shift, x, y);
    return;
  }
  const int32_t row = GetItemAt(x, y);
  if (row < 0) {
    if (button == mbLeft && !shift.Contains(ssCtrl) && !shift.Contains(ssShift)) ClearSelection();
    if (button == mbRight) ClearSelection();
  } else if (button == mbLeft) {
    pressRow_ = row;
    pressAt_ = TPoint{x, y};
    const bool plain = !shift.Contains(ssCtrl) && !shift.Contains(ssShift);
    // The selection stays whole on the press; MouseUp reduces it to this row unless MouseMove has
    // started a drag by then.
    if (plain && IsSelected(row) && selCount_ > 1) {
      pendingSelectOnly_ = true;  // may start a drag of the whole selection
      SetItemFocused(row);
    } else {
      ClickRow(row, shift);
    }
  } else if (button == mbRight) {
    // A right click inside the selection keeps it and moves only the focus.
    if (!IsSelected(row)) ClickRow(row, TShiftState{});
    else SetItemFocused(row);
  }
  TControl::MouseDown(button, shift, x, y);
}

void TCustomListView::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (resizingColumn_ >= 0) {
    // Measured from the press, not from the previous move, so rounding or skipped moves do not add
    // up. A width of 100 pressed at x 200 becomes 130 at x 230, and 0 at x 50.
    columns_[size_t(resizingColumn_)].Width = std::max(0, resizeStartWidth_ + x - resizeStartX_);
    ColumnsChanged();
  } else if (pressRow_ >= 0 && shift.Contains(ssLeft) && IsSelected(pressRow_) &&
             std::abs(x - pressAt_.x) + std::abs(y - pressAt_.y) >= QApplication::startDragDistance()) {
    // The press is forgotten before the drag begins, so later moves cannot start it again and the
    // release does not change the selection.
    const int32_t row = pressRow_;
    pressRow_ = -1;
    pendingSelectOnly_ = false;
    BeginItemDrag(row);
    return;
  }
  TControl::MouseMove(shift, x, y);
}

void TCustomListView::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button == mbLeft) {
    if (resizingColumn_ >= 0) {
      resizingColumn_ = -1;
    } else if (pressedColumn_ >= 0) {
      const int32_t column = pressedColumn_;
      pressedColumn_ = -1;
      // The click counts only when released over the same column header; moving away cancels it.
      if (HeaderColumnAt(x) == column && y >= 0 && y < HeaderHeightPx()) {
        auto life = LifeToken();
        ColClick(column);
        // The handler may have destroyed the view, so no member may be touched once the token has
        // expired.
        if (life.expired()) return;
      }
    } else if (pendingSelectOnly_ && pressRow_ >= 0) {
      pendingSelectOnly_ = false;
      ClickRow(pressRow_, TShiftState{});
    }
    pressRow_ = -1;
  }
  TControl::MouseUp(button, shift, x, y);
}

void TCustomListView::DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button != mbLeft || GetItemAt(x, y) < 0) {
    TControl::MouseDown(button, shift + TShiftState{ssDouble}, x, y);
    return;
  }
  const int32_t row = GetItemAt(x, y);
  // A row that is already the sole selection is not clicked again, which spares a needless change
  // report.
  if (!IsSelected(row) || selCount_ > 1) ClickRow(row, shift);
  auto life = LifeToken();
  DblClick();
  if (life.expired()) return;
  TControl::MouseDown(button, shift + TShiftState{ssDouble}, x, y);
}

void TCustomListView::MouseWheel(TShiftState, int32_t wheelDelta, TPoint) {
  // The step depends on the direction of the wheel, not on the size of the delta.
  const int32_t lines = style_ == vsReport ? 3 : 1;
  const int32_t step = wheelDelta > 0 ? -lines : lines;
  if (Layout().columnMajor) ScrollTo(topLine_ + step, 0);
  else ScrollTo(topLine_ + step, scrollX_);
}

bool TCustomListView::ContextMenu(TPoint) { return false; }

void TCustomListView::BeginItemDrag(int32_t row) {
  if (OnBeginDrag) OnBeginDrag(this, row);
}

void TCustomListView::ColClick(int32_t column) {
  if (OnColumnClick) OnColumnClick(this, column);
}

void TCustomListView::CustomDrawItem(const TListItem& item, TColor& textColor) {
  if (OnCustomDrawItem) OnCustomDrawItem(this, item, textColor);
}

int32_t TCustomListView::PageRows() const {
  const TLayout layout = Layout();
  // At least one line, so that the page keys still move when no full line fits. Three visible
  // lines of five items make a page of 15.
  const int32_t lines = std::max(VisibleLines(), 1);
  if (style_ == vsReport) return lines;
  return lines * layout.perLine;
}

void TCustomListView::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  // A key of 0 means that it has already been handled.
  if (key == 0 || count_ == 0) return;
  const int32_t current = focused_ >= 0 ? focused_ : -1;
  int32_t target = -1;
  switch (key) {
    // Without a focused row the arrows go to row 0. At an edge the target is -1: the key is still
    // used up, but the focus stays.
    case VK_UP: target = current < 0 ? 0 : GetNextItem(current, sdAbove); break;
    case VK_DOWN: target = current < 0 ? 0 : GetNextItem(current, sdBelow); break;
    case VK_LEFT: target = current < 0 ? 0 : GetNextItem(current, sdLeft); break;
    case VK_RIGHT: target = current < 0 ? 0 : GetNextItem(current, sdRight); break;
    case VK_HOME: target = 0; break;
    case VK_END: target = count_ - 1; break;
    case VK_PRIOR: target = std::max(current - PageRows(), 0); break;
    // With 20 rows, a page of 8 and the focus on 15, the target is 23, limited to 19.
    case VK_NEXT: target = std::min(std::max(current, 0) + PageRows(), count_ - 1); break;
    case VK_SPACE:
      if (current < 0) return;
      // Ctrl+Space toggles the row, while Space alone can only select it.
      if (shift.Contains(ssCtrl) && MultiSelect) SetSelected(current, !IsSelected(current));
      else if (!IsSelected(current)) SetSelected(current, true);
      key = 0;
      return;
    case VK_F1 + 1:  // F2
      if (current >= 0) EditCaption(current);
      key = 0;
      return;
    case 'A':
      if (shift.Contains(ssCtrl)) SelectAll();
      return;
    default: return;
  }
  key = 0;
  if (target >= 0) MoveFocus(target, shift);
}

void TCustomListView::FocusChanged(bool) { Invalidate(); }

// ---- label editing ----

void TCustomListView::EditCaption(int32_t row) {
  if (row < 0 || row >= count_ || !HandleAllocated()) return;
  // There is one editor_ and one editRow_, so an edit in progress is committed first.
  if (IsEditing()) FinishEditing(true);
  if (!CanEdit(row)) return;
  // Scrolling comes before GetLabelRect, or the editor would be placed where the label used to be.
  MakeVisible(row);
  TListItem item;
  if (!FetchItem(row, item)) return;
  auto* window = static_cast<TControlWidget*>(AllocatedHandle());
  const TRect label = GetLabelRect(row);
  const QPoint origin = window->ClientRect().topLeft();
  editor_ = new QLineEdit(window);
  editorWatch_ = std::make_unique<TEditorWatch>(*this);
  editor_->setFont(font_);
  editor_->setText(QString::fromStdString(item.Caption));
  // The editor grows with its text: a label 80 wide with text 120 wide gives 132, then 136 with
  // the 2 pixels added on each side.
  const int32_t width = std::max(label.Width(), QFontMetrics(font_).horizontalAdvance(editor_->text()) + 12);
  editor_->setGeometry(origin.x() + label.Left - 2, origin.y() + label.Top - 2, width + 4,
                       std::max(label.Height(), TextHeight()) + 4);
  editor_->selectAll();
  editor_->installEventFilter(editorWatch_.get());
  editRow_ = row;
  editor_->show();
  editor_->setFocus();
}

void TCustomListView::EndEditing(bool commit) {
  if (IsEditing()) FinishEditing(commit);
}

void TCustomListView::FinishEditing(bool commit) {
  // Hiding the editor or moving the focus can lead back here; these two tests keep one edit from
  // being reported twice.
  if (finishing_ || editRow_ < 0) return;
  finishing_ = true;
  const int32_t row = editRow_;
  std::string text = editor_ ? editor_->text().toStdString() : std::string();
  editRow_ = -1;
  if (editor_) {
    QLineEdit* editor = editor_.data();
    editor->removeEventFilter(editorWatch_.get());
    editor->hide();
    // Deletion is deferred because this may run inside the editor's own event, which Qt is still
    // delivering.
    editor->deleteLater();
    editor_ = nullptr;
  }
  auto life = LifeToken();
  if (HandleAllocated() && AllocatedHandle()->isVisible()) AllocatedHandle()->setFocus();
  if (life.expired()) return;
  // Reset before Edit, so that its handler can open and finish another edit.
  finishing_ = false;
  // A null text tells the handler that the edit was cancelled.
  Edit(row, commit ? &text : nullptr);
  if (life.expired()) return;
  InvalidateRect(GetItemRect(row));
}

void TCustomListView::Edit(int32_t row, std::string* text) {
  if (OnEdited) OnEdited(this, row, text);
}

// ---- redraw ----

void TCustomListView::BeginUpdate() { ++updateLock_; }

void TCustomListView::EndUpdate() {
  // Only the outermost EndUpdate refreshes the view, and one without a matching BeginUpdate does
  // nothing.
  if (updateLock_ > 0 && --updateLock_ == 0) {
    UpdateScrollBars();
    Invalidate();
  }
}

void TCustomListView::UpdateItems(int32_t first, int32_t last) {
  // Both ends are limited to existing rows: -5 to 1000 in a list of three repaints rows 0 to 2.
  for (int32_t row = std::max(first, 0); row <= last && row < count_; ++row) InvalidateRect(GetItemRect(row));
}
