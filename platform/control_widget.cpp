/*
 * Stands between Qt and a control: window events become client coordinates, button and shift sets
 * and key codes, and go to the control behind control_. That pointer turns null on detaching, so
 * handlers test it before use. A control's own handlers may free it, so code that carries on after
 * calling one holds a life token and checks it first, and Dispose puts off deletion while an event
 * is running. Key presses pass through event and SpecialKey before DeliverKey. Scroll bar actions
 * go out as messages, and the control's own position decides where the thumb ends up.
 */
#include "platform/control_widget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "platform/canvas.h"
#include "platform/control_drag.h"
#include "platform/system_metrics.h"

namespace {
// ColorToRGB comes first so that the bytes can be read as plain channels, red lowest: 0xFF8000
// gives red 0, green 128, blue 255.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Both bars share these codes; the message that carries them tells the direction. Actions without
// a code give -1, which ScrollAction drops.
int32_t ScrollCodeOf(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
    default: return -1;
  }
}
}  // namespace

TControlWidget::TControlWidget(TControl* control, QWidget* parent) : QWidget(parent), control_(control) {
  // Qt no longer clears the background before a paint, so the frame, the corner and the client
  // area must all be painted, or old pixels stay.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt sends mouse moves only while a button is down.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  for (int32_t bar : {SB_HORZ, SB_VERT}) {
    auto* scrollBar = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, this);
    // A click on a bar must not take the focus away from the control.
    scrollBar->setFocusPolicy(Qt::NoFocus);
    scrollBar->hide();
    connect(scrollBar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) { ScrollAction(bar, action); });
    connect(scrollBar, &QAbstractSlider::sliderReleased, this, [this, bar] { ScrollReleased(bar); });
    bars_[bar == SB_VERT ? 1 : 0] = scrollBar;
  }
}

// Also runs when Qt deletes the window along with its parent; the control is then told, so that it
// does not keep a dangling window. After DetachControl there is nobody to tell.
TControlWidget::~TControlWidget() {
  if (control_) control_->WindowGone();
}

void TControlWidget::SetFrameWidth(int32_t width) {
  width = std::max(width, 0);
  if (width == frameWidth_) return;
  frameWidth_ = width;
  // The bars are placed before the control hears of the new client size, so its handler meets a
  // finished layout.
  LayoutScrollBars();
  update();
  if (control_) control_->ClientResized();
}

void TControlWidget::ApplyScrollBar(int32_t bar, const TScrollBarState& state) {
  QScrollBar* scrollBar = ScrollBar(bar);
  // The range is set before the value, since QAbstractSlider clamps a value to the range it has at
  // that moment.
  scrollBar->setRange(state.Min, state.MaxPos());
  scrollBar->setPageStep(std::max(state.Page, 1));
  scrollBar->setValue(state.Pos);
  scrollBar->setEnabled(state.DisabledArrows != ESB_DISABLE_BOTH);
  // isVisibleTo asks whether the bar would show once this window does, so the comparison also
  // holds while the window itself is hidden.
  if (scrollBar->isVisibleTo(this) != state.Visible) {
    // Taken before the bar is toggled, because ClientRect depends on which bars are shown.
    const QRect before = ClientRect();
    scrollBar->setVisible(state.Visible);
    LayoutScrollBars();
    update();
    if (control_ && ClientRect().size() != before.size()) control_->ClientResized();
  }
}

// Takes the frame off all four sides, then the shown bars off the right and bottom. A 100 x 80
// window with a frame of 2 and a vertical bar 16 wide leaves 80 x 76 at (2, 2).
QRect TControlWidget::ClientRect() const {
  QRect client = rect().adjusted(frameWidth_, frameWidth_, -frameWidth_, -frameWidth_);
  if (bars_[1]->isVisibleTo(this)) client.setRight(client.right() - GetSystemMetrics(SM_CXVSCROLL));
  if (bars_[0]->isVisibleTo(this)) client.setBottom(client.bottom() - GetSystemMetrics(SM_CYHSCROLL));
  // In a window smaller than its frame and bars the size stops at 0 instead of going negative.
  if (client.width() < 0) client.setWidth(0);
  if (client.height() < 0) client.setHeight(0);
  return client;
}

