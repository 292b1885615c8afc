// The shell list view's drag and drop: rows dragged out, files dropped on rows or the folder,
// with the drop highlight and scrolling near the edges.
#include <QDropEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "platform/message_box.h"
#include "shell/drag_drop.h"
#include "shell/namespace_objects.h"
#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/st_messages.h"

namespace {
// DragImage fills its background with this colour and then clears it, so the fill there must stay
// the same colour.
constexpr TColor kMagenta = 0xFF00FF;
// Widths in pixels of the strips that start scrolling; the left edge in the list style has the
// narrower one.
constexpr int32_t kEdgeZone = 30;
constexpr int32_t kListLeftZone = 10;

// The effect a drop on an item takes: a drop target's (or the Trash's), else none.
uint32_t ItemDropEffect(TStShellItem* item, const std::vector<std::string>& files, uint32_t keyState,
                        uint32_t allowed, std::string& folderPath, bool& trash) {
  // Both results are reset first, so an early return leaves no value from a former item.
  folderPath.clear();
  trash = false;
  if (!item) return DROPEFFECT_NONE;
  std::optional<TShellObject> object = ShellNamespace()->ResolveAbsolute(item->AbsolutePidl.get());
  trash = object && object->Kind == TShellObjectKind::Trash;
  // The Trash needs no path and leaves folderPath empty. Anything else must be a drop target and
  // also have a real path to put files in.
  if (!trash && (!item->GetIsDropTarget() || !SHGetPathFromIDListA(item->AbsolutePidl.get(), folderPath)))
    return DROPEFFECT_NONE;
  return ChooseDropEffect(folderPath, trash, files, keyState, allowed);
}
}  // namespace

// Takes loAllowDrop as it stands at the call, so it has to run again after the option changes.
void TStCustomShellListView::InstallDropWatch() { SetAcceptDrops(options_.Contains(loAllowDrop)); }

// ---- drop target ----

void TStCustomShellListView::ExternalDragMove(QDropEvent* event, TPoint client, bool entering) {
  if (entering) {
    // The files are read once, on entering; the moves that follow work from dragFiles_.
    dragFiles_ = DroppedLocalFiles(event->mimeData());
    hasDragData_ = !dragFiles_.empty();
    if (!hasDragData_) {
      event->ignore();
      return;
    }
    // Accepted even if this spot takes no drop: Qt sends no move events after an ignored enter
    // event, and the pointer may yet reach a row that does. For that reason a missing effect
    // ignores just the moves below.
    event->accept();
  }
  // Mask 7 keeps copy (1), move (2) and link (4). Qt's actions and the drop effects share these
  // values, so the result can be cast straight back.
  const uint32_t effect = DragOverAt(event->mimeData(), client.x, client.y,
                                     KeyStateOf(int(event->buttons()), int(event->modifiers())),
                                     uint32_t(event->possibleActions()) & 7);
  if (effect == DROPEFFECT_NONE) {
    event->setDropAction(Qt::IgnoreAction);
    if (!entering) event->ignore();
    return;
  }
  event->setDropAction(Qt::DropAction(effect));
  event->accept();
}

void TStCustomShellListView::ExternalDragLeave() { DragLeaveView(); }

void TStCustomShellListView::ExternalDrop(QDropEvent* event, TPoint client) {
  const uint32_t effect = DropAt(event->mimeData(), client.x, client.y,
                                 KeyStateOf(int(event->buttons()), int(event->modifiers())),
                                 uint32_t(event->possibleActions()) & 7);
  if (effect == DROPEFFECT_NONE) {
    event->ignore();
    return;
  }
  // Tells the source which action was taken, which may differ from the one it proposed.
  event->setDropAction(Qt::DropAction(effect));
  event->accept();
}

std::string TStCustomShellListView::DropFolderAt(int32_t x, int32_t y, uint32_t keyState, uint32_t allowed,
                                                 int32_t& row, bool& trash, uint32_t& effect) {
  // The row under the pointer decides alone: if it takes no drop, the folder behind it is not
  // tried. Empty space stands for the current folder, except for a drag that began in this view.
  // In that case trash keeps the caller's value, so callers set it to false first.
  std::string folder;
  row = GetItemAt(x, y);
  effect = DROPEFFECT_NONE;
  if (row >= 0) {
    effect = ItemDropEffect(RowItem(row), dragFiles_, keyState, allowed, folder, trash);
  } else if (!(Controller && Controller->DragSource == this)) {
    effect = ItemDropEffect(currentFolder_.get(), dragFiles_, keyState, allowed, folder, trash);
  }
  return folder;
}

