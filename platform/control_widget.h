// The window of a TControl: a frame, a client area and two scroll bars hidden until shown.
#pragma once
#include <QWidget>
#include <cstdint>

#include "platform/control.h"

class QScrollBar;

class TControlWidget : public QWidget {
public:
  TControlWidget(TControl* control, QWidget* parent);
  ~TControlWidget() override;

  // The control frees this window itself: it is not told of the deletion.
  void DetachControl() { control_ = nullptr; }
  TControl* Control() const { return control_; }
  // Deletes a detached window; later while any control window is inside an event, since a
  // handler may free its own control.
  static void Dispose(TControlWidget* widget);
  // A mouse button pressed on the window is down.
  bool Captured() const { return captured_; }

  int32_t FrameWidth() const { return frameWidth_; }
  void SetFrameWidth(int32_t width);
  void ApplyScrollBar(int32_t bar, const TScrollBarState& state);
  QScrollBar* ScrollBar(int32_t bar) const { return bars_[bar == SB_VERT ? 1 : 0]; }
  // The client area in window coordinates.
  QRect ClientRect() const;

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void LayoutScrollBars();
  void ScrollAction(int32_t bar, int action);
  void ScrollReleased(int32_t bar);
  void SendScroll(int32_t bar, int32_t code, int32_t position);
  void ResetThumb(int32_t bar);
  void DrawFrame(QPainter& painter);
  TPoint ToClient(const QPointF& position) const;
  // Tab and keys 33-40 go to WantSpecialKey first; true when the key was taken here.
  bool SpecialKey(QKeyEvent* event);
  void DeliverKey(QKeyEvent* event);
  void WheelNotch(int32_t delta, const QWheelEvent& event);
  void OpenPopupMenu(TControl* control, const QPoint& screenPos);

  TControl* control_;
  QScrollBar* bars_[2];
  int32_t frameWidth_ = 0;
  bool clickPending_ = false;
  bool captured_ = false;
  bool resettingThumb_ = false;
  int32_t wheelRest_ = 0;  // wheel delta not yet making a whole notch
};
