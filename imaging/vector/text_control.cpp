// TKVTextControl: the window side of the formatted-text editor, and the canvas surface.
#include "imaging/vector/text_control.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>
#include <mutex>

#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"
#include "platform/timer.h"

namespace {
std::mutex gChoosersLock;
TKVTextChoosers gChoosers;

// Shows the dialog with the font's current settings and writes the answer back; on cancel the font
// is left untouched. Colour is not part of the exchange and keeps its value.
bool DialogFont(TFont& font) {
  QFont initial(QString::fromStdString(font.Name));
  initial.setPixelSize(std::max(1, std::abs(font.GetHeight())));
  initial.setBold(font.Style.Contains(fsBold));
  initial.setItalic(font.Style.Contains(fsItalic));
  initial.setUnderline(font.Style.Contains(fsUnderline));
  initial.setStrikeOut(font.Style.Contains(fsStrikeOut));
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, initial);
  if (!ok) return false;
  font.Name = chosen.family().toStdString();
  // A font chosen by point size has no pixel size (Qt reports -1), so it is converted: 12 points
  // at 96 pixels per inch give 12 * 96 / 72 = 16.
  const int pixels = chosen.pixelSize() > 0 ? chosen.pixelSize() : chosen.pointSize() * font.GetPixelsPerInch() / 72;
  font.SetHeight(-std::max(1, pixels));
  TFontStyles style;
  if (chosen.bold()) style.Include(fsBold);
  if (chosen.italic()) style.Include(fsItalic);
  if (chosen.underline()) style.Include(fsUnderline);
  if (chosen.strikeOut()) style.Include(fsStrikeOut);
  font.Style = style;
  return true;
}

bool DialogColor(TColor& color) {
  const QColor chosen = QColorDialog::getColor(QColor(ColorToQRgb(color)));
  if (!chosen.isValid()) return false;
  color = QRgbToColor(chosen.rgb());
  return true;
}

// Returns a copy so that the lock is released before a chooser runs; a chooser may then call
// KVSetTextChoosers without deadlocking.
TKVTextChoosers Choosers() {
  std::lock_guard<std::mutex> hold(gChoosersLock);
  return gChoosers;
}
}  // namespace

void KVSetTextChoosers(TKVTextChoosers choosers) {
  std::lock_guard<std::mutex> hold(gChoosersLock);
  gChoosers = std::move(choosers);
}

// ---- canvas surface ----

TKVCanvasTextSurface::TKVCanvasTextSurface(TCanvas& canvas)
    : canvas_(canvas), savedAlign_(canvas.SetTextAlign(TA_BASELINE)) {
  Font = canvas.Font;
  Brush = canvas.Brush;
  Pen = canvas.Pen;
}

TKVCanvasTextSurface::~TKVCanvasTextSurface() { canvas_.SetTextAlign(savedAlign_); }

// Writes the surface's font to the canvas. Measuring and drawing both call this first, because
// they share one canvas font and CharMetrics changes its height for a trial measurement.
void TKVCanvasTextSurface::SelectFont() {
  canvas_.Font.Name = Font.Name;
  canvas_.Font.SetHeight(Font.GetHeight());
  canvas_.Font.Style = Font.Style;
  canvas_.Font.Color = Font.Color;
  canvas_.Font.Orientation = 0;
}

int32_t TKVCanvasTextSurface::CharWidth(uint8_t c) {
  // A font's first use makes a table of 256 widths, with -1 for not yet measured. Colour is not in
  // the key, as it does not affect a width.
  std::vector<int32_t>& widths = widths_[Key()];
  if (widths.empty()) widths.assign(256, -1);
  if (widths[c] < 0) {
    SelectFont();
    widths[c] = canvas_.TextWidth(Cp1252ToUtf8(std::string(1, char(c))));
  }
  return widths[c];
}

