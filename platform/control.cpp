/*
 * Holds a control's bounds, flags, hint, tab order and scroll bars in its own fields and mirrors
 * them to a Qt widget that exists only while there is a parent window. Setters store the value
 * first and then apply it if the widget exists; CreateWindow applies the stored state to a new
 * one. Changes of parent go through AttachWindow, which keeps or rebuilds the window. For
 * painting, invalid_ collects the areas to redraw, and PaintWindow runs Paint into surface_ and
 * copies the result to the screen. windowLock_ guards widget_ for AllocatedHandle and PostMessage,
 * which other threads may call.
 */
#include "platform/control.h"

#include <QDropEvent>

#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/control_drag.h"
#include "platform/control_widget.h"
#include "platform/exceptions.h"
#include "platform/gui_thread.h"
#include "platform/window_surface.h"
#include "platform/window_post.h"

QEvent::Type TMessageEvent::EventType() {
  // registerEventType hands out a new number on each call; the static keeps one for the whole run.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

int32_t TScrollBarState::MaxPos() const {
  // The last position that still shows a full page: Min 0, Max 99 and Page 10 give 90. A page
  // larger than the range gives Min. The subtraction is done in 64 bits so that extreme ranges
  // cannot overflow.
  const int64_t top = static_cast<int64_t>(Max) - std::max(Page - 1, 0);
  return static_cast<int32_t>(std::clamp<int64_t>(top, Min, std::max(Min, Max)));
}

namespace {
std::mutex gCursorPosLock;
std::function<TPoint()> gCursorPosSource;
}  // namespace

TPoint GetCursorPos() {
  {
    std::lock_guard lock(gCursorPosLock);
    // The source runs with the lock held, so it must not call GetCursorPos or SetCursorPosSource
    // itself.
    if (gCursorPosSource) return gCursorPosSource();
  }
  const QPoint p = QCursor::pos();
  return TPoint{p.x(), p.y()};
}

void SetCursorPosSource(std::function<TPoint()> source) {
  std::lock_guard lock(gCursorPosLock);
  gCursorPosSource = std::move(source);
}

TControl::TControl(TComponent* owner) : TComponent(owner), surface_(std::make_unique<TWindowSurface>()) {
  // A change of the surface only schedules a copy to the screen; it does not mark anything
  // invalid, so Paint is not run again for it.
  surface_->SetOnChanged([this](const TRect& area) { ShowSurface(area); });
}

TControl::~TControl() {
  Destroying();
  TDragSession::Forget(this);
  while (!children_.empty()) children_.back()->SetParent(nullptr);
  // The children have been detached, not freed: freeing is the matter of the component owner. The
  // DestroyWindow below covers a control that sits directly in a parent window.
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

// Windows are made and freed on the GUI thread only; a call that would do either elsewhere
// fails before anything changes.
void TControl::CheckParentThread(QWidget* newParentWidget) const {
  // With no window on either side, a control may change its parent on any thread.
  if ((newParentWidget || widget_) && !InGuiThread())
    throw Exception("A control's window can be created only on the GUI thread");
}

void TControl::Unlink() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  // A control with a parent is in both of its lists, since SetParent adds it to both; the erases
  // depend on that.
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  auto& tabList = parent_->tabList_;
  tabList.erase(std::find(tabList.begin(), tabList.end(), this));
}

void TControl::SetParent(TControl* parent) {
  // The second test lets SetParent(nullptr) also detach a control hosted in a foreign window,
  // where parent_ is already null.
  if (parent == parent_ && !parentWindow_) return;
  if (parent && IsAncestorOf(parent)) throw Exception("A control cannot be the parent of itself or of its parent");
  CheckParentThread(parent ? parent->widget_ : nullptr);
  TControl* oldParent = parent_;
  Unlink();
  parent_ = parent;
  parentWindow_ = nullptr;
  if (parent_) {
    parent_->children_.push_back(this);
    parent_->tabList_.push_back(this);
    if (parentCtl3D_) ctl3D_ = parent_->ctl3D_;
  }
  RememberAnchorDistances();
  AttachWindow();
  // Both parents are aligned only after the move is complete, so the old one no longer counts this
  // control and the new one does.
  if (oldParent) oldParent->AlignControls();
  if (parent_) parent_->AlignControls();
}

void TControl::SetParentWindow(QWidget* window) {
  if (window == parentWindow_ && !parent_) return;
  CheckParentThread(window);
  TControl* oldParent = parent_;
  Unlink();
  parent_ = nullptr;
  parentWindow_ = window;
  RememberAnchorDistances();
  AttachWindow();
  if (oldParent) oldParent->AlignControls();
  if (parentWindow_) AlignControlsIn(parentWindow_);
}

QWidget* TControl::ParentWidget() const {
  if (parentWindow_) return parentWindow_;
  return parent_ ? parent_->widget_ : nullptr;
}

void TControl::AttachWindow() {
  QWidget* parentWidget = ParentWidget();
  // Under the same parent widget the window is kept and only brought up to date. Otherwise it is
  // destroyed and made anew, together with the windows of the children.
  if (widget_ && widget_->parentWidget() == parentWidget) {
    ApplyWindowState();
    return;
  }
  DestroyWindow();
  if (parentWidget) CreateWindow(parentWidget);
}

void TControl::CreateWindow(QWidget* parentWidget) {
  if (!InGuiThread()) throw Exception("A control's window can be created only on the GUI thread");
  static uint64_t lastWindowId = 0;
  auto* widget = new TControlWidget(this, parentWidget);
  {
    std::lock_guard lock(windowLock_);
    widget_ = widget;
  }
  // Ids start at 1, so 0 can stand for no window. The counter needs no lock because only the GUI
  // thread gets this far.
  windowId_ = ++lastWindowId;
  KVRegisterWindowId(windowId_, widget);
  if (parentWindow_) InstallAlignHost(parentWindow_);
  // This sets the frame width, so it must come before the client size is read for the surface.
  ApplyWindowState();
  ApplyHint();
  const TRect client = GetClientRect();
  surface_->SetSize(client.Width(), client.Height());
  surface_->SetWindow(widget);
  // The whole client area starts out marked, so the first exposure runs Paint.
  invalid_ = QRegion(0, 0, client.Width(), client.Height());
  WindowCreated();
  // The children need this widget as their parent, and the tab order can be chained only once
  // their widgets exist.
  for (TControl* child : children_) child->AttachWindow();
  ApplyTabOrder();
  if (parent_) parent_->ApplyTabOrder();
}

void TControl::DestroyWindow() {
  if (!widget_) return;
  // Children go first, while the widget that holds theirs is alive, and WindowDestroying still
  // finds widget_ set.
  for (TControl* child : children_) child->DestroyWindow();
  WindowDestroying();
  KVUnregisterWindowId(windowId_);
  TControlWidget* widget;
  {
    // Clearing the pointer under the lock means that PostMessage on another thread has either
    // queued its event already or returns false.
    std::lock_guard lock(windowLock_);
    widget = widget_;
    widget_ = nullptr;
  }
  surface_->SetWindow(nullptr);
  windowId_ = 0;
  invalid_ = QRegion();
  widget->DetachControl();
  TControlWidget::Dispose(widget);
}

// Does the bookkeeping of DestroyWindow but leaves the widget itself alone and does not visit the
// children.
void TControl::WindowGone() {
  WindowDestroying();
  KVUnregisterWindowId(windowId_);
  {
    std::lock_guard lock(windowLock_);
    widget_ = nullptr;
  }
  surface_->SetWindow(nullptr);
  windowId_ = 0;
  invalid_ = QRegion();
  // Forgotten so that a later SetParentWindow with the same pointer is not skipped as no change.
  parentWindow_ = nullptr;
}

QPoint TControl::ParentClientOrigin() const {
  // Bounds count from the parent's client area, Qt geometry from the widget's corner. With a
  // client origin of 2, a left of 10 is placed at x 12.
  return parent_ && parent_->widget_ ? parent_->widget_->ClientRect().topLeft() : QPoint();
}

void TControl::ApplyWindowState() {
  if (!widget_) return;
  widget_->SetFrameWidth(FrameWidth());
  const QPoint origin = ParentClientOrigin();
  // Negative sizes stay in the fields, but Qt is given 0.
  widget_->setGeometry(origin.x() + left_, origin.y() + top_, std::max(width_, 0), std::max(height_, 0));
  widget_->setEnabled(enabled_);
  widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
  ApplyScrollBar(SB_HORZ);
  ApplyScrollBar(SB_VERT);
  ApplyCursor();
  widget_->setAcceptDrops(acceptDrops_);
  // Shown last, so the window appears with its geometry, scroll bars and cursor already set.
  widget_->setVisible(visible_);
}

void TControl::SetAcceptDrops(bool accept) {
  acceptDrops_ = accept;
  if (widget_) widget_->setAcceptDrops(accept);
}

void TControl::ExternalDragMove(QDropEvent* event, TPoint, bool) { event->ignore(); }

void TControl::ExternalDrop(QDropEvent* event, TPoint) { event->ignore(); }

void TControl::ApplyCursor() {
  if (widget_) widget_->setCursor(ScreenCursor(cursor_));
}

void TControl::FrameChanged() {
  if (widget_) widget_->SetFrameWidth(FrameWidth());
}

// ---- bounds and state ----

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // While aligning_ is set the bounds come from the layout, and the remembered distances must stay
  // as they were.
  if (!aligning_) RememberAnchorDistances();
  ApplyWindowState();
  if (!aligning_ && align_ != alNone) RealignParent();
  if (resized && !widget_) AlignControls();  // a window does it when it is resized
}

