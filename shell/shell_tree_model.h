// The Qt side of the folder tree's window: a model over the tree's nodes and the delegate that
// gives compressed folders their colour.
#pragma once
#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QPointer>
#include <QTreeView>
#include <functional>

#include "shell/shell_tree_view.h"

class TStCustomShellTreeView;
class TTreeNode;

class TShellTreeModel : public QAbstractItemModel {
public:
  explicit TShellTreeModel(TStCustomShellTreeView& tree) : tree_(tree) {}

  QModelIndex IndexOf(TTreeNode* node) const;
  static TTreeNode* NodeOf(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Structure changes made by the tree.
  void BeginInsert(TTreeNode* parent, int row);
  void EndInsert() { endInsertRows(); }
  void BeginRemove(TTreeNode* parent, int row);
  // A node moving among its siblings from one row to another (its row once moved).
  void BeginMove(TTreeNode* parent, int from, int to);
  void EndMove() { endMoveRows(); }
  void EndRemove() { endRemoveRows(); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void NodeChanged(TTreeNode* node);
  // Runs a reordering of sibling lists, keeping the view's indexes on their nodes.
  void Reorder(const std::function<void()>& reorder);

private:
  TStCustomShellTreeView& tree_;
};

class TShellTreeDelegate : public QStyledItemDelegate {
public:
  TShellTreeDelegate(TStCustomShellTreeView& tree, QObject* parent) : QStyledItemDelegate(parent), tree_(tree) {}

  // The editor opens only when the tree allows it at that moment.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
  TStCustomShellTreeView& tree_;
};

// Switches the view's updates off for a bulk change, and on again however it ends.
class TStCustomShellTreeView::TRedrawOff {
public:
  explicit TRedrawOff(QTreeView* view) : view_(view) {
    if (view_) view_->setUpdatesEnabled(false);
  }
  ~TRedrawOff() { On(); }
  void On() {
    if (view_) view_->setUpdatesEnabled(true);
    view_ = nullptr;
  }

private:
  QPointer<QTreeView> view_;
};


// The view's context-menu requests: the shell menu of the selected node.
class TStCustomShellTreeView::TContextMenuWatch : public QObject {
public:
  explicit TContextMenuWatch(TStCustomShellTreeView& tree) : tree_(tree) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TStCustomShellTreeView& tree_;
};

// The view's mouse and drag events: a drag out of the tree, and drops onto its nodes.
class TStCustomShellTreeView::TDragWatch : public QObject {
public:
  explicit TDragWatch(TStCustomShellTreeView& tree) : tree_(tree) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TStCustomShellTreeView& tree_;
  QPoint pressedAt_;
  bool pressed_ = false;
};