// Height is the measured cell of an "M" and leading is what the cell has beyond the em: a font
// height of -16 with a cell of 19 gives a leading of 3. Results are kept per font key.
void TKVCanvasTextSurface::CharMetrics(int32_t& height, int32_t& leading) {
  const TFontKey key = Key();
  auto found = metrics_.find(key);
  if (found == metrics_.end()) {
    SelectFont();
    const int32_t cell = canvas_.TextHeight("M");
    int64_t em = 0;
    const int64_t h = Font.GetHeight();
    if (h < 0) {
      em = -h;
    } else if (h > 0) {  // a cell height: the em is scaled down from the cell of an em that tall
      canvas_.Font.SetHeight(-int32_t(std::min<int64_t>(h, INT32_MAX)));
      const int64_t cellAtH = canvas_.TextHeight("M");
      // For a height of 20 whose trial cell measures 25, the em is 20 * 20 / 25 = 16. The product
      // is formed in 64 bits so that tall fonts do not overflow.
      em = cellAtH > 0 ? std::max<int64_t>(1, h * h / cellAtH) : h;
    } else {
      // A height of 0 counts as 8 points, which is 10 pixels at 96 per inch.
      em = std::max(1, 8 * Font.GetPixelsPerInch() / 72);
    }
    found = metrics_.emplace(key, std::pair{cell, int32_t(std::clamp<int64_t>(cell - em, 0, cell))}).first;
  }
  height = found->second.first;
  leading = found->second.second;
}

void TKVCanvasTextSurface::DrawChar(int32_t x, int32_t y, uint8_t c) {
  SelectFont();
  canvas_.Brush = Brush;
  canvas_.TextOut(x, y, Cp1252ToUtf8(std::string(1, char(c))));
}

void TKVCanvasTextSurface::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  canvas_.Pen = Pen;
  canvas_.Brush = Brush;
  canvas_.Rectangle(x1, y1, x2, y2);
}

int64_t TKVCanvasTextSurface::ShownTop() { return canvas_.Target() ? 0 : INT64_MIN; }

int64_t TKVCanvasTextSurface::ShownBottom() {
  const TCanvasTarget* target = canvas_.Target();
  return target ? target->TargetHeight() : INT64_MAX;
}

// ---- control ----

TKVTextControl::TKVTextControl(TComponent* owner) : TControl(owner) {
  SetCursor(crIBeam);
  SetTabStop(true);
  offscreen_.SetPixelFormat(pf24bit);
}

TKVTextControl::~TKVTextControl() = default;

void TKVTextControl::Update() { Invalidate(); }

void TKVTextControl::Resize() { Update(); }

void TKVTextControl::PaintTo(TCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The surface lives for this one call: its destructor restores the canvas's text alignment, and
  // its width and metric tables go with it.
  TKVCanvasTextSurface surface(canvas);
  TKVTextModel::PaintTo(surface, x, y, w, h);
}

void TKVTextControl::ClearBitmap() {
  TCanvas& canvas = offscreen_.Canvas();
  if (BackgroundBrush.Style != bsSolid && BackgroundPicture) {
    // The control's rectangle in its parent is the part of the picture that lies behind it; the
    // far edges are summed in 64 bits and saturated.
    const TRect from{GetLeft(), GetTop(), KVSaturate32(int64_t(GetLeft()) + GetWidth()),
                     KVSaturate32(int64_t(GetTop()) + GetHeight())};
    canvas.CopyMode = cmSrcCopy;
    canvas.CopyRect(TRect{0, 0, GetWidth(), GetHeight()}, BackgroundPicture->Canvas(), from);
  }
  if (BackgroundBrush.Style != bsClear) {
    canvas.Brush = BackgroundBrush;
    canvas.FillRect(TRect{0, 0, offscreen_.GetWidth(), offscreen_.GetHeight()});
  }
}

void TKVTextControl::Paint() {
  if (!GetVisible()) return;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (offscreen_.GetWidth() != cw || offscreen_.GetHeight() != ch) offscreen_.SetSize(cw, ch);
  if (offscreen_.Empty()) return;
  ClearBitmap();
  const double zoom = Zoom > 0 ? Zoom : 1.0;
  // The layout works in unzoomed pixels: 300 client pixels at a zoom of 2 make a box 150 wide.
  PaintTo(offscreen_.Canvas(), 0, 0, KVTrunc(cw / zoom), KVTrunc(ch / zoom));
  TCanvas& canvas = GetCanvas();
  canvas.CopyMode = cmSrcCopy;
  canvas.Draw(0, 0, offscreen_);
  // The caret goes on the control's canvas after the copy, so the offscreen bitmap stays without
  // it.
  if (Focused() && caretOn_) {
    // A 1-pixel caret, inverting what it covers.
    canvas.Pen.Mode = pmNot;
    canvas.Pen.Width = 1;
    canvas.Pen.Style = psSolid;
    canvas.MoveTo(CaretX, CaretY);
    canvas.LineTo(CaretX, KVSaturate32(int64_t(CaretY) + std::max(CaretHeight, 1)));
    canvas.Pen.Mode = pmCopy;
  }
}