uint32_t TStCustomShellListView::DragOverAt(const QMimeData*, int32_t x, int32_t y, uint32_t keyState,
                                            uint32_t allowed) {
  if (!hasDragData_) return DROPEFFECT_NONE;
  // Kept for AutoScrollTick, which runs from the timer and has no event to read a position from.
  dragPoint_ = TPoint{x, y};
  int32_t row = -1;
  bool trash = false;
  uint32_t effect = DROPEFFECT_NONE;
  DropFolderAt(x, y, keyState, allowed, row, trash, effect);
  SetDropRow(row);
  // Scrolling near the edges, one row per tick while the pointer stays there.
  const int interval = GetViewStyle() == vsIcon ? 100 : GetViewStyle() == vsList ? 400 : 30;
  if (AutoScrollDirection() != sdAll) {
    // A running timer is left alone; starting it again on each move would keep putting off the
    // next tick.
    if (!scrollTimer_.isActive()) scrollTimer_.start(interval);
  } else {
    scrollTimer_.stop();
  }
  return effect;
}

// sdAll stands for no scrolling. With a header of 20 pixels and a height of 300, y below 50
// scrolls up and y from 270 on scrolls down. In the list style the same is done sideways.
TSearchDirection TStCustomShellListView::AutoScrollDirection() const {
  const int32_t x = dragPoint_.x, y = dragPoint_.y;
  if (GetViewStyle() == vsList) {
    if (x < kListLeftZone) return sdLeft;
    if (x >= ClientWidth() - kEdgeZone) return sdRight;
    return sdAll;
  }
  if (y < HeaderHeight() + kEdgeZone) return sdAbove;
  if (y >= ClientHeight() - kEdgeZone) return sdBelow;
  return sdAll;
}

void TStCustomShellListView::AutoScrollTick() {
  const TSearchDirection direction = AutoScrollDirection();
  if (!hasDragData_ || direction == sdAll) {
    scrollTimer_.stop();
    return;
  }
  // Over the header the point is moved down to its lower edge, so that the top row is still found.
  int32_t row = GetItemAt(dragPoint_.x, std::max(dragPoint_.y, HeaderHeight()));
  // Away from any row, scrolling goes on from the top item or from the last one, depending on the
  // direction.
  if (row < 0) row = direction == sdAbove || direction == sdLeft ? TopItem() : GetItemCount() - 1;
  const int32_t next = GetNextItem(row, direction);
  // No row is left that way. A later DragOverAt starts the timer again if the pointer is still
  // near an edge.
  if (next < 0) {
    scrollTimer_.stop();
    return;
  }
  MakeVisible(next);
}

// Keeps at most one row highlighted through dropRow_, where -1 means none; the old row is cleared
// before the new one is marked.
void TStCustomShellListView::SetDropRow(int32_t row) {
  if (row == dropRow_) return;
  if (dropRow_ >= 0) SetDropHighlighted(dropRow_, false);
  dropRow_ = row;
  if (row >= 0) SetDropHighlighted(row, true);
}

void TStCustomShellListView::DragLeaveView() {
  // dragFiles_ is left alone here, because DropAt calls this and still needs the files afterwards.
  hasDragData_ = false;
  scrollTimer_.stop();
  SetDropRow(-1);
}

uint32_t TStCustomShellListView::DropAt(const QMimeData* data, int32_t x, int32_t y, uint32_t keyState,
                                        uint32_t allowed) {
  if (!hasDragData_) return DROPEFFECT_NONE;
  dragFiles_ = DroppedLocalFiles(data);
  DragLeaveView();
  int32_t row = -1;
  bool trash = false;
  uint32_t effect = DROPEFFECT_NONE;
  // The button may already be up when the drop arrives. Adding it lets the effect be chosen as it
  // was during the drag.
  const std::string folder = DropFolderAt(x, y, keyState | MK_LBUTTON, allowed, row, trash, effect);
  // The delayed work gets its own copy, since dragFiles_ is emptied for the next drag.
  const std::vector<std::string> files = dragFiles_;
  dragFiles_.clear();
  if (effect == DROPEFFECT_NONE || !HandleAllocated()) return DROPEFFECT_NONE;
  // Answered at once; the work and its questions follow, errors shown and never thrown into Qt.
  QTimer::singleShot(0, AllocatedHandle(), [this, folder, trash, files, effect] {
    RunShowingExceptions([&] { return DropFilesOnFolder(folder, trash, files, effect, this); });
  });
  return effect;
}

