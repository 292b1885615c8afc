// Thumbnail grid: drawing one cell (frame, background, picture, captions, borders, selection).
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/library_init.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/virtual_image_list.h"
#include "imaging/processing/distortions.h"
#include "imaging/processing/shadows.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/view/view_background.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// Offsets of the code points of a UTF-8 text, and its length at the end.
std::vector<size_t> CodePointStarts(const std::string& text) {
  std::vector<size_t> starts;
  // A byte of the form 10xxxxxx continues a code point, so it adds no offset. A two-byte letter
  // followed by "a" gives 0, 2, 3: two starts, then the text length. The closing entry makes the
  // count size() - 1 and lets callers cut at the very end.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// nearbyint follows the current rounding mode, which by default sends halves to the even
// neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// Draws the whole bitmap into (x, y, w, h) of dest.
void RenderInto(TKVBitmap& bitmap, TBitmap* dest, int32_t x, int32_t y, int32_t w, int32_t h, bool alpha) {
  TKVRowCache rows;
  TKVLookup xs, ys;
  bitmap.RenderToTBitmap(dest, rows, xs, ys, nullptr, x, y, w, h, 0, 0, bitmap.GetWidth(), bitmap.GetHeight(), alpha,
                         false, 255, rfNone, true, kvlNormal);
}

// Wraps a stored image and its alpha without copying; false when its pixels are not at hand.
bool WrapStored(TKVVirtualImageList& store, TKVVirtualImageInfo* entry, TKVBitmap& wrapper) {
  uint8_t* bits = store.GetImageBits(entry);
  const int32_t w = store.GetImageWidth(entry), h = store.GetImageHeight(entry);
  if (!bits || w < 1 || h < 1) return false;
  // The wrapper points at the store's own pixels, so it must not be used after the store releases
  // them. One-bit images become kv1g; any other depth is read as 24-bit RGB.
  wrapper.EncapsulateMemory(bits, w, h, store.GetImageBitCount(entry) == 1 ? kv1g : kv24RGB, true);
  if (uint8_t* alpha = store.GetAlphaBits(entry)) {
    wrapper.GetAlphaChannel()->EncapsulateMemory(alpha, w, h, kv8g, true);
    wrapper.GetAlphaChannel()->Full = false;
  }
  return true;
}

void SetPlainPen(TCanvas& canvas, TColor color) {
  canvas.Pen.Color = color;
  canvas.Pen.Width = 1;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  // A clear brush makes the Rectangle and RoundRect calls that follow draw outlines and leave the
  // inside untouched. FillSolid switches the brush back to solid.
  canvas.Brush.Style = bsClear;
}

void FillSolid(TCanvas& canvas, TColor color, const TRect& rect) {
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = color;
  canvas.FillRect(rect);
}

}  // namespace

// Cuts whole code points off one end until the text fits. kvmtsLeft keeps the start and kvmtsRight
// keeps the end. textWidth may be null; otherwise it receives the width of the text returned.
std::string KVShortenCaption(TCanvas& canvas, const std::string& caption, int32_t width, TKVMTruncSide side,
                             int32_t* textWidth) {
  std::string text = caption;
  int32_t w = canvas.TextWidth(text);
  if (textWidth) *textWidth = w;
  if (w <= width) return text;
  const std::vector<size_t> starts = CodePointStarts(caption);
  const int32_t length = static_cast<int32_t>(starts.size()) - 1;
  // For "abcde", kvmtsLeft tries "abc...", "ab...", "a...", while kvmtsRight tries "...bcde" down
  // to "...e". At least one code point stays, so the result can still be wider than asked. A
  // caption too short for a first step, such as two code points with kvmtsLeft, comes back whole.
  for (int32_t k = 2; length - k + (side == kvmtsRight ? 1 : 0) > 0; ++k) {
    if (side == kvmtsLeft)
      text = caption.substr(0, starts[size_t(length - k)]) + "...";
    else
      text = "..." + caption.substr(starts[size_t(k - 1)]);
    w = canvas.TextWidth(text);
    if (textWidth) *textWidth = w;
    if (w <= width) break;
  }
  return text;
}

// The rectangle is relative to the top left corner of the drawn picture, not to the cell or the
// view. An index without an item gives an empty rectangle.
TRect TKelvoraMView::GetImageRect(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  const TKVImageInfo* item = ItemOrNull(idx);
  return item ? item->imageRect : TRect{0, 0, 0, 0};
}