bool TKVTextControl::GrowHeight(int32_t pixels) {
  if (!GetVisible() || !HandleAllocated() || pixels <= 0) return false;
  SetHeight(KVSaturate32(int64_t(GetHeight()) + pixels));
  return true;
}

void TKVTextControl::StartCaret() {
  caretOn_ = true;
  // Qt's flash time covers a full on-and-off cycle, so half of it is one phase: 1000 ms toggles
  // the caret each 500 ms. A result of 0 leaves the caret shown without starting a timer.
  const int32_t blink = CaretBlinkTime >= 0 ? CaretBlinkTime : QGuiApplication::styleHints()->cursorFlashTime() / 2;
  if (blink <= 0) return;
  if (!blink_) {
    blink_ = std::make_unique<TTimer>();
    blink_->SetOnTimer([this](void*) {
      caretOn_ = !caretOn_;
      Invalidate();
    });
  }
  blink_->SetInterval(uint32_t(blink));
  blink_->SetEnabled(true);
}

void TKVTextControl::StopCaret() {
  caretOn_ = false;
  if (blink_) blink_->SetEnabled(false);
}

void TKVTextControl::FocusChanged(bool focused) {
  focused ? StartCaret() : StopCaret();
  Invalidate();
}

// Clipboard messages are replayed as Ctrl+X, Ctrl+C and Ctrl+V, so they take the same path as the
// keys.
void TKVTextControl::Dispatch(TMessage& message) {
  uint16_t key = 0;
  switch (message.Msg) {
    case WM_CUT: key = 'X'; break;
    case WM_COPY: key = 'C'; break;
    case WM_PASTE: key = 'V'; break;
    default: return TControl::Dispatch(message);
  }
  KeyDown(key, TShiftState{ssCtrl});
}

bool TKVTextControl::WantSpecialKey(uint16_t key, TShiftState shift) {
  uint16_t up = key;
  KeyUp(up, shift);
  return true;
}

void TKVTextControl::KeyDown(uint16_t& key, TShiftState shift) {
  // The editor's result is not used, so the base class sees handled keys as well.
  EditKeyDown(key, shift);
  TControl::KeyDown(key, shift);
}

void TKVTextControl::KeyUp(uint16_t& key, TShiftState shift) { TControl::KeyUp(key, shift); }

void TKVTextControl::KeyPress(char32_t& key) {
  // The base class goes first; a key that comes back as 0 is dropped.
  TControl::KeyPress(key);
  if (key == 0) return;
  // Characters outside the code page are not typed.
  const std::string utf8 = QString::fromUcs4(&key, 1).toStdString();
  const std::string byte = Utf8ToCp1252(utf8);
  if (byte.size() != 1 || (byte[0] == '?' && key != U'?')) return;
  EditKeyPress(uint8_t(byte[0]));
}

void TKVTextControl::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (!Focused()) SetFocus();
  // The click sets the caret and the selection before OnCursorMoved fires, so its handler sees the
  // new position.
  ClickAt(x, y, shift.Contains(ssShift), shift);
  Update();
  DoCursorMoved();
  TControl::MouseDown(button, shift, x, y);
}

void TKVTextControl::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (shift.Contains(ssLeft)) {
    DragTo(x, y, shift);
    DoCursorMoved();
  }
  TControl::MouseMove(shift, x, y);
}

void TKVTextControl::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseUp(button, shift, x, y);
}

void TKVTextControl::DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  DblClick();
  // DblClick has run for any button by now, but a word is selected with the left one alone.
  if (button != mbLeft) return;
  SelectWord(shift);
  Update();
}

void TKVTextControl::DoCursorMoved() {
  if (OnCursorMoved) OnCursorMoved(this);
}

bool TKVTextControl::ChooseFont(TFont& font) {
  const TKVTextChoosers choosers = Choosers();
  return choosers.Font ? choosers.Font(font) : DialogFont(font);
}

bool TKVTextControl::ChooseColor(TColor& color) {
  const TKVTextChoosers choosers = Choosers();
  return choosers.Color ? choosers.Color(color) : DialogColor(color);
}
