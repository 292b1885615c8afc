// Small controls that the dialogs share: the numeric edit with arrows, a clickable colour panel,
// the host widget of a preview view, and a form's font from a component's font.
#pragma once
#include <QFont>
#include <QFrame>
#include <QWidget>
#include <functional>

#include "imaging/core/pixel_format.h"
#include "imaging/dialogs/number_edit.h"
#include "platform/graphics_objects.h"

// The font of a form from the component's preview font.
QFont KVFormFont(const TFont& font);

// A clickable colour panel.
class TKVColourPanel : public QFrame {
public:
  explicit TKVColourPanel(QWidget* parent);
  void SetColour(TRGB colour);
  TRGB Colour() const { return colour_; }
  std::function<void()> OnClick;

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  TRGB colour_{};
};

// The widget that holds a preview view; OnResized runs after the view has followed it.
class TKVPreviewHost : public QWidget {
public:
  using QWidget::QWidget;
  std::function<void()> OnResized;

protected:
  void resizeEvent(QResizeEvent* event) override;
};