void TKelvoraMView::DrawImage(TBitmap* dest, PKVImageInfo info, int32_t idx, bool selected) {
  if (!dest || !info) return;
  // The lock is held for the whole draw, so the event handlers called below run under it too.
  std::lock_guard lock(gThreadCS);
  TCanvas& canvas = dest->Canvas();
  TKVImageInfo& item = *info;
  const int32_t topGap = ShowText ? upperGap_ : userUpperGap_;
  const int32_t bottomGap = ShowText ? bottomGap_ : userBottomGap_;
  // Item positions are in scrolled content coordinates; subtracting the view offset gives
  // positions on dest.
  int32_t W = thumbWidth_, H = thumbHeight_, left = item.x - viewX_, top = item.y - viewY_;
  if (OnBeforeImageDraw) OnBeforeImageDraw(this, idx, left, top, &canvas);
  // Both preset bitmaps must exist. The one drawn depends on idx == selected_, not on the selected
  // argument, and the cell then shrinks to presetInner_, so everything later is laid out inside
  // that frame.
  const bool preset = presetNormal_ && presetSelected_;
  if (preset) {
    RenderInto(idx == selected_ ? *presetSelected_ : *presetNormal_, dest, left, top, W, H, false);
    W = presetInner_.Width();
    H = presetInner_.Height();
    left += presetInner_.Left;
    top += presetInner_.Top;
  }
  if (OnBeforeImageDrawEx) {
    // The handler gets the cell with its origin at 0, 0 and may change it. If it turns a 100 by
    // 100 cell into 5, 5, 95, 95, the cell becomes 90 by 90 and moves by 5 both ways.
    TRect thumbRect{0, 0, W, H};
    OnBeforeImageDrawEx(this, idx, left, top, dest, thumbRect);
    W = thumbRect.Width();
    H = thumbRect.Height();
    left += thumbRect.Left;
    top += thumbRect.Top;
  }
  int32_t infoHeight = 0;
  if (ShowText && !item.infoText->GetCaption().empty()) {
    // The font must be set before measuring, since TextHeight depends on it. DrawCaptions later
    // places the info text with this same height.
    canvas.Font = item.infoText->Font;
    infoHeight = canvas.TextHeight(item.infoText->GetCaption());
  }
  // Height left for the picture: 100 with gaps of 4 and 20 and an info line of 14 leaves 62. Large
  // gaps can make it negative, which DrawStoredPicture handles.
  const int32_t area = H - bottomGap - topGap - infoHeight;
  const bool acdSelected = selected && selectionStyle_ == kvssACD;
  const TColor fill = acdSelected ? clHighlight : drawImageBackground_ ? item.background : thumbnailsBackground_;
  if (fillThumbnail_)
    KVDrawBackground(GetComponentState(), &canvas, dest, thumbnailsBackgroundStyle_, fill, left, top, W, H, 0, 0, 0, 0,
                     chessboardSize_, chessboardBrushStyle_, gradientEndColor_, nullptr, kvwoNormal);

  const TRect cell{left, top, left + W, top + H};
  TRect placed{0, 0, 0, 0};  // where the picture went, (x, y, x + w, y + h)
  const bool hasPicture = item.image || item.cache;
  if (hasPicture) placed = DrawStoredPicture(dest, item, idx, cell, topGap, area);
  // Without a picture these all stay 0, and the code using them is guarded by hasPicture.
  const int32_t x = placed.Left, y = placed.Top, w = placed.Width(), h = placed.Height();
  if (hasPicture) {
    if (thumbnailsInternalBorder_) {
      SetPlainPen(canvas, thumbnailsInternalBorderColor_);
      // imageRect is added to the picture's position, so with a soft shadow the line follows the
      // picture itself rather than the shadow around it.
      canvas.Rectangle(x + item.imageRect.Left, y + item.imageRect.Top, x + item.imageRect.Right,
                       y + item.imageRect.Bottom);
    }
    if (fillThumbnail_) {
      // Four strips cover the cell around the picture without touching it. For an 80 by 60 picture
      // at 10, 20 in a 100 by 100 cell, the side strips take the full height and the other two
      // span x from 10 to 90.
      FillSolid(canvas, fill, TRect{left, top, x, top + H});
      FillSolid(canvas, fill, TRect{x + w, top, left + W, top + H});
      FillSolid(canvas, fill, TRect{x, top, x + w, y});
      FillSolid(canvas, fill, TRect{x, y + h, x + w, top + H});
    }
  }

  int32_t bottomStrip = 0;
  if (ShowText) DrawCaptions(canvas, item, cell, acdSelected, bottomGap, infoHeight, bottomStrip);

  // With a bottom caption 13 high, bottomStrip is 16. In a cell 100 high the upper frame then ends
  // at 83 and the caption frame runs from 86 to 99, leaving two rows between them.
  if (style_ == kvmsACD) {
    if (hasPicture) KVDraw3DRect(&canvas, x, y, x + w - 1, y + h - 1, clGray, clWhite);
    if (topGap + bottomGap > 0 || (ShowText && !item.infoText->GetCaption().empty()))
      KVDraw3DRect(&canvas, left, top, left + W - 1, top + H - bottomStrip - 1, clWhite, clBlack);
    if (ShowText && !item.bottomText->GetCaption().empty())
      KVDraw3DRect(&canvas, left, top + H - bottomStrip + 2, left + W - 1, top + H - 1, clGray, clWhite);
  }

  // The handler runs after the content and before the outer borders, so those are drawn over
  // whatever it paints nearby.
  if (OnImageDraw) OnImageDraw(this, idx, cell.Left, cell.Top, &canvas);

  // ThumbnailsRoundCorners is a divisor, so a larger value gives a smaller radius: a 120 by 90
  // cell with 6 gives 15.
  const int32_t radius = ThumbnailsRoundCorners > 0 ? std::min(W, H) / ThumbnailsRoundCorners : 0;
  // Captions, fills and the handler may have changed pen and brush, so both are set again; a
  // filled brush here would paint over the cell.
  SetPlainPen(canvas, thumbnailsBorderColor_);
  // Each pass draws one ring further out, so the border grows outside the cell and takes no room
  // from the picture.
  for (int32_t i = 1; i <= thumbnailsBorderWidth_; ++i) {
    if (radius > 0)
      canvas.RoundRect(left - i, top - i, left + W + i, top + H + i, radius, radius);
    else
      canvas.Rectangle(left - i, top - i, left + W + i, top + H + i);
  }

  // ACD selection already shows through the highlight colours. The other styles draw rings from
  // the same starting edge as the border, hence over it, unless a preset frame or an
  // OnBeforeImageDrawEx handler is in use.
  if (selected && selectionStyle_ != kvssACD && !OnBeforeImageDrawEx && !preset) {
    SetPlainPen(canvas, selectionColor_);
    const int32_t n = Focused() ? selectionWidth_ : selectionWidthNoFocus_;
    for (int32_t i = 1; i <= n; ++i) canvas.Rectangle(left - i, top - i, left + W + i, top + H + i);
  }
}

