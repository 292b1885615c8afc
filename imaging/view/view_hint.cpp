/*
 * Shows a line of text in a small window that takes neither mouse nor focus. SetText measures the
 * text with the current font and sizes the window; paintEvent draws the picture Render makes at
 * that size. SetFont does not measure, so set the font before the text.
 */
#include "imaging/view/view_hint.h"

#include <QPainter>

#include "platform/bitmap.h"
#include "platform/canvas.h"

TKVHint::TKVHint(QWidget* owner)
    : QWidget(owner,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  font_.Color = clBlack;
  hide();
}

void TKVHint::SetFont(const TFont* font) {
  if (!font) return;
  font_ = *font;
  update();
}

void TKVHint::SetText(const std::string& text) {
  text_ = text;
  TCanvas measure;
  measure.Font = font_;
  // Two pixels on each side, matching the text origin in Render.
  resize(measure.TextWidth(text_) + 4, measure.TextHeight(text_) + 4);
  update();
}

QImage TKVHint::Render() const {
  TBitmap surface;
  surface.SetPixelFormat(pf32bit);
  surface.SetSize(width(), height());
  TCanvas& canvas = surface.Canvas();
  canvas.Brush.Color = color_;
  canvas.FillRect(Rect(0, 0, width(), height()));
  canvas.DrawEdge(Rect(0, 0, width(), height()), BDR_RAISEDOUTER, BF_RECT);
  canvas.Font = font_;
  canvas.Brush.Style = bsClear;
  canvas.TextOut(2, 2, text_);  // (1, 1) of the client inside the border
  // A deep copy, independent of the local surface that ends here.
  return surface.Image().copy();
}

void TKVHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, Render());
}