// Hidden bars are placed too, so they are in position when shown. With both shown, each is
// shortened by the other's thickness, which leaves the corner that paintEvent fills.
// QRect::right() is the last pixel inside, hence the + 1.
void TControlWidget::LayoutScrollBars() {
  const QRect inner = rect().adjusted(frameWidth_, frameWidth_, -frameWidth_, -frameWidth_);
  const int32_t vWidth = GetSystemMetrics(SM_CXVSCROLL);
  const int32_t hHeight = GetSystemMetrics(SM_CYHSCROLL);
  const bool hShown = bars_[0]->isVisibleTo(this);
  const bool vShown = bars_[1]->isVisibleTo(this);
  bars_[1]->setGeometry(inner.right() + 1 - vWidth, inner.top(), vWidth, inner.height() - (hShown ? hHeight : 0));
  bars_[0]->setGeometry(inner.left(), inner.bottom() + 1 - hHeight, inner.width() - (vShown ? vWidth : 0), hHeight);
}

namespace {
// Control windows inside an event handler, on the GUI thread.
int gEventDepth = 0;
constexpr int32_t kWheelNotch = 120;

// Counts by scope, so that each way out of event() lowers the depth again, nested events included.
struct TEventScope {
  TEventScope() { ++gEventDepth; }
  ~TEventScope() { --gEventDepth; }
};
}  // namespace

void TControlWidget::Dispose(TControlWidget* widget) {
  // The depth is shared by all control windows: a handler in one window may free another whose
  // event is still on the stack.
  if (gEventDepth == 0) {
    delete widget;
    return;
  }
  // Hidden at once, since deleteLater leaves the window alive until control returns to the event
  // loop.
  widget->hide();
  widget->deleteLater();
}

bool TControlWidget::event(QEvent* event) {
  TEventScope scope;
  if (event->type() == TMessageEvent::EventType()) {
    if (control_) {
      // Dispatch works on a local copy, and the Result it leaves there is not passed back to the
      // poster.
      TMessage message = static_cast<TMessageEvent*>(event)->Message();
      control_->Dispatch(message);
    }
    return true;
  }
  // Asked before QWidget::event, which would use Tab to move the focus before keyPressEvent saw
  // it.
  if (event->type() == QEvent::KeyPress && control_ && SpecialKey(static_cast<QKeyEvent*>(event))) return true;
  return QWidget::event(event);
}

void TControlWidget::paintEvent(QPaintEvent* event) {
  const QRect client = ClientRect();
  QPainter painter(this);
  // The frame and the corner between the scroll bars lie outside the client area.
  const bool clientOnly = client.contains(event->region().boundingRect());
  if (!clientOnly) DrawFrame(painter);
  if (!clientOnly && bars_[0]->isVisibleTo(this) && bars_[1]->isVisibleTo(this)) {
    const QRect corner(client.right() + 1, client.bottom() + 1, GetSystemMetrics(SM_CXVSCROLL),
                       GetSystemMetrics(SM_CYHSCROLL));
    painter.fillRect(corner, ToQColor(clBtnFace));
  }
  const QRegion exposed = event->region() & client;
  // The region is moved to client coordinates: with the client area at (2, 2), an exposed pixel at
  // (12, 7) is reported as (10, 5). The painter keeps window coordinates, so the offset is passed
  // along.
  if (control_ && !exposed.isEmpty()) control_->PaintWindow(painter, client.topLeft(), exposed.translated(-client.topLeft()));
}

void TControlWidget::DrawFrame(QPainter& painter) {
  if (frameWidth_ <= 0) return;
  // A one-pixel pen draws a rectangle's right and bottom lines one pixel beyond its size, so the
  // size is reduced by 1 to stay inside the window.
  const QRect outer = rect().adjusted(0, 0, -1, -1);
  if (frameWidth_ == 1) {
    painter.setPen(ToQColor(clBlack));
    painter.drawRect(outer);
    return;
  }
  painter.save();
  DrawEdgeRings(painter, rect(), EDGE_SUNKEN, BF_RECT);
  painter.restore();
  // The sunken edge has the outer two pixels; the rest is filled inwards ring by ring. A width of
  // 4 adds rings 2 and 3, a width of 2 adds none.
  for (int32_t i = 2; i < frameWidth_; ++i) {
    painter.setPen(ToQColor(clBtnFace));
    painter.drawRect(outer.adjusted(i, i, -i, -i));
  }
}

