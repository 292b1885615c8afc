// TKelvoraView: setters that store a property and lay the view out.
#include "imaging/view/image_view.h"
#include "imaging/view/view_background.h"

// Stores display settings of the view and usually asks for a fresh layout through Update(), in
// several setters only when the value really changed; DrawBackgroundToCanvas passes the stored
// background settings on to the shared drawing routine.
void TKelvoraView::SetLayersSync(bool value) {
  if (value == layersSync_) return;
  layersSync_ = value;
  if (layersSync_) DoLayersSync();
}

void TKelvoraView::SetLayersDrawBox(bool value) {
  if (value == layersDrawBox_) return;
  layersDrawBox_ = value;
  Update();
}

void TKelvoraView::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Update();
}

void TKelvoraView::SetScrollBarsAlwaysVisible(bool value) {
  scrollBarsAlwaysVisible_ = value;
  Update();
}

// savedZoomFilter_ is written before the equality test, so it follows the request even when
// zoomFilter_ already holds the value and no update is needed.
void TKelvoraView::SetZoomFilter(TResampleFilter value) {
  savedZoomFilter_ = value;
  if (value == zoomFilter_) return;
  zoomFilter_ = value;
  Update();
}

void TKelvoraView::SetBackgroundStyle(TKVBackgroundStyle value) {
  backgroundStyle_ = value;
  Invalidate();
  Update();
}

void TKelvoraView::SetWallPaper(const TPicture* value) {
  wallPaper_.Assign(value);
  Update();
}

void TKelvoraView::SetWallPaperStyle(TKVWallPaperStyle value) {
  if (value == wallPaperStyle_) return;
  wallPaperStyle_ = value;
  Update();
}

void TKelvoraView::SetChessboardStyle(int32_t size, TBrushStyle brushStyle) {
  chessboardSize_ = size;
  chessboardBrushStyle_ = brushStyle;
}

void TKelvoraView::SetGradientEndColor(TColor value) {
  gradientEndColor_ = value;
  Update();
}

void TKelvoraView::SetDisplayGrid(bool value) {
  displayGrid_ = value;
  Update();
}

void TKelvoraView::SetEnableAlphaChannel(bool value) {
  enableAlphaChannel_ = value;
  Update();
}

// Covers the view's full width and height using the stored style, chessboard, gradient and
// wallpaper fields, so a change to one of these shows the next time this runs.
void TKelvoraView::DrawBackgroundToCanvas(TCanvas* canvas) {
  KVDrawBackground(GetComponentState(), canvas, nullptr, backgroundStyle_, GetBackground(), 0, 0, GetWidth(),
                   GetHeight(), 0, 0, 0, 0, chessboardSize_, chessboardBrushStyle_, gradientEndColor_, &wallPaper_,
                   wallPaperStyle_);
}
