// Pen, brush and font of a canvas. A canvas reads them at every drawing call.
#pragma once
#include <cstdint>
#include <string>

#include "platform/graphics_types.h"

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

// How the pen (and the brush of filled shapes) combines with the picture.
enum TPenMode : uint8_t {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor,
};

enum TBrushStyle : uint8_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross,
};

class TPen {
public:
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
};

// A solid brush also fills the gaps of dashed lines and the cell behind text.
class TBrush {
public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// Size is in points at PixelsPerInch; Height in pixels: negative is the character height without
// internal leading, positive the cell height. Setting one sets the other.
enum TFontQuality : uint8_t {
  fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural,
};

class TFont {
public:
  std::string Name = "Sans Serif";
  TColor Color = clWindowText;
  TFontStyles Style;
  // Text direction in tenths of a degree, counter-clockwise about the text's reference point.
  int32_t Orientation = 0;
  // fqAntialiased (and the ClearType ones) smooth the glyphs; the others draw them aliased.
  TFontQuality Quality = fqDefault;

  int32_t GetSize() const;
  void SetSize(int32_t points);
  int32_t GetHeight() const { return height_; }
  void SetHeight(int32_t pixels) { height_ = pixels; }
  int32_t GetPixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t dpi);

private:
  int32_t pixelsPerInch_ = 96;
  int32_t height_ = -11;  // 8 points at 96 dpi
};
