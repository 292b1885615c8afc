/*
 * Lets a windowed control take local files dragged onto it. An event filter on the target's window
 * accepts or refuses each drag and passes a drop to HandleDrop, which stores the names, copies
 * them to FilesTarget and then fires OnDropFiles. A target may be set before it has a window;
 * hookPending_ then carries the hook over to Loaded. The filter and the watcher call back through
 * a reference to the component, which owns both.
 */
#include "shell/drop_files.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QWidget>

#include "platform/component.h"
#include "platform/exceptions.h"
#include "shell/drag_drop.h"

bool HasLocalFiles(const QMimeData* data) { return !DroppedLocalFiles(data).empty(); }

// Watches the target's window for drags and drops.
class TStCustomDropFiles::TFilter : public QObject {
public:
  explicit TFilter(TStCustomDropFiles& owner) : owner_(owner) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (owner_.active_ && HasLocalFiles(drag->mimeData())) {
          drag->acceptProposedAction();
          return true;
        }
        // Ignored yet reported as handled, so the window's own drag code does not see the event
        // and cannot accept it.
        drag->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // False hands the drop on to the window itself, here and when it carries no local file.
        if (!owner_.active_) return false;
        const QPoint at = drop->position().toPoint();
        if (!owner_.HandleDrop(drop->mimeData(), TPoint{at.x(), at.y()})) return false;
        drop->acceptProposedAction();
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

private:
  TStCustomDropFiles& owner_;
};

// Hears of the target's destruction through the component's free notification.
class TStCustomDropFiles::TTargetWatch : public TComponent {
public:
  explicit TTargetWatch(TStCustomDropFiles& owner) : owner_(owner) {}
  void Watch(TComponent* target) {
    // The old registration goes first, so that one target at a time is watched; null just stops
    // watching.
    if (watched_) RemoveFreeNotification(watched_);
    watched_ = target;
    if (target) FreeNotification(target);
  }

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == watched_) {
      watched_ = nullptr;
      owner_.TargetRemoved();
    }
  }

private:
  TStCustomDropFiles& owner_;
  TComponent* watched_ = nullptr;
};

TStCustomDropFiles::TStCustomDropFiles(TComponent* owner)
    : TCbComponent(owner), owner_(owner), watch_(std::make_unique<TTargetWatch>(*this)) {}

TStCustomDropFiles::~TStCustomDropFiles() {
  // The filter goes also when the target outlives the component; the target then refuses drops.
  UnhookTarget();
  if (dropTarget_) DragAcceptFiles(dropTarget_, false);
  watch_->Watch(nullptr);
}

void TStCustomDropFiles::Loaded() {
  // Setting the same target again retries the hook, now that it may have a window.
  if (hookPending_) SetDropTarget(dropTarget_);
  if (!dropTarget_ && owner_) {
    if (!owner_->IsWindowedControl()) throw EInvalidCast("Invalid class typecast");
    SetDropTarget(owner_);
  }
  // Inactive needs no call, as Qt widgets refuse drops by default.
  if (active_) SetActive(true);
}

void TStCustomDropFiles::SetActive(bool value) {
  active_ = value;
  if (dropTarget_) DragAcceptFiles(dropTarget_, value);
}

void TStCustomDropFiles::SetDropTarget(TComponent* value) {
  UnhookTarget();
  TComponent* old = dropTarget_;
  dropTarget_ = value;
  watch_->Watch(value);
  HookTarget();
  if (old && old != value) DragAcceptFiles(old, false);
  if (value) DragAcceptFiles(value, active_);
}

void TStCustomDropFiles::DragAcceptFiles(TComponent* target, bool accept) {
  if (QWidget* window = target->AllocatedHandle()) window->setAcceptDrops(accept);
}

void TStCustomDropFiles::HookTarget() {
  QWidget* window = dropTarget_ ? dropTarget_->AllocatedHandle() : nullptr;
  if (dropTarget_ && !window && !hookPending_) {
    hookPending_ = true;  // hooked when Loaded sets the target again
    return;
  }
  hookPending_ = false;
  if (filter_ || !window) return;
  filter_ = std::make_unique<TFilter>(*this);
  window->installEventFilter(filter_.get());
  hookedWindow_ = window;
}

void TStCustomDropFiles::UnhookTarget() {
  if (!filter_) return;
  // hookedWindow_ is a QPointer and turns null when the window dies first, so a dead window is not
  // touched.
  if (hookedWindow_) hookedWindow_->removeEventFilter(filter_.get());
  hookedWindow_ = nullptr;
  filter_.reset();
}

void TStCustomDropFiles::TargetRemoved() {
  // No DragAcceptFiles here: the target is being destroyed, so it is only forgotten.
  UnhookTarget();
  dropTarget_ = nullptr;
  hookPending_ = false;
}

bool TStCustomDropFiles::HandleDrop(const QMimeData* data, TPoint point) {
  std::vector<std::string> files = DroppedLocalFiles(data);
  // Set before the check: a drop without local files leaves DroppedCount at 0 while DroppedFiles
  // keeps the names of the drop before.
  DroppedCount = int32_t(files.size());
  if (files.empty()) return false;
  DroppedFiles.Clear();
  for (const std::string& file : files) DroppedFiles.Add(file);
  if (FilesTarget) *FilesTarget = DroppedFiles;
  DoDropFiles(point);
  return true;
}

void TStCustomDropFiles::DoDropFiles(TPoint point) {
  if (OnDropFiles) OnDropFiles(this, point);
}
