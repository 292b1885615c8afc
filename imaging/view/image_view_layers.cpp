// TKelvoraView: the layer box, its grips and the shading outside the current layer.
#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

void TKelvoraView::CalcLayerGripCoords(int32_t layer, TRect (&grips)[8]) {
  const TRect box = GetLayer(layer)->ClientAreaBox;
  const int32_t midX = (box.Left + box.Right) / 2, midY = (box.Top + box.Bottom) / 2;
  const TPoint centres[8] = {{box.Left, box.Top},  {box.Right, box.Top}, {box.Right, box.Bottom},
                             {box.Left, box.Bottom}, {box.Left, midY},     {box.Right, midY},
                             {midX, box.Top},        {midX, box.Bottom}};
  for (int i = 0; i < 8; ++i) grips[i] = Rect(centres[i].x - 4, centres[i].y - 4, centres[i].x + 4, centres[i].y + 4);
}

void TKelvoraView::DrawLayerBox(TBitmap* bitmap, int32_t layer) {
  if (OnDrawLayerBox) return OnDrawLayerBox(this, bitmap, layer);
  TCanvas& canvas = bitmap->Canvas();
  canvas.Pen.Style = psDot;
  canvas.Pen.Mode = pmNot;
  canvas.Pen.Width = 1;
  canvas.Brush.Style = bsClear;
  canvas.Rectangle(GetLayer(layer)->ClientAreaBox);
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  canvas.Brush.Style = bsSolid;
}

void TKelvoraView::DrawLayerGrips(TBitmap* bitmap, int32_t layer) {
  TRect grips[8];
  CalcLayerGripCoords(layer, grips);
  if (OnDrawLayerGrip) {
    for (int32_t i = 0; i < 8; ++i) OnDrawLayerGrip(this, bitmap, layer, i, grips[i]);
    return;
  }
  TCanvas& canvas = bitmap->Canvas();
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = 1;
  canvas.Pen.Color = clBlack;
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clWhite;
  for (const TRect& grip : grips) canvas.Rectangle(grip);
}

void TKelvoraView::DrawLayerOuter(TBitmap* bitmap, int32_t layer) {
  if (bitmap->GetPixelFormat() != pf24bit) return;
  const TRect box = GetLayer(layer)->ClientAreaBox;
  const int32_t width = bitmap->GetWidth();
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    const bool rowOutside = y < box.Top || y > box.Bottom;
    for (int32_t x = (y & 1); x < width; x += 2) {  // row and column both even or both odd
      if (!rowOutside && x >= box.Left && x <= box.Right) continue;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 97;
    }
  }
}

// ---- layer coordinates ----

int32_t TKVLayer::GetWidth() const { return Width != 0 ? Width : Bitmap->GetWidth(); }

int32_t TKVLayer::GetHeight() const { return Height != 0 ? Height : Bitmap->GetHeight(); }

int32_t TKVLayer::ConvXScr2Bmp(int32_t x) const {
  const int32_t w = GetWidth();
  if (w == 0) return 0;
  const int64_t c = Owner->XScr2Bmp(x - KVTrunc(PosX * Owner->GetZoomX() / 100));
  return int32_t(c * Bitmap->GetWidth() / w);
}

int32_t TKVLayer::ConvYScr2Bmp(int32_t y) const {
  const int32_t h = GetHeight();
  if (h == 0) return 0;
  const int64_t c = Owner->YScr2Bmp(y - KVTrunc(PosY * Owner->GetZoomY() / 100));
  return int32_t(c * Bitmap->GetHeight() / h);
}

int32_t TKVLayer::ConvXBmp2Scr(int32_t x) const {
  const int32_t bw = Bitmap->GetWidth();
  const int32_t scaled = bw == 0 ? x : int32_t(int64_t(x) * GetWidth() / bw);
  return Owner->XBmp2Scr(scaled) + KVTrunc(PosX * Owner->GetZoomX() / 100);
}

int32_t TKVLayer::ConvYBmp2Scr(int32_t y) const {
  const int32_t bh = Bitmap->GetHeight();
  const int32_t scaled = bh == 0 ? y : int32_t(int64_t(y) * GetHeight() / bh);
  return Owner->YBmp2Scr(scaled) + KVTrunc(PosY * Owner->GetZoomY() / 100);
}
