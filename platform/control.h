// TControl: the base of the library's controls. A control is a plain object (bounds, state,
// events) until it is given a parent; then it has a window, a TControlWidget, which forwards
// paint, mouse, key, wheel, focus and resize events and posted messages to it.
//
// Threads: without a window a control creates no QObject, so it can be created, used and freed
// on any thread. A windowed control is used on the GUI thread only, except PostMessage and
// Invalidate, which any thread may call.
#pragma once
#include <QMenu>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/component.h"
#include "platform/cursors.h"
#include "platform/events.h"
#include "platform/graphics_types.h"
#include "platform/key_codes.h"
#include "platform/messages.h"
#include "platform/set.h"

class QDropEvent;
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

// Placement inside the parent's client area; aligned controls follow it when it resizes.
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// Edges of the parent that a control keeps its distance to.
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

enum TDragMode : uint8_t { dmManual, dmAutomatic };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
// Drag positions are client coordinates of the control raising the event; source and target are
// controls (target nullptr when the drag ended without a drop).
using TStartDragEvent = std::function<void(void* sender)>;
using TDragOverEvent =
    std::function<void(void* sender, void* source, int32_t x, int32_t y, TDragState state, bool& accept)>;
using TDragDropEvent = std::function<void(void* sender, void* source, int32_t x, int32_t y)>;
using TEndDragEvent = std::function<void(void* sender, void* target, int32_t x, int32_t y)>;

// The mouse position on the screen. Tests may replace the source (an empty function restores it).
TPoint GetCursorPos();
void SetCursorPosSource(std::function<TPoint()> source);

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
  // Identifies the current window: a new value for every window created, 0 without one.
  uint64_t GetWindowId() const { return windowId_; }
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
  TAlign GetAlign() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors GetAnchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);
  // Places the aligned children in the client area and moves the anchored ones with it.
  void AlignControls();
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
  virtual void SetCursor(TCursor cursor);
  bool Focused() const;
  void SetFocus();
  // Windowed, visible and enabled up to a visible form.
  bool CanFocus() const;
  bool ParentFormVisible() const;
  // Position among the siblings in the Tab chain (0 first); -1 without a parent control.
  int32_t GetTabOrder() const;
  void SetTabOrder(int32_t order);
  // The control's tool tip while ShowHint is in effect.
  const std::string& GetHint() const { return hint_; }
  void SetHint(const std::string& hint);
  bool GetShowHint() const;
  // Clears ParentShowHint.
  void SetShowHint(bool showHint);
  bool GetParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool parentShowHint);
  // Not owned. Opened after a right button's MouseUp or on the menu key; a control without one
  // opens its parent's.
  QMenu* GetPopupMenu() const { return popupMenu_.data(); }
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }

  // ---- mouse and screen ----
  // True while a button pressed on the control is down; moves outside the client still arrive.
  bool GetMouseCapture() const;
  TPoint ScreenToClient(TPoint point) const;
  TPoint ClientToScreen(TPoint point) const;

  // ---- drag and drop between the program's controls ----
  TDragMode GetDragMode() const { return dragMode_; }
  void SetDragMode(TDragMode mode) { dragMode_ = mode; }
  TCursor GetDragCursor() const { return dragCursor_; }
  void SetDragCursor(TCursor cursor) { dragCursor_ = cursor; }
  // Starts at once, or once the mouse has moved threshold pixels (-1: the style's distance).
  void BeginDrag(bool immediate, int32_t threshold = -1);
  // Drops on the control under the mouse when drop is true and it accepts; otherwise cancels.
  void EndDrag(bool drop);
  bool Dragging() const;
  // Whether the window takes Qt drags (from other programs and the shell's own drags); they
  // reach the External drag hooks.
  bool GetAcceptDrops() const { return acceptDrops_; }
  void SetAcceptDrops(bool accept);

  // ---- painting ----
  // Draws on the window surface, which the window shows; nowhere without a window.
  TCanvas& GetCanvas();
  // What the window shows of its client area, as of the last paint or drawing.
  const TBitmap& WindowSurface() const;
  // Drawing on the canvas outside a paint is shown without running Paint.
  // Marks the client area for Paint; from another thread it is posted to the window. Nothing
  // without a window.
  void Invalidate();
  // Marks a client rectangle for Paint (GUI thread).
  void InvalidateRect(const TRect& rect);
  // Clears what is marked, as a Paint run by hand does.
  void Validate();
  void ValidateRect(const TRect& rect);
  // The bounds of what is marked for Paint; empty when nothing is.
  TRect GetInvalidBounds() const;
  // Runs Paint for what is marked now, and shows it (GUI thread).
  void UpdateWindow();
  // UpdateWindow; descendants may make it their layout pass.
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
  TStartDragEvent OnStartDrag;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;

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
  // The control's own wheel action, once per notch after the wheel events of it and its parents
  // ran; mousePos is a screen position.
  virtual void MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {}
  // The wheel events; true when one marked the notch handled.
  virtual bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos);
  virtual bool DoMouseWheelDown(TShiftState shift, TPoint mousePos);
  virtual bool DoMouseWheelUp(TShiftState shift, TPoint mousePos);
  // Asked before KeyDown for Tab and keys 33-40: true delivers the key, false lets Tab move the
  // focus.
  virtual bool WantSpecialKey(uint16_t key, TShiftState shift) { return false; }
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
  // Drag events: the target's acceptance (true when OnDragOver is set and leaves it so), the drop
  // and the end.
  virtual bool DragOver(TControl* source, int32_t x, int32_t y, TDragState state);
  virtual void DragDrop(TControl* source, int32_t x, int32_t y);
  virtual void DoEndDrag(TControl* target, int32_t x, int32_t y);
  virtual void DoStartDrag();
  // A right-button release or the menu key, at a screen point: true when the control handled it,
  // and no pop-up menu opens.
  virtual bool ContextMenu(TPoint screenPos) { return false; }
  // Qt drags over the window while GetAcceptDrops: accept the event (with its drop action) to
  // take the drag or the drop; positions are client coordinates.
  virtual void ExternalDragMove(QDropEvent* event, TPoint client, bool entering);
  virtual void ExternalDragLeave() {}
  virtual void ExternalDrop(QDropEvent* event, TPoint client);

  // Stays valid while the control lives: check it after calling out to a handler.
  std::weak_ptr<void> LifeToken() const { return life_; }

