// Frame compositing of animated GIFs: the previous frame's disposal, then the frame drawn over
// the screen with its transparency.
#include "imaging/io/gif_compositing.h"

#include <algorithm>
#include <cstring>

#include "imaging/params/io_params.h"
#include "imaging/core/engines/rgb_rows.h"

namespace {

void FillRow(TRGB* row, int32_t count, const TRGB& colour) { std::fill_n(row, count, colour); }

// Counts the pixels whose alpha is not 255; notOpaque_ holds this count for the whole screen.
int64_t NotOpaque(const uint8_t* alpha, int32_t count) {
  return count - std::count(alpha, alpha + count, uint8_t(255));
}

}  // namespace

// The right and bottom edges are taken before left and top are raised to 0, so the part cut off is
// lost from the size too. On a screen 100 wide, left -5 and width 20 give right 15, left 0 and
// width 15. A rectangle wholly outside gets a width or height of 0.
TGIFCompositor::TRect TGIFCompositor::Clamp(TRect rect) {
  const int32_t right = std::min(rect.left + rect.width, screen_.GetWidth());
  const int32_t bottom = std::min(rect.top + rect.height, screen_.GetHeight());
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.width = std::max(right - rect.left, 0);
  rect.height = std::max(bottom - rect.top, 0);
  return rect;
}

// Runs change on the alpha row of each line of rect. Taking the row's count off notOpaque_ before
// and adding it back after keeps the total exact, so Full can be set without scanning the whole
// screen. Rows are addressed without a bounds check, so rect must already be clamped.
template <typename Change>
void TGIFCompositor::ChangeAlpha(const TRect& rect, Change change) {
  TKVBitmap& alpha = *screen_.GetAlphaChannel();
  for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
    uint8_t* row = alpha.GetScanLine(y) + rect.left;
    notOpaque_ -= NotOpaque(row, rect.width);
    change(y, row);
    notOpaque_ += NotOpaque(row, rect.width);
  }
  alpha.Full = notOpaque_ == 0;
}

// The size check comes before any change, so a refused frame leaves the screen and the stored
// state of the previous frame alone. After it the order is fixed: dispose of the previous frame,
// enlarge the screen, save what this frame will cover, draw, and remember the frame for the next
// call.
bool TGIFCompositor::AddFrame(TKVBitmap& frame, TIOParamsVals& params, int64_t frameData) {
  // The screen only grows: the bound holds for the size it grows to.
  const int32_t width = std::max({params.GIF_WinWidth, frame.GetWidth(), screen_.GetWidth()});
  const int32_t height = std::max({params.GIF_WinHeight, frame.GetHeight(), screen_.GetHeight()});
  const TRect rect{params.GIF_XPos, params.GIF_YPos, frame.GetWidth(), frame.GetHeight()};
  TRect restored;  // what the frame covers of the screen, kept while it shows
  if (params.GIF_Action == ioGIF_RestorePrev) {
    // Clamp cannot serve here because it uses the screen's present size, and the screen grows only
    // after this check. A frame outside the screen can make the sizes negative, so they are raised
    // to 0 where they are passed on.
    restored.left = std::clamp(rect.left, 0, width);
    restored.top = std::clamp(rect.top, 0, height);
    restored.width = std::min(rect.left + rect.width, width) - restored.left;
    restored.height = std::min(rect.top + rect.height, height) - restored.top;
  }
  if (width > 0 && height > 0 &&
      !KVGIFScreenFits(width, height, frameData, int64_t(frame.GetWidth()) * frame.GetHeight(),
                  std::max(restored.width, 0), std::max(restored.height, 0)))
    return Refuse("GIF screen is larger than the memory allowed for an image");
  const TRGB background = params.GIF_Background;
  Dispose(background);
  MakeScreen(width, height, background);
  // Saving after MakeScreen clamps the area to the enlarged screen, and saving before Draw catches
  // the pixels the frame is about to hide.
  if (params.GIF_Action == ioGIF_RestorePrev) SaveCovered(rect);
  Draw(frame, rect.left, rect.top);
  previous_ = rect;
  // The action is stored before the parameters are reset; the next call's Dispose acts on it. The
  // reset leaves params with position 0, 0.
  previousAction_ = params.GIF_Action;
  params.GIF_Action = ioGIF_DrawBackground;
  params.GIF_XPos = 0;
  params.GIF_YPos = 0;
  return true;
}

bool TGIFCompositor::Refuse(const char* why) {
  refusal_ = why;
  return false;
}

void TGIFCompositor::Dispose(const TRGB& background) {
  if (screen_.IsEmpty()) return;
  if (previousAction_ == ioGIF_DrawBackground) {
    const TRect r = Clamp(previous_);
    ChangeAlpha(r, [&](int32_t y, uint8_t* alpha) {
      // The area gets the background colour but an alpha of 0, so it becomes transparent again.
      FillRow(reinterpret_cast<TRGB*>(screen_.GetScanLine(y)) + r.left, r.width, background);
      std::memset(alpha, 0, size_t(r.width));
    });
  } else if (previousAction_ == ioGIF_RestorePrev && !covered_.IsEmpty()) {
    // Dispose runs before MakeScreen, so coveredRect_ still fits the screen it was clamped to. The
    // saved alpha is put back through ChangeAlpha to keep the count right.
    covered_.CopyRectTo(screen_, 0, 0, coveredRect_.left, coveredRect_.top, coveredRect_.width, coveredRect_.height);
    TKVBitmap& saved = *covered_.GetAlphaChannel();
    ChangeAlpha(coveredRect_, [&](int32_t y, uint8_t* alpha) {
      std::memcpy(alpha, saved.GetScanLine(y - coveredRect_.top), size_t(coveredRect_.width));
    });
    covered_.FreeImage(true);
  }
}