void TControlWidget::resizeEvent(QResizeEvent* event) {
  LayoutScrollBars();
  QWidget::resizeEvent(event);
  // The control gets the size of the whole window, frame and bars included, not that of the client
  // area.
  if (control_) control_->WindowResized(width(), height());
}

// Points on the frame come out negative: with a frame of 2, window point (0, 0) becomes (-2, -2).
TPoint TControlWidget::ToClient(const QPointF& position) const {
  const QPoint p = position.toPoint() - ClientRect().topLeft();
  return TPoint{p.x(), p.y()};
}

void TControlWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (control_) control_->WindowMoved(x(), y());
}

void TControlWidget::mousePressEvent(QMouseEvent* event) {
  if (!control_) return;
  const TPoint p = ToClient(event->position());
  const TMouseButton button = MouseButtonFromQt(event->button());
  // Only a left press can become a click; pressing another button while the left one is held
  // cancels it.
  clickPending_ = button == mbLeft;
  captured_ = true;
  TControl* control = control_;
  auto life = control->LifeToken();
  control->MouseDown(button, ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
  // MouseDown may have freed the control or detached it from this window. The token is tested
  // first; the second test catches a control that lives on without this window.
  if (life.expired() || control_ != control) return;
  if (button == mbLeft && control->GetDragMode() == dmAutomatic) control->BeginDrag(false, -1);
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Stays set until the last button is up, and is cleared even when no control is attached any
  // more.
  if (event->buttons() == Qt::NoButton) captured_ = false;
  if (!control_) return;
  TControl* control = control_;
  const TPoint p = ToClient(event->position());
  const TMouseButton button = MouseButtonFromQt(event->button());
  // Releasing during an active drag drops, and the control sees neither Click nor MouseUp.
  if (TDragSession::Active(control)) {
    TDragSession::End(true);
    clickPending_ = false;
    return;
  }
  // A drag that was prepared but never became active is cancelled, and the release goes on as an
  // ordinary one.
  if (TDragSession::Pending(control)) TDragSession::End(false);
  // Press inside and release outside gives MouseUp without Click. When there is a click, it comes
  // before MouseUp.
  const bool click = clickPending_ && button == mbLeft && ClientRect().contains(event->position().toPoint());
  if (button == mbLeft) clickPending_ = false;
  auto life = control->LifeToken();
  if (click) control->Click();
  if (life.expired()) return;
  control->MouseUp(button, ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
  if (life.expired() || button != mbRight) return;
  const QPoint global = event->globalPosition().toPoint();
  OpenPopupMenu(control, global);
}

// The control's ContextMenu goes first and suppresses the menu by returning true. The token is
// checked because that call may free the control. popup() returns at once, without waiting for a
// choice.
void TControlWidget::OpenPopupMenu(TControl* control, const QPoint& screenPos) {
  auto life = control->LifeToken();
  if (control->ContextMenu(TPoint{screenPos.x(), screenPos.y()}) || life.expired()) return;
  if (QMenu* menu = control->EffectivePopupMenu()) menu->popup(screenPos);
}

void TControlWidget::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse opens the menu after the release; the keyboard opens it here.
  if (control_ && event->reason() == QContextMenuEvent::Keyboard)
    OpenPopupMenu(control_, mapToGlobal(ClientRect().topLeft()));
  // An ignored context menu event would travel on to the parent widget, which could open a menu of
  // its own.
  event->accept();
}

void TControlWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (!control_) return event->ignore();
  control_->ExternalDragMove(event, ToClient(event->position()), true);
}

void TControlWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (!control_) return event->ignore();
  control_->ExternalDragMove(event, ToClient(event->position()), false);
}

void TControlWidget::dragLeaveEvent(QDragLeaveEvent*) {
  if (control_) control_->ExternalDragLeave();
}

void TControlWidget::dropEvent(QDropEvent* event) {
  if (!control_) return event->ignore();
  control_->ExternalDrop(event, ToClient(event->position()));
}

void TControlWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!control_) return;
  // The drag session sees the move first, in screen coordinates; once a drag is active the control
  // gets no MouseMove. The session may run handlers that detach the control, hence the second test
  // below.
  if (TDragSession::MouseMoved(control_, event->globalPosition().toPoint()) && TDragSession::Active(control_)) return;
  if (!control_) return;
  const TPoint p = ToClient(event->position());
  control_->MouseMove(ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
}

void TControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!control_) return;
  // Qt sends a second release after a double click; with this cleared it yields MouseUp but no
  // further Click.
  clickPending_ = false;
  captured_ = true;
  const TPoint p = ToClient(event->position());
  control_->DoubleClick(MouseButtonFromQt(event->button()), ShiftStateFromQt(event->modifiers(), event->buttons()),
                        p.x, p.y);
}

// Each whole notch goes to the window's focused control (or this one when none has the focus):
// its wheel events and its parents' until one handles it, else the form gets the notch; then
// that control's own wheel action.
void TControlWidget::wheelEvent(QWheelEvent* event) {
  // Accepted even without a control, so that Qt does not offer the same turn to the parent
  // widgets.
  event->accept();
  if (!control_) return;
  const QPoint angle = event->angleDelta();
  const int32_t delta = angle.y() != 0 ? angle.y() : angle.x();
  // Turning back drops the remainder: with 90 left over, a delta of -30 leaves -30, not 60. In one
  // direction, three deltas of 50 make one notch and leave 30.
  if ((wheelRest_ > 0 && delta < 0) || (wheelRest_ < 0 && delta > 0)) wheelRest_ = 0;
  wheelRest_ += delta;
  QPointer<TControlWidget> self(this);
  while (self && std::abs(wheelRest_) >= kWheelNotch) {
    const int32_t notch = wheelRest_ > 0 ? kWheelNotch : -kWheelNotch;
    // Taken off before the call, so that a wheel event arriving during WheelNotch finds the right
    // remainder. The QPointer ends the loop if a handler deletes this window.
    wheelRest_ -= notch;
    WheelNotch(notch, *event);
  }
}

