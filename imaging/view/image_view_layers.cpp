// TKelvoraView: the layer box, its grips and the shading outside the current layer.
#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <string>
#include <utility>
#include "platform/bitmap.h"
#include "platform/canvas.h"

// Draws the box, grips and outer shading of a layer, maps points between the client area and a
// layer's bitmap, and keeps the layer list. The list runs from bottom to top, and a layer with
// IsMask set belongs to the one just before it, so the two are moved and removed together. Changes
// to the list first call StoreCurrentImage, which writes current_ back to its layer, and finish
// through MakeLayerCurrent, which reloads current_ and fits the selection mask to it. Hit tests
// use ClientAreaBox, the same box the drawing uses.
void KVPrepareGripCanvas(TCanvas& canvas, TColor penColor, TBrushStyle brushStyle, TColor brushColor) {
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = 1;
  canvas.Pen.Color = penColor;
  canvas.Brush.Style = brushStyle;
  canvas.Brush.Color = brushColor;
}

void TKelvoraView::CalcLayerGripCoords(int32_t layer, TRect (&grips)[8]) {
  const TRect box = GetLayer(layer)->ClientAreaBox;
  const int32_t midX = (box.Left + box.Right) / 2, midY = (box.Top + box.Bottom) / 2;
  // Corners clockwise from the top left, then the middles of the left, right, top and bottom
  // sides. FindLayerGrip turns the index into a TKVGrip, so the order must stay in step with that
  // enumeration.
  const TPoint centres[8] = {{box.Left, box.Top},  {box.Right, box.Top}, {box.Right, box.Bottom},
                             {box.Left, box.Bottom}, {box.Left, midY},     {box.Right, midY},
                             {midX, box.Top},        {midX, box.Bottom}};
  for (int i = 0; i < 8; ++i) grips[i] = Rect(centres[i].x - 4, centres[i].y - 4, centres[i].x + 4, centres[i].y + 4);
}

void TKelvoraView::DrawLayerBox(TBitmap* bitmap, int32_t layer) {
  // A handler replaces the built-in drawing altogether.
  if (OnDrawLayerBox) return OnDrawLayerBox(this, bitmap, layer);
  TCanvas& canvas = bitmap->Canvas();
  canvas.Pen.Style = psDot;
  // pmNot inverts what lies beneath, which keeps the dots visible on light and dark images alike;
  // the clear brush leaves the inside untouched.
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
  KVPrepareGripCanvas(canvas, clBlack, bsSolid, clWhite);
  for (const TRect& grip : grips) canvas.Rectangle(grip);
}

void TKelvoraView::DrawLayerOuter(TBitmap* bitmap, int32_t layer) {
  // Three bytes are written for each pixel, so other formats are left alone.
  if (bitmap->GetPixelFormat() != pf24bit) return;
  const TRect box = GetLayer(layer)->ClientAreaBox;
  const int32_t width = bitmap->GetWidth();
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    const bool rowOutside = y < box.Top || y > box.Bottom;
    for (int32_t x = (y & 1); x < width; x += 2) {  // row and column both even or both odd
      // The edges count as inside. Outside them every second pixel turns grey in a chequered
      // pattern: row 3 takes columns 1, 3, 5 and so on.
      if (!rowOutside && x >= box.Left && x <= box.Right) continue;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 97;
    }
  }
}

// ---- layer coordinates ----

int32_t TKVLayer::GetWidth() const { return Width != 0 ? Width : Bitmap->GetWidth(); }

// A stored Height of 0 means the bitmap's own height.
int32_t TKVLayer::GetHeight() const { return Height != 0 ? Height : Bitmap->GetHeight(); }

int32_t TKVLayer::ConvXScr2Bmp(int32_t x) const {
  const int32_t w = GetWidth();
  if (w == 0) return 0;
  // The layer's offset is taken off in zoomed pixels first: PosX = 50 at zoom 200 removes 100. The
  // result is then scaled from the shown width to the bitmap's, so column 30 of a layer shown 200
  // wide with a 400-wide bitmap becomes 60.
  const int64_t c = Owner->XScr2Bmp(x - KVTrunc(PosX * Owner->GetZoomX() / 100));
  return int32_t(c * Bitmap->GetWidth() / w);
}

