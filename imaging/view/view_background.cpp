/*
 * Paints what surrounds an image: KVDrawBackground fills the area in the chosen style, adds the
 * edge or shadows that some styles need, and then lays the wallpaper over the result. A chessboard
 * is either written straight into bitmap rows or filled cell by cell through the canvas. The
 * gradient, shadow and frame functions can also be called on their own. They all share the
 * canvas's brush and pen; the gradient puts the brush back, while the others leave their last
 * settings behind.
 */
#include "imaging/view/view_background.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "imaging/core/numeric_helpers.h"
#include "imaging/core/pixel_format.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/picture.h"

namespace {

// Keeps the canvas's painter open over many small drawing calls.
class TCanvasLock {
public:
  explicit TCanvasLock(TCanvas* canvas) : canvas_(canvas) { canvas_->Lock(); }
  ~TCanvasLock() {
    try {
      // An exception that left the destructor would end the program.
      canvas_->Unlock();
    } catch (...) {  // the drawing is done; a failed close loses nothing
    }
  }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
  TCanvas* canvas_;
};

void Fill(TCanvas* canvas, TColor colour, TBrushStyle style, const TRect& area) {
  canvas->Brush.Color = colour;
  canvas->Brush.Style = style;
  canvas->FillRect(area);
}

// Takes a sum made in 64 bits: x = 2147483000 with width 1000 gives 2147484000, which becomes
// 2147483647 instead of wrapping to a negative edge.
int32_t Saturated(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The complement of the colour's RGB value.
TColor Complement(TColor colour) { return ~ColorToRGB(colour) & 0xFFFFFF; }

// Cells written straight into the rows of a pf24bit bitmap, cut to the bitmap; the cell at
// (x, y) has the background colour.
void ChessboardRows(TBitmap* bitmap, TColor background, int32_t x, int32_t y, int32_t right, int32_t bottom,
                    int32_t size, const TRect* covered) {
  const TRGB even = TColor2TRGB(background), odd = TColor2TRGB(Complement(background));
  // Only the drawn range is cut. Cells are still counted from x and y, so the pattern does not
  // shift when the area starts outside the bitmap.
  const int32_t x1 = std::max(x, 0), x2 = std::min(right, bitmap->GetWidth());
  const int32_t y1 = std::max(y, 0), y2 = std::min(bottom, bitmap->GetHeight());
  // From here x1 < x2, which the vector sizes and the bounds of the clamps below rely on.
  if (x1 >= x2) return;
  // Rows that cross the covered area keep its columns.
  int32_t holeTop = 0, holeBottom = 0, holeLeft = x1, holeRight = x1;
  // Without a covered area both hole rows stay 0, so each row takes the full copy below.
  if (covered && covered->Left < covered->Right && covered->Top < covered->Bottom) {
    holeTop = covered->Top;
    holeBottom = covered->Bottom;
    // A covered area beside the drawn columns shrinks to an empty hole. With columns 0 to 100,
    // -20..30 gives the hole 0..30, and -50..-10 gives 0..0, where the right-hand copy writes the
    // whole row.
    holeLeft = std::clamp(covered->Left, x1, x2);
    holeRight = std::clamp(covered->Right, holeLeft, x2);
  }
  // The rows of even and of odd bands.
  std::vector<TRGB> patterns[2] = {std::vector<TRGB>(size_t(x2 - x1)), std::vector<TRGB>(size_t(x2 - x1))};
  // Goes from cell edge to cell edge. With x = -5 and size 8, the first run covers columns 0 to 2
  // (cell 0, end 3) and the next 3 to 10 (cell 1, end 11).
  for (int32_t col = x1; col < x2;) {
    const int64_t cell = (col - int64_t(x)) / size;
    const int32_t end = int32_t(std::min<int64_t>(x + (cell + 1) * size, x2));
    // The second pattern is the first moved on by one cell, so that neighbouring bands alternate.
    for (int parity = 0; parity < 2; ++parity)
      std::fill(patterns[parity].begin() + (col - x1), patterns[parity].begin() + (end - x1),
                (cell + parity) % 2 == 0 ? even : odd);
    col = end;
  }
  for (int32_t row = y1; row < y2; ++row) {
    // y1 is never above y, so the band number is not negative and the index is 0 or 1.
    const std::vector<TRGB>& pattern = patterns[((row - int64_t(y)) / size) % 2];
    auto* pixels = reinterpret_cast<TRGB*>(bitmap->ScanLine(row));
    if (row < holeTop || row >= holeBottom) {
      std::copy(pattern.begin(), pattern.end(), pixels + x1);
      continue;
    }
    // The pattern is written left and right of the hole; the columns between keep what the bitmap
    // held.
    std::copy(pattern.begin(), pattern.begin() + (holeLeft - x1), pixels + x1);
    std::copy(pattern.begin() + (holeRight - x1), pattern.end(), pixels + holeRight);
  }
}

// Cells filled one by one with the brush style; the cell at (x, y) has the complement colour.
void ChessboardCells(TCanvas* canvas, TColor background, TBrushStyle style, int32_t x, int32_t y, int32_t right,
                     int32_t bottom, int32_t size) {
  const TColor odd = Complement(background);
  canvas->Brush.Style = style;
  TCanvasLock lock(canvas);
  // Each band starts counting cells at its own number, which swaps the colours from one band to
  // the next. The 64-bit positions can step past an edge at INT32_MAX without overflowing and
  // looping on.
  for (int64_t top = y, band = 0; top < bottom; top += size, ++band)
    for (int64_t left = x, cell = band; left < right; left += size, ++cell) {
      canvas->Brush.Color = cell % 2 == 0 ? odd : background;
      // The last cell is cut to the area: left = 96 with size 8 and right = 100 ends at 100, not
      // 104.
      canvas->FillRect(Rect(int32_t(left), int32_t(top), int32_t(std::min<int64_t>(left + size, right)),
                            int32_t(std::min<int64_t>(top + size, bottom))));
    }
}

// A small 24-bit picture repeated into one tile about kTileSide pixels a side (whole copies of
// it), so that tiling an area takes few draws. Built by doubling the copied part.
constexpr int32_t kTileSide = 256;

TBitmap RepeatedTile(const TBitmap& graphic, int32_t width, int32_t height) {
  const int32_t w = graphic.GetWidth(), h = graphic.GetHeight();
  // Rounds up to whole copies so that the tile's edges join without a seam. A picture 20 wide in
  // an area 1000 wide gets (256 + 19) / 20 = 13 copies, 260 pixels; an area 50 wide gets 3. The
  // picture must be at least 1 by 1, which DrawWallPaper checks.
  const int32_t tw = w * std::max(1, (std::min(width, kTileSide) + w - 1) / w);
  const int32_t th = h * std::max(1, (std::min(height, kTileSide) + h - 1) / h);
  TBitmap tile;
  tile.SetPixelFormat(pf24bit);
  tile.SetSize(tw, th);
  TCanvas& canvas = tile.Canvas();
  canvas.Draw(0, 0, graphic);
  // For w = 20 and tw = 260 the filled width grows 20, 40, 80, 160, 260: four copies instead of
  // twelve. n never exceeds done, so source and target do not overlap.
  for (int32_t done = w; done < tw; done *= 2) {
    const int32_t n = std::min(done, tw - done);
    canvas.CopyRect(Rect(done, 0, done + n, h), canvas, Rect(0, 0, n, h));
  }
  // Copies strips of the full tile width, so it must follow the loop that completes the first row
  // of copies.
  for (int32_t done = h; done < th; done *= 2) {
    const int32_t n = std::min(done, th - done);
    canvas.CopyRect(Rect(0, done, tw, done + n), canvas, Rect(0, 0, tw, n));
  }
  return tile;
}

void DrawTiles(TCanvas* canvas, const TBitmap& tile, int32_t width, int32_t height) {
  // Steps by the tile's size, which must be above 0 for the loops to advance. The last tiles may
  // reach past width and height.
  for (int32_t ty = 0; ty < height; ty += tile.GetHeight())
    for (int32_t tx = 0; tx < width; tx += tile.GetWidth()) canvas->Draw(tx, ty, tile);
}

void DrawWallPaper(TCanvas* canvas, const TPicture* wallPaper, TKVWallPaperStyle style, int32_t width,
                   int32_t height) {
  if (!wallPaper || wallPaper->Empty()) return;
  const TBitmap& graphic = *wallPaper->GetGraphic();
  const int32_t w = graphic.GetWidth(), h = graphic.GetHeight();
  switch (style) {
    case kvwoNormal:
      canvas->Draw(0, 0, graphic);
      break;
    case kvwoStretch:
      canvas->StretchDraw(Rect(0, 0, width, height), graphic);
      break;
    case kvwoTile:
      // A zero size would divide by zero in RepeatedTile or keep DrawTiles from advancing.
      if (w < 1 || h < 1) return;
      // Building a tile is kept for pictures under 64 pixels on a side, which would otherwise need
      // many draws. Other pixel formats are drawn directly because the tile is pf24bit.
      if (graphic.GetPixelFormat() == pf24bit && (w < kTileSide / 4 || h < kTileSide / 4))
        DrawTiles(canvas, RepeatedTile(graphic, width, height), width, height);
      else
        DrawTiles(canvas, graphic, width, height);
      break;
  }
}

// Darkening of a smooth shadow line: t runs from 3 next to the image down to 3 / thickness.
TColor SmoothShade(TColor colour, int32_t i, int32_t thickness) {
  const double t = (thickness - i) / (thickness / 3.0);
  const double f = std::exp(-0.1 - t * t / 6.0);
  const TRGB c = TColor2TRGB(colour);
  return RGB2TColor(int32_t(c.r * f), int32_t(c.g * f), int32_t(c.b * f));
}

// Grey of the second smooth shadow: position along the shadow against the base of the line.
int32_t SmoothGrey(int32_t i, int32_t thickness, int32_t base) {
  // Rises from 93 at i = 0 to about 255 at i = thickness; the base wins where it is lighter.
  return std::max(int32_t(255 * std::exp(double(i) / thickness) / std::exp(1.0)), base);
}

int32_t SmoothBase(int32_t j, int32_t length) {
  // Falls along the line: for length 90 it is about 255 at j = 0, 93 at j = 30 and 12 at j = 90.
  // The shadow therefore fades in from white over its first third.
  return std::clamp(int32_t(255 * std::exp(double(length - 3 * j) / length) / std::exp(1.0)), 0, 255);
}

// The grey shadow: `length` lines along the image, `thickness` pixels across, cut diagonally at
// the far end; across runs along x for a right shadow and along y (transposed) for a bottom one.
void SmoothGreyShadow(TCanvas* canvas, int32_t x1, int32_t y1, int32_t length, int32_t thickness, bool transposed) {
  // Both values are divisors in the grey formulas.
  if (length < 1 || thickness < 1) return;
  int32_t k = 0;
  for (int32_t j = 0; j <= length; ++j) {
    const int32_t base = SmoothBase(j, length);
    // Each line near the end skips one more pixel on the image side. With length 20 and thickness
    // 6, k is 1 at j = 16 and 5 at j = 20, where only pixels 5 and 6 are drawn.
    if (j > length - thickness + 1) ++k;
    for (int32_t i = k; i <= thickness; ++i) {
      const int32_t v = SmoothGrey(i, thickness, base);
      if (transposed)
        canvas->SetPixel(x1 + j, y1 + i, RGB2TColor(v, v, v));
      else
        canvas->SetPixel(x1 + i, y1 + j, RGB2TColor(v, v, v));
    }
  }
}

// Sets each of these pen properties, so that a dashed style, another mode or a wider pen left by
// earlier drawing does not show in the lines.
void PrepareLinePen(TCanvas* canvas, TColor colour) {
  canvas->Pen.Style = psSolid;
  canvas->Pen.Mode = pmCopy;
  canvas->Pen.Width = 1;
  canvas->Pen.Color = colour;
}

}  // namespace

void KVDrawBackground(TComponentState state, TCanvas* canvas, TBitmap* bitmap, TKVBackgroundStyle style,
                      TColor background, int32_t x, int32_t y, int32_t width, int32_t height, int32_t imgX1,
                      int32_t imgY1, int32_t imgX2, int32_t imgY2, int32_t chessboardSize,
                      TBrushStyle chessboardBrush, TColor gradientEndColor, const TPicture* wallPaper,
                      TKVWallPaperStyle wallPaperStyle, const TRect* covered) {
  const int32_t right = Saturated(int64_t(x) + width), bottom = Saturated(int64_t(y) + height);
  const TRect area = Rect(x, y, right, bottom);
  const bool designing = state.Contains(csDesigning);
  switch (style) {
    case kvbsSolid: Fill(canvas, background, bsSolid, area); break;
    case kvbsHorizontal: Fill(canvas, background, bsHorizontal, area); break;
    case kvbsVertical: Fill(canvas, background, bsVertical, area); break;
    case kvbsFDiagonal: Fill(canvas, background, bsFDiagonal, area); break;
    case kvbsBDiagonal: Fill(canvas, background, bsBDiagonal, area); break;
    case kvbsCross: Fill(canvas, background, bsCross, area); break;
    case kvbsDiagCross: Fill(canvas, background, bsDiagCross, area); break;
    case kvbsChessboard: {
      // The size is a divisor and a loop step in the chessboard functions, so 0 and negative
      // values become 1.
      const int32_t size = std::max(chessboardSize, 1);
      // Writing rows needs the TRGB pixel layout and flat cells, so hatched brushes and other
      // formats go through the canvas. That path ignores covered and paints the whole area.
      if (bitmap && chessboardBrush == bsSolid && bitmap->GetPixelFormat() == pf24bit)
        ChessboardRows(bitmap, background, x, y, right, bottom, size, covered);
      else
        ChessboardCells(canvas, background, chessboardBrush, x, y, right, bottom, size);
      break;
    }
    case kvbsDiagonals:
      Fill(canvas, background, bsSolid, area);
      // The complement keeps the lines visible on the fill: white 0xFFFFFF gives black 0.
      PrepareLinePen(canvas, Complement(background));
      canvas->MoveTo(x, y);
      canvas->LineTo(right, bottom);
      canvas->MoveTo(right, y);
      canvas->LineTo(x, bottom);
      break;
    case kvbsCropped:
      if (designing) {
        Fill(canvas, background, bsSolid, area);
        break;
      }
      // Outside design mode the button face colour replaces the background colour.
      Fill(canvas, clBtnFace, bsSolid, area);
      // The rectangle is widened by the edge size on each side, so the sunken edge lies around the
      // image and not on it.
      if (imgX2 - imgX1 >= 2 && imgY2 - imgY1 >= 2)
        canvas->DrawEdge(Rect(imgX1 - gEdgeX, imgY1 - gEdgeY, imgX2 + gEdgeX, imgY2 + gEdgeY), EDGE_SUNKEN, BF_RECT);
      break;
    case kvbsCropShadow:
      Fill(canvas, background, bsSolid, area);
      if (!designing && imgX2 - imgX1 > 1 && imgY2 - imgY1 > 1) {
        // Both shadows are 6 pixels thick. Column i of the right one ends at imgY2 + i and row i
        // of the bottom one at imgX2 + i + 1, so they meet along a diagonal. Changing one of the
        // offsets 5, 3 and 4 opens or overlaps that corner.
        KVRightShadow(canvas, imgX2, imgY1, imgX2 + 5, imgY2 + 3, kvstSmooth1, background);
        KVBottomShadow(canvas, imgX1, imgY2, imgX2 + 4, imgY2 + 5, kvstSmooth1, background);
      }
      break;
    case kvbsGradient: KVDrawGradient(area, canvas, background, gradientEndColor, true); break;
    default: break;  // no background
  }
  // Drawn last, over whichever style was painted, and also when the style paints nothing.
  DrawWallPaper(canvas, wallPaper, wallPaperStyle, width, height);
}

bool KVDrawGradient(const TRect& rect, TCanvas* canvas, TColor colour1, TColor colour2, bool vertical) {
  const int32_t length = vertical ? rect.Height() : rect.Width();
  if (length <= 0 || rect.Width() <= 0 || rect.Height() <= 0) return true;
  const TRGB from = TColor2TRGB(colour1), to = TColor2TRGB(colour2);
  const TBrush saved = canvas->Brush;
  canvas->Brush.Style = bsSolid;
  TCanvasLock lock(canvas);
  auto channel = [length](int32_t a, int32_t b, int32_t i) { return a + int32_t(int64_t(b - a) * i / length); };
  for (int32_t i = 0; i < length; ++i) {
    canvas->Brush.Color = RGB2TColor(channel(from.r, to.r, i), channel(from.g, to.g, i), channel(from.b, to.b, i));
    canvas->FillRect(vertical ? Rect(rect.Left, rect.Top + i, rect.Right, rect.Top + i + 1)
                              : Rect(rect.Left + i, rect.Top, rect.Left + i + 1, rect.Bottom));
  }
  canvas->Brush = saved;
  return true;
}

void KVRightShadow(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVShadowType type,
                   TColor colour) {
  // Here w is the thickness and h the length along the image; both count their end pixels.
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  switch (type) {
    case kvstNone: break;
    // Filled with the brush the canvas already has, so the caller sets it beforehand.
    case kvstSolid: canvas->FillRect(Rect(x1, y1 + w, x2, y2 + 1)); break;
    case kvstSmooth1:
      for (int32_t i = 0; i < w; ++i) {
        PrepareLinePen(canvas, SmoothShade(colour, i, w));
        // Starting one thickness below the top offsets the shadow from the image's corner.
        canvas->MoveTo(x1 + i, y1 + w);
        // Each line further out ends one pixel lower, which gives the slanted end that
        // KVBottomShadow's rows fit against.
        canvas->LineTo(x1 + i, y2 + i - w + 3);
      }
      break;
    case kvstSmooth2: SmoothGreyShadow(canvas, x1, y1, h, w, false); break;
  }
}

void KVBottomShadow(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVShadowType type,
                    TColor colour) {
  // The roles are swapped against KVRightShadow: h is the thickness and w the length.
  const int32_t h = y2 - y1 + 1, w = x2 - x1 + 1;
  switch (type) {
    case kvstNone: break;
    case kvstSolid: canvas->FillRect(Rect(x1 + h, y1, x2 + 1, y2)); break;
    case kvstSmooth1:
      for (int32_t i = 0; i < h; ++i) {
        PrepareLinePen(canvas, SmoothShade(colour, i, h));
        canvas->MoveTo(x1 + h, y1 + i);
        // The slant of the right shadow turned on its side: each lower row reaches one pixel
        // further right.
        canvas->LineTo(x2 - h + i + 3, y1 + i);
      }
      break;
    case kvstSmooth2: SmoothGreyShadow(canvas, x1, y1, w, h, true); break;
  }
}

void KVDraw3DRect(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor topLeft,
                  TColor bottomRight) {
  PrepareLinePen(canvas, topLeft);
  canvas->MoveTo(x1, y2);
  canvas->LineTo(x1, y1);
  canvas->LineTo(x2, y1);
  canvas->Pen.Color = bottomRight;
  // Starts again at the bottom left corner, so that shared pixel ends up in bottomRight.
  canvas->MoveTo(x1, y2);
  canvas->LineTo(x2, y2);
  canvas->LineTo(x2, y1);
}