void TControl::WindowMoved(int32_t x, int32_t y) {
  const QPoint origin = ParentClientOrigin();
  // The move caused by ApplyWindowState comes back with the position already stored and stops
  // here.
  if (x - origin.x() == left_ && y - origin.y() == top_) return;
  left_ = x - origin.x();
  top_ = y - origin.y();
  if (!aligning_) RememberAnchorDistances();
}

void TControl::WindowResized(int32_t width, int32_t height) {
  const bool changed = width != width_ || height != height_;
  width_ = width;
  height_ = height;
  if (changed && !aligning_) RememberAnchorDistances();
  // Called even when the size is unchanged: after SetBounds the fields already hold the new size,
  // yet the surface and the children still have to follow.
  ClientResized();
}

void TControl::ClientResized() {
  const TRect client = GetClientRect();
  if (client.Width() != surface_->Bitmap().GetWidth() || client.Height() != surface_->Bitmap().GetHeight()) {
    surface_->SetSize(client.Width(), client.Height());
    if (widget_) invalid_ = QRegion(0, 0, client.Width(), client.Height());
  }
  // Resize can be overridden and may free the control, so the token is checked before the children
  // are aligned.
  auto life = LifeToken();
  Resize();
  if (!life.expired()) AlignControls();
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
  if (align_ != alNone) RealignParent();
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
      // The recursive call cleared this flag, as it does for a value set directly; the child still
      // follows its parent, so it is set again.
      child->parentCtl3D_ = true;
    }
}

