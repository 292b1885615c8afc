// TControl: alignment and anchors inside the parent's client area.
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "platform/control.h"
#include "platform/control_widget.h"

// Watches a plain parent widget and re-aligns its controls when it is resized.
class TAlignHost : public QObject {
public:
  explicit TAlignHost(QWidget* parent) : QObject(parent) { setObjectName(kName); }
  static constexpr const char* kName = "TAlignHost";

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) TControl::AlignControlsIn(static_cast<QWidget*>(watched));
    // False passes the event on, so the widget still handles its own resize.
    return false;
  }
};

void TControl::InstallAlignHost(QWidget* parentWindow) {
  // The class has no Q_OBJECT, so the type alone would match other QObject children; the name
  // identifies the watcher and prevents a second one.
  if (parentWindow->findChild<TAlignHost*>(TAlignHost::kName, Qt::FindDirectChildrenOnly)) return;
  parentWindow->installEventFilter(new TAlignHost(parentWindow));
}

void TControl::AlignControlsIn(QWidget* parentWindow) {
  std::vector<TControl*> controls;
  for (QObject* child : parentWindow->children()) {
    auto* widget = dynamic_cast<TControlWidget*>(child);
    // Takes the controls attached directly to this widget through parentWindow_.
    if (widget && widget->Control() && widget->Control()->parentWindow_ == parentWindow)
      controls.push_back(widget->Control());
  }
  AlignInClient(controls, parentWindow->width(), parentWindow->height());
}

void TControl::AlignControls() {
  if (children_.empty()) return;
  const TRect client = GetClientRect();
  AlignInClient(children_, client.Width(), client.Height());
}

void TControl::RealignParent() {
  if (parent_)
    parent_->AlignControls();
  else if (parentWindow_)
    AlignControlsIn(parentWindow_);
}

// Aligned controls each cut a strip off the remaining rectangle, in the order top, bottom, left,
// right, then client. In a 200 x 100 client, a top control 20 high gets the full width, a left
// control 50 wide gets 50 x 80 below it, and a client control gets 150 x 80 at (50, 20).
void TControl::AlignInClient(const std::vector<TControl*>& controls, int32_t clientWidth, int32_t clientHeight) {
  int32_t left = 0, top = 0, right = clientWidth, bottom = clientHeight;
  auto place = [](TControl* c, int32_t l, int32_t t, int32_t w, int32_t h) {
    // Marks bounds that come from the layout; the catch clears the mark when SetBounds throws, so
    // it cannot stick.
    c->aligning_ = true;
    try {
      c->SetBounds(l, t, std::max(w, 0), std::max(h, 0));
    } catch (...) {
      c->aligning_ = false;
      throw;
    }
    c->aligning_ = false;
  };
  for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
    // Iterates over a copy, since SetBounds is virtual and could lead to a change of the list.
    // Hidden controls take no space.
    for (TControl* c : std::vector<TControl*>(controls)) {
      if (c->align_ != align || !c->visible_) continue;
      switch (align) {
        case alTop:
          place(c, left, top, right - left, c->height_);
          // Reads the height after placing, so a control that adjusted its own height in SetBounds
          // still pushes the next one correctly.
          top += c->height_;
          break;
        case alBottom:
          place(c, left, bottom - c->height_, right - left, c->height_);
          bottom -= c->height_;
          break;
        case alLeft:
          place(c, left, top, c->width_, bottom - top);
          left += c->width_;
          break;
        case alRight:
          place(c, right - c->width_, top, c->width_, bottom - top);
          right -= c->width_;
          break;
        default:
          // The rectangle is not reduced here, so several alClient controls get the same area.
          place(c, left, top, right - left, bottom - top);
          break;
      }
    }
  }
  for (TControl* c : std::vector<TControl*>(controls)) {
    // alCustom controls are left alone by both loops, and anchors need distances measured against
    // a parent.
    if (c->align_ != alNone || !c->anchorsKnown_) continue;
    int32_t l = c->left_, t = c->top_, w = c->width_, h = c->height_;
    // For a control at left 20, width 70 and right distance 10, a client grown to 150 gives width
    // 120 with both anchors, or left 70 with akRight alone.
    if (c->anchors_.Contains(akRight)) {
      if (c->anchors_.Contains(akLeft))
        w = clientWidth - l - c->anchorRight_;
      else
        l = clientWidth - w - c->anchorRight_;
    }
    if (c->anchors_.Contains(akBottom)) {
      if (c->anchors_.Contains(akTop))
        h = clientHeight - t - c->anchorBottom_;
      else
        t = clientHeight - h - c->anchorBottom_;
    }
    place(c, l, t, w, h);
  }
}

bool TControl::ParentClientSize(int32_t& width, int32_t& height) const {
  if (parent_) {
    const TRect client = parent_->GetClientRect();
    width = client.Width();
    height = client.Height();
    return true;
  }
  if (parentWindow_) {
    width = parentWindow_->width();
    height = parentWindow_->height();
    return true;
  }
  return false;
}

void TControl::RememberAnchorDistances() {
  int32_t parentWidth = 0, parentHeight = 0;
  // Without a parent the sizes stay 0 and the distances mean nothing; anchorsKnown_ is then false
  // and keeps AlignInClient from using them.
  anchorsKnown_ = ParentClientSize(parentWidth, parentHeight);
  anchorRight_ = parentWidth - (left_ + width_);
  anchorBottom_ = parentHeight - (top_ + height_);
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  // The whole parent is laid out again, because the siblings' space depends on this control's
  // alignment.
  RealignParent();
}

void TControl::SetAnchors(TAnchors anchors) {
  anchors_ = anchors;
  // Measures from the current bounds, so changing the anchors moves nothing until the next layout.
  RememberAnchorDistances();
}
