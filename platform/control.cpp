#include "platform/control.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/control_widget.h"
#include "platform/exceptions.h"
#include "platform/gui_thread.h"
#include "platform/window_surface.h"

QEvent::Type TMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

int32_t TScrollBarState::MaxPos() const {
  const int64_t top = static_cast<int64_t>(Max) - std::max(Page - 1, 0);
  return static_cast<int32_t>(std::clamp<int64_t>(top, Min, std::max(Min, Max)));
}

TControl::TControl(TComponent* owner) : TComponent(owner), surface_(std::make_unique<TWindowSurface>()) {}

TControl::~TControl() {
  Destroying();
  while (!children_.empty()) children_.back()->SetParent(nullptr);
  if (parent_) SetParent(nullptr);
  DestroyWindow();
}

QWidget* TControl::AllocatedHandle() const {
  std::lock_guard lock(windowLock_);
  return widget_;
}

// ---- parent and window ----

bool TControl::IsAncestorOf(const TControl* control) const {
  for (const TControl* p = control; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

void TControl::SetParent(TControl* parent) {
  if (parent == parent_ && !parentWindow_) return;
  if (parent && IsAncestorOf(parent)) throw Exception("A control cannot be the parent of itself or of its parent");
  if (parent_) parent_->children_.erase(std::find(parent_->children_.begin(), parent_->children_.end(), this));
  parent_ = parent;
  parentWindow_ = nullptr;
  if (parent_) {
    parent_->children_.push_back(this);
    if (parentCtl3D_) ctl3D_ = parent_->ctl3D_;
  }
  UpdateWindow();
}

void TControl::SetParentWindow(QWidget* window) {
  if (window == parentWindow_ && !parent_) return;
  if (parent_) parent_->children_.erase(std::find(parent_->children_.begin(), parent_->children_.end(), this));
  parent_ = nullptr;
  parentWindow_ = window;
  UpdateWindow();
}

QWidget* TControl::ParentWidget() const {
  if (parentWindow_) return parentWindow_;
  return parent_ ? parent_->widget_ : nullptr;
}

void TControl::UpdateWindow() {
  QWidget* parentWidget = ParentWidget();
  if (widget_ && widget_->parentWidget() == parentWidget) {
    ApplyWindowState();
    return;
  }
  DestroyWindow();
  if (parentWidget) CreateWindow(parentWidget);
}

void TControl::CreateWindow(QWidget* parentWidget) {
  if (!InGuiThread()) throw Exception("A control's window can be created only on the GUI thread");
  auto* widget = new TControlWidget(this, parentWidget);
  {
    std::lock_guard lock(windowLock_);
    widget_ = widget;
  }
  surface_->SetWindow(widget);
  ApplyWindowState();
  const TRect client = GetClientRect();
  surface_->SetSize(client.Width(), client.Height());
  WindowCreated();
  for (TControl* child : children_) child->UpdateWindow();
}

void TControl::DestroyWindow() {
  if (!widget_) return;
  for (TControl* child : children_) child->DestroyWindow();
  WindowDestroying();
  TControlWidget* widget;
  {
    std::lock_guard lock(windowLock_);
    widget = widget_;
    widget_ = nullptr;
  }
  surface_->SetWindow(nullptr);
  widget->DetachControl();
  delete widget;
}

void TControl::WindowGone() {
  WindowDestroying();
  {
    std::lock_guard lock(windowLock_);
    widget_ = nullptr;
  }
  surface_->SetWindow(nullptr);
  parentWindow_ = nullptr;
}

void TControl::ApplyWindowState() {
  if (!widget_) return;
  widget_->SetFrameWidth(FrameWidth());
  const QPoint origin = parent_ && parent_->widget_ ? parent_->widget_->ClientRect().topLeft() : QPoint();
  widget_->setGeometry(origin.x() + left_, origin.y() + top_, std::max(width_, 0), std::max(height_, 0));
  widget_->setEnabled(enabled_);
  widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
  ApplyScrollBar(SB_HORZ);
  ApplyScrollBar(SB_VERT);
  ApplyCursor();
  widget_->setVisible(visible_);
}

void TControl::ApplyCursor() {
  if (widget_) widget_->setCursor(ScreenCursor(cursor_));
}

void TControl::FrameChanged() {
  if (widget_) widget_->SetFrameWidth(FrameWidth());
}

// ---- bounds and state ----

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  ApplyWindowState();
}

void TControl::WindowResized(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  ClientResized();
}

void TControl::ClientResized() {
  const TRect client = GetClientRect();
  surface_->SetSize(client.Width(), client.Height());
  Resize();
}

TRect TControl::GetClientRect() const {
  if (!widget_) return TRect{0, 0, width_, height_};
  const QRect client = widget_->ClientRect();
  return TRect{0, 0, client.width(), client.height()};
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (widget_) widget_->setVisible(visible_);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (widget_) widget_->setEnabled(enabled_);
}

void TControl::SetTabStop(bool tabStop) {
  if (tabStop == tabStop_) return;
  tabStop_ = tabStop;
  if (widget_) widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
}

void TControl::SetCtl3D(bool ctl3D) {
  if (ctl3D == ctl3D_) return;
  ctl3D_ = ctl3D;
  parentCtl3D_ = false;
  FrameChanged();
  for (TControl* child : children_)
    if (child->parentCtl3D_) {
      child->SetCtl3D(ctl3D);
      child->parentCtl3D_ = true;
    }
}

void TControl::SetParentCtl3D(bool parentCtl3D) {
  if (parentCtl3D == parentCtl3D_) return;
  if (parentCtl3D && parent_) SetCtl3D(parent_->ctl3D_);
  parentCtl3D_ = parentCtl3D;
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  ApplyCursor();
}

bool TControl::Focused() const { return widget_ && widget_->hasFocus(); }

void TControl::SetFocus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

// ---- painting and messages ----

void TControl::Invalidate() {
  if (!InGuiThread()) {
    PostMessage(CM_INVALIDATE, 0, 0);
    return;
  }
  if (widget_) widget_->update();
}

void TControl::Update() {
  if (widget_) widget_->repaint(widget_->ClientRect());
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

bool TControl::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard lock(windowLock_);
  if (!widget_) return false;
  QCoreApplication::postEvent(widget_, new TMessageEvent(TMessage{msg, wParam, lParam, 0}));
  return true;
}

intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage message{msg, wParam, lParam, 0};
  Dispatch(message);
  return message.Result;
}