void TControl::SetParentCtl3D(bool parentCtl3D) {
  if (parentCtl3D == parentCtl3D_) return;
  if (parentCtl3D && parent_) SetCtl3D(parent_->ctl3D_);
  // Assigned last because SetCtl3D above may have cleared it.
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

bool TControl::ParentFormVisible() const { return widget_ && widget_->window()->isVisible(); }

bool TControl::CanFocus() const {
  if (!ParentFormVisible()) return false;
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  // The loop checks the stored flags up the parent chain; Qt's own state also covers host windows
  // outside that chain. widget_ is not null here, as ParentFormVisible has tested it.
  return widget_->isVisible() && widget_->isEnabled();
}

// ---- hints and the Tab chain ----

void TControl::SetHint(const std::string& hint) {
  hint_ = hint;
  ApplyHint();
}

bool TControl::GetShowHint() const {
  if (parentShowHint_ && parent_) return parent_->GetShowHint();
  return showHint_;
}

void TControl::SetShowHint(bool showHint) {
  showHint_ = showHint;
  // A value set directly ends the inheritance from the parent.
  parentShowHint_ = false;
  ApplyHint();
}

void TControl::SetParentShowHint(bool parentShowHint) {
  parentShowHint_ = parentShowHint;
  ApplyHint();
}

void TControl::ApplyHint() {
  if (widget_) widget_->setToolTip(GetShowHint() ? QString::fromStdString(hint_) : QString());
  // Goes down only through children that inherit the setting; one with its own value shields
  // everything below it.
  for (TControl* child : children_)
    if (child->parentShowHint_) child->ApplyHint();
}

int32_t TControl::GetTabOrder() const {
  if (!parent_) return -1;
  const auto& list = parent_->tabList_;
  return static_cast<int32_t>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TControl::SetTabOrder(int32_t order) {
  if (!parent_) return;
  auto& list = parent_->tabList_;
  list.erase(std::find(list.begin(), list.end(), this));
  // The control is already out of the list, so order is its final position: among four siblings,
  // 99 becomes 3, the last place.
  const auto at = static_cast<size_t>(std::clamp<int32_t>(order, 0, static_cast<int32_t>(list.size())));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
  parent_->ApplyTabOrder();
}

void TControl::ApplyTabOrder() {
  QWidget* previous = nullptr;
  for (TControl* child : tabList_) {
    // A child without a window keeps its place in the list but is skipped: with A, B and C and no
    // window for B, A is chained to C.
    if (!child->widget_) continue;
    if (previous) QWidget::setTabOrder(previous, child->widget_);
    previous = child->widget_;
  }
}

QMenu* TControl::EffectivePopupMenu() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (c->popupMenu_) return c->popupMenu_;
  return nullptr;
}

// ---- screen and mouse ----

bool TControl::GetMouseCapture() const { return widget_ && widget_->Captured(); }

TPoint TControl::ClientToScreen(TPoint point) const {
  if (!widget_) return point;
  const QPoint p = widget_->mapToGlobal(widget_->ClientRect().topLeft() + QPoint(point.x, point.y));
  return TPoint{p.x(), p.y()};
}

TPoint TControl::ScreenToClient(TPoint point) const {
  if (!widget_) return point;
  const QPoint p = widget_->mapFromGlobal(QPoint(point.x, point.y)) - widget_->ClientRect().topLeft();
  return TPoint{p.x(), p.y()};
}

// ---- painting and messages ----

void TControl::Invalidate() {
  if (!InGuiThread()) {
    // The message comes back through Dispatch on the GUI thread. Without a window the post fails,
    // and there is nothing to redraw.
    PostMessage(CM_INVALIDATE, 0, 0);
    return;
  }
  if (!widget_) return;
  const QRect client = widget_->ClientRect();
  invalid_ = QRegion(0, 0, client.width(), client.height());
  widget_->update(client);
}

void TControl::InvalidateRect(const TRect& rect) {
  if (!widget_) return;
  const QRect client = widget_->ClientRect();
  // The area is clipped and stored in client coordinates; only the request to Qt is shifted to
  // widget coordinates.
  const QRect area = QRect(rect.Left, rect.Top, rect.Width(), rect.Height()) & QRect(QPoint(), client.size());
  if (area.isEmpty()) return;
  invalid_ += area;
  widget_->update(area.translated(client.topLeft()));
}

// Clears the marks only: a paint already scheduled with Qt still comes, but copies the surface
// without running Paint.
void TControl::Validate() { invalid_ = QRegion(); }

void TControl::ValidateRect(const TRect& rect) { invalid_ -= QRect(rect.Left, rect.Top, rect.Width(), rect.Height()); }

TRect TControl::GetInvalidBounds() const {
  const QRect r = invalid_.boundingRect();
  // QRect's right and bottom are the last pixels inside, while TRect ends one past them: pixels 0
  // to 9 give a Right of 10.
  return r.isEmpty() ? TRect{} : TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void TControl::ShowSurface(const TRect& area) {
  if (!widget_) return;
  const QRect client = widget_->ClientRect();
  widget_->update(QRect(area.Left, area.Top, area.Width(), area.Height()).translated(client.topLeft()) & client);
}

void TControl::UpdateWindow() {
  if (widget_ && widget_->isVisible()) widget_->repaint(widget_->ClientRect());
}

void TControl::Update() { UpdateWindow(); }

void TControl::Repaint() {
  Invalidate();
  UpdateWindow();
}

bool TControl::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard lock(windowLock_);
  if (!widget_) return false;
  // Posted with the lock held, so DestroyWindow cannot take the widget away in between. Qt owns
  // the event from here on.
  QCoreApplication::postEvent(widget_, new TMessageEvent(TMessage{msg, wParam, lParam, 0}));
  return true;
}

intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage message{msg, wParam, lParam, 0};
  // Runs at once on the calling thread, unlike PostMessage, and so can return a result.
  Dispatch(message);
  return message.Result;
}