// Draws from the cache entry when there is one, else from the stored image, and returns the
// picture's place even if nothing could be drawn. The caller must make sure that one of the two
// exists.
TRect TKelvoraMView::DrawStoredPicture(TBitmap* dest, TKVImageInfo& item, int32_t idx, const TRect& cell,
                                       int32_t topGap, int32_t area) {
  const int32_t W = cell.Width();
  const bool fromStore = item.cache == nullptr;
  TKVVirtualImageList& store = fromStore ? *imageStore_ : *cacheStore_;
  TKVVirtualImageInfo* entry = fromStore ? item.image : item.cache;
  const int32_t sw = store.GetImageWidth(entry), sh = store.GetImageHeight(entry);
  int32_t w = sw, h = sh;
  // A cached picture keeps its own size. A stored one is fitted when it exceeds the room, or in
  // any case when enableResamplingOnMinor_ is set.
  if (fromStore && (enableResamplingOnMinor_ || sw > W || sh > area)) KVFitResample(sw, sh, W, area, w, h);
  // Gaps taller than the cell leave no room for the picture.
  w = std::max(w, 0);
  h = std::max(h, 0);
  const int32_t x = cell.Left + (W - w) / 2, y = cell.Top + topGap + (area - h) / 2;
  const TRect placed{x, y, x + w, y + h};
  TKVBitmap source;
  if (w < 1 || h < 1 || !WrapStored(store, entry, source)) return placed;
  // Cached pictures are drawn as they are, and item.imageRect keeps the value from an earlier
  // draw.
  if (!fromStore) {
    RenderInto(source, dest, x, y, w, h, true);
    return placed;
  }
  // Shrinking black and white pixels needs tones in between, which one bit cannot hold, so the
  // target becomes 24-bit.
  const bool oneBitReduced = source.GetPixelFormat() == kv1g && (sw > w || sh > h);
  TKVBitmap drawn(w, h, oneBitReduced ? kv24RGB : source.GetPixelFormat());
  _KVResampleKVBitmap(&source, &drawn, oneBitReduced ? rfFastLinear : ThumbnailDisplayFilter);
  if (ThumbnailsRoundCorners > 0) {
    const int32_t r = std::min(W, cell.Height()) / ThumbnailsRoundCorners;
    _KVRoundImage(&drawn, r, r, nullptr, nullptr);
  }
  // Set before the shadow step, because AddShadow can return early and leave this full-size
  // rectangle in force.
  item.imageRect = TRect{0, 0, w, h};
  if (SoftShadow.Enabled) AddShadow(drawn, item.imageRect);
  RenderInto(drawn, dest, x, y, w, h, enableAlphaChannel_);
  // The picture handed over already has its corners and shadow, so the cached branch above repeats
  // neither.
  if (enableImageCaching_) StoreCacheEntry(idx, drawn);
  return placed;
}

