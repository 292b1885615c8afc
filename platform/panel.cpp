/*
 * Keeps a panel's caption, bevel and colour and draws them. The setters store a new value and call
 * Invalidate, but return early when nothing changes, so setting the same value again costs no
 * repaint. Paint works from the back forward: fill, bevel, caption.
 */
#include "platform/panel.h"

#include "platform/canvas.h"

TCustomPanel::TCustomPanel(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 185, 41); }

void TCustomPanel::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  Invalidate();
}

void TCustomPanel::SetBevelOuter(TPanelBevel bevel) {
  if (bevel == bevelOuter_) return;
  bevelOuter_ = bevel;
  Invalidate();
}

void TCustomPanel::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Invalidate();
}

void TCustomPanel::Paint() {
  TCanvas& canvas = GetCanvas();
  const TRect client = GetClientRect();
  canvas.Brush.Color = color_;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(client);
  // Both dimensions need at least two pixels, so that opposite sides of the bevel fall on
  // different lines.
  if (bevelOuter_ != bvNone && client.Width() > 1 && client.Height() > 1) {
    const TColor topLeft = bevelOuter_ == bvRaised ? clBtnHighlight : clBtnShadow;
    const TColor bottomRight = bevelOuter_ == bvRaised ? clBtnShadow : clBtnHighlight;
    const int32_t right = client.Right - 1, bottom = client.Bottom - 1;
    canvas.Pen.Color = topLeft;
    canvas.MoveTo(client.Left, bottom);
    canvas.LineTo(client.Left, client.Top);
    canvas.LineTo(right, client.Top);
    canvas.Pen.Color = bottomRight;
    // Drawn second, so the bottom-left corner, which both passes cross, ends in this colour.
    canvas.MoveTo(right, client.Top);
    canvas.LineTo(right, bottom);
    canvas.LineTo(client.Left - 1, bottom);
  }
  if (!caption_.empty()) {
    canvas.Brush.Style = bsClear;
    // A 60-pixel caption in a 185-pixel panel starts at 62; one wider than the panel gets a
    // negative start.
    const int32_t x = (client.Width() - canvas.TextWidth(caption_)) / 2;
    const int32_t y = (client.Height() - canvas.TextHeight(caption_)) / 2;
    canvas.TextOut(x, y, caption_);
  }
}
