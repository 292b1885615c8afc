/*
 * Makes a label act as a web link, with a helper that turns it blue again. The label sees moves
 * over itself and the helper those over the surrounding area, so the two switch the colour between
 * them.
 */
#include "app/link_label.h"

#include <QEvent>
#include <QMouseEvent>

#include "platform/connection.h"

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  // Without tracking, moves arrive only while a button is held.
  setMouseTracking(true);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  SetHot(false);
}

void TLinkLabel::SetHot(bool hot) {
  setStyleSheet(hot ? "color: red" : "color: blue");
  if (hot) setCursor(Qt::PointingHandCursor);
}

// Taken here, so the area around does not see it and cool the link again.
void TLinkLabel::mouseMoveEvent(QMouseEvent* event) {
  SetHot(true);
  event->accept();
}

// The shown text is itself the address, so changing the label's text changes what opens.
void TLinkLabel::mousePressEvent(QMouseEvent*) { OpenWebLink(text().toStdString()); }

TLinkCooler::TLinkCooler(QWidget* area, TLinkLabel* link) : QObject(area), link_(link) {
  area->setMouseTracking(true);
  area->installEventFilter(this);
}

bool TLinkCooler::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::MouseMove) link_->SetHot(false);
  // The event is only observed; the area still handles it.
  return false;
}
