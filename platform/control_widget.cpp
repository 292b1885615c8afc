#include "platform/control_widget.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "platform/system_metrics.h"

namespace {
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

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
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  for (int32_t bar : {SB_HORZ, SB_VERT}) {
    auto* scrollBar = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, this);
    scrollBar->setFocusPolicy(Qt::NoFocus);
    scrollBar->hide();
    connect(scrollBar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) { ScrollAction(bar, action); });
    connect(scrollBar, &QAbstractSlider::sliderReleased, this, [this, bar] { ScrollReleased(bar); });
    bars_[bar == SB_VERT ? 1 : 0] = scrollBar;
  }
}

TControlWidget::~TControlWidget() {
  if (control_) control_->WindowGone();
}

void TControlWidget::SetFrameWidth(int32_t width) {
  width = std::max(width, 0);
  if (width == frameWidth_) return;
  frameWidth_ = width;
  LayoutScrollBars();
  update();
  if (control_) control_->ClientResized();
}

void TControlWidget::ApplyScrollBar(int32_t bar, const TScrollBarState& state) {
  QScrollBar* scrollBar = ScrollBar(bar);
  scrollBar->setRange(state.Min, state.MaxPos());
  scrollBar->setPageStep(std::max(state.Page, 1));
  scrollBar->setValue(state.Pos);
  scrollBar->setEnabled(state.DisabledArrows != ESB_DISABLE_BOTH);
  if (scrollBar->isVisibleTo(this) != state.Visible) {
    const QRect before = ClientRect();
    scrollBar->setVisible(state.Visible);
    LayoutScrollBars();
    update();
    if (control_ && ClientRect().size() != before.size()) control_->ClientResized();
  }
}

QRect TControlWidget::ClientRect() const {
  QRect client = rect().adjusted(frameWidth_, frameWidth_, -frameWidth_, -frameWidth_);
  if (bars_[1]->isVisibleTo(this)) client.setRight(client.right() - GetSystemMetrics(SM_CXVSCROLL));
  if (bars_[0]->isVisibleTo(this)) client.setBottom(client.bottom() - GetSystemMetrics(SM_CYHSCROLL));
  if (client.width() < 0) client.setWidth(0);
  if (client.height() < 0) client.setHeight(0);
  return client;
}

void TControlWidget::LayoutScrollBars() {
  const QRect inner = rect().adjusted(frameWidth_, frameWidth_, -frameWidth_, -frameWidth_);
  const int32_t vWidth = GetSystemMetrics(SM_CXVSCROLL);
  const int32_t hHeight = GetSystemMetrics(SM_CYHSCROLL);
  const bool hShown = bars_[0]->isVisibleTo(this);
  const bool vShown = bars_[1]->isVisibleTo(this);
  bars_[1]->setGeometry(inner.right() + 1 - vWidth, inner.top(), vWidth, inner.height() - (hShown ? hHeight : 0));
  bars_[0]->setGeometry(inner.left(), inner.bottom() + 1 - hHeight, inner.width() - (vShown ? vWidth : 0), hHeight);
}

bool TControlWidget::event(QEvent* event) {
  if (event->type() == TMessageEvent::EventType()) {
    if (control_) {
      TMessage message = static_cast<TMessageEvent*>(event)->Message();
      control_->Dispatch(message);
    }
    return true;
  }
  return QWidget::event(event);
}

void TControlWidget::paintEvent(QPaintEvent* event) {
  const QRect client = ClientRect();
  QPainter painter(this);
  DrawFrame(painter);
  if (bars_[0]->isVisibleTo(this) && bars_[1]->isVisibleTo(this)) {
    const QRect corner(client.right() + 1, client.bottom() + 1, GetSystemMetrics(SM_CXVSCROLL),
                       GetSystemMetrics(SM_CYHSCROLL));
    painter.fillRect(corner, ToQColor(clBtnFace));
  }
  const QRect exposed = event->rect() & client;
  if (control_ && !exposed.isEmpty()) control_->PaintWindow(painter, client.topLeft(), exposed.translated(-client.topLeft()));
}