int32_t TKVLayer::ConvYScr2Bmp(int32_t y) const {
  const int32_t h = GetHeight();
  if (h == 0) return 0;
  const int64_t c = Owner->YScr2Bmp(y - KVTrunc(PosY * Owner->GetZoomY() / 100));
  return int32_t(c * Bitmap->GetHeight() / h);
}

// The reverse of ConvXScr2Bmp: scales to the shown width, converts, then adds the zoomed offset. A
// bitmap of width 0 skips the scaling, which would divide by zero.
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

// ---- the layer list ----

void TKelvoraView::StoreCurrentImage() {
  if (layersCurrent_ >= 0 && layersCurrent_ < GetLayersCount()) layers_[size_t(layersCurrent_)]->Bitmap = current_;
}

// The index is not checked here; callers must pass one that is in the list.
void TKelvoraView::MakeLayerCurrent(int32_t index) {
  layersCurrent_ = index;
  current_ = layers_[size_t(index)]->Bitmap;
  // The mask must have the size of the current image, so the selection is dropped and the mask
  // allocated anew when the sizes differ.
  if (mask_.GetWidth() != current_->GetWidth() || mask_.GetHeight() != current_->GetHeight()) {
    if (selected_) DeSelect();
    mask_.AllocateBits(current_->GetWidth(), current_->GetHeight(), maskDepth_);
  }
  CallBitmapChangeEvents();
  Update();
}

// A layer that is not selectable passes the choice down to the next one below; layer 0 is taken in
// any case.
void TKelvoraView::SetLayersCurrent(int32_t index) {
  if (index < 0 || index >= GetLayersCount() || index == layersCurrent_) return;
  StoreCurrentImage();
  while (index > 0 && !layers_[size_t(index)]->Selectable) --index;
  MakeLayerCurrent(index);
}

int32_t TKelvoraView::LayersAdd() {
  StoreCurrentImage();
  layers_.push_back(std::make_unique<TKVLayer>(this, false, current_));
  // The new layer has to be current before Clear, which works on current_.
  MakeLayerCurrent(GetLayersCount() - 1);
  Clear();
  return layersCurrent_;
}

void TKelvoraView::LayersInsert(int32_t index) {
  if (index < 0 || index > GetLayersCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  StoreCurrentImage();
  // Inserting at a mask's place would part it from its layer, so the new layer goes below both:
  // with A, B and the mask of B, index 2 becomes 1.
  if (index < GetLayersCount() && layers_[size_t(index)]->IsMask) --index;
  index = std::max(index, 0);
  auto layer = std::make_unique<TKVLayer>(this, false, current_);
  layer->Bitmap->Fill(0);
  layers_.insert(layers_.begin() + index, std::move(layer));
  MakeLayerCurrent(index);
}

void TKelvoraView::LayersRemove(int32_t index) {
  const int32_t count = GetLayersCount();
  if (count <= 1 || index < 0 || index >= count) return;
  StoreCurrentImage();
  const bool withMask = index + 1 < count && layers_[size_t(index) + 1]->IsMask;
  const int32_t removed = withMask ? 2 : 1;
  if (removed >= count) return;  // the list is never empty
  const bool currentRemoved = layersCurrent_ >= index && layersCurrent_ < index + removed;
  // The navigator has to let go of the bitmaps before erase destroys their layers.
  for (int32_t i = index; i < index + removed; ++i) ReleaseNavigatorImage(layers_[size_t(i)]->Bitmap);
  layers_.erase(layers_.begin() + index, layers_.begin() + index + removed);
  // Layers above the gap move down: with 5 layers, removing 1 and its mask at 2 turns current 4
  // into 2. If the current layer itself went, the one now at its place takes over, or else the
  // last.
  int32_t current = layersCurrent_;
  if (currentRemoved)
    current = std::min(index, GetLayersCount() - 1);
  else if (layersCurrent_ > index)
    current -= removed;
  MakeLayerCurrent(current);
}

void TKelvoraView::LayersClear() {
  StoreCurrentImage();
  while (GetLayersCount() > 1) {
    layers_.pop_back();
    // Run after each removal so that current_ does not go on pointing at the bitmap of a layer
    // that is gone.
    MakeLayerCurrent(0);
  }
  MakeLayerCurrent(0);
  Clear();
}

namespace {
// The target index counts in the list after the item has been taken out: moving A from 0 to 2 in
// A, B, C, D gives B, C, A, D.
template <typename T>
void MoveItem(std::vector<T>& list, int32_t from, int32_t to) {
  T item = std::move(list[size_t(from)]);
  list.erase(list.begin() + from);
  if (to < 0 || size_t(to) > list.size()) {
    // The item goes back to its place before the throw, so a bad target leaves the list as it was.
    list.insert(list.begin() + from, std::move(item));
    throw EListError("List index out of bounds (" + std::to_string(to) + ")");
  }
  list.insert(list.begin() + to, std::move(item));
}
}  // namespace

void TKelvoraView::LayersMove(int32_t curIndex, int32_t newIndex) {
  GetLayer(curIndex);
  const int32_t count = GetLayersCount();
  if (newIndex < 0 || newIndex >= count) return;
  StoreCurrentImage();
  // Indexes shift during the moves, but the layer objects stay where they are, so the layers are
  // followed by pointer and looked up again afterwards.
  const TKVLayer* current = GetCurrentLayer();
  TKVLayer* moved = GetLayer(curIndex);
  TKVLayer* mask = curIndex + 1 < count && layers_[size_t(curIndex) + 1]->IsMask ? layers_[size_t(curIndex) + 1].get()
                                                                                   : nullptr;
  // The place of the layer's own mask means one step up for the pair, so the target is moved past
  // the mask.
  if (mask && newIndex == curIndex + 1) newIndex = curIndex + 2;
  if (newIndex >= count) throw EListError("List index out of bounds (" + std::to_string(newIndex) + ")");
  MoveItem(layers_, curIndex, newIndex);
  const auto indexOf = [&](const TKVLayer* layer) {
    return int32_t(std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.get() == layer; }) -
                   layers_.begin());
  };
  if (mask) {
    const int32_t l = indexOf(moved), m = indexOf(mask);
    // Taking out a mask that lies below its layer shifts the layer down by one, so l is then the
    // place right after it; otherwise that place is l + 1. In A, L, M, D, moving L to 3 gives A,
    // M, D, L and then A, D, L, M.
    MoveItem(layers_, m, m < l ? l : l + 1);
  }
  MakeLayerCurrent(indexOf(current));
}

