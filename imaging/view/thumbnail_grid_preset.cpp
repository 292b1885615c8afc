// Thumbnail grid: the preset frames drawn around every thumbnail.
#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/pending_routines.h"
#include "imaging/view/preset_frames.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"

namespace {

// White parts of the frame take the colour.
void Tint(TKVBitmap& frame, TColor color) {
  const TRGB c = TColor2TRGB(ColorToRGB(color));
  KVPendingRoutines().IntensityRGBall(&frame, c.r - 255, c.g - 255, c.b - 255);
}

}  // namespace

void TKelvoraMView::SetPresetThumbnailFrame(int32_t idx, TColor color, TColor selectedColor) {
  const std::vector<TKVPresetImage>& presets = kvgPresetImages();
  if (idx < 0 || idx >= static_cast<int32_t>(presets.size())) return;
  const TKVPresetImage& preset = presets[static_cast<size_t>(idx)];
  // Both frames are made before anything changes, so a failure leaves the grid as it was.
  auto normal = std::make_unique<TKVBitmap>();
  {
    TKelvoraIO io;
    io.SetAttachedKVBitmap(normal.get());
    io.LoadFromBuffer(preset.data, preset.dataSize, preset.fileType);
    io.SetAttachedKVBitmap(nullptr);
    if (io.Aborting || normal->GetWidth() < 1 || normal->GetHeight() < 1)
      throw Exception("The preset frame could not be read");
  }
  auto selected = std::make_unique<TKVBitmap>();
  selected->Assign(normal.get());
  Tint(*selected, selectedColor);
  Tint(*normal, color);

  SetEnableAlphaChannel(true);
  SetFillThumbnail(false);
  SetSelectionWidth(0);
  SetShowText(false);
  SetStyle(kvmsFlat);
  SetDrawImageBackground(false);
  presetNormal_ = std::move(normal);
  presetSelected_ = std::move(selected);
  presetInner_ = preset.innerRect;
  thumbWidth_ = presetNormal_->GetWidth();
  thumbHeight_ = presetNormal_->GetHeight();
  Update();
}
