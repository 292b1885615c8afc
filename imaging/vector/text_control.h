// TKVTextControl: a small formatted-text editor. Without a parent it is a work object that draws
// memos on any thread (PaintTo); as a child of the vector view it edits a memo in place, with a
// caret, keyboard and mouse selection, and the "KELVORA TEXTMEMO" clipboard format.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/vector/text_control_model.h"
#include "platform/clipboard.h"
#include "platform/control.h"

class TCanvas;
class TTimer;

extern const char* const KVTEXTMEMOCLIPFORMAT_NAME;
extern TClipboardFormat KVTEXTMEMOCLIPFORMAT;
// Registers "KELVORA TEXTMEMO" (the same number every call).
TClipboardFormat KVRegisterTextMemoFormat();
// Plain text on the clipboard: UTF-8, lines ended by CR LF.
TClipboardFormat KVPlainTextFormat();

// The font and colour choosers of Ctrl+F and Ctrl+G: true when the user confirmed. Tests replace
// them; empty functions restore the dialogs.
struct TKVTextChoosers {
  std::function<bool(TFont& font)> Font;
  std::function<bool(TColor& color)> Color;
};
void KVSetTextChoosers(TKVTextChoosers choosers);

// Measures and draws through a canvas, which is left with baseline text alignment until the
// surface goes.
class TKVCanvasTextSurface : public TKVTextSurface {
public:
  explicit TKVCanvasTextSurface(TCanvas& canvas);
  ~TKVCanvasTextSurface() override;
  int32_t CharWidth(uint8_t c) override;
  void CharMetrics(int32_t& height, int32_t& leading) override;
  void DrawChar(int32_t x, int32_t y, uint8_t c) override;
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  int64_t ShownTop() override;
  int64_t ShownBottom() override;

private:
  using TFontKey = std::tuple<std::string, int32_t, uint32_t>;
  TFontKey Key() const { return {Font.Name, Font.GetHeight(), Font.Style.Bits()}; }
  void SelectFont();
  TCanvas& canvas_;
  uint32_t savedAlign_;
  std::map<TFontKey, std::vector<int32_t>> widths_;
  std::map<TFontKey, std::pair<int32_t, int32_t>> metrics_;
};

class TKVTextControl : public TControl, public TKVTextModel {
public:
  explicit TKVTextControl(TComponent* owner = nullptr);
  ~TKVTextControl() override;

  // Only marks the control for repainting.
  void Update() override;
  // Copies the picture under the control (when the background is not solid), then fills the
  // offscreen bitmap with the background brush (unless clear).
  void ClearBitmap();
  // Draws with zoom on a canvas: the box at (x, y), w x h unzoomed pixels.
  void PaintTo(TCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h);
  using TKVTextModel::PaintTo;
  void DoCursorMoved();
  // The picture behind the control, in its parent's coordinates (not owned).
  TBitmap* BackgroundPicture = nullptr;
  TNotifyEvent OnCursorMoved;
  // Caret blinking in milliseconds; 0 keeps it shown, -1 follows the system's cursor flash time.
  int32_t CaretBlinkTime = -1;
  const TBitmap& Offscreen() const { return offscreen_; }

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
  bool WantSpecialKey(uint16_t key, TShiftState shift) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void FocusChanged(bool focused) override;
  void Resize() override;

  bool GrowHeight(int32_t pixels) override;
  void Changed() override { Update(); }
  bool ChooseFont(TFont& font) override;
  bool ChooseColor(TColor& color) override;
  TClipboard* GetClipboard() override { return &Clipboard(); }

private:
  void StartCaret();
  void StopCaret();
  TBitmap offscreen_;
  std::unique_ptr<TTimer> blink_;
  bool caretOn_ = false;
};
