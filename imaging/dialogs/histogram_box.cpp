/*
 * Draws the histogram into bitmap_ and leaves Paint nothing but a copy. The appearance setters,
 * and FollowSize on a new size, go through Update, which runs Redraw and then invalidates. Sizes
 * reach FollowSize from SetBounds while no handle exists and from Resize afterwards. The attached
 * component is not owned: a free notification clears proc_ when it goes. Attaching one, or
 * assigning GrayColor or Font, draws nothing here, so the caller has to call Update.
 */
#include "imaging/dialogs/histogram_box.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/processing/kelvora_proc.h"
#include "platform/canvas.h"

namespace {

// Nearest integer, ties to even.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

uint32_t Count(const THistogramItem& item, THistogramKindItem channel) {
  switch (channel) {
    case hkRed: return item.red;
    case hkGreen: return item.green;
    case hkBlue: return item.blue;
    default: return item.grey;
  }
}

// Also the painting order: a later channel covers an earlier one where they overlap, so grey ends
// up on top.
constexpr THistogramKindItem kChannels[] = {hkRed, hkGreen, hkBlue, hkGray};

}  // namespace

THistogramBox::THistogramBox(TComponent* owner) : TControl(owner) {
  bitmap_.SetPixelFormat(pf24bit);
  SetBounds(0, 0, 256, 105);
  Update();
}

// Detaches through the setter, so the component does not keep a notification entry for a destroyed
// box.
THistogramBox::~THistogramBox() { SetAttachedKelvoraProc(nullptr); }

void THistogramBox::SetAttachedKelvoraProc(TKelvoraProc* proc) {
  if (proc == proc_) return;
  if (proc_) proc_->RemoveFreeNotification(this);
  proc_ = proc;
  if (proc_) proc_->FreeNotification(this);
}

// The old drawing stays in bitmap_ until the next Update, which then finds no image and leaves
// plain background.
void THistogramBox::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == opRemove && component == proc_) proc_ = nullptr;
}

void THistogramBox::SetBackground(TColor colour) {
  background_ = colour;
  Update();
}

void THistogramBox::SetHistogramKind(THistogramKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  Update();
}

void THistogramBox::SetLabels(THistogramLabels labels) {
  if (labels == labels_) return;
  labels_ = labels;
  Update();
}

void THistogramBox::SetCompBar(bool compBar) {
  if (compBar == compBar_) return;
  compBar_ = compBar;
  Update();
}

void THistogramBox::SetHistogramStyle(THistogramStyle style) {
  if (style == style_) return;
  style_ = style;
  Update();
}

void THistogramBox::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  TControl::SetBounds(left, top, width, height);
  if (!HandleAllocated()) FollowSize();
}

void THistogramBox::Resize() { FollowSize(); }

void THistogramBox::FollowSize() {
  const TRect client = GetClientRect();
  if (client.Width() == bitmap_.GetWidth() && client.Height() == bitmap_.GetHeight()) return;
  bitmap_.SetSize(std::max(client.Width(), 0), std::max(client.Height(), 0));
  Update();
}

void THistogramBox::Update() {
  Redraw();
  Invalidate();
}

void THistogramBox::Paint() { GetCanvas().Draw(0, 0, bitmap_); }

