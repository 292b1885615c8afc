/*
 * Draws line edit panels through a small cache of pixmaps on top of the application's style. A
 * request for such a panel builds a key from the style option and the device's pixel ratio, and
 * the base style paints only when no kept picture has that key. Everything else goes straight to
 * the base style.
 */
#include "imaging/dialogs/cached_panel_style.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <tuple>
#include <vector>

namespace {

// Position is left out on purpose: equal panels at different places share one picture.
struct TPanelKey {
  qint64 palette;
  uint state;
  int width, height, lineWidth, midLineWidth, features, direction;
  qreal ratio;
  bool operator==(const TPanelKey& other) const {
    return std::tie(palette, state, width, height, lineWidth, midLineWidth, features, direction, ratio) ==
           std::tie(other.palette, other.state, other.width, other.height, other.lineWidth, other.midLineWidth,
                    other.features, other.direction, other.ratio);
  }
};

class TCachedPanelStyle : public QProxyStyle {
public:
  explicit TCachedPanelStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty())
      return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const TPanelKey key{frame->palette.cacheKey(), uint(frame->state), frame->rect.width(), frame->rect.height(),
                        frame->lineWidth,          frame->midLineWidth, int(frame->features), int(frame->direction),
                        ratio};
    painter->drawPixmap(frame->rect.topLeft(), Panel(key, *frame, widget));
  }

private:
  // When full, the entry added first is dropped, however recently it was used.
  static constexpr size_t kMaxPanels = 32;
  mutable std::vector<std::pair<TPanelKey, QPixmap>> panels_;

  // The panel drawn by the base style into a see-through picture of its size.
  const QPixmap& Panel(const TPanelKey& key, const QStyleOptionFrame& frame, const QWidget* widget) const {
    for (const auto& [known, picture] : panels_)
      if (known == key) return picture;
    if (panels_.size() == kMaxPanels) panels_.erase(panels_.begin());
    // Sized in device pixels: a 100 x 20 panel at ratio 1.5 takes 150 x 30.
    QPixmap picture(frame.rect.size() * key.ratio);
    picture.setDevicePixelRatio(key.ratio);
    picture.fill(Qt::transparent);
    QPainter target(&picture);
    // Moves the frame's corner to the picture's origin, since the option keeps its place in the
    // widget.
    target.translate(-frame.rect.topLeft());
    QProxyStyle::drawPrimitive(PE_PanelLineEdit, &frame, &target, widget);
    target.end();
    panels_.emplace_back(key, picture);
    // The reference holds only until the next insertion or removal in panels_, so use it at once.
    return panels_.back().second;
  }
};

}  // namespace

QStyle* KVCachedPanelStyle() {
  static QPointer<QStyle> style;
  // The QPointer turns null when the application deletes the style, so a later call builds a new
  // one.
  if (!style) {
    style = new TCachedPanelStyle(QApplication::style()->name());
    style->setParent(qApp);
  }
  return style;
}