// Allocates the screen on the first frame and enlarges it for a frame larger than the screen.
void TGIFCompositor::MakeScreen(int32_t width, int32_t height, const TRGB& background) {
  const int32_t oldWidth = screen_.GetWidth(), oldHeight = screen_.GetHeight();
  if (width == 0 || height == 0) return;  // nothing to show; frames draw nowhere
  if (!screen_.IsEmpty() && oldWidth >= width && oldHeight >= height) return;
  width = std::max(width, oldWidth);
  height = std::max(height, oldHeight);
  TKVBitmap old;
  screen_.SwitchTo(old);
  screen_.SetLocation(kvMemory);
  screen_.Allocate(width, height, kv24RGB);
  TKVBitmap& alpha = *screen_.GetAlphaChannel();
  for (int32_t y = 0; y < height; ++y) {
    FillRow(reinterpret_cast<TRGB*>(screen_.GetScanLine(y)), width, background);
    // A new screen is transparent; the area added to an old one is opaque.
    std::memset(alpha.GetScanLine(y), old.IsEmpty() ? 0 : 255, size_t(width));
  }
  if (!old.IsEmpty()) {
    old.CopyRectTo(screen_, 0, 0, 0, 0, oldWidth, oldHeight);
    old.GetAlphaChannel()->CopyRectTo(alpha, 0, 0, 0, 0, oldWidth, oldHeight);
  } else {
    // On a new screen no pixel is opaque, so a 10 by 10 screen starts at 100. On an enlarged one
    // the count stays as it was: the old pixels bring their alpha along and the added ones are
    // 255.
    notOpaque_ = int64_t(width) * height;
  }
  alpha.Full = notOpaque_ == 0;
}

void TGIFCompositor::SaveCovered(const TRect& rect) {
  coveredRect_ = Clamp(rect);
  // Freeing before the size check leaves covered_ empty for a frame outside the screen, and
  // Dispose then has nothing to restore.
  covered_.FreeImage(true);
  if (coveredRect_.width == 0 || coveredRect_.height == 0) return;
  covered_.SetLocation(kvMemory);
  covered_.Allocate(coveredRect_.width, coveredRect_.height, kv24RGB);
  screen_.CopyRectTo(covered_, coveredRect_.left, coveredRect_.top, 0, 0, coveredRect_.width, coveredRect_.height);
  screen_.GetAlphaChannel()->CopyRectTo(*covered_.GetAlphaChannel(), coveredRect_.left, coveredRect_.top, 0, 0,
                                        coveredRect_.width, coveredRect_.height);
}

// Normal blending at full opacity; the screen's alpha keeps the larger value.
void TGIFCompositor::Draw(TKVBitmap& frame, int32_t left, int32_t top) {
  const TRect r = Clamp(TRect{left, top, frame.GetWidth(), frame.GetHeight()});
  if (r.width == 0 || r.height == 0) return;
  TRGBRowReader rows(frame);
  TKVBitmap* frameAlpha = frame.GetHasAlphaChannel() ? frame.GetAlphaChannel() : nullptr;
  // These are the frame's first visible column and row: with left at -5, r.left is 0 and fromX is
  // 5.
  const int32_t fromX = r.left - left, fromY = r.top - top;
  ChangeAlpha(r, [&](int32_t screenY, uint8_t* outAlpha) {
    const int32_t y = screenY - r.top;
    const TRGB* in = rows.Read(fromY + y) + fromX;
    TRGB* out = reinterpret_cast<TRGB*>(screen_.GetScanLine(screenY)) + r.left;
    // A frame without an alpha channel replaces the screen's pixels and makes them opaque.
    if (!frameAlpha) {
      std::memcpy(out, in, size_t(r.width) * sizeof(TRGB));
      std::memset(outAlpha, 255, size_t(r.width));
      return;
    }
    const uint8_t* inAlpha = frameAlpha->GetScanLine(fromY + y) + fromX;
    for (int32_t x = 0; x < r.width; ++x) {
      const int32_t a = inAlpha[x];
      if (a == 0) continue;
      if (a == 255) {
        out[x] = in[x];
      } else {
        // Adding 127 rounds to the nearest value: in 200 over out 100 with a 128 gives (25600 +
        // 12700 + 127) / 255 = 150.
        out[x].r = uint8_t((in[x].r * a + out[x].r * (255 - a) + 127) / 255);
        out[x].g = uint8_t((in[x].g * a + out[x].g * (255 - a) + 127) / 255);
        out[x].b = uint8_t((in[x].b * a + out[x].b * (255 - a) + 127) / 255);
      }
      // Taking the larger alpha means that drawing over an opaque pixel cannot make it
      // transparent.
      outAlpha[x] = std::max(outAlpha[x], inAlpha[x]);
    }
  });
}
