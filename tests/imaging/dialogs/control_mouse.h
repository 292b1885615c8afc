// Test helper: a control given a window on a shown form, and mouse events sent to it.
#pragma once
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "platform/control.h"

class TControlOnForm {
public:
  explicit TControlOnForm(TControl& control) : control_(control) {
    form_ = std::make_unique<QWidget>();
    form_->resize(600, 400);
    form_->show();
    control_.SetParentWindow(form_.get());
  }
  ~TControlOnForm() { control_.SetParentWindow(nullptr); }

  // A mouse event at client point (x, y).
  void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* widget = control_.AllocatedHandle();
    const QPointF local(x, y);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
  void Press(int x, int y) { Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton); }
  void Drag(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton); }
  void Release(int x, int y) { Mouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton); }
  void DoubleClick(int x, int y) { Mouse(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton); }
  QWidget* Form() { return form_.get(); }

private:
  TControl& control_;
  std::unique_ptr<QWidget> form_;
};
