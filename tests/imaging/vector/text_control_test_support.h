// A text model over fixed metrics (10 pixels a character, the font's height, leading 4) that
// records what it draws.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/vector/text_control_model.h"
#include "platform/clipboard.h"

struct TDrawnChar {
  int32_t x, y;
  char c;
  TColor fontColor, brushColor;
  TBrushStyle brushStyle;
  int32_t fontHeight;
};

class TFixedSurface : public TKVTextSurface {
public:
  int32_t CharWidth(uint8_t c) override { return c == 'W' ? 500 : 10; }
  void CharMetrics(int32_t& height, int32_t& leading) override {
    height = Font.GetHeight() != 0 ? std::abs(Font.GetHeight()) : 20;
    leading = 4;
  }
  void DrawChar(int32_t x, int32_t y, uint8_t c) override {
    drawn.push_back({x, y, char(c), Font.Color, Brush.Color, Brush.Style, Font.GetHeight()});
  }
  void Rectangle(int32_t, int32_t, int32_t, int32_t) override {}
  // The characters drawn, blanks that fill gaps left out.
  std::vector<TDrawnChar> Glyphs() const {
    std::vector<TDrawnChar> out;
    for (const TDrawnChar& d : drawn)
      if (d.c != ' ') out.push_back(d);
    return out;
  }
  std::vector<TDrawnChar> drawn;
};

class TTestModel : public TKVTextModel {
public:
  explicit TTestModel(const std::string& text = "") {
    Font.SetHeight(-20);
    Font.Name = "Arial";
    Font.Color = 0x000000;
    SetTextData(text, std::nullopt, {});
    Init();
  }
  // Lays out in a w x h box at (0, 0), the drawing kept in surface.
  void Layout(int32_t w = 102, int32_t h = 200) {
    surface = TFixedSurface();
    PaintTo(surface, 0, 0, w, h);
  }
  void Type(const std::string& text) {
    for (char c : text) EditKeyPress(uint8_t(c));
  }
  bool GrowHeight(int32_t pixels) override {
    grown.push_back(pixels);
    return true;
  }
  bool ChooseFont(TFont& font) override {
    ++fontChoosers;
    font.Style = TFontStyles{fsItalic};
    return true;
  }
  TClipboard* GetClipboard() override { return &clipboard; }
  TFixedSurface surface;
  std::vector<int32_t> grown;
  int fontChoosers = 0;
  TMemoryClipboard clipboard;
};
