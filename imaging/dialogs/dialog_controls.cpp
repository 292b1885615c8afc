/*
 * Turns component fonts and colours into their Qt forms and passes mouse and resize events on to
 * callbacks, which may be empty.
 */
#include "imaging/dialogs/dialog_controls.h"

#include <QPalette>
#include <algorithm>

QFont KVFormFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  const int32_t height = font.GetHeight();
  // A height of either sign is a pixel size, so -11 and 11 both give 11 pixels; 0 falls back to
  // points, at least 1 because Qt rejects less.
  if (height < 0)
    f.setPixelSize(-height);
  else if (height > 0)
    f.setPixelSize(height);
  else
    f.setPointSize(std::max(1, font.GetSize()));
  f.setBold(font.Style.Contains(fsBold));
  f.setItalic(font.Style.Contains(fsItalic));
  f.setUnderline(font.Style.Contains(fsUnderline));
  f.setStrikeOut(font.Style.Contains(fsStrikeOut));
  return f;
}

TKVColourPanel::TKVColourPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  SetColour(colour_);
}

void TKVColourPanel::SetColour(TRGB colour) {
  colour_ = colour;
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(colour.r, colour.g, colour.b));
  setPalette(p);
}

void TKVColourPanel::mousePressEvent(QMouseEvent*) {
  if (isEnabled() && OnClick) OnClick();
}

void TKVPreviewHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (OnResized) OnResized();
}
