// TControl: the base of the library's controls. A control is a plain object (bounds, state,
// events) until it is given a parent; then it has a window, a TControlWidget, which forwards
// paint, mouse, key, wheel, focus and resize events and posted messages to it.
//
// Threads: without a window a control creates no QObject, so it can be created, used and freed
// on any thread. A windowed control is used on the GUI thread only, except PostMessage and
// Invalidate, which any thread may call.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bitmap.h"
#include "platform/component.h"
#include "platform/cursors.h"
#include "platform/events.h"
#include "platform/graphics_types.h"
#include "platform/key_codes.h"
#include "platform/messages.h"

class QPainter;
class QPoint;
class QRect;
class TCanvas;
class TControlWidget;
class TWindowSurface;

enum TBorderStyle : uint8_t { bsNone, bsSingle };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// Mouse positions are client coordinates.
using TMouseEvent =
    std::function<void(void* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)>;
using TMouseMoveEvent = std::function<void(void* sender, TShiftState shift, int32_t x, int32_t y)>;
using TKeyEvent = std::function<void(void* sender, uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(void* sender, char32_t& key)>;
using TMouseWheelEvent =
    std::function<void(void* sender, TShiftState shift, int32_t wheelDelta, TPoint mousePos, bool& handled)>;
using TMouseWheelUpDownEvent = std::function<void(void* sender, TShiftState shift, TPoint mousePos, bool& handled)>;

// One scroll bar of a window. Positions run from Min to Max - max(Page - 1, 0).
struct TScrollBarState {
  int32_t Min = 0;
  int32_t Max = 100;
  int32_t Page = 0;
  int32_t Pos = 0;
  uint32_t DisabledArrows = ESB_ENABLE_BOTH;
  bool Visible = false;
  int32_t MaxPos() const;
};

// Asks a control's window to repaint; posted by Invalidate off the GUI thread.
constexpr uint32_t CM_INVALIDATE = 0xB022;

class TControl : public TComponent {
public:
  explicit TControl(TComponent* owner = nullptr);
  ~TControl() override;

  bool IsWindowedControl() const override { return true; }
  // The window when it exists; any thread.
  QWidget* AllocatedHandle() const override;
  bool HandleAllocated() const { return AllocatedHandle() != nullptr; }

  // ---- parent (the window is created on the GUI thread) ----
  // A parent control gives this control a window while it has one itself.
  void SetParent(TControl* parent);
  // A form's widget; nullptr leaves the control windowless. The window goes with that widget.
  void SetParentWindow(QWidget* window);
  TControl* GetParent() const { return parent_; }
  QWidget* GetParentWindow() const { return parentWindow_; }
  int32_t ControlCount() const { return static_cast<int32_t>(children_.size()); }
  TControl* Controls(int32_t index) const { return children_.at(static_cast<size_t>(index)); }

  // ---- bounds, relative to the parent's client area ----
  int32_t GetLeft() const { return left_; }
  int32_t GetTop() const { return top_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  void SetLeft(int32_t left) { SetBounds(left, top_, width_, height_); }
  void SetTop(int32_t top) { SetBounds(left_, top, width_, height_); }
  void SetWidth(int32_t width) { SetBounds(left_, top_, width, height_); }
  void SetHeight(int32_t height) { SetBounds(left_, top_, width_, height); }
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  // The window's client area: the frame and the shown scroll bars left out. Without a window,
  // Width x Height.
  TRect GetClientRect() const;
  int32_t ClientWidth() const { return GetClientRect().Width(); }
  int32_t ClientHeight() const { return GetClientRect().Height(); }

  // ---- state ----
  bool GetVisible() const { return visible_; }
  void SetVisible(bool visible);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Tab stops take focus by keyboard and click, other controls by click only.
  bool GetTabStop() const { return tabStop_; }
  void SetTabStop(bool tabStop);
  bool GetCtl3D() const { return ctl3D_; }
  void SetCtl3D(bool ctl3D);
  // While set, the control takes Ctl3D from its parent control.
  bool GetParentCtl3D() const { return parentCtl3D_; }
  void SetParentCtl3D(bool parentCtl3D);
  TCursor GetCursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  bool Focused() const;
  void SetFocus();

  // ---- painting ----
  // Draws on the window surface, which the window shows; nowhere without a window.
  TCanvas& GetCanvas();
  // What the window shows of its client area, as of the last paint or drawing.
  const TBitmap& WindowSurface() const;
  // Asks for a repaint; from another thread it is posted to the window. Nothing without a window.
  void Invalidate();
  // Paints what is pending now (GUI thread).
  virtual void Update();
  void Repaint();

  // ---- messages ----
  // Posts the message to the window, where Dispatch runs it on the GUI thread in posting order.
  // False, and nothing posted, without a window.
  virtual bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Runs Dispatch at once on the calling thread and returns the message's result.
  intptr_t Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // ---- scroll bars (SB_HORZ, SB_VERT); shown bars narrow the client area ----
  void SetScrollRange(int32_t bar, int32_t min, int32_t max);
  void SetScrollPage(int32_t bar, int32_t page);
  void SetScrollPos(int32_t bar, int32_t pos);
  void EnableScrollBar(int32_t bar, uint32_t arrows);
  void ShowScrollBar(int32_t bar, bool show);
  TScrollBarState GetScrollBar(int32_t bar) const;

  // ---- events ----
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelDown;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;

protected:
  // Width of the window's frame on each side.
  virtual int32_t FrameWidth() const { return 0; }
  // Applies a new FrameWidth to the window.
  void FrameChanged();

  // ---- hooks, called on the GUI thread from the window ----
  virtual void Paint() {}
  virtual void Dispatch(TMessage& message);
  virtual void Click();
  virtual void DblClick();
  // A double click: OnDblClick, then MouseDown with ssDouble.
  virtual void DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  virtual void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  virtual void MouseMove(TShiftState shift, int32_t x, int32_t y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // The wheel: DoMouseWheel, whose result tells whether the events handled it.
  virtual void MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos);
  virtual bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos);
  virtual bool DoMouseWheelDown(TShiftState shift, TPoint mousePos);
  virtual bool DoMouseWheelUp(TShiftState shift, TPoint mousePos);
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char32_t& key);
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void FocusChanged(bool focused) {}
  // The client area changed size.
  virtual void Resize() {}
  // Right after the window was created, and right before it goes.
  virtual void WindowCreated() {}
  virtual void WindowDestroying() {}

private:
  friend class TControlWidget;

  bool IsAncestorOf(const TControl* control) const;
  QWidget* ParentWidget() const;
  void UpdateWindow();
  void CreateWindow(QWidget* parentWidget);
  void DestroyWindow();
  // The window was deleted by its parent widget.
  void WindowGone();
  void ApplyWindowState();
  void ApplyCursor();
  void ApplyScrollBar(int32_t bar);
  TScrollBarState& Bar(int32_t bar);
  void WindowResized(int32_t width, int32_t height);
  void ClientResized();
  // Runs Paint for the exposed part of the client area and shows the window surface there.
  void PaintWindow(QPainter& painter, const QPoint& clientOrigin, const QRect& exposed);

  TControl* parent_ = nullptr;
  QPointer<QWidget> parentWindow_;
  std::vector<TControl*> children_;
  std::unique_ptr<TWindowSurface> surface_;
  mutable std::mutex windowLock_;  // guards widget_ against readers on other threads
  TControlWidget* widget_ = nullptr;

  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool tabStop_ = false;
  bool ctl3D_ = true;
  bool parentCtl3D_ = true;
  TCursor cursor_ = crDefault;
  TScrollBarState bars_[2];
};
