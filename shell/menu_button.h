// A painted button that opens its pop-up menu below itself: raised, sunken while pressed, or
// flat until the mouse passes over it, with a glyph drawn transparent on its top-left colour.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/bitmap.h"
#include "platform/control.h"

class TPopupMenu;
class TTimer;

enum TCbMenuButtonLook : uint8_t { mlRaised, mlSunken, mlFlat };

class TCbMenuButton : public TControl {
public:
  explicit TCbMenuButton(TComponent* owner = nullptr);
  ~TCbMenuButton() override;

  // Created on first use.
  TBitmap& Glyph();
  bool GetShowGlyph() const { return showGlyph_; }
  void SetShowGlyph(bool show);
  TCbMenuButtonLook GetLook() const { return look_; }
  void SetLook(TCbMenuButtonLook look);
  // Not owned.
  TPopupMenu* GetMenu() const { return menu_; }
  void SetMenu(TPopupMenu* menu) { menu_ = menu; }
  // Shows the menu at a screen point; tests replace it (the real menu runs its own loop).
  std::function<void(TPopupMenu& menu, TPoint screen)> PopupMenuAt;
  TTimer& Timer() { return *timer_; }
  void DoClick() { Click(); }

protected:
  void Click() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  bool ContextMenu(TPoint screenPos) override { return true; }
  void Paint() override;
  void WindowCreated() override;
  void WindowDestroying() override;

private:
  void TimerTick();

  std::unique_ptr<TBitmap> glyph_;
  bool showGlyph_ = true;
  TCbMenuButtonLook look_ = mlRaised;
  TPopupMenu* menu_ = nullptr;
  std::unique_ptr<TTimer> timer_;
};