// ---- drag source ----

uint32_t TStCustomShellListView::AllowedDragEffect() {
  // Collects a union: an effect is offered as soon as one selected item allows it.
  uint32_t allowed = 0;
  for (TStShellItem* item : SelectedItems()) {
    ShellFolder* folder = item->ParentFolder ? item->ParentFolder.get()
                                             : (Controller ? Controller->DesktopFolder.get() : nullptr);
    if (!folder) continue;
    const ITEMIDLIST* pidl = item->RelativePidl.get();
    // Goes in as the question and comes back as the answer. Its low three bits have the same
    // values as the copy, move and link effects.
    uint32_t attributes = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK;
    if (folder->GetAttributesOf(1, &pidl, attributes)) allowed |= attributes & 7;
  }
  return allowed;
}

std::string TStCustomShellListView::DragText() {
  int32_t files = 0, folders = 0;
  const std::vector<TStShellItem*> items = SelectedItems();
  for (TStShellItem* item : items) {
    if (item->IsFileSysFile) ++files;
    if (item->IsFileSysFolder) ++folders;
  }
  std::string text;
  // Two files and one folder give both counts joined by a comma.
  if (files > 0) text = std::to_string(files) + (files == 1 ? cbscItemDisplayFile : cbscItemDisplayFiles);
  if (folders > 0) {
    if (files > 0) text += ", ";
    text += std::to_string(folders) + (folders == 1 ? cbscItemDisplayFolder : cbscItemDisplayFolders);
  }
  // A selection of virtual items alone is counted as objects.
  if (files == 0 && folders == 0) text = std::to_string(items.size()) + cbscItemDispalyObjects;
  return text;
}

QImage TStCustomShellListView::DragImage(int32_t row) {
  // A single item is dragged as a picture of its own row; several get an icon with a count.
  if (SelCount() < 2) return RowImage(row);
  const QString text = QString::fromStdString(DragText());
  const QFontMetrics metrics(GetFont());
  const int32_t height = GetViewStyle() == vsIcon ? 32 : 16;
  QImage image(height + metrics.horizontalAdvance(text) + 4, height, QImage::Format_RGB32);
  image.fill(QColor(0xFF, 0x00, 0xFF));
  {
    // The inner block ends the painter before the image is converted.
    QPainter painter(&image);
    const QPixmap icon = QIcon::fromTheme("edit-copy").pixmap(height, height);
    if (!icon.isNull()) painter.drawPixmap(QRect(0, 0, height, height), icon);
    painter.setFont(GetFont());
    painter.setPen(Qt::black);
    painter.drawText(QRect(height, 0, image.width() - height, height), Qt::AlignCenter, text);
  }
  // Magenta is transparent.
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    // The low 24 bits are compared, leaving out alpha, and a pixel set to 0 is fully transparent.
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (kMagenta & 0xFFFFFF)) line[x] = 0;
  }
  return result;
}

void TStCustomShellListView::BeginItemDrag(int32_t row) {
  TCustomListView::BeginItemDrag(row);
  if (!options_.Contains(loAllowDrag) || !Controller) return;
  const std::vector<TStShellItem*> items = SelectedItems();
  if (items.empty()) return;
  std::vector<const ITEMIDLIST*> pidls;
  for (TStShellItem* item : items) pidls.push_back(item->RelativePidl.get());
  const uint32_t allowed = AllowedDragEffect();
  const QImage image = DragImage(row);
  TStDataObject data(pidls, items.front()->AbsolutePidl.get());
  SetDropRow(-1);
  // Must be set before the drag runs: DropFolderAt reads it to refuse a drop on the empty space of
  // the view the drag came from.
  Controller->DragSource = this;
  // Events are handled while the drag runs and may destroy the view, so the token is checked
  // before a member is touched again.
  auto life = LifeToken();
  RunDrag(data.ToMimeData(), allowed, QPixmap::fromImage(image));
  if (life.expired()) return;
  if (Controller) Controller->DragSource = nullptr;
}
