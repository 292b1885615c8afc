/*
 * Starts a caption with its grid's background and font, and widens the grid's gap when new text
 * needs more height. Gaps only grow here.
 */
#include "imaging/view/thumbnail_caption.h"

#include "imaging/view/thumbnail_grid.h"
#include "platform/canvas.h"

TKVMText::TKVMText(TComponent* owner, TKVMTextPos position) : owner_(owner), position_(position) {
  if (auto* grid = dynamic_cast<TKelvoraMView*>(owner)) {
    Background = grid->GetBackground();
    Font = grid->Font;
  }
}

void TKVMText::SetCaption(const std::string& value) {
  if (auto* grid = dynamic_cast<TKelvoraMView*>(owner_)) {
    TCanvas measure;
    measure.Font = Font;
    const int32_t h = measure.TextHeight(value);
    // A text height of 13 asks for 15, or 17 when a bottom gap grows in kvmsACD style.
    const int32_t a = h + 2;
    if (position_ == kvmtpTop && grid->GetUpperGap() < a) grid->GrowUpperGap(a);
    if (position_ == kvmtpBottom && grid->GetBottomGap() < a)
      grid->GrowBottomGap(grid->GetStyle() == kvmsACD ? h + 4 : a);
  }
  caption_ = value;
}
