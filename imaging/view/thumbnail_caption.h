// TKVMText: one caption of a thumbnail-grid item (above the image, below it, or at the foot of
// the cell). Setting its text grows the grid's gap so that one line of it fits.
#pragma once
#include <cstdint>
#include <string>

#include "platform/graphics_objects.h"
#include "platform/graphics_types.h"

class TComponent;

enum TKVMTextPos : uint8_t { kvmtpTop, kvmtpBottom, kvmtpInfo };
// kvmtsLeft keeps the beginning of a text too wide for the cell, kvmtsRight its end.
enum TKVMTruncSide : uint8_t { kvmtsLeft, kvmtsRight };

class TKVMText {
public:
  TKVMText(TComponent* owner, TKVMTextPos position);

  const std::string& GetCaption() const { return caption_; }
  // Grows the owning grid's gap for this caption when the text needs more; never repaints.
  void SetCaption(const std::string& value);
  TComponent* GetOwner() const { return owner_; }
  TKVMTextPos GetPosition() const { return position_; }

  TFont Font;
  TColor Background = clBtnFace;
  TBrushStyle BackgroundStyle = bsSolid;
  TKVMTruncSide TruncSide = kvmtsRight;

private:
  std::string caption_;
  TComponent* owner_;
  TKVMTextPos position_;
};
