/*
 * Draws small mouse pointers in code and puts them, with some stock Qt shapes, into the screen's
 * cursor table. KVLoadViewCursors is the way in: it runs RegisterViewCursors under a once flag,
 * and that builds each cursor and stores it at its index. A drawing function strokes black dots on
 * a TPicture, then hands the outlined text from Rows to CursorFromText with the hot spot. Rows
 * comes last because it returns a copy that later strokes would not reach.
 */
#include "imaging/view/view_cursors.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cursors.h"
#include "platform/gui_thread.h"

namespace {
// A 16 x 16 picture: '#' black, '.' white outline around the black, ' ' transparent.
class TPicture {
public:
  TPicture() : rows_(kSize, std::string(kSize, ' ')) {}

  void Dot(int x, int y) {
    // Dots off the picture are dropped, so a shape may run over the edge.
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) rows_[y][x] = '#';
  }
  void Line(int x0, int y0, int x1, int y1) {
    // One dot per step along the longer axis leaves no holes. A single point has 0 steps, which
    // must not reach the divisions below.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i)
      Dot(x0 + (steps ? (x1 - x0) * i / steps : 0), y0 + (steps ? (y1 - y0) * i / steps : 0));
  }
  void Box(int x0, int y0, int x1, int y1) {
    Line(x0, y0, x1, y0);
    Line(x1, y0, x1, y1);
    Line(x1, y1, x0, y1);
    Line(x0, y1, x0, y0);
  }
  void Circle(int cx, int cy, int r) {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x) {
        const int d = x * x + y * y;
        // Keeps a thin ring: for r = 5, d must be 17 to 26, so (5, 0) and (4, 1) are drawn and (4,
        // 0), with 16, is not.
        if (d >= (r - 1) * (r - 1) + 1 && d <= r * r + 1) Dot(cx + x, cy + y);
      }
  }
  // Outlines the black pixels in white so the picture shows on any background.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out = rows_;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if (rows_[y][x] == '#')
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = x + dx, ny = y + dy;
              if (nx >= 0 && nx < kSize && ny >= 0 && ny < kSize && out[ny][nx] == ' ') out[ny][nx] = '.';
            }
    return out;
  }

private:
  static constexpr int kSize = 16;
  std::vector<std::string> rows_;
};

enum TBadge { kNoBadge, kPlus, kMinus };

void DrawBadge(TPicture& p, TBadge badge) {
  if (badge == kNoBadge) return;
  p.Line(10, 13, 14, 13);
  if (badge == kPlus) p.Line(12, 11, 12, 15);
}

// A cross through (6, 6) with a gap of `gap` pixels round its centre.
QCursor Cross(int gap, bool box, TBadge badge) {
  TPicture p;
  // With gap 2 the arms stop at 4 and resume at 8. With gap 1 they stop at 5 and resume at 7, and
  // the white outline then fills the centre pixel.
  p.Line(6, 0, 6, 6 - gap);
  p.Line(6, 6 + gap, 6, 12);
  p.Line(0, 6, 6 - gap, 6);
  p.Line(6 + gap, 6, 12, 6);
  if (box) p.Box(4, 4, 8, 8);
  DrawBadge(p, badge);
  return CursorFromText(p.Rows(), 6, 6);
}

QCursor Magnifier(TBadge badge) {
  TPicture p;
  p.Circle(6, 6, 5);
  p.Line(10, 10, 15, 15);
  // The bar serves both signs; kPlus adds the upright inside the lens, so DrawBadge is not needed.
  p.Line(4, 6, 8, 6);
  if (badge == kPlus) p.Line(6, 4, 6, 8);
  return CursorFromText(p.Rows(), 6, 6);
}

QCursor Eraser() {
  TPicture p;
  p.Box(1, 8, 12, 14);
  p.Line(4, 8, 4, 14);
  return CursorFromText(p.Rows(), 1, 14);
}

QCursor Pen() {
  TPicture p;
  p.Line(1, 14, 12, 3);
  p.Line(2, 14, 13, 3);
  p.Line(12, 2, 14, 4);
  return CursorFromText(p.Rows(), 1, 14);
}

void RegisterViewCursors() {
  SetScreenCursor(1778, Magnifier(kMinus));          // ZOOMMENO
  SetScreenCursor(1779, Magnifier(kPlus));           // ZOOMPIU
  SetScreenCursor(1780, QCursor(Qt::CrossCursor));   // CROCE
  SetScreenCursor(1781, Eraser());                   // GOMMA
  SetScreenCursor(1782, QCursor(Qt::OpenHandCursor));  // MANO
  SetScreenCursor(1783, Pen());                      // PENNA
  SetScreenCursor(1784, Cross(2, false, kNoBadge));  // CROCE1
  SetScreenCursor(1785, Cross(1, false, kNoBadge));  // CROCE3
  SetScreenCursor(1786, QCursor(Qt::SizeFDiagCursor));  // MOVE2
  SetScreenCursor(1787, QCursor(Qt::SizeVerCursor));    // MOVEY
  SetScreenCursor(1788, QCursor(Qt::SizeBDiagCursor));  // MOVE1
  SetScreenCursor(1789, QCursor(Qt::SizeHorCursor));    // MOVEX
  SetScreenCursor(1790, QCursor(Qt::SizeAllCursor));    // MOVE
  SetScreenCursor(1791, Cross(1, false, kPlus));     // CROCE3+
  SetScreenCursor(1792, Cross(1, false, kMinus));    // CROCE3-
  SetScreenCursor(1793, Cross(1, true, kNoBadge));   // CROCE2
  SetScreenCursor(1794, Cross(1, true, kPlus));      // CROCE2+
  SetScreenCursor(1795, Cross(1, true, kMinus));     // CROCE2-
  SetScreenCursor(1796, Cross(1, true, kMinus));     // CROCE2- again
  // 1797 to 1810 have no pictures of their own: they stay empty.
}

std::once_flag gViewCursorsOnce;
}  // namespace

void KVLoadViewCursors() {
  // Tested before call_once, so a call from another thread does not use up the flag and a later
  // GUI call still registers.
  if (!InGuiThread()) return;
  std::call_once(gViewCursorsOnce, RegisterViewCursors);
}
