/*
 * Runs one drag at a time as a state machine over a single global record: idle, pending after
 * Begin, active after Start. MouseMoved turns a pending drag into an active one and then feeds
 * Over, which sends enter, move and leave to the controls under the mouse and picks the cursor.
 * End copies what it needs, resets the record and only then calls the drop and end handlers.
 * Handlers may end the drag or begin another, so Start and Over compare the record's source again
 * after calling them.
 */
#include "platform/control_drag.h"

#include <QApplication>
#include <QCursor>
#include <cstdlib>

#include "platform/control.h"
#include "platform/control_widget.h"
#include "platform/gui_thread.h"

namespace {
// A null source means no drag, and a source without active means a pending one. accepted is the
// latest answer of target.
struct TDragRecord {
  TControl* source = nullptr;
  TControl* target = nullptr;
  bool active = false;
  bool accepted = false;
  bool cursorSet = false;
  QPoint start;
  QPoint last;
  int32_t threshold = 0;
};

TDragRecord gDrag;

// The control whose window is under the screen position, inside the source's top-level window.
TControl* ControlAt(const TControl* source, const QPoint& screenPos) {
  QWidget* sourceWidget = source->AllocatedHandle();
  if (!sourceWidget) return nullptr;
  QWidget* top = sourceWidget->window();
  // childAt gives null outside the top-level window, so there is no target there. Otherwise the
  // loop climbs from an inner widget to the nearest enclosing control.
  QWidget* w = top->childAt(top->mapFromGlobal(screenPos));
  for (; w; w = w->parentWidget())
    if (auto* controlWidget = dynamic_cast<TControlWidget*>(w); controlWidget && controlWidget->Control())
      return controlWidget->Control();
  return nullptr;
}

QPoint ToQPoint(TPoint p) { return QPoint(p.x, p.y); }
}  // namespace

void TDragSession::Begin(TControl* source, bool immediate, int32_t threshold) {
  if (gDrag.source) End(false);
  gDrag = TDragRecord{};
  gDrag.source = source;
  gDrag.start = gDrag.last = ToQPoint(GetCursorPos());
  gDrag.threshold = threshold < 0 ? QApplication::startDragDistance() : threshold;
  if (immediate) Start();
}

bool TDragSession::Pending(const TControl* source) { return source && gDrag.source == source && !gDrag.active; }

bool TDragSession::Active(const TControl* source) { return source && gDrag.source == source && gDrag.active; }

void TDragSession::Start() {
  gDrag.active = true;
  TControl* source = gDrag.source;
  auto life = source->LifeToken();
  source->DoStartDrag();
  // OnStartDrag may have destroyed the source or ended the drag; the keyboard must not be grabbed
  // then, as Reset has already run.
  if (life.expired() || gDrag.source != source) return;
  if (QWidget* widget = source->AllocatedHandle()) widget->grabKeyboard();
  Over(gDrag.last);
}

bool TDragSession::MouseMoved(TControl* source, const QPoint& screenPos) {
  if (!source || gDrag.source != source) return false;
  gDrag.last = screenPos;
  if (!gDrag.active) {
    // With a threshold of 10, a move of 6 across and 3 down counts 9 and stays pending; 6 and 4
    // starts the drag. Start calls Over itself, so the move is not reported twice.
    if ((screenPos - gDrag.start).manhattanLength() < gDrag.threshold) return true;
    Start();
    return true;
  }
  Over(screenPos);
  return true;
}

void TDragSession::Over(const QPoint& screenPos) {
  TControl* source = gDrag.source;
  TControl* target = ControlAt(source, screenPos);
  if (target != gDrag.target && gDrag.target) {
    TControl* left = gDrag.target;
    // Cleared before the leave handler runs, so an EndDrag(true) from inside it finds no target to
    // drop on. It also makes the next control get dsDragEnter.
    gDrag.target = nullptr;
    const TPoint p = left->ScreenToClient(TPoint{screenPos.x(), screenPos.y()});
    left->DragOver(source, p.x, p.y, dsDragLeave);
    if (gDrag.source != source) return;
  }
  const TDragState state = target == gDrag.target ? dsDragMove : dsDragEnter;
  gDrag.target = target;
  // The previous answer must not count for this position: a drop requested inside DragOver
  // cancels.
  gDrag.accepted = false;
  if (target) {
    const TPoint p = target->ScreenToClient(TPoint{screenPos.x(), screenPos.y()});
    const bool accepted = target->DragOver(source, p.x, p.y, state);
    if (gDrag.source != source) return;
    gDrag.accepted = accepted;
  }
  const QCursor cursor = ScreenCursor(gDrag.accepted ? source->GetDragCursor() : crNoDrop);
  // The override cursor is pushed once and then replaced, so the single restore in Reset balances
  // it.
  if (gDrag.cursorSet) {
    QApplication::changeOverrideCursor(cursor);
  } else {
    QApplication::setOverrideCursor(cursor);
    gDrag.cursorSet = true;
  }
}

void TDragSession::End(bool drop) {
  TControl* source = gDrag.source;
  if (!source) return;
  const bool wasActive = gDrag.active;
  TControl* target = drop && wasActive && gDrag.accepted ? gDrag.target : nullptr;
  const QPoint at = gDrag.last;
  // Reset comes before the handlers, so they see no drag running and can begin a new one. A drag
  // still pending ends without events.
  Reset();
  if (!wasActive) return;
  auto sourceLife = source->LifeToken();
  TPoint p{0, 0};
  if (target) {
    p = target->ScreenToClient(TPoint{at.x(), at.y()});
    target->DragDrop(source, p.x, p.y);
    if (sourceLife.expired()) return;
  }
  source->DoEndDrag(target, p.x, p.y);
}

void TDragSession::Reset() {
  if (gDrag.cursorSet) QApplication::restoreOverrideCursor();
  if (gDrag.source && gDrag.active)
    if (QWidget* widget = gDrag.source->AllocatedHandle()) widget->releaseKeyboard();
  gDrag = TDragRecord{};
}

void TDragSession::Forget(TControl* control) {
  if (!InGuiThread()) return;  // windowless controls on workers never take part in a drag
  // A source that goes away ends the drag without DoEndDrag; a target is dropped without a leave
  // event.
  if (gDrag.source == control) Reset();
  if (gDrag.target == control) gDrag.target = nullptr;
}

// ---- the control's side ----

void TControl::BeginDrag(bool immediate, int32_t threshold) { TDragSession::Begin(this, immediate, threshold); }

void TControl::EndDrag(bool drop) {
  if (TDragSession::Pending(this) || TDragSession::Active(this)) TDragSession::End(drop);
}

bool TControl::Dragging() const { return TDragSession::Active(this); }

void TControl::DoStartDrag() {
  if (OnStartDrag) OnStartDrag(this);
}

bool TControl::DragOver(TControl* source, int32_t x, int32_t y, TDragState state) {
  if (!OnDragOver) return false;
  // Acceptance is the default once a handler is set; the handler clears it to refuse.
  bool accept = true;
  OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TControl::DragDrop(TControl* source, int32_t x, int32_t y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoEndDrag(TControl* target, int32_t x, int32_t y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}