void TControlWidget::DrawFrame(QPainter& painter) {
  if (frameWidth_ <= 0) return;
  const QRect outer = rect().adjusted(0, 0, -1, -1);
  if (frameWidth_ == 1) {
    painter.setPen(ToQColor(clBlack));
    painter.drawRect(outer);
    return;
  }
  // A sunken edge: shadow above and left, light below and right, two lines deep.
  auto edge = [&painter](const QRect& r, TColor topLeft, TColor bottomRight) {
    painter.setPen(ToQColor(topLeft));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(ToQColor(bottomRight));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  };
  edge(outer, clBtnShadow, clBtnHighlight);
  edge(outer.adjusted(1, 1, -1, -1), cl3DDkShadow, cl3DLight);
  for (int32_t i = 2; i < frameWidth_; ++i) {
    painter.setPen(ToQColor(clBtnFace));
    painter.drawRect(outer.adjusted(i, i, -i, -i));
  }
}

void TControlWidget::resizeEvent(QResizeEvent* event) {
  LayoutScrollBars();
  if (control_) control_->WindowResized(width(), height());
  QWidget::resizeEvent(event);
}

TPoint TControlWidget::ToClient(const QPointF& position) const {
  const QPoint p = position.toPoint() - ClientRect().topLeft();
  return TPoint{p.x(), p.y()};
}

void TControlWidget::mousePressEvent(QMouseEvent* event) {
  if (!control_) return;
  const TPoint p = ToClient(event->position());
  const TMouseButton button = MouseButtonFromQt(event->button());
  clickPending_ = button == mbLeft;
  control_->MouseDown(button, ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!control_) return;
  const TPoint p = ToClient(event->position());
  const TMouseButton button = MouseButtonFromQt(event->button());
  const bool click = clickPending_ && button == mbLeft && ClientRect().contains(event->position().toPoint());
  if (button == mbLeft) clickPending_ = false;
  if (click) control_->Click();
  if (control_) control_->MouseUp(button, ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
}

void TControlWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!control_) return;
  const TPoint p = ToClient(event->position());
  control_->MouseMove(ShiftStateFromQt(event->modifiers(), event->buttons()), p.x, p.y);
}

void TControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!control_) return;
  clickPending_ = false;
  const TPoint p = ToClient(event->position());
  control_->DoubleClick(MouseButtonFromQt(event->button()), ShiftStateFromQt(event->modifiers(), event->buttons()),
                        p.x, p.y);
}

void TControlWidget::wheelEvent(QWheelEvent* event) {
  if (!control_) return;
  const QPoint angle = event->angleDelta();
  const int32_t delta = angle.y() != 0 ? angle.y() : angle.x();
  control_->MouseWheel(ShiftStateFromQt(event->modifiers(), event->buttons()), delta, ToClient(event->position()));
  event->accept();
}

void TControlWidget::keyPressEvent(QKeyEvent* event) {
  if (!control_) return;
  const TShiftState shift = ShiftStateFromQt(event->modifiers(), QGuiApplication::mouseButtons());
  uint16_t key = VirtualKeyFromQt(event->key(), event->modifiers());
  if (key != 0) control_->KeyDown(key, shift);
  const QString text = event->text();
  if (control_ && !text.isEmpty() && !text.at(0).isNull()) {
    char32_t ch = text.toUcs4().value(0);
    control_->KeyPress(ch);
  }
}

void TControlWidget::keyReleaseEvent(QKeyEvent* event) {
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
  SendScroll(bar, code, ScrollBar(bar)->sliderPosition());
  // The thumb follows the mouse while it is dragged; otherwise it shows the control's position.
  if (code != SB_THUMBTRACK) ResetThumb(bar);
}

void TControlWidget::ScrollReleased(int32_t bar) {
  if (!control_) return;
  SendScroll(bar, SB_THUMBPOSITION, ScrollBar(bar)->sliderPosition());
  SendScroll(bar, SB_ENDSCROLL, 0);
  ResetThumb(bar);
}

void TControlWidget::SendScroll(int32_t bar, int32_t code, int32_t position) {
  if (!control_) return;
  TMessage message{bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MakeScrollWParam(code, position), 0, 0};
  control_->Dispatch(message);
}

void TControlWidget::ResetThumb(int32_t bar) {
  if (!control_) return;
  resettingThumb_ = true;  // moving the thumb by code is no user action
  ScrollBar(bar)->setSliderPosition(control_->GetScrollBar(bar).Pos);
  resettingThumb_ = false;
}