private:
  friend class TControlWidget;

  friend class TDragSession;
  friend class TAlignHost;

  bool IsAncestorOf(const TControl* control) const;
  QWidget* ParentWidget() const;
  void CheckParentThread(QWidget* newParentWidget) const;
  void Unlink();
  void AttachWindow();
  void CreateWindow(QWidget* parentWidget);
  void DestroyWindow();
  // The window was deleted by its parent widget.
  void WindowGone();
  void ApplyWindowState();
  void ApplyCursor();
  void ApplyScrollBar(int32_t bar);
  TScrollBarState& Bar(int32_t bar);
  // The window was moved or resized by Qt (a layout, a splitter): the bounds follow it.
  void WindowMoved(int32_t x, int32_t y);
  void WindowResized(int32_t width, int32_t height);
  void ClientResized();
  void RealignParent();
  bool ParentClientSize(int32_t& width, int32_t& height) const;
  void RememberAnchorDistances();
  QPoint ParentClientOrigin() const;
  // Runs Paint for the marked part of what is exposed, then shows the surface there.
  void PaintWindow(QPainter& painter, const QPoint& clientOrigin, const QRegion& exposed);
  // Asks the window to show that part of the surface: drawing done outside a paint.
  void ShowSurface(const TRect& area);
  void ApplyHint();
  void ApplyTabOrder();
  // Aligned children of a plain parent widget follow it through a watcher installed once.
  static void InstallAlignHost(QWidget* parentWindow);
  static void AlignControlsIn(QWidget* parentWindow);
  // Places the aligned and anchored controls of one parent's client area.
  static void AlignInClient(const std::vector<TControl*>& controls, int32_t clientWidth, int32_t clientHeight);
  QMenu* EffectivePopupMenu() const;
  // The wheel chain for one notch: this control's events, then each parent's, until one handles
  // it. False when none did.
  bool WheelChain(TShiftState shift, int32_t wheelDelta, TPoint screenPos);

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
  bool acceptDrops_ = false;
  bool enabled_ = true;
  bool tabStop_ = false;
  bool ctl3D_ = true;
  bool parentCtl3D_ = true;
  TCursor cursor_ = crDefault;
  TScrollBarState bars_[2];
  uint64_t windowId_ = 0;
  QRegion invalid_;  // client area marked for Paint

  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  // Distances kept by the anchors, to the parent's right and bottom edges.
  int32_t anchorRight_ = 0;
  int32_t anchorBottom_ = 0;
  bool anchorsKnown_ = false;
  bool aligning_ = false;
  std::vector<TControl*> tabList_;  // children in Tab order
  std::string hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  QPointer<QMenu> popupMenu_;
  TDragMode dragMode_ = dmManual;
  TCursor dragCursor_ = crDrag;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
