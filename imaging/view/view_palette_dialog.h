// TKelvoraPaletteDialog: picks one colour of a palette shown as 16-pixel swatches, 32 a row.
#pragma once
#include <QDialog>
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "platform/graphics_types.h"

class TBitmap;

class TKelvoraPaletteDialog : public QDialog {
public:
  explicit TKelvoraPaletteDialog(QWidget* owner = nullptr);

  // The array is not copied: it must outlive the dialog's use.
  void SetPalette(const TRGB* palette, int32_t count);
  // Shows the dialog modally; true when a swatch was clicked.
  bool Execute();
  TColor GetColor() const { return color_; }
  int32_t GetHighlighted() const { return highlighted_; }

  // Swatch i's rectangle, and the swatch index under a point (unchecked against the count).
  static TRect SwatchRect(int32_t index);
  static int32_t IndexAt(int32_t x, int32_t y);
  // Paints the swatches onto a canvas.
  void PaintSwatches(TBitmap& target) const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  const TRGB* palette_ = nullptr;
  int32_t count_ = 0;
  int32_t highlighted_ = -1;
  TColor color_ = clBlack;
};
