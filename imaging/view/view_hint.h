// TKVHint: a small frameless tool window showing one line of text; the mouse goes through it.
#pragma once
#include <QWidget>
#include <string>

#include "platform/graphics_objects.h"

class TKVHint : public QWidget {
public:
  // Created hidden, light yellow, black text.
  explicit TKVHint(QWidget* owner = nullptr);

  const TFont& GetFont() const { return font_; }
  // nullptr does nothing; otherwise a copy is kept and the window repainted.
  void SetFont(const TFont* font);
  const std::string& GetText() const { return text_; }
  // Sizes the window to the text plus 4 pixels and repaints it.
  void SetText(const std::string& text);
  TColor GetColor() const { return color_; }

  // The window as it is painted: a raised outer edge round the background, the text at (2, 2).
  QImage Render() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TFont font_;
  std::string text_;
  TColor color_ = 0xE0FFFF;
};