void THistogramBox::Redraw() {
  const int32_t width = bitmap_.GetWidth();
  const int32_t height = bitmap_.GetHeight();
  if (width <= 0 || height <= 0) return;
  TCanvas& canvas = bitmap_.Canvas();
  // The label code below leaves the brush at bsClear, so it has to be solid again before the fill.
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = background_;
  canvas.FillRect(TRect{0, 0, width, height});
  canvas.Pen.Color = clBlack;
  TKVBitmap* image = proc_ ? proc_->GetKVBitmap() : nullptr;
  if (!image || image->GetWidth() <= 0 || image->GetHeight() <= 0) return;

  THistogram histogram{};
  proc_->GetHistogram(&histogram);
  // One maximum is shared by the chosen channels, which keeps their heights comparable.
  uint32_t max = 0;
  for (const THistogramItem& item : histogram)
    for (THistogramKindItem channel : kChannels)
      if (kind_.Contains(channel)) max = std::max(max, Count(item, channel));
  // Reached for an empty kind_ too; the divisions by max below need it non-zero.
  if (max == 0) return;

  int32_t w = width;
  int32_t h = height;
  int32_t x0 = 0;
  const int32_t fh = std::abs(Font.GetHeight());
  // A font height of 11 gives 13 rows of bar, and with the gap of 2 the plot loses 15.
  const int32_t bh = static_cast<int32_t>(fh * 1.2);
  if (compBar_) h -= bh + 2;
  // The column is sized for the image's pixel total, not for max, so the plot does not shift with
  // the distribution. The product is taken in 64 bits.
  const std::string widest = std::to_string(int64_t(image->GetWidth()) * image->GetHeight());
  if (labels_.Contains(hlVertical)) {
    canvas.Font = Font;
    canvas.Brush.Style = bsClear;
    const int32_t column = canvas.TextWidth(widest);
    canvas.TextOut(0, h / 2, std::to_string(max / 2));
    canvas.TextOut(0, 0, std::to_string(max));
    canvas.Pen.Color = Font.Color;
    w -= column + 2;
    x0 = column + 2;
  }
  if (labels_.Contains(hlHorizontal)) {
    canvas.Font = Font;
    canvas.Brush.Style = bsClear;
    const int32_t th = canvas.TextHeight(widest);
    // With w = 200 the labels 0, 64, 128 and 192 start 0, 50, 100 and 150 pixels right of x0.
    for (int i = 0; i < 4; ++i)
      canvas.TextOut(x0 + RoundEven(i * 64 / 256.0 * w), h - fh - 1, std::to_string(i * 64));
    canvas.TextOut(x0 + w - canvas.TextWidth("255"), h - fh - 1, "255");
    h -= th + 2;
    canvas.MoveTo(x0 - 1, 0);
    canvas.LineTo(x0 - 1, h);
    canvas.LineTo(x0 + w, h);
  }
  plotLeft_ = GetLeft() + x0;
  // The label column can use up the whole width; the divisions by w below need it positive.
  if (w <= 0) return;

  if (compBar_) {
    for (int32_t row = std::max(height - bh, 0); row < height; ++row) {
      uint8_t* line = bitmap_.ScanLine(row);
      for (int32_t x = 0; x < w && x0 + x < width; ++x) {
        // Column 50 of 100 gives 128; the cap keeps a rounded 256 from wrapping to 0 in a byte.
        const uint8_t v = static_cast<uint8_t>(std::min(RoundEven(double(x) / w * 256), 255));
        uint8_t* pixel = line + 3 * (x0 + x);
        pixel[0] = kind_.Contains(hkBlue) || kind_.Contains(hkGray) ? v : 0;
        pixel[1] = kind_.Contains(hkGreen) || kind_.Contains(hkGray) ? v : 0;
        pixel[2] = kind_.Contains(hkRed) || kind_.Contains(hkGray) ? v : 0;
      }
    }
    bitmap_.Modified();
  }

  // Indexed by THistogramKindItem, so the order must follow that enum. Red is the lowest byte of a
  // TColor.
  const TColor colours[] = {0x0000FF, 0x008000, 0xFF0000, GrayColor};
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  // Maps a plot column to one of the 256 entries: with w = 128, column 10 reads entry 20. As x
  // stays below w, the index stays below 256.
  auto entry = [&](int32_t x) { return static_cast<int32_t>(double(x) / w * 256); };
  if (style_ == hsBars) {
    for (int32_t x = 0; x < w; ++x)
      for (THistogramKindItem channel : kChannels) {
        if (!kind_.Contains(channel)) continue;
        const uint32_t count = Count(histogram[entry(x)], channel);
        int32_t b = RoundEven(double(count) / max * h);
        // A rare value still shows: 20 of a maximum of 10000 at h = 80 rounds to 0 and is raised
        // to one pixel.
        if (count != 0 && b == 0) b = 1;
        canvas.Pen.Color = colours[channel];
        canvas.MoveTo(x0 + x, h - 1);
        canvas.LineTo(x0 + x, h - b - 1);
      }
  } else {
    for (THistogramKindItem channel : kChannels) {
      if (!kind_.Contains(channel)) continue;
      canvas.Pen.Color = colours[channel];
      canvas.MoveTo(x0, h - 1);
      for (int32_t x = 0; x < w; ++x)
        canvas.LineTo(x0 + x, h - RoundEven(double(Count(histogram[entry(x)], channel)) / max * h));
    }
  }
}
