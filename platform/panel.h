// TCustomPanel: a control that holds other controls, painted in the button face colour with an
// optional bevel and a centred caption.
#pragma once
#include <cstdint>
#include <string>

#include "platform/control.h"

enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised };

class TCustomPanel : public TControl {
public:
  explicit TCustomPanel(TComponent* owner = nullptr);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPanelBevel GetBevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel bevel);
  TColor GetColor() const { return color_; }
  void SetColor(TColor color);

protected:
  void Paint() override;

private:
  std::string caption_;
  TPanelBevel bevelOuter_ = bvRaised;
  TColor color_ = clBtnFace;
};
