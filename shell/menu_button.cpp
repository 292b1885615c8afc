/*
 * Paints a button and moves it between its flat, raised and sunken looks. MouseMove raises a flat
 * button and starts the timer, and TimerTick polls the cursor to flatten it again once the pointer
 * has left. MouseDown sinks it, and Click shows the menu and flattens it afterwards.
 */
#include "shell/menu_button.h"

#include "platform/canvas.h"
#include "platform/popup_menu.h"
#include "platform/timer.h"

TCbMenuButton::TCbMenuButton(TComponent* owner)
    : TControl(owner), timer_(std::make_unique<TTimer>(nullptr, true)) {
  SetBounds(0, 0, 75, 24);
  SetTabStop(false);
  timer_->SetEnabled(false);
  timer_->SetInterval(100);
  timer_->SetOnTimer([this](void*) { TimerTick(); });
  PopupMenuAt = [](TPopupMenu& menu, TPoint screen) { menu.Popup(screen.x, screen.y); };
}

// The timer's handler captures this button, so the timer is destroyed before anything else.
TCbMenuButton::~TCbMenuButton() { timer_.reset(); }

TBitmap& TCbMenuButton::Glyph() {
  if (!glyph_) glyph_ = std::make_unique<TBitmap>();
  return *glyph_;
}

void TCbMenuButton::SetShowGlyph(bool show) {
  showGlyph_ = show;
  Invalidate();
}

void TCbMenuButton::SetLook(TCbMenuButtonLook look) {
  if (look == look_) return;
  look_ = look;
  Invalidate();
}

void TCbMenuButton::WindowCreated() { timer_->SetHostWindow(AllocatedHandle()); }

void TCbMenuButton::WindowDestroying() {
  // Stopped before its host window is taken away, so no tick is left running against a window that
  // is going.
  timer_->SetEnabled(false);
  timer_->SetHostWindow(nullptr);
}

void TCbMenuButton::Click() {
  // The menu may run code that destroys this button. The token is taken beforehand, and once it
  // has expired no member may be touched.
  auto life = LifeToken();
  if (menu_) {
    menu_->PopupComponent = this;
    // The point is the button's bottom-left corner in screen coordinates.
    PopupMenuAt(*menu_, ClientToScreen(TPoint{0, GetHeight()}));
    if (life.expired()) return;
    // A menu closed without a choice leaves no button pressed.
    if (look_ == mlSunken) SetLook(mlFlat);
  }
  TControl::Click();
}

void TCbMenuButton::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button == mbLeft && GetEnabled()) {
    if (CanFocus()) SetFocus();
    SetLook(mlSunken);
    UpdateWindow();
  }
  TControl::MouseDown(button, shift, x, y);
}

void TCbMenuButton::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseUp(button, shift, x, y);
  const bool inside = x >= 0 && y >= 0 && x < GetWidth() && y < GetHeight();
  if (button == mbLeft && look_ == mlSunken && !inside) SetLook(mlFlat);
}

void TCbMenuButton::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // Only a flat button reacts, so moving the mouse during a press does not undo the sunken look.
  if (look_ == mlFlat) {
    SetLook(mlRaised);
    timer_->SetEnabled(true);
  }
  TControl::MouseMove(shift, x, y);
}

void TCbMenuButton::TimerTick() {
  // A pressed button stays sunken wherever the cursor is; Click or MouseUp changes it back.
  if (look_ == mlSunken) return;
  const TPoint cursor = ScreenToClient(GetCursorPos());
  const bool inside = cursor.x >= 0 && cursor.y >= 0 && cursor.x < GetWidth() && cursor.y < GetHeight();
  if (look_ == mlRaised && !inside) {
    SetLook(mlFlat);
    timer_->SetEnabled(false);
  }
}

void TCbMenuButton::Paint() {
  TCanvas& canvas = GetCanvas();
  const int32_t width = ClientWidth(), height = ClientHeight();
  canvas.Brush.Color = clBtnFace;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(TRect{0, 0, width, height});
  if (look_ != mlFlat && width > 0 && height > 0) {
    const TColor light = look_ == mlRaised ? clBtnHighlight : clBtnShadow;
    const TColor dark = look_ == mlRaised ? clBtnShadow : clBtnHighlight;
    canvas.Brush.Color = light;
    canvas.FillRect(TRect{0, 0, width, 1});
    canvas.FillRect(TRect{0, 0, 1, height});
    canvas.Brush.Color = dark;
    canvas.FillRect(TRect{0, height - 1, width, height});
    canvas.FillRect(TRect{width - 1, 0, width, height});
  }
  if (!showGlyph_ || !glyph_ || glyph_->Empty()) return;
  // The conversion gives each pixel the same opaque alpha, so the comparison with the key depends
  // on colour alone.
  const QImage image = glyph_->DrawingImage().convertToFormat(QImage::Format_RGB32);
  const QRgb key = image.pixel(0, 0);
  const int32_t shift = look_ == mlSunken ? 1 : 0;
  const int32_t left = (width - image.width()) / 2;
  // A 16-pixel glyph on a 24-pixel button starts at 4, or at 5 while sunken.
  const int32_t top = (height - image.height()) / 2 + shift;
  for (int32_t y = 0; y < image.height(); ++y)
    for (int32_t x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (pixel == key) continue;
      // TColor keeps red in the low byte and QRgb keeps blue there, so the channels are repacked:
      // pure red goes from 0xFFFF0000 to 0x0000FF.
      canvas.SetPixel(left + x, top + y, TColor(qRed(pixel) | qGreen(pixel) << 8 | qBlue(pixel) << 16));
    }
}
