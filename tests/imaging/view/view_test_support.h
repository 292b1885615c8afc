// Helpers of the view tests: a recording view, event processing and image filling.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

// Counts the virtual setters and layout passes that reach it, and the threads of its updates.
class TRecordingView : public TKelvoraView {
public:
  using TKelvoraView::TKelvoraView;
  using TKelvoraView::GetLockPaintCount;
  using TKelvoraView::GetLockUpdateCount;

  int backgroundSets = 0;
  std::vector<int32_t> dpixSets;
  std::vector<int32_t> dpiySets;
  int layouts = 0;
  std::vector<std::thread::id> updateThreads;
  std::vector<std::string>* log = nullptr;  // receives "update" when set

  void SetBackGround(TColor value) override {
    ++backgroundSets;
    TKelvoraView::SetBackGround(value);
  }
  void SetDPIX(int32_t dpix) override {
    dpixSets.push_back(dpix);
    TKelvoraView::SetDPIX(dpix);
  }
  void SetDPIY(int32_t dpiy) override {
    dpiySets.push_back(dpiy);
    TKelvoraView::SetDPIY(dpiy);
  }
  void Update() override {
    updateThreads.push_back(std::this_thread::get_id());
    if (log) log->push_back("update");
    TKelvoraView::Update();
  }
  void UpdateLimits() override {
    ++layouts;
    TKelvoraView::UpdateLimits();
  }
};

inline void ProcessEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Gives the view's image the size and a pattern that depends on seed.
inline void FillPattern(TKelvoraView& view, int32_t width, int32_t height, int seed) {
  TKVBitmap* image = view.GetKVBitmap();
  image->Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(image->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x)
      row[x] = TRGB{static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y * 7 + seed), static_cast<uint8_t>(seed * 3)};
  }
}

inline TRGB PixelOf(TKVBitmap& image, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(image.GetScanLine(y))[x];
}

inline bool SamePixels(TKVBitmap& a, TKVBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    for (int32_t x = 0; x < a.GetWidth(); ++x)
      if (!(PixelOf(a, x, y) == PixelOf(b, x, y))) return false;
  return true;
}

// A pf24bit bitmap filled with one colour.
inline TBitmap Bitmap24(int32_t width, int32_t height, TColor fill = clBlack) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(width, height);
  b.Canvas().Brush.Color = fill;
  b.Canvas().FillRect(Rect(0, 0, width, height));
  return b;
}

// A shown form holding view with a client of width x height (no border, no scroll bars).
inline std::unique_ptr<QWidget> ShowWithClient(TKelvoraView& view, int32_t width, int32_t height, TColor background) {
  auto form = std::make_unique<QWidget>();
  form->resize(width + 20, height + 20);
  form->show();
  view.SetParentWindow(form.get());
  view.SetBorderStyle(bsNone);
  view.SetScrollBars(ssNone);
  view.SetBounds(0, 0, width, height);
  view.SetBackGround(background);
  ProcessEvents();
  return form;
}

// Mouse input through a window as the window system delivers it. QTest moves carry no buttons or
// modifiers: moves are sent here with the buttons held and the modifiers given.
class TWindowMouse {
public:
  virtual ~TWindowMouse() = default;
  virtual QWidget* Window() = 0;

  void Press(int32_t x, int32_t y, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    QTest::mousePress(Window(), button, mods, QPoint(x, y));
    held |= button;
  }
  void Move(int32_t x, int32_t y, Qt::KeyboardModifiers mods = {}) {
    const QPointF at(x, y);
    QMouseEvent event(QEvent::MouseMove, at, Window()->mapToGlobal(at), Qt::NoButton, held, mods);
    QApplication::sendEvent(Window(), &event);
  }
  void Release(int32_t x, int32_t y, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    held &= ~Qt::MouseButtons(button);
    QTest::mouseRelease(Window(), button, mods, QPoint(x, y));
  }
  void Click(int32_t x, int32_t y, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    Press(x, y, button, mods);
    Release(x, y, button, mods);
  }
  // What the window receives for a double click: press, release, double click, release.
  void DoubleClick(int32_t x, int32_t y, Qt::KeyboardModifiers mods = {}) {
    Click(x, y, Qt::LeftButton, mods);
    const QPointF at(x, y);
    QMouseEvent event(QEvent::MouseButtonDblClick, at, Window()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      mods);
    QApplication::sendEvent(Window(), &event);
    Release(x, y, Qt::LeftButton, mods);
  }
  // Press, a move half way, a move to the end and the release there.
  void Drag(TPoint from, TPoint to, Qt::KeyboardModifiers mods = {}) {
    Press(from.x, from.y, Qt::LeftButton, mods);
    Move((from.x + to.x) / 2, (from.y + to.y) / 2, mods);
    Move(to.x, to.y, mods);
    Release(to.x, to.y, Qt::LeftButton, mods);
  }

  Qt::MouseButtons held;
};
