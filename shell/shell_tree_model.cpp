/*
 * Lets a Qt view walk the tree's own nodes: an index carries a node's pointer and row, so no
 * second copy of the structure is kept. The view reads through index, parent, rowCount and data,
 * and asks for children with fetchMore, which hands over to the tree's CanExpand. The other way
 * round, the tree brackets its structure changes with the Begin and End pairs or Reorder. The
 * delegate adds the drop highlight, the text colour and the check before editing.
 */
#include "shell/shell_tree_model.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeView>

#include "platform/canvas.h"
#include "shell/shell_tree_view.h"
#include "shell/system_image_list.h"

QModelIndex TShellTreeModel::IndexOf(TTreeNode* node) const {
  return node ? createIndex(node->Index(), 0, node) : QModelIndex();
}

TTreeNode* TShellTreeModel::NodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TShellTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const auto& list = parent.isValid() ? NodeOf(parent)->children_ : tree_.roots_;
  if (size_t(row) >= list.size()) return {};
  return createIndex(row, 0, list[size_t(row)].get());
}

QModelIndex TShellTreeModel::parent(const QModelIndex& child) const {
  TTreeNode* node = NodeOf(child);
  // A top-level node has a null parent, which IndexOf turns into the invalid index Qt uses for the
  // root.
  return node ? IndexOf(node->GetParent()) : QModelIndex();
}

int TShellTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return int(parent.isValid() ? NodeOf(parent)->children_.size() : tree_.roots_.size());
}

bool TShellTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return !tree_.roots_.empty();
  TTreeNode* node = NodeOf(parent);
  // HasChildren gives an unfilled node its expand button; a node that already has rows stays
  // expandable whatever the flag says.
  return node->HasChildren || !node->children_.empty();
}

bool TShellTreeModel::canFetchMore(const QModelIndex& parent) const {
  TTreeNode* node = NodeOf(parent);
  return node && node->HasChildren && !node->Filled;
}

void TShellTreeModel::fetchMore(const QModelIndex& parent) {
  if (TTreeNode* node = NodeOf(parent)) tree_.CanExpand(node);
}

QVariant TShellTreeModel::data(const QModelIndex& index, int role) const {
  TTreeNode* node = NodeOf(index);
  if (!node) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return QString::fromUtf8(node->Text.data(), qsizetype(node->Text.size()));
  if (role != Qt::DecorationRole || !tree_.Images) return {};
  const bool selected = tree_.GetSelected() == node;
  QImage icon = tree_.Images->Image(selected ? node->SelectedIndex : node->ImageIndex, TSystemImageList::kSmall);
  if (icon.isNull()) return {};
  if (node->OverlayIndex == TSystemImageList::kLinkOverlay) {
    QImage overlay = tree_.Images->Overlay(TSystemImageList::kLinkOverlay, TSystemImageList::kSmall);
    // Painting detaches this QImage from any other that shares its pixels, so the overlay goes on
    // this copy alone.
    QPainter painter(&icon);
    painter.drawImage(0, 0, overlay);
  }
  return QPixmap::fromImage(icon);
}

void TShellTreeModel::BeginInsert(TTreeNode* parent, int row) { beginInsertRows(IndexOf(parent), row, row); }

void TShellTreeModel::BeginRemove(TTreeNode* parent, int row) { beginRemoveRows(IndexOf(parent), row, row); }

void TShellTreeModel::BeginMove(TTreeNode* parent, int from, int to) {
  const QModelIndex index = IndexOf(parent);
  // Qt wants the row to insert before, counted while the node is still in place. Moving row 1 to
  // end at row 3 therefore passes 4; moving row 3 up to row 1 passes 1.
  beginMoveRows(index, from, from, index, to > from ? to + 1 : to);
}

void TShellTreeModel::NodeChanged(TTreeNode* node) {
  QModelIndex index = IndexOf(node);
  emit dataChanged(index, index);
}

void TShellTreeModel::Reorder(const std::function<void()>& reorder) {
  emit layoutAboutToBeChanged();
  const QModelIndexList from = persistentIndexList();
  std::vector<TTreeNode*> nodes;
  // Node pointers survive the reordering but rows do not, so the nodes are noted first and their
  // indexes built afterwards from the new Index().
  for (const QModelIndex& index : from) nodes.push_back(NodeOf(index));
  reorder();
  QModelIndexList to;
  for (TTreeNode* node : nodes) to.push_back(IndexOf(node));
  changePersistentIndexList(from, to);
  emit layoutChanged();
}

void TShellTreeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  TTreeNode* node = TShellTreeModel::NodeOf(index);
  if (!node) return;
  if (tree_.Dragging && node == tree_.DropNode) option->state |= QStyle::State_Selected;  // the drop highlight
  // Read after the drop highlight is added, so a drop target counts as selected here.
  const bool selected = option->state & QStyle::State_Selected;
  bool defaultDraw = true;
  // -1 means no colour was chosen, and the palette is then left alone.
  TColor color = -1;
  tree_.DoCustomDrawItem(&tree_, node, selected, defaultDraw, color);
  if (color != -1) option->palette.setColor(QPalette::Text, QColor(ColorToQRgb(color)));
}

Qt::ItemFlags TShellTreeModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractItemModel::flags(index);
  TTreeNode* node = NodeOf(index);
  // Qt asks for flags often, so this uses EditAllowed; CanEdit raises OnEditing and is kept for
  // createEditor.
  if (node && tree_.EditAllowed(node)) flags |= Qt::ItemIsEditable;
  return flags;
}

QWidget* TShellTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  TTreeNode* node = TShellTreeModel::NodeOf(index);
  if (!node || !tree_.CanEdit(node)) return nullptr;
  return QStyledItemDelegate::createEditor(parent, option, index);
}

bool TShellTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TTreeNode* node = NodeOf(index);
  if (!node || role != Qt::EditRole) return false;
  // A text left as shown changes nothing: a name that is not UTF-8 would come back altered.
  const QString shown = data(index, Qt::EditRole).toString();
  if (value.toString() == shown) return false;
  // After the editor has closed: the rename rebuilds the node's siblings.
  QPersistentModelIndex edited(index);
  std::string text = value.toString().toStdString();
  QMetaObject::invokeMethod(
      this,
      [this, edited, text] {
        // The persistent index turns invalid if the node is removed before this queued call runs,
        // and the rename is then dropped.
        if (TTreeNode* node = NodeOf(edited)) tree_.Edit(node, text);
      },
      Qt::QueuedConnection);
  return true;
}
