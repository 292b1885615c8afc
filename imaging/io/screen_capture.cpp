/*
 * Copies a part of the X screen into a pixel buffer. The requested area is found first, clipped to
 * the root window and read, and the arrow is then drawn over the result. The shot is built in a
 * local and moved to the caller at the end, so a failed step leaves the caller's shot as it was.
 */
#include "imaging/io/screen_capture.h"

#include <algorithm>

#include "platform/x11_screen.h"

namespace {

TRect Intersection(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  // Disjoint rectangles give an empty one, not a negative size: Left 50 and Right 30 become 50 and
  // 50.
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

bool AreaOf(TX11Screen& screen, TKVCSSource source, TRect& area) {
  if (source == kvcsScreen) {
    area = screen.Root();
    return true;
  }
  const uint32_t window = screen.ForegroundWindow();
  if (!window) return false;
  if (source == kvcsForegroundWindow) return screen.FrameRect(window, area);
  if (source == kvcsForegroundWindowClient) return screen.ClientRect(window, area);
  return false;
}

}  // namespace

const std::vector<std::string>& KVCaptureArrowRows() {
  static const std::vector<std::string> rows = {
      "..",
      ".#.",
      ".##.",
      ".###.",
      ".####.",
      ".#####.",
      ".######.",
      ".#######.",
      ".########.",
      ".#########.",
      ".######.....",
      ".###.##.",
      ".##..##.",
      ".#.  .##.",
      "..   .##.",
      "      .##.",
      "      .##.",
      "       ..",
  };
  return rows;
}

void KVDrawCaptureArrow(TKVScreenShot& shot, int32_t x, int32_t y) {
  const std::vector<std::string>& rows = KVCaptureArrowRows();
  for (int32_t r = 0; r < int32_t(rows.size()); ++r) {
    const int32_t py = y + r;
    if (py < 0 || py >= shot.Height) continue;
    for (int32_t c = 0; c < int32_t(rows[size_t(r)].size()); ++c) {
      const int32_t px = x + c;
      const char mark = rows[size_t(r)][size_t(c)];
      if (px < 0 || px >= shot.Width || (mark != '#' && mark != '.')) continue;
      // Rows have no padding, so in a shot 100 wide pixel (2, 1) starts at byte 306.
      uint8_t* pixel = shot.Rows.data() + (size_t(py) * size_t(shot.Width) + size_t(px)) * 3;
      std::fill_n(pixel, 3, mark == '#' ? 0 : 255);
    }
  }
}

bool KVCaptureScreen(TKVCSSource source, bool withCursor, TKVScreenShot& shot) {
  TX11Screen screen;
  if (!screen.Connected()) return false;
  TPoint pointer;
  const bool hasPointer = screen.Pointer(pointer);
  TRect area;
  if (!AreaOf(screen, source, area)) return false;
  area = Intersection(area, screen.Root());
  if (area.Width() <= 0 || area.Height() <= 0) return false;
  TKVScreenShot taken;
  if (!screen.Grab(area, taken.Rows)) return false;
  taken.Width = area.Width();
  taken.Height = area.Height();
  // The pointer is in screen coordinates: at x 500 in an area starting at 400, the arrow's corner
  // lands at 99, its tip at 100.
  if (withCursor && hasPointer)
    KVDrawCaptureArrow(taken, pointer.x - area.Left - kvCaptureArrowHotSpot.x,
                       pointer.y - area.Top - kvCaptureArrowHotSpot.y);
  shot = std::move(taken);
  return true;
}