// Searches from the top layer down and returns -1 when none is hit. Where a layer has an alpha
// channel, a fully transparent pixel lets the search go on below, unless kvsoSelectTranspLayers is
// set.
int32_t TKelvoraView::FindLayerAt(int32_t x, int32_t y) {
  for (int32_t i = GetLayersCount() - 1; i >= 0; --i) {
    TKVLayer& layer = *layers_[size_t(i)];
    const TRect& box = layer.ClientAreaBox;
    if (!layer.Selectable || x < box.Left || x > box.Right || y < box.Top || y > box.Bottom) continue;
    TKVBitmap& image = *layer.Bitmap;
    if (!image.GetHasAlphaChannel() || selectionOptions_.Contains(kvsoSelectTranspLayers)) return i;
    // The box includes its far edges and the conversion rounds, so the point is held within the
    // bitmap before its alpha is read.
    const int32_t bx = std::clamp(layer.ConvXScr2Bmp(x), 0, std::max(image.GetWidth() - 1, 0));
    const int32_t by = std::clamp(layer.ConvYScr2Bmp(y), 0, std::max(image.GetHeight() - 1, 0));
    if (image.GetAlpha(bx, by) != 0) return i;
  }
  return -1;
}

TKVGrip TKelvoraView::FindLayerGrip(int32_t x, int32_t y) {
  if (layersCurrent_ < 0 || layersCurrent_ >= GetLayersCount()) return kvNone;
  TRect grips[8];
  CalcLayerGripCoords(layersCurrent_, grips);
  // The first match wins, so on a small box whose grips overlap a corner goes before a side.
  for (int32_t i = 0; i < 8; ++i)
    if (x >= grips[i].Left && x <= grips[i].Right && y >= grips[i].Top && y <= grips[i].Bottom) return TKVGrip(i + 1);
  return kvNone;
}

void TKelvoraView::DoLayerNotify(int32_t layer, TKVLayerEvent event) {
  // The handler runs with the saved SelectionBase in force. The swap is undone on both ways out,
  // as an exception would otherwise leave the two values exchanged.
  std::swap(SelectionBase, savedSelectionBase_);
  try {
    if (OnLayerNotify) OnLayerNotify(this, layer, event);
  } catch (...) {
    std::swap(SelectionBase, savedSelectionBase_);
    throw;
  }
  std::swap(SelectionBase, savedSelectionBase_);
}
