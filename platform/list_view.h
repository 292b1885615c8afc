// TCustomListView: a list of rows drawn on the control's own window surface, in four styles
// (large icons, small icons, list, details under a header). The rows are owner data: the control
// keeps a count and per-row states and asks OwnerDataFetch only for the rows it paints.
#pragma once
#include <QFont>
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"

#include <QLineEdit>

enum TViewStyle : uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };
enum TItemState : uint8_t { isCut, isDropHilited, isFocused, isSelected };
using TItemStates = TSet<TItemState>;
// Directions of GetNextItem: a geometric neighbour, or the next row after the start (sdAll).
enum TSearchDirection : uint8_t { sdLeft, sdRight, sdAbove, sdBelow, sdAll };
enum TItemFind : uint8_t { ifData, ifPartialString, ifExactString, ifNearest };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

struct TListColumn {
  std::string Caption;
  int32_t Width = 50;
  TAlignment Alignment = taLeftJustify;
};

// One row as OwnerDataFetch fills it.
struct TListItem {
  int32_t Index = -1;
  std::string Caption;
  std::vector<std::string> SubItems;
  int32_t ImageIndex = -1;
  int32_t OverlayIndex = -1;  // overlay slot, -1 for none
  intptr_t Data = 0;
  bool Cut = false;
};

// Images of a list: the picture at an index in a size (16 or 32); a null image draws nothing.
using TListImageSource = std::function<QImage(int32_t index, int32_t size)>;

using TLVChangeEvent = std::function<void(void* sender, int32_t row)>;
using TLVColumnClickEvent = std::function<void(void* sender, int32_t column)>;
// text is null when the edit was cancelled; the handler may change it.
using TLVEditedEvent = std::function<void(void* sender, int32_t row, std::string* text)>;
using TLVCustomDrawItemEvent = std::function<void(void* sender, const TListItem& item, TColor& textColor)>;
using TLVDataFetchEvent = std::function<void(void* sender, TListItem& item)>;

class TCustomListView : public TControl {
public:
  explicit TCustomListView(TComponent* owner = nullptr);
  ~TCustomListView() override;

  // ---- rows ----
  int32_t GetItemCount() const { return count_; }
  // A new count clears every row's state; reported once with row -1.
  void SetItemCount(int32_t count);
  // The row as the owner data gives it; false past the last row.
  bool FetchItem(int32_t row, TListItem& item);

  // ---- appearance ----
  TViewStyle GetViewStyle() const { return style_; }
  virtual void SetViewStyle(TViewStyle style);
  std::vector<TListColumn>& Columns() { return columns_; }
  // Applies a changed Columns.
  void ColumnsChanged();
  void SetSmallImages(TListImageSource images) { smallImages_ = std::move(images); Invalidate(); }
  void SetLargeImages(TListImageSource images) { largeImages_ = std::move(images); Invalidate(); }
  void SetOverlayImages(TListImageSource images) { overlays_ = std::move(images); }
  bool HasSmallImages() const { return bool(smallImages_); }
  // Width of a cell in the small-icon and list styles.
  int32_t GetCellWidth() const { return cellWidth_; }
  void SetCellWidth(int32_t width);
  const QFont& GetFont() const { return font_; }
  void SetFont(const QFont& font);
  bool MultiSelect = true;
  bool RowSelect = false;
  bool HotTrack = false;
  bool ReadOnly = false;  // no label editing

  // ---- states ----
  bool IsSelected(int32_t row) const { return HasState(row, kSelected); }
  void SetSelected(int32_t row, bool selected);
  int32_t SelCount() const { return selCount_; }
  // The first selected row, -1 when none.
  int32_t Selected() const;
  void ClearSelection();
  void SelectAll();
  int32_t ItemFocused() const { return focused_; }
  void SetItemFocused(int32_t row);
  bool IsCut(int32_t row) const { return HasState(row, kCut); }
  void SetCut(int32_t row, bool cut);
  bool IsDropHighlighted(int32_t row) const { return HasState(row, kDrop); }
  void SetDropHighlighted(int32_t row, bool on);
  // The next row after start (-1: from the first) with all the states, or a neighbour.
  int32_t GetNextItem(int32_t start, TSearchDirection direction, TItemStates states = {}) const;
  // A caption search through OwnerDataFind; -1 when none.
  int32_t FindCaption(int32_t start, const std::string& text, bool partial, bool inclusive, bool wrap);
  int32_t FindData(int32_t start, intptr_t data, bool inclusive, bool wrap);

  // ---- geometry, client coordinates ----
  TRect GetItemRect(int32_t row) const;
  // The label part of a row: where the text is drawn and edited.
  TRect GetLabelRect(int32_t row) const;
  int32_t GetItemAt(int32_t x, int32_t y) const;
  void MakeVisible(int32_t row);
  int32_t TopItem() const;
  int32_t HeaderHeight() const { return style_ == vsReport ? HeaderHeightPx() : 0; }
  // Height of a details row, and of the picture a row's drag image has.
  int32_t RowHeight() const;
  // The row as a picture: its icon and caption.
  QImage RowImage(int32_t row);