// Shadows the picture and fits the result back into its size; imageRect becomes the place of the
// picture itself inside it.
void TKelvoraMView::AddShadow(TKVBitmap& picture, TRect& imageRect) {
  const int32_t w = picture.GetWidth(), h = picture.GetHeight();
  TKVBitmap work;
  work.Assign(&picture);
  if (work.GetPixelFormat() != kv24RGB) work.ConvertToPixelFormat(kv24RGB);
  _KVAddSoftShadow(&work, SoftShadow.Radius, SoftShadow.OffsetX, SoftShadow.OffsetY, true, TRGB{0, 0, 0}, nullptr,
                   nullptr);
  const int32_t shadowedW = work.GetWidth(), shadowedH = work.GetHeight();
  if (shadowedW < 1 || shadowedH < 1) return;
  const double sx = double(w) / shadowedW, sy = double(h) / shadowedH;
  // The growth is taken as equal on both sides. A picture 100 wide that grows to 120 gives dx 10
  // and a scale of 0.833, so the left edge lands at 8 and the right at 92 + 1 = 93.
  const int32_t dx = (shadowedW - w) / 2, dy = (shadowedH - h) / 2;
  imageRect = TRect{RoundEven(dx * sx), RoundEven(dy * sy), RoundEven((w + dx) * sx) + 1, RoundEven((h + dy) * sy) + 1};
  // The size stays w by h, so the position the caller worked out earlier still holds.
  picture.Allocate(w, h, kv24RGB);
  _KVResampleKVBitmap(&work, &picture, rfNone);
}

// Draws the top, info and bottom captions, skipping empty ones. All three text objects must exist.
// bottomStrip returns the height taken by the bottom caption, or 0 without one.
void TKelvoraMView::DrawCaptions(TCanvas& canvas, TKVImageInfo& item, const TRect& cell, bool acdSelected,
                                 int32_t bottomGap, int32_t infoHeight, int32_t& bottomStrip) {
  const int32_t left = cell.Left, top = cell.Top, W = cell.Width(), H = cell.Height();
  // Sets the caption's font and brush; returns the shortened text and its size.
  const auto prepare = [&](TKVMText& caption, int32_t& width, int32_t& height) {
    canvas.Font = caption.Font;
    canvas.Brush.Style = caption.BackgroundStyle;
    if (acdSelected) {
      // This must follow the font assignment, which would otherwise bring back the caption's own
      // colour.
      canvas.Font.Color = clHighlightText;
      if (caption.BackgroundStyle != bsClear) canvas.Brush.Color = clHighlight;
    } else if (caption.BackgroundStyle != bsClear) {
      canvas.Brush.Color = caption.Background;
    }
    std::string text = KVShortenCaption(canvas, caption.GetCaption(), W, caption.TruncSide, &width);
    height = canvas.TextHeight(text);
    return text;
  };
  int32_t tw = 0, th = 0;
  if (TKVMText& caption = *item.topText; !caption.GetCaption().empty()) {
    const std::string text = prepare(caption, tw, th);
    if (style_ == kvmsFlat && caption.BackgroundStyle != bsSolid) canvas.FillRect(TRect{left, top, left + W, top + th});
    // Centres the text. If even the shortened text is wider than the cell, the offset is negative
    // and the text starts left of it.
    canvas.TextOut(left + (W - tw) / 2, top, text);
  }
  if (TKVMText& caption = *item.infoText; !caption.GetCaption().empty()) {
    const std::string text = prepare(caption, tw, th);
    // The info line sits directly above the bottom gap, in the space DrawImage kept out of the
    // picture area.
    const int32_t textTop = top + H - bottomGap - infoHeight;
    if (style_ == kvmsFlat && caption.BackgroundStyle == bsSolid)
      canvas.FillRect(TRect{left, textTop, left + W, top + H - bottomGap});
    canvas.TextOut(left + (W - tw) / 2, textTop, text);
  }
  bottomStrip = 0;
  if (TKVMText& caption = *item.bottomText; !caption.GetCaption().empty()) {
    const std::string text = prepare(caption, tw, th);
    if (caption.BackgroundStyle == bsSolid) canvas.FillRect(TRect{left, top + H - th - 1, left + W, top + H});
    canvas.TextOut(left + 1 + (W - tw - 2) / 2, top + H - th - 1, text);
    // The text and its band take th + 1 rows; the other two separate the ACD frames.
    bottomStrip = th + 3;
  }
}