void TControlWidget::WheelNotch(int32_t delta, const QWheelEvent& event) {
  TControl* target = control_;
  auto* focused = dynamic_cast<TControlWidget*>(QApplication::focusWidget());
  // A focused control in another top-level window is passed over, and this window's own control
  // stays the target.
  if (focused && focused->control_ && focused->window() == window()) target = focused->control_;
  if (!target) return;
  const TShiftState shift = ShiftStateFromQt(event.modifiers(), event.buttons());
  const QPoint global = event.globalPosition().toPoint();
  const TPoint screenPos{global.x(), global.y()};
  auto life = target->LifeToken();
  if (!target->WheelChain(shift, delta, screenPos)) {
    // Climbs past nested control windows to the first parent of another kind, which gets a
    // synthetic event worth exactly one notch.
    QWidget* form = target->AllocatedHandle() ? target->AllocatedHandle()->parentWidget() : nullptr;
    while (form && dynamic_cast<TControlWidget*>(form)) form = form->parentWidget();
    if (form) {
      QWheelEvent plain(form->mapFromGlobal(event.globalPosition()), event.globalPosition(), QPoint(),
                        QPoint(0, delta), event.buttons(), event.modifiers(), Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(form, &plain);
    }
  }
  if (life.expired()) return;
  // Called even when WheelChain returned true.
  target->MouseWheel(shift, delta, screenPos);
}

bool TControlWidget::SpecialKey(QKeyEvent* event) {
  const TShiftState shift = ShiftStateFromQt(event->modifiers(), QGuiApplication::mouseButtons());
  // Qt reports Shift+Tab as a key of its own; it is treated as Tab, with Shift still in the shift
  // state.
  const uint16_t key = event->key() == Qt::Key_Backtab ? VK_TAB : VirtualKeyFromQt(event->key(), event->modifiers());
  if (key != VK_TAB && (key < VK_PRIOR || key > VK_DOWN)) return false;
  TControl* control = control_;
  auto life = control->LifeToken();
  const bool wanted = control->WantSpecialKey(key, shift);
  // Reports the key as taken, so that event() does not pass it on for a control that has gone.
  if (life.expired() || control_ != control) return true;
  if (!wanted) return false;  // Tab moves the focus; the other keys arrive as usual
  // Delivered directly, around QWidget::event, so a wanted Tab reaches the control and leaves the
  // focus alone.
  DeliverKey(event);
  return true;
}

void TControlWidget::keyPressEvent(QKeyEvent* event) {
  if (!control_) return;
  // Escape cancels an active drag and is not seen by the control as a key.
  if (event->key() == Qt::Key_Escape && TDragSession::Active(control_)) {
    TDragSession::End(false);
    return;
  }
  if (event->key() == Qt::Key_Menu) {
    OpenPopupMenu(control_, mapToGlobal(ClientRect().topLeft()));
    return;
  }
  DeliverKey(event);
}

// KeyDown comes first, then KeyPress if the key produced text, so arrow keys give only KeyDown.
// KeyDown may free or detach the control, which ends the delivery.
void TControlWidget::DeliverKey(QKeyEvent* event) {
  TControl* control = control_;
  auto life = control->LifeToken();
  const TShiftState shift = ShiftStateFromQt(event->modifiers(), QGuiApplication::mouseButtons());
  uint16_t key = event->key() == Qt::Key_Backtab ? VK_TAB : VirtualKeyFromQt(event->key(), event->modifiers());
  if (key != 0) control->KeyDown(key, shift);
  if (life.expired() || control_ != control) return;
  const QString text = event->text();
  if (!text.isEmpty() && !text.at(0).isNull()) {
    // toUcs4 joins surrogate pairs, so a character above U+FFFF arrives as one value. Only the
    // first character of the text is sent.
    char32_t ch = text.toUcs4().value(0);
    control->KeyPress(ch);
  }
}

void TControlWidget::keyReleaseEvent(QKeyEvent* event) {
  // A held key can produce repeated releases; skipping them leaves one KeyUp, at the real release.
  if (!control_ || event->isAutoRepeat()) return;
  uint16_t key = VirtualKeyFromQt(event->key(), event->modifiers());
  if (key != 0) control_->KeyUp(key, ShiftStateFromQt(event->modifiers(), QGuiApplication::mouseButtons()));
}

void TControlWidget::enterEvent(QEnterEvent*) {
  if (control_) control_->MouseEnter();
}

void TControlWidget::leaveEvent(QEvent*) {
  if (control_) control_->MouseLeave();
}

void TControlWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (control_) control_->FocusChanged(true);
}

void TControlWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (control_) control_->FocusChanged(false);
}

void TControlWidget::ScrollAction(int32_t bar, int action) {
  const int32_t code = ScrollCodeOf(action);
  if (code < 0 || !control_ || resettingThumb_) return;
  // Qt has already moved sliderPosition() when it reports an action, but value() is still the old
  // one.
  SendScroll(bar, code, ScrollBar(bar)->sliderPosition());
  // The thumb follows the mouse while it is dragged; otherwise it shows the control's position.
  if (code != SB_THUMBTRACK) ResetThumb(bar);
}

// The final position is sent before the end of scrolling. The calls test control_ themselves,
// since a message may detach the control.
void TControlWidget::ScrollReleased(int32_t bar) {
  if (!control_) return;
  SendScroll(bar, SB_THUMBPOSITION, ScrollBar(bar)->sliderPosition());
  SendScroll(bar, SB_ENDSCROLL, 0);
  ResetThumb(bar);
}

// Dispatched directly rather than posted, so the control has handled the message by the time
// ResetThumb reads its position.
void TControlWidget::SendScroll(int32_t bar, int32_t code, int32_t position) {
  if (!control_) return;
  TMessage message{bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MakeScrollWParam(code, position), 0, 0};
  control_->Dispatch(message);
}

// Shows what the control accepted: if a line down asks for 11 and the control stays at 10, the
// thumb goes back to 10. The flag matters because setSliderPosition can itself trigger SliderMove,
// which ScrollAction would send back as a scroll.
void TControlWidget::ResetThumb(int32_t bar) {
  if (!control_) return;
  resettingThumb_ = true;  // moving the thumb by code is no user action
  ScrollBar(bar)->setSliderPosition(control_->GetScrollBar(bar).Pos);
  resettingThumb_ = false;
}