TCanvas& TControl::GetCanvas() { return surface_->Canvas(); }

const TBitmap& TControl::WindowSurface() const { return surface_->Bitmap(); }

void TControl::PaintWindow(QPainter& painter, const QPoint& clientOrigin, const QRect& exposed) {
  const TRect client = GetClientRect();
  surface_->SetSize(client.Width(), client.Height());
  surface_->BeginWindowPaint(TRect{exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1});
  try {
    Paint();
  } catch (...) {
    surface_->EndWindowPaint();
    throw;
  }
  surface_->EndWindowPaint();
  painter.drawImage(clientOrigin + exposed.topLeft(), surface_->Bitmap().Image(), exposed);
}

void TControl::Dispatch(TMessage& message) {
  if (message.Msg == CM_INVALIDATE && widget_) widget_->update();
}

// ---- scroll bars ----

TScrollBarState& TControl::Bar(int32_t bar) {
  if (bar != SB_HORZ && bar != SB_VERT) throw Exception("Invalid scroll bar");
  return bars_[bar];
}

TScrollBarState TControl::GetScrollBar(int32_t bar) const { return const_cast<TControl*>(this)->Bar(bar); }

void TControl::ApplyScrollBar(int32_t bar) {
  if (widget_) widget_->ApplyScrollBar(bar, bars_[bar]);
}

void TControl::SetScrollRange(int32_t bar, int32_t min, int32_t max) {
  TScrollBarState& state = Bar(bar);
  state.Min = min;
  state.Max = max;
  state.Pos = std::clamp(state.Pos, state.Min, state.MaxPos());
  ApplyScrollBar(bar);
}

void TControl::SetScrollPage(int32_t bar, int32_t page) {
  TScrollBarState& state = Bar(bar);
  state.Page = std::max(page, 0);
  state.Pos = std::clamp(state.Pos, state.Min, state.MaxPos());
  ApplyScrollBar(bar);
}

void TControl::SetScrollPos(int32_t bar, int32_t pos) {
  TScrollBarState& state = Bar(bar);
  state.Pos = std::clamp(pos, state.Min, state.MaxPos());
  ApplyScrollBar(bar);
}

void TControl::EnableScrollBar(int32_t bar, uint32_t arrows) {
  Bar(bar).DisabledArrows = arrows & ESB_DISABLE_BOTH;
  ApplyScrollBar(bar);
}

void TControl::ShowScrollBar(int32_t bar, bool show) {
  Bar(bar).Visible = show;
  ApplyScrollBar(bar);
}

// ---- input hooks ----

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  DblClick();
  MouseDown(button, shift + TShiftState{ssDouble}, x, y);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  DoMouseWheel(shift, wheelDelta, mousePos);
}

bool TControl::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled) return true;
  if (wheelDelta < 0) return DoMouseWheelDown(shift, mousePos);
  if (wheelDelta > 0) return DoMouseWheelUp(shift, mousePos);
  return false;
}

bool TControl::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  return handled;
}

void TControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TControl::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}
