/*
 * Finds the cursor for an index: a registered one wins, even over a standard index, and otherwise
 * the index is mapped to a Qt shape. Registration and lookup share one table under one lock, while
 * CursorFromText only builds a cursor, which takes effect by index once it is registered.
 */
#include "platform/cursors.h"

#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <mutex>

namespace {
std::mutex gCursorLock;

// Built on first use, so static initialisation order does not matter. Callers hold gCursorLock.
std::map<TCursor, QCursor>& Table() {
  static std::map<TCursor, QCursor> table;
  return table;
}

Qt::CursorShape StandardShape(TCursor index) {
  switch (index) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait: return Qt::WaitCursor;
    case crDrag:
    case crMultiDrag: return Qt::DragCopyCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    // Takes in crDefault, crArrow and indexes that have no shape here.
    default: return Qt::ArrowCursor;
  }
}
}  // namespace

void SetScreenCursor(TCursor index, const QCursor& cursor) {
  std::lock_guard lock(gCursorLock);
  Table()[index] = cursor;
}

bool HasScreenCursor(TCursor index) {
  std::lock_guard lock(gCursorLock);
  return Table().count(index) != 0;
}

QCursor ScreenCursor(TCursor index) {
  {
    // The lock covers only the lookup and the copy of the found cursor.
    std::lock_guard lock(gCursorLock);
    auto it = Table().find(index);
    if (it != Table().end()) return it->second;
  }
  return QCursor(StandardShape(index));
}

QCursor CursorFromText(const std::vector<std::string>& rows, int hotX, int hotY) {
  const int height = static_cast<int>(rows.size());
  int width = 0;
  for (const std::string& row : rows) width = std::max(width, static_cast<int>(row.size()));
  // At least 1 x 1, as an empty QImage would be null. Short rows stay transparent at the end: "#."
  // above "#" gives 2 x 2 with the last pixel clear.
  QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
      if (rows[y][x] == '#') picture.setPixel(x, y, qRgba(0, 0, 0, 255));
      if (rows[y][x] == '.') picture.setPixel(x, y, qRgba(255, 255, 255, 255));
    }
  return QCursor(QPixmap::fromImage(picture), hotX, hotY);
}
