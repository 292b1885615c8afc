/*
 * Lets the user pick a colour from a grid of palette swatches. SetPalette supplies the colours and
 * Execute runs the dialog modally. Mouse moves turn the pointer position into an index through
 * IndexAt and highlight that swatch; releasing the left button stores its colour and accepts.
 * SwatchRect and IndexAt share one grid layout and must change together.
 */
#include "imaging/view/view_palette_dialog.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "imaging/core/numeric_helpers.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
constexpr int32_t kSwatch = 16;
constexpr int32_t kColumns = 32;
}  // namespace

TKelvoraPaletteDialog::TKelvoraPaletteDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Palette");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(520, 199);
  // Move events must arrive with no button held, or hovering would not highlight.
  setMouseTracking(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->move(4, 136);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TKelvoraPaletteDialog::SetPalette(const TRGB* palette, int32_t count) {
  // The pointer is kept, not the colours, so the caller's array must outlive its use here.
  palette_ = palette;
  count_ = palette ? std::max(count, 0) : 0;
}

bool TKelvoraPaletteDialog::Execute() { return exec() == QDialog::Accepted; }

TRect TKelvoraPaletteDialog::SwatchRect(int32_t index) {
  const int32_t c = index % kColumns, r = index / kColumns;
  // Index 33 is column 1, row 1, giving (17, 17, 32, 32): one pixel short of the 16-pixel cell.
  return Rect(c * kSwatch + 1, r * kSwatch + 1, c * kSwatch + kSwatch, r * kSwatch + kSwatch);
}

int32_t TKelvoraPaletteDialog::IndexAt(int32_t x, int32_t y) {
  const int32_t column = (x - 1) / kSwatch;
  if (column >= kColumns) return -1;  // right of the last column, not the next row
  // The point (20, 20) gives column 1 and row 1, so 33. The result may lie past the palette's end;
  // the caller checks it.
  return column + (y - 1) / kSwatch * kColumns;
}

void TKelvoraPaletteDialog::PaintSwatches(TBitmap& target) const {
  TCanvas& canvas = target.Canvas();
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = 1;
  canvas.Brush.Style = bsSolid;
  for (int32_t i = 0; i < count_; ++i) {
    canvas.Brush.Color = TRGB2TColor(palette_[i]);
    canvas.Pen.Color = i == highlighted_ ? clBlack : clWhite;
    canvas.Rectangle(SwatchRect(i));
  }
}

void TKelvoraPaletteDialog::paintEvent(QPaintEvent*) {
  TBitmap surface;
  surface.SetPixelFormat(pf32bit);
  surface.SetSize(width(), height());
  surface.Canvas().Brush.Color = clBtnFace;
  surface.Canvas().FillRect(Rect(0, 0, width(), height()));
  PaintSwatches(surface);
  QPainter painter(this);
  painter.drawImage(0, 0, surface.Image());
}

void TKelvoraPaletteDialog::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const int32_t index = IndexAt(p.x(), p.y());
  // Off the palette the last highlight stays, and moves within one swatch cause no repaint.
  if (index < 0 || index >= count_ || index == highlighted_) return;
  highlighted_ = index;
  repaint();
}

void TKelvoraPaletteDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || highlighted_ < 0) return;  // nothing highlighted yet
  // Takes the highlighted swatch, which need not be under the pointer at release.
  color_ = TRGB2TColor(palette_[highlighted_]);
  accept();
}
