// TCustomComboBox: a drop-down list of lines in a control's window (a QComboBox inside it), plain
// or owner-drawn with a fixed line height.
#pragma once
#include <QPainter>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/control.h"

class QComboBox;
class TComboBoxWidget;

enum TComboBoxStyle : uint8_t { csDropDownList, csOwnerDrawFixed };
enum TOwnerDrawStateItem : uint8_t { odSelected, odFocused, odComboBoxEdit };
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;

class TCustomComboBox : public TControl {
public:
  explicit TCustomComboBox(TComponent* owner = nullptr);
  ~TCustomComboBox() override;

  // ---- lines ----
  int32_t Count() const { return int32_t(items_.size()); }
  const std::string& Item(int32_t index) const { return items_.at(size_t(index)); }
  void AddItem(const std::string& text);
  void InsertItem(int32_t index, const std::string& text);
  void DeleteItem(int32_t index);
  void ClearItems();
  // The first line with that text; -1 when none.
  int32_t IndexOf(const std::string& text) const;

  // The chosen line, -1 for none.
  int32_t GetItemIndex() const { return itemIndex_; }
  void SetItemIndex(int32_t index);
  bool GetDroppedDown() const;
  void SetDroppedDown(bool dropped);
  int32_t DropDownCount = 8;
  TComboBoxStyle GetStyle() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  int32_t GetItemHeight() const { return itemHeight_; }
  void SetItemHeight(int32_t height);

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;

  // The box in the window; null without one.
  QComboBox* Box() const;

protected:
  // A line chosen by the user: taken from the open list once it closes, or an arrow key on the
  // closed box. A line only highlighted in the open list calls it while DroppedDown is true.
  void Click() override;
  // Draws line index in rect (window coordinates of the painter); the edit part has
  // odComboBoxEdit.
  virtual void DrawItem(QPainter& painter, int32_t index, const QRect& rect, TOwnerDrawState state);
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  friend class TComboBoxWidget;
  friend class TComboBoxDelegate;
  void Chosen(int32_t index);
  void Highlighted(int32_t index);
  void Popped(bool shown);
  void KeyFromBox(uint16_t key, bool down, TShiftState shift);

  std::vector<std::string> items_;
  int32_t itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDownList;
  int32_t itemHeight_ = 16;
  TComboBoxWidget* box_ = nullptr;
  bool popped_ = false;
  bool choicePending_ = false;
  bool syncing_ = false;
};
