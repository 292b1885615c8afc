/*
 * Hands out icons by index, each held in a small and a large image, taken from the desktop's icon
 * theme or drawn here when the theme has none. IndexOf tries a list of names, adds an image for
 * the first one the theme knows, and otherwise has the last name drawn. Indices stay valid because
 * images are only appended, and Image reads them back. The link overlay is kept apart from the
 * list and made on first request.
 */
#include "shell/system_image_list.h"

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {

// Returns a null image when the theme has no such icon, which callers take as the sign to draw
// one.
QImage ThemeImage(const std::string& name, int size) {
  QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
  QImage image = icon.pixmap(size, size).toImage();
  if (image.isNull()) return image;
  // A pixmap can come out smaller than asked for, so it is scaled up. The aspect ratio is kept, so
  // an image that is not square stays below size on one side.
  if (image.width() != size || image.height() != size)
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool Contains(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

}  // namespace

// The shape follows from the first matching part of the name, so the order of the tests counts: a
// name with both "folder" and "drive" gets the folder. Names that match nothing get a page.
// Coordinates are fractions of size, so both sizes show the same shape.
QImage DrawFallbackIcon(const std::string& name, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialized pixels, so it must be cleared before painting.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  p.setPen(QPen(QColor(60, 60, 60), 1));
  if (Contains(name, "folder") || Contains(name, "user-home") || Contains(name, "user-desktop")) {
    p.setBrush(QColor(230, 190, 90));
    QPainterPath path;
    path.moveTo(s * 0.06, s * 0.25);
    path.lineTo(s * 0.4, s * 0.25);
    path.lineTo(s * 0.48, s * 0.35);
    path.lineTo(s * 0.94, s * 0.35);
    path.lineTo(s * 0.94, s * 0.85);
    path.lineTo(s * 0.06, s * 0.85);
    path.closeSubpath();
    p.drawPath(path);
  } else if (Contains(name, "drive") || Contains(name, "media") || Contains(name, "computer")) {
    p.setBrush(QColor(170, 175, 185));
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.42), s * 0.08, s * 0.08);
    p.setBrush(QColor(80, 200, 90));
    p.drawEllipse(QRectF(s * 0.74, s * 0.46, s * 0.1, s * 0.1));
  } else if (Contains(name, "trash")) {
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.65));
    p.drawRect(QRectF(s * 0.18, s * 0.15, s * 0.64, s * 0.1));
  } else if (Contains(name, "emblem")) {
    p.setBrush(QColor(255, 255, 255));
    // The box covers the lower left corner, leaving the rest clear for the icon beneath. One pixel
    // less in height keeps the outline inside: at size 16 it ends at 15, not 16.
    p.drawRect(QRectF(0, s * 0.6, s * 0.4, s * 0.4 - 1));
    p.drawLine(QPointF(s * 0.08, s * 0.92), QPointF(s * 0.32, s * 0.68));
  } else {
    p.setBrush(QColor(250, 250, 250));
    QPainterPath page;
    page.moveTo(s * 0.2, s * 0.06);
    page.lineTo(s * 0.62, s * 0.06);
    page.lineTo(s * 0.8, s * 0.24);
    page.lineTo(s * 0.8, s * 0.94);
    page.lineTo(s * 0.2, s * 0.94);
    page.closeSubpath();
    p.drawPath(page);
  }
  return image;
}

// The list is built on first use, which must come after the QGuiApplication exists because pixmaps
// need it.
TSystemImageList& TSystemImageList::Instance() {
  static TSystemImageList list;
  return list;
}

namespace {

// The freedesktop icon directories, which platforms without a desktop theme (offscreen) leave out.
void AddXdgIconPaths() {
  QStringList paths = QIcon::themeSearchPaths();
  QStringList wanted = {QDir::homePath() + "/.icons"};
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of the default under the home directory.
  wanted << (dataHome.startsWith('/') ? dataHome : QDir::homePath() + "/.local/share") + "/icons";
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts)) wanted << dir + "/icons";
  for (const QString& dir : wanted)
    if (!paths.contains(dir)) paths << dir;
  QIcon::setThemeSearchPaths(paths);
}

}  // namespace

TSystemImageList::TSystemImageList() {
  // A theme that is already set is left alone, search paths included.
  if (QIcon::themeName().isEmpty()) {
    AddXdgIconPaths();
    QIcon::setThemeName("Adwaita");
  }
}

std::string TSystemImageList::ThemeName() const { return QIcon::themeName().toStdString(); }

// Both lists grow together, so one index serves both sizes. Each size falls back to a drawing on
// its own. Drawn names go into a separate map so that IndexOf does not take them for theme icons.
int TSystemImageList::Add(const std::string& name, bool fromTheme) {
  QImage small = fromTheme ? ThemeImage(name, kSmall) : QImage();
  QImage large = fromTheme ? ThemeImage(name, kLarge) : QImage();
  small_.push_back(small.isNull() ? DrawFallbackIcon(name, kSmall) : small);
  large_.push_back(large.isNull() ? DrawFallbackIcon(name, kLarge) : large);
  int index = int(small_.size()) - 1;
  (fromTheme ? byName_ : drawn_)[name] = index;
  return index;
}

// Names are tried in order of preference. The answer is remembered under the first name alone, so
// a later list with the same first name gets the same index whatever follows it.
int TSystemImageList::IndexOf(const std::vector<std::string>& names) {
  if (names.empty()) return IndexOf({"text-x-generic"});
  auto known = byFirstName_.find(names.front());
  if (known != byFirstName_.end()) return known->second;
  int index = -1;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto found = byName_.find(name);
    if (found != byName_.end()) {
      index = found->second;
      break;
    }
    if (QIcon::hasThemeIcon(QString::fromStdString(name))) {
      index = Add(name, true);
      break;
    }
  }
  if (index < 0) {
    const std::string& last = names.back();
    auto drawn = drawn_.find(last);
    // Lists ending in the same generic name share one drawing instead of adding a copy each.
    index = drawn != drawn_.end() ? drawn->second : Add(last, false);
  }
  byFirstName_[names.front()] = index;
  return index;
}

QImage TSystemImageList::Image(int index, int size) const {
  if (index < 0 || index >= Count()) return QImage();
  // The size only picks between the two stored images; nothing is scaled to it here.
  return size <= kSmall ? small_[size_t(index)] : large_[size_t(index)];
}

QImage TSystemImageList::Overlay(int slot, int size) {
  if (slot != kLinkOverlay) return QImage();
  // A null small image means not loaded yet; both sizes are filled in together, so testing one is
  // enough.
  if (linkSmall_.isNull()) {
    linkSmall_ = ThemeImage("emblem-symbolic-link", kSmall);
    linkLarge_ = ThemeImage("emblem-symbolic-link", kLarge);
    if (linkSmall_.isNull()) linkSmall_ = DrawFallbackIcon("emblem-symbolic-link", kSmall);
    if (linkLarge_.isNull()) linkLarge_ = DrawFallbackIcon("emblem-symbolic-link", kLarge);
  }
  return size <= kSmall ? linkSmall_ : linkLarge_;
}
