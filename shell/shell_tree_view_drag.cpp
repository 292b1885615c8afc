// Drag and drop of the folder tree: folders dragged out, files dropped onto nodes, with the
// drop highlight, auto-scroll near the edges and expansion of a node the pointer rests on.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "platform/message_box.h"
#include "shell/drag_drop.h"
#include "shell/namespace_objects.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"

namespace {

constexpr int kScrollIntervalMs = 30;
// Heights in pixels of the scroll strips at the edges of the viewport: in one 300 high, y below 10
// scrolls up and y above 270 scrolls down.
constexpr int kTopZone = 10;
constexpr int kBottomZone = 30;

}  // namespace

// The leading :: selects the free function of the same name; without it the method would call
// itself.
void TStCustomShellTreeView::SetDragExecutorForTests(TDragExecutor executor) {
  ::SetDragExecutorForTests(std::move(executor));
}

// Returning true keeps an event from the view, false lets it through, so clicks still work as
// usual. Positions go straight to indexAt, which expects viewport coordinates.
bool TStCustomShellTreeView::TDragWatch::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A press of another button disarms a drag that was waiting to start.
      pressed_ = mouse->button() == Qt::LeftButton;
      pressedAt_ = mouse->position().toPoint();
      return false;
    }
    case QEvent::MouseButtonRelease:
      pressed_ = false;
      return false;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The button state is checked as well as pressed_, in case the release went elsewhere.
      if (!pressed_ || !(mouse->buttons() & Qt::LeftButton) || !tree_.options_.Contains(toAllowDrag)) return false;
      // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
      // down is enough.
      if ((mouse->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
        return false;
      // Disarmed before BeginDrag, which returns only when the drag is over, so that later moves
      // don't start another. The node is the one under the press, not the one the pointer has
      // since reached.
      pressed_ = false;
      if (TTreeNode* node = TShellTreeModel::NodeOf(tree_.View()->indexAt(pressedAt_))) tree_.BeginDrag(node);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!tree_.options_.Contains(toAllowDrop)) return false;
      const bool enter = event->type() == QEvent::DragEnter;
      // Keeps the copy, move and link bits, whose values Qt and the DROPEFFECT constants share, so
      // the effect can be cast back to a drop action below.
      uint32_t effect = uint32_t(drag->possibleActions()) & 7;
      const uint32_t keyState = KeyStateOf(int(drag->buttons()), int(drag->modifiers()));
      const TPoint at{drag->position().toPoint().x(), drag->position().toPoint().y()};
      // DragEnter must come before StDragOver, which relies on the hasDragData_ and file list it
      // sets.
      if (enter) tree_.DragEnter(drag->mimeData(), keyState, at, effect);
      if (enter && !tree_.hasDragData_) {
        drag->ignore();  // refused for the whole drag
        return true;
      }
      tree_.StDragOver(keyState, at, effect);
      // accept() keeps the action set here, where acceptProposedAction() would put the proposed
      // one back.
      drag->setDropAction(effect ? Qt::DropAction(effect) : Qt::IgnoreAction);
      if (effect || enter)
        drag->accept();  // an entry without effect is accepted so that the moves keep coming
      else
        drag->ignore();
      return true;
    }
    case QEvent::DragLeave:
      tree_.DragLeave();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      uint32_t effect = uint32_t(drop->possibleActions()) & 7;
      const QPoint at = drop->position().toPoint();
      if (tree_.Drop(drop->mimeData(), KeyStateOf(int(drop->buttons()), int(drop->modifiers())), TPoint{at.x(), at.y()}, effect) &&
          effect) {
        drop->setDropAction(Qt::DropAction(effect));
        drop->accept();
      } else {
        drop->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}