TCanvas& TControl::GetCanvas() { return surface_->Canvas(); }

const TBitmap& TControl::WindowSurface() const { return surface_->Bitmap(); }

void TControl::PaintWindow(QPainter& painter, const QPoint& clientOrigin, const QRegion& exposed) {
  const TRect client = GetClientRect();
  surface_->SetSize(client.Width(), client.Height());
  // Marked parts that are not exposed stay in invalid_ for a later paint.
  const QRegion marked = invalid_ & exposed;
  if (!marked.isEmpty()) {
    invalid_ -= marked;  // Paint may mark again
    // Paint is given one bounding rectangle, which may cover more than the marked parts.
    const QRect area = marked.boundingRect();
    surface_->BeginWindowPaint(TRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1});
    try {
      Paint();
    } catch (...) {
      // Ends the surface's paint before the exception goes on, so that each BeginWindowPaint has
      // its EndWindowPaint.
      surface_->EndWindowPaint();
      throw;
    }
    surface_->EndWindowPaint();
  }
  const QImage& image = surface_->Bitmap().Image();
  // Exposed parts are copied whether or not Paint ran, so uncovering a window needs no new
  // drawing.
  for (const QRect& r : exposed) painter.drawImage(clientOrigin + r.topLeft(), image, r);
}

void TControl::Dispatch(TMessage& message) {
  if (message.Msg == CM_INVALIDATE) Invalidate();
}

// ---- scroll bars ----

TScrollBarState& TControl::Bar(int32_t bar) {
  // Checked before bar is used as an index into bars_.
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
  // MaxPos is never below Min, as clamp requires. With a range of 0 to 99 and a page of 10, a
  // position of 95 becomes 90.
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
  // The double-click handler may free the control; only if it is still alive does the press
  // follow, marked with ssDouble.
  auto life = LifeToken();
  DblClick();
  if (life.expired()) return;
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

bool TControl::WheelChain(TShiftState shift, int32_t wheelDelta, TPoint screenPos) {
  for (TControl* c = this; c; c = c->parent_) {
    // The token is taken before the handler runs, since moving on to parent_ reads the control
    // again.
    auto life = c->LifeToken();
    if (c->DoMouseWheel(shift, wheelDelta, screenPos)) return true;
    if (life.expired()) return true;  // freed by its handler: nothing left to ask
  }
  return false;
}

bool TControl::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled) return true;
  // The handler for either direction is asked first. Then -120 goes to the down handler and 120 to
  // the up handler, while 0 counts as not handled, so WheelChain asks the parent.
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

// key is passed by reference so that a change made to it here reaches the caller.
void TControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TControl::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}
