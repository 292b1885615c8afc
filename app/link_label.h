// A web link label: red with a hand cursor under the pointer, blue otherwise; a press opens it.
#pragma once
#include <QLabel>

class TLinkLabel : public QLabel {
public:
  explicit TLinkLabel(QWidget* parent);
  void SetHot(bool hot);

protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// Sets a link label back to blue whenever the pointer moves over the watched widget.
class TLinkCooler : public QObject {
public:
  TLinkCooler(QWidget* area, TLinkLabel* link);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TLinkLabel* link_;
};