uint32_t TStCustomShellTreeView::BeginDrag(TTreeNode* node) {
  TStShellItem* folder = NodeFolder(node);
  if (!folder || !Controller) return DROPEFFECT_NONE;
  // Names this tree as the source while RunDrag is running, and is cleared when the drag ends.
  Controller->DragSource = this;
  // Passed in as the attributes asked about and returned as those the folder has. If the call
  // fails, nothing is allowed.
  uint32_t attributes = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  const ITEMIDLIST* items[] = {folder->RelativePidl.get()};
  ShellFolder* parent = folder->ParentFolder ? folder->ParentFolder.get() : Controller->DesktopFolder.get();
  if (!parent->GetAttributesOf(1, items, attributes)) attributes = 0;
  const uint32_t allowed = attributes & (DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
  TStDataObject data({folder->RelativePidl.get()}, folder->AbsolutePidl.get());
  QPixmap image;
  // The drag image is a picture of the node's own row; without a view it stays empty.
  if (view_) image = view_->viewport()->grab(view_->visualRect(model_->IndexOf(node)));
  const uint32_t effect = RunDrag(data.ToMimeData(), allowed, image);
  Controller->DragSource = nullptr;
  return effect;
}

uint32_t TStCustomShellTreeView::NodeDropEffect(TTreeNode* node, uint32_t keyState, uint32_t allowed,
                                                std::string& folderPath, bool& trash) {
  TStShellItem* folder = NodeFolder(node);
  if (!folder) return DROPEFFECT_NONE;
  std::optional<TShellObject> object = ShellNamespace()->ResolveAbsolute(folder->AbsolutePidl.get());
  // The trash accepts a drop without a path, so folderPath stays empty for it. Any other folder
  // must be a drop target and have a file system path.
  trash = object && object->Kind == TShellObjectKind::Trash;
  folderPath.clear();
  if (!trash && (!folder->GetIsDropTarget() || !SHGetPathFromIDListA(folder->AbsolutePidl.get(), folderPath)))
    return DROPEFFECT_NONE;  // no drop target: nothing would happen
  // Works on dragFiles_, which the caller must have filled: DragEnter does so for the moves, Drop
  // for the final choice.
  return ChooseDropEffect(folderPath, trash, dragFiles_, keyState, allowed);
}

void TStCustomShellTreeView::DragEnter(const QMimeData* data, uint32_t, TPoint, uint32_t& effect) {
  dragFiles_ = DroppedLocalFiles(data);
  hasDragData_ = !dragFiles_.empty();  // only data with local files
  if (!hasDragData_) effect = DROPEFFECT_NONE;
}

void TStCustomShellTreeView::StDragOver(uint32_t keyState, TPoint point, uint32_t& effect) {
  if (!hasDragData_ || !view_) {
    effect = DROPEFFECT_NONE;
    return;
  }
  Dragging = true;
  TTreeNode* node = TShellTreeModel::NodeOf(view_->indexAt(QPoint(point.x, point.y)));
  if (!node) {
    effect = DROPEFFECT_NONE;
    // The timer is not stopped here; AutoScrollStep stops it at its next tick when it finds no
    // direction.
    scrollDirection_ = 0;
    return;
  }
  // Auto-scroll while the pointer stays in a zone.
  const int height = view_->viewport()->height();
  // The top zone is tested first. Scrolling up ends at the top node and scrolling down at a node
  // with none after it.
  scrollDirection_ = point.y < kTopZone && node != TopNode() ? -1 : point.y > height - kBottomZone && node->GetNext() ? 1 : 0;
  if (!scrollTimer_) {
    scrollTimer_ = std::make_unique<QTimer>();
    scrollTimer_->setInterval(kScrollIntervalMs);
    QObject::connect(scrollTimer_.get(), &QTimer::timeout, [this] { AutoScrollStep(); });
  }
  if (scrollDirection_ != 0 && !scrollTimer_->isActive()) scrollTimer_->start();
  if (scrollDirection_ == 0) scrollTimer_->stop();

  std::string folder;
  bool trash = false;
  // The effect goes in as the allowed set and comes out as the one chosen.
  effect = NodeDropEffect(node, keyState, effect, folder, trash);
  // Only a change of node restarts the expand timer, so small movements within one row don't put
  // the expansion off. An ExpandInterval of 0 turns it off.
  if (node != DropNode) {
    SetDropNode(node);
    if (ExpandInterval != 0) {
      if (!expandTimer_) {
        expandTimer_ = std::make_unique<QTimer>();
        expandTimer_->setSingleShot(true);
        QObject::connect(expandTimer_.get(), &QTimer::timeout, [this] {
          // DropNode is read when the timer fires, not captured, because DeleteNode may have
          // cleared it in the meantime.
          if (DropNode && (DropNode->HasChildren || DropNode->Count() > 0) && !DropNode->Expanded) Expand(DropNode);
        });
      }
      expandTimer_->start(ExpandInterval);
    }
  }
}

void TStCustomShellTreeView::AutoScrollStep() {
  if (!view_ || scrollDirection_ == 0 || !Dragging) {
    if (scrollTimer_) scrollTimer_->stop();
    return;
  }
  QScrollBar* bar = view_->verticalScrollBar();
  // The direction is -1 or 1, so each tick moves by one single step, and the scroll bar itself
  // limits the value to its range.
  bar->setValue(bar->value() + scrollDirection_ * bar->singleStep());
  view_->horizontalScrollBar()->setValue(0);
}

void TStCustomShellTreeView::SetDropNode(TTreeNode* node) {
  TTreeNode* old = DropNode;
  // Set before the two notifications, so that the old node is redrawn without the highlight and
  // the new one with it.
  DropNode = node;
  if (old) NodeChanged(old);
  if (node) NodeChanged(node);
}

// Drop calls this too, to reset the drag state. It leaves dragFiles_ alone.
void TStCustomShellTreeView::DragLeave() {
  if (expandTimer_) expandTimer_->stop();
  if (scrollTimer_) scrollTimer_->stop();
  scrollDirection_ = 0;
  hasDragData_ = false;
  Dragging = false;
  SetDropNode(nullptr);
}

bool TStCustomShellTreeView::Drop(const QMimeData* data, uint32_t keyState, TPoint point, uint32_t& effect) {
  if (expandTimer_) expandTimer_->stop();
  if (!hasDragData_) return false;
  // The files are read again from the dropped data, not taken from the list made on entry.
  std::vector<std::string> files = DroppedLocalFiles(data);
  DragLeave();
  TTreeNode* node = view_ ? TShellTreeModel::NodeOf(view_->indexAt(QPoint(point.x, point.y))) : nullptr;
  if (!node) return true;
  dragFiles_ = files;
  std::string folder;
  bool trash = false;
  // The button may already be up when the drop arrives, so it is added to have the effect chosen
  // as during the drag.
  effect = NodeDropEffect(node, keyState | MK_LBUTTON, effect, folder, trash);
  dragFiles_.clear();
  if (effect == DROPEFFECT_NONE || !view_) return false;
  // The drop is answered at once; the work and its questions follow, so that the program the
  // files came from is not held until they are copied. Errors are shown, never thrown into Qt.
  QTimer::singleShot(0, view_.data(), [this, folder, trash, files, effect] {
    RunShowingExceptions([&] { return DropFilesOnFolder(folder, trash, files, effect, this); });
  });
  return true;
}