  // ---- label editing ----
  void EditCaption(int32_t row);
  bool IsEditing() const { return editRow_ >= 0; }
  int32_t EditingRow() const { return editRow_; }
  QLineEdit* Editor() const { return editor_; }
  // Ends the editing as Enter (commit) or Esc would.
  void EndEditing(bool commit);

  // ---- redraw ----
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateLock_ > 0; }
  void UpdateItems(int32_t first, int32_t last);

  // ---- events ----
  TLVChangeEvent OnChange;
  TLVColumnClickEvent OnColumnClick;
  TLVEditedEvent OnEdited;
  TLVCustomDrawItemEvent OnCustomDrawItem;
  TLVDataFetchEvent OnData;
  std::function<void(void* sender, int32_t row)> OnBeginDrag;

protected:
  // ---- owner data ----
  // Fills item (its Index set); false when the row does not exist.
  virtual bool OwnerDataFetch(TListItem& item);
  // The row found from start (inclusive) toward the end, wrapping when asked; -1 when none.
  virtual int32_t OwnerDataFind(TItemFind find, const std::string& text, intptr_t data, int32_t start, bool wrap);

  // A change of many rows: one report at the outermost EndChange.
  void BeginChange() { ++changeDepth_; }
  void EndChange();

  // ---- hooks ----
  // Row states changed: the row, or -1 when several did.
  virtual void Change(int32_t row);
  virtual void ColClick(int32_t column);
  virtual bool CanEdit(int32_t row) { return !ReadOnly; }
  // The end of label editing; text null when cancelled.
  virtual void Edit(int32_t row, std::string* text);
  virtual void CustomDrawItem(const TListItem& item, TColor& textColor);
  // A left drag started on a selected row.
  virtual void BeginItemDrag(int32_t row);
  // A right release or the menu key over the control; true when handled (no pop-up menu then).
  bool ContextMenu(TPoint screenPos) override;

  void Paint() override;
  void Resize() override;
  void Dispatch(TMessage& message) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  bool WantSpecialKey(uint16_t key, TShiftState shift) override { return key != VK_TAB; }
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void FocusChanged(bool focused) override;
  void WindowDestroying() override;
  int32_t FrameWidth() const override { return 2; }

private:
  static constexpr uint8_t kSelected = 1, kFocused = 2, kCut = 4, kDrop = 8;
  class TEditorWatch;
  friend class TEditorWatch;

  // The geometry of the current style.
  struct TLayout {
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t perLine = 1;  // cells per grid line (icons), or per column (list)
    bool columnMajor = false;  // list: rows run down, then right
  };
  TLayout Layout() const;
  int32_t LineCount() const;
  int32_t VisibleLines() const;
  int32_t HeaderHeightPx() const;
  int32_t TextHeight() const;
  int32_t ColumnsWidth() const;
  TRect IconRect(int32_t row, int32_t size) const;
  void UpdateScrollBars();
  void ScrollTo(int32_t line, int32_t x);
  void ScrollMessage(int32_t bar, uintptr_t wParam);
  int32_t PageRows() const;

  bool HasState(int32_t row, uint8_t state) const {
    return row >= 0 && row < count_ && (states_[size_t(row)] & state);
  }
  void SetState(int32_t row, uint8_t state, bool on);
  void Changed(int32_t row);
  void SelectOnly(int32_t row);
  void SelectRange(int32_t from, int32_t to, bool keepOthers);
  void MoveFocus(int32_t row, TShiftState shift);
  void ClickRow(int32_t row, TShiftState shift);

  void PaintRow(QPainter& painter, int32_t row);
  void PaintHeader(QPainter& painter);
  int32_t DividerAt(int32_t x) const;
  int32_t HeaderColumnAt(int32_t x) const;
  void FinishEditing(bool commit);

  int32_t count_ = 0;
  std::vector<uint8_t> states_;
  int32_t selCount_ = 0;
  int32_t focused_ = -1;
  int32_t anchor_ = -1;
  TViewStyle style_ = vsIcon;
  std::vector<TListColumn> columns_;
  TListImageSource smallImages_, largeImages_, overlays_;
  QFont font_;
  int32_t cellWidth_ = 160;
  int32_t topLine_ = 0;  // first shown line (grid line, details row, or list column)
  int32_t scrollX_ = 0;  // details: pixels scrolled sideways
  int32_t updateLock_ = 0;
  int32_t changeDepth_ = 0;
  int32_t changedRow_ = -1;
  bool changedMany_ = false;
  bool changedAny_ = false;
  bool layingOut_ = false;

  // mouse
  int32_t pressRow_ = -1;
  TPoint pressAt_{};
  bool pendingSelectOnly_ = false;  // a plain press on a selected row: decided on release
  int32_t resizingColumn_ = -1;
  int32_t resizeStartX_ = 0, resizeStartWidth_ = 0;
  int32_t pressedColumn_ = -1;

  // editing
  QPointer<QLineEdit> editor_;
  std::unique_ptr<TEditorWatch> editorWatch_;
  int32_t editRow_ = -1;
  bool finishing_ = false;
};
