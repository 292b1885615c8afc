/*
 * Passes scroll-bar requests on to the control's own setters, keeps DrawDib sessions in one locked
 * table keyed by number, and paints a hint box after saving what lies beneath it. The scroll
 * wrappers keep no state, and the page-size one fills a record and goes through KVSetScrollInfo. A
 * draw call looks its session up under the lock, then draws with the lock released while holding
 * its own reference.
 */
#include "imaging/view/view_utils.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "imaging/view/view_background.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/messages.h"

bool KVSetScrollRange(TControl* control, int32_t bar, int32_t min, int32_t max, bool, bool) {
  control->SetScrollRange(bar, min, max);
  return true;
}

int32_t KVSetScrollInfo(TControl* control, int32_t bar, const TScrollInfo& info, bool, bool) {
  if (info.fMask & SIF_RANGE) control->SetScrollRange(bar, info.nMin, info.nMax);
  // nPage is unsigned; without the cap at INT32_MAX, a page of 3000000000 would turn negative in
  // the cast.
  if (info.fMask & SIF_PAGE)
    control->SetScrollPage(bar, static_cast<int32_t>(std::min<uint32_t>(info.nPage, INT32_MAX)));
  if (info.fMask & SIF_POS) control->SetScrollPos(bar, info.nPos);
  return control->GetScrollBar(bar).Pos;
}

int32_t KVSetSBPageSize(TControl* control, int32_t bar, int32_t pageSize, bool redraw, bool flat) {
  TScrollInfo info;
  info.fMask = SIF_PAGE;
  // A negative page becomes 0 here; cast as it is, -1 would turn into 4294967295, the largest
  // page.
  info.nPage = static_cast<uint32_t>(std::max(pageSize, 0));
  return KVSetScrollInfo(control, bar, info, redraw, flat);
}

int32_t KVSetScrollPos(TControl* control, int32_t bar, int32_t pos, bool, bool) {
  const int32_t previous = control->GetScrollBar(bar).Pos;
  control->SetScrollPos(bar, pos);
  return previous;
}

bool KVEnableScrollBar(TControl* control, int32_t bar, uint32_t arrows, bool) {
  control->EnableScrollBar(bar, arrows);
  return true;
}

bool KVShowScrollBar(TControl* control, int32_t bar, bool show, bool) {
  control->ShowScrollBar(bar, show);
  return true;
}

// ---- DrawDib ----

namespace {
// Numbering starts at 1 and goes up with each open, so 0 names no session and a closed handle is
// not handed out again.
struct TDrawDibSessions {
  std::mutex lock;
  uintptr_t next = 1;
  std::map<uintptr_t, std::shared_ptr<TKVDrawDib>> open;
};

TDrawDibSessions& Sessions() {
  static TDrawDibSessions sessions;
  return sessions;
}

// The shared reference keeps a session alive through a draw even if another thread closes its
// handle meanwhile.
std::shared_ptr<TKVDrawDib> Session(uintptr_t handle) {
  TDrawDibSessions& s = Sessions();
  std::lock_guard guard(s.lock);
  auto found = s.open.find(handle);
  return found == s.open.end() ? nullptr : found->second;
}
}  // namespace

uintptr_t KVDrawDibOpen() {
  TDrawDibSessions& s = Sessions();
  std::lock_guard guard(s.lock);
  const uintptr_t handle = s.next++;
  s.open.emplace(handle, std::make_shared<TKVDrawDib>());
  return handle;
}

bool KVDrawDibClose(uintptr_t handle) {
  TDrawDibSessions& s = Sessions();
  std::lock_guard guard(s.lock);
  return s.open.erase(handle) > 0;
}

bool KVDrawDibDraw(uintptr_t handle, TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   const TKVBitmapInfoHeader& header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                   int32_t dySrc, uint32_t flags) {
  std::shared_ptr<TKVDrawDib> session = Session(handle);
  if (!session) return false;
  return DrawDibDrawEmu(session.get(), canvas, xDst, yDst, dxDst, dyDst, &header, bits, xSrc, ySrc, dxSrc, dySrc,
                        flags) != 0;
}

uint32_t KVDrawDibRealize(uintptr_t, TCanvas*, bool) { return 0; }

// ---- hint box ----

void KVDrawHint(TCanvas* canvas, int32_t& x, int32_t& y, const std::string& text, const TFont& font,
                const TBrush& brush, TBitmap& saveBitmap, int32_t maxX, int32_t maxY, TColor lightColor,
                TColor darkColor) {
  canvas->Font = font;
  canvas->Brush = brush;
  const int32_t w = canvas->TextWidth(text) + 12, h = canvas->TextHeight(text) + 12;
  // With maxX 200 and w 50, x = 180 becomes 149, which puts the right edge x + w at 199.
  x = std::min(std::max(x, 0), maxX - w - 1);
  y = std::min(std::max(y, 0), maxY - h - 1);
  // The save has to come before FillRect. It covers the full w x h area, including the 6-pixel
  // strip at the left and top that the box leaves unpainted.
  saveBitmap.SetPixelFormat(pf24bit);
  saveBitmap.SetSize(w, h);
  saveBitmap.Canvas().CopyMode = cmSrcCopy;
  saveBitmap.Canvas().CopyRect(Rect(0, 0, w, h), *canvas, Rect(x, y, x + w, y + h));
  canvas->FillRect(Rect(x + 6, y + 6, x + w, y + h));
  KVDraw3DRect(canvas, x + 6, y + 6, x + w - 1, y + h - 1, lightColor, darkColor);
  canvas->TextOut(x + 9, y + 9, text);
}
