#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "platform/clipboard.h"
#include "shell/drag_drop.h"
#include "shell/namespace_objects.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TPidl List(const std::string& path) { return ShellNamespace()->ParsePath(path); }

TFormatEtc Format(uint16_t format) {
  TFormatEtc entry;
  entry.cfFormat = format;
  return entry;
}

std::string HDropOf(const std::string& path) {
  TPidl list = List(path);
  TPidl last(ILClone(ILFindLastID(list.get())));
  TStDataObject data({last.get()}, list.get());
  TStgMedium medium;
  EXPECT_EQ(data.GetData(Format(CF_HDROP), medium), S_OK);
  return medium.hGlobal;
}

class DragData : public ::testing::Test {
protected:
  DragData() { MakeDir(ns_.Root() + "/d"); }
  TTestNamespace ns_;
};

TEST_F(DragData, FileDropListHoldsWholePathsAfterItsHeader) {
  const std::string folder = ns_.Root() + "/d/one";
  MakeDir(folder);
  std::string expected("\x14\0\0\0", 4);
  expected.append(16, '\0');
  expected += folder;
  expected.append(2, '\0');
  EXPECT_EQ(HDropOf(folder), expected);

  std::string deep = ns_.Root() + "/d";
  while (deep.size() < 300) {
    deep += "/" + std::string(60, 'p');
    MakeDir(deep);
  }
  const std::string block = HDropOf(deep);
  EXPECT_EQ(block.substr(20, deep.size() + 2), deep + std::string(2, '\0'));
}

TEST_F(DragData, ItemListParsesBackAndCarriesTwentyThousandItems) {
  const std::string dir = ns_.Root() + "/d/many";
  MakeDir(dir);
  std::vector<TPidl> items;
  std::vector<const ITEMIDLIST*> raw;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "f" + std::to_string(i);
    MakeFile(dir + "/" + name);
    items.push_back(ILMakeId(ilkFile, 0, name));
    raw.push_back(items.back().get());
  }
  TPidl first = List(dir + "/f0");
  TStDataObject data(raw, first.get());
  TStgMedium medium;
  ASSERT_EQ(data.GetData(Format(uint16_t(PidlFormat)), medium), S_OK);
  auto parsed = ParseShellIDListArray(medium.hGlobal);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(ILIsEqual(parsed->Parent.get(), List(dir).get()));
  ASSERT_EQ(parsed->Items.size(), 20000u);
  EXPECT_EQ(ILIdName(parsed->Items[19999].get()), "f19999");
  ASSERT_EQ(data.GetData(Format(CF_HDROP), medium), S_OK);
  size_t names = 0;
  for (size_t at = 20; at < medium.hGlobal.size() && medium.hGlobal[at]; at = medium.hGlobal.find('\0', at) + 1) ++names;
  EXPECT_EQ(names, 20000u);
}

TEST_F(DragData, FormatQueriesAndEnumerator) {
  TPidl list = List(ns_.Root() + "/d");
  TPidl last(ILClone(ILFindLastID(list.get())));
  TStDataObject data({last.get()}, list.get());
  EXPECT_EQ(data.QueryGetData(Format(CF_HDROP)), S_OK);
  EXPECT_EQ(data.QueryGetData(Format(2)), DV_E_FORMATETC);
  TFormatEtc wrongMedium = Format(CF_HDROP);
  wrongMedium.tymed = 4;
  EXPECT_EQ(data.QueryGetData(wrongMedium), DV_E_TYMED);
  TFormatEtc wrongAspect = Format(CF_HDROP);
  wrongAspect.dwAspect = 2;
  EXPECT_EQ(data.QueryGetData(wrongAspect), DV_E_FORMATETC);
  TStgMedium text;
  EXPECT_EQ(data.GetData(Format(CF_TEXT), text), S_OK);
  EXPECT_EQ(text.hGlobal, ns_.Root() + "/d\n");

  std::unique_ptr<TStEnumFormatEtc> formats;
  EXPECT_EQ(data.EnumFormatEtc(2, formats), E_NOTIMPL);
  EXPECT_FALSE(formats);
  ASSERT_EQ(data.EnumFormatEtc(DATADIR_GET, formats), S_OK);
  TFormatEtc got[3];
  uint32_t fetched = 0;
  formats->Position = 1;
  EXPECT_EQ(formats->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_HDROP);
  formats->Position = 2;
  EXPECT_EQ(formats->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0].cfFormat, CF_TEXT);
  EXPECT_EQ(formats->Reset(), S_OK);
  EXPECT_EQ(formats->Skip(2), S_OK);
  EXPECT_EQ(formats->Skip(1), S_FALSE);
  EXPECT_EQ(formats->Position, 3);

  TStDropSource source;
  EXPECT_EQ(source.QueryContinueDrag(true, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(source.QueryContinueDrag(false, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(source.QueryContinueDrag(false, MK_LBUTTON), S_OK);
}

TEST(DroppedFiles, OnlyLocalFileUrlsCount) {
  QMimeData data;
  data.setUrls({QUrl("file:///tmp/a"), QUrl("file://localhost/tmp/b"), QUrl("file://otherhost/tmp/c"),
                QUrl("http://example.org/d"), QUrl("file:///tmp/e%00/x")});
  EXPECT_EQ(DroppedLocalFiles(&data), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  QMimeData text;
  text.setText("/tmp/a");
  EXPECT_TRUE(DroppedLocalFiles(&text).empty());
}

dev_t OtherDevice(const std::string& path) { return path.find("/src") != std::string::npos ? 1 : 2; }

class ShellTreeDrop : public ::testing::Test {
protected:
  ShellTreeDrop() {
    // In the private home: the tree then never fills /tmp, whose changes by other programs
    // would crowd its notification queue.
    base_ = ns_.Home() + "/a";
    for (const char* dir : {"", "/src", "/src/item", "/src/item/inner", "/dst"}) MakeDir(base_ + dir);
    MakeFile(base_ + "/src/item/file.txt", "x");
    form_.resize(300, 400);
    tree_.BeginLoading();
    tree_.Loaded();
    tree_.SetParentWindow(&form_);
    form_.show();
    tree_.SelectFolder(base_ + "/src");
    tree_.SelectFolder(base_ + "/dst");
  }
  ~ShellTreeDrop() override {
    SetDeviceOfPathForTests(nullptr);
    TStCustomShellTreeView::SetDragExecutorForTests(nullptr);
  }
  TPoint PointOf(const std::string& path) {
    QRect rect = tree_.View()->visualRect(tree_.View()->model()->index(0, 0));
    TTreeNode* node = tree_.FindNodeByPath(path);
    EXPECT_TRUE(node) << path;
    auto* model = static_cast<TShellTreeModel*>(tree_.View()->model());
    rect = tree_.View()->visualRect(model->IndexOf(node));
    return TPoint{rect.center().x(), rect.center().y()};
  }
  // A drag of the urls over a node and a drop there; the effect.
  uint32_t DropOn(const std::string& target, const QList<QUrl>& urls, uint32_t keyState, bool withText = false) {
    QMimeData data;
    if (!urls.isEmpty()) data.setUrls(urls);
    if (withText) data.setText("text");
    uint32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    const TPoint at = PointOf(target);
    tree_.DragEnter(&data, keyState, at, effect);
    tree_.StDragOver(keyState, at, effect);
    uint32_t dropEffect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    tree_.Drop(&data, keyState, at, dropEffect);
    QCoreApplication::processEvents();  // the drop's work runs after its event
    return effect;
  }
  QUrl Url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

  TTestNamespace ns_;
  // File operations run with scripted answers.
  TScriptedFileOpUI ui_;
  std::unique_ptr<IFileOpSystem> system_ = MakeNamespaceFileOpSystem();
  TRecordingRunner runner_{&ui_, system_.get()};
  std::string base_;
  QWidget form_;
  TStShellTreeView tree_;
};

TEST_F(ShellTreeDrop, CtrlCopiesShiftMovesAltLinks) {
  const std::string item = base_ + "/src/item";
  EXPECT_EQ(DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_COPY);
  EXPECT_TRUE(Exists(base_ + "/dst/item/file.txt"));
  EXPECT_TRUE(Exists(item));
  fs::remove_all(base_ + "/dst/item");
  EXPECT_EQ(DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON | MK_ALT), DROPEFFECT_LINK);
  EXPECT_EQ(fs::read_symlink(base_ + "/dst/item"), item);
  // A link never replaces a name.
  DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON | MK_CONTROL | MK_SHIFT);
  EXPECT_EQ(fs::read_symlink(base_ + "/dst/item"), item);
  fs::remove(base_ + "/dst/item");
  EXPECT_EQ(DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON | MK_SHIFT), DROPEFFECT_MOVE);
  EXPECT_TRUE(Exists(base_ + "/dst/item/file.txt"));
  EXPECT_FALSE(Exists(item));
}

TEST_F(ShellTreeDrop, PlainDropMovesOnOneDeviceAndCopiesAcross) {
  const std::string item = base_ + "/src/item";
  EXPECT_EQ(DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON), DROPEFFECT_MOVE);
  EXPECT_FALSE(Exists(item));
  fs::rename(base_ + "/dst/item", item);
  SetDeviceOfPathForTests(OtherDevice);
  EXPECT_EQ(DropOn(base_ + "/dst", {Url(item)}, MK_LBUTTON), DROPEFFECT_COPY);
  EXPECT_TRUE(Exists(item));
  EXPECT_TRUE(Exists(base_ + "/dst/item"));
}

TEST_F(ShellTreeDrop, RefusedDrops) {
  const std::string item = base_ + "/src/item";
  tree_.SelectFolder(item + "/inner");
  // Onto itself, below itself, and a move into its own folder.
  EXPECT_EQ(DropOn(item, {Url(item)}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_NONE);
  EXPECT_EQ(DropOn(item + "/inner", {Url(item)}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_NONE);
  EXPECT_EQ(DropOn(base_ + "/src", {Url(item)}, MK_LBUTTON | MK_SHIFT), DROPEFFECT_NONE);
  // Text only, other hosts and other schemes.
  EXPECT_EQ(DropOn(base_ + "/dst", {}, MK_LBUTTON | MK_CONTROL, true), DROPEFFECT_NONE);
  EXPECT_EQ(DropOn(base_ + "/dst", {QUrl("file://otherhost" + QString::fromStdString(item)), QUrl("http://h/x")},
                   MK_LBUTTON | MK_CONTROL),
            DROPEFFECT_NONE);
  EXPECT_FALSE(Exists(base_ + "/dst/item"));
  EXPECT_FALSE(Exists(item + "/item"));
  EXPECT_FALSE(Exists(item + "/inner/item"));
}

TEST_F(ShellTreeDrop, DropOnTrashTrashesTheFolder) {
  TPidl trash;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 10, trash));
  tree_.FindAndSelectNode(trash.get());
  TTreeNode* node = tree_.FindNodeByPidl(trash.get());
  ASSERT_TRUE(node);
  auto* model = static_cast<TShellTreeModel*>(tree_.View()->model());
  QRect rect = tree_.View()->visualRect(model->IndexOf(node));
  QMimeData data;
  data.setUrls({Url(base_ + "/src/item")});
  uint32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  const TPoint at{rect.center().x(), rect.center().y()};
  tree_.DragEnter(&data, MK_LBUTTON, at, effect);
  tree_.StDragOver(MK_LBUTTON, at, effect);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_TRUE(tree_.Drop(&data, MK_LBUTTON, at, effect));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Exists(base_ + "/src/item"));
  EXPECT_TRUE(Exists(ns_.Env().DataHome + "/Trash/files/item"));
  // The desktop's own trash tools list it under its old path.
  QProcess list;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", QString::fromStdString(ns_.Env().DataHome));
  list.setProcessEnvironment(env);
  list.start("trash-list", {});
  ASSERT_TRUE(list.waitForFinished(10000));
  EXPECT_TRUE(list.readAllStandardOutput().contains(QByteArray::fromStdString(" " + base_ + "/src/item\n")));
}

TEST_F(ShellTreeDrop, QtDropEventsOnTheViewportCopyWithCtrl) {
  QMimeData data;
  data.setUrls({Url(base_ + "/src/item")});
  const TPoint at = PointOf(base_ + "/dst");
  QWidget* viewport = tree_.View()->viewport();
  const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QDragEnterEvent enter(QPoint(at.x, at.y), all, &data, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  EXPECT_TRUE(tree_.Dragging);
  EXPECT_EQ(tree_.DropNode, tree_.FindNodeByPath(base_ + "/dst"));
  QDropEvent drop(QPointF(at.x, at.y), all, &data, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_TRUE(drop.isAccepted());
  QCoreApplication::processEvents();
  EXPECT_TRUE(Exists(base_ + "/dst/item/file.txt"));
  EXPECT_FALSE(tree_.Dragging);
  EXPECT_EQ(tree_.DropNode, nullptr);
}

TEST_F(ShellTreeDrop, RestingOnANodeExpandsIt) {
  tree_.ExpandInterval = 20;
  tree_.Collapse(tree_.FindNodeByPath(base_ + "/src"));
  QMimeData data;
  data.setUrls({Url(base_ + "/dst")});
  uint32_t effect = DROPEFFECT_COPY;
  const TPoint at = PointOf(base_ + "/src");
  tree_.DragEnter(&data, MK_LBUTTON, at, effect);
  tree_.StDragOver(MK_LBUTTON, at, effect);
  EXPECT_TRUE(PumpUntil([&] { return tree_.FindNodeByPath(base_ + "/src")->Expanded; }));
  tree_.DragLeave();
}

TEST_F(ShellTreeDrop, DragStartedThroughTheSeamOffersThreeFormsAndTheFolderEffects) {
  MakeDir(base_ + "/ro", 0555);
  MakeDir(base_ + "/ro/kept");
  tree_.Refresh(tree_.FindNodeByPath(base_));
  tree_.SelectFolder(base_ + "/ro/kept");
  std::vector<std::pair<QStringList, uint32_t>> drags;
  TStCustomShellTreeView::SetDragExecutorForTests([&](QMimeData* data, uint32_t allowed, const QPixmap&) {
    drags.emplace_back(data->formats(), allowed);
    EXPECT_EQ(DroppedLocalFiles(data).size(), 1u);
    delete data;
    return DROPEFFECT_NONE;
  });
  tree_.BeginDrag(tree_.FindNodeByPath(base_ + "/src/item"));
  tree_.BeginDrag(tree_.FindNodeByPath(base_ + "/ro/kept"));
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_TRUE(drags[0].first.contains(QString::fromStdString(ClipboardFormatMimeType(PidlFormat))));
  EXPECT_TRUE(drags[0].first.contains("text/uri-list"));
  EXPECT_TRUE(drags[0].first.contains("text/plain"));
  EXPECT_EQ(drags[0].second, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
  EXPECT_EQ(drags[1].second, DROPEFFECT_COPY | DROPEFFECT_LINK);
}

}  // namespace

namespace {

TEST_F(ShellTreeDrop, DropNodeIsDrawnInTheHighlightColour) {
  tree_.View()->setFocus();
  QMimeData data;
  data.setUrls({Url(base_ + "/src/item")});
  uint32_t effect = DROPEFFECT_COPY;
  const TPoint at = PointOf(base_ + "/src");
  auto* model = static_cast<TShellTreeModel*>(tree_.View()->model());
  const QRect row = tree_.View()->visualRect(model->IndexOf(tree_.FindNodeByPath(base_ + "/src")));
  auto highlighted = [&] {
    QImage shot = tree_.View()->viewport()->grab().toImage();
    const QColor highlight = tree_.View()->palette().color(QPalette::Active, QPalette::Highlight);
    int count = 0;
    for (int x = row.left(); x < row.right(); ++x)
      if (QColor(shot.pixel(x, row.center().y())) == highlight) ++count;
    return count;
  };
  EXPECT_EQ(highlighted(), 0);
  tree_.DragEnter(&data, MK_LBUTTON, at, effect);
  tree_.StDragOver(MK_LBUTTON, at, effect);
  EXPECT_GT(highlighted(), 0);
  tree_.DragLeave();
  EXPECT_EQ(highlighted(), 0);
}

}  // namespace

#include <QTimer>

#include "platform/message_box.h"
#include "shell/drop_files.h"
#include "tests/support/test_windowed_control.h"

namespace {

// The dropped files component on a window: what one drop of the data gives.
class TDropWindow {
public:
  TDropWindow() : drop_(&form_) {
    form_.HandleNeeded();
    drop_.Loaded();
  }
  std::vector<std::string> Drop(const QMimeData* data) {
    drop_.DroppedFiles.Clear();
    QMimeData entered;
    entered.setData("text/uri-list", "file:///tmp/entered\r\n");
    QDragEnterEvent enter(QPoint(3, 4), Qt::CopyAction, &entered, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_.AllocatedHandle(), &enter);
    QDropEvent drop(QPointF(3, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_.AllocatedHandle(), &drop);
    std::vector<std::string> files;
    for (int32_t i = 0; i < drop_.DroppedFiles.Count(); ++i) files.push_back(drop_.DroppedFiles[i]);
    return files;
  }

private:
  TTestWindowedControl form_;
  TStDropFiles drop_;
};

// The drag data's names, through the data a drag carries and back through both readers.
TEST_F(ShellTreeDrop, NamesSurviveADragOutAndADropInByteForByte) {
  const char* names[] = {"p\xFF\xFE.jpg", "M\xFCnchen.jpg", "50%.jpg", "a#b.jpg", "what?.jpg", "a b.jpg",
                         "line\nbreak.jpg", "x=1.jpg"};
  TDropWindow drop;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = base_ + "/src/" + name;
    MakeFile(path, "N");
    TPidl list = List(path);
    ASSERT_TRUE(list);
    TStDataObject data({ILFindLastID(list.get())}, list.get());
    std::unique_ptr<QMimeData> mime(data.ToMimeData());
    EXPECT_EQ(DroppedLocalFiles(mime.get()), std::vector<std::string>{path});
    EXPECT_EQ(drop.Drop(mime.get()), std::vector<std::string>{path});
  }
}

TEST_F(ShellTreeDrop, HostileDropsGiveNoFiles) {
  TDropWindow drop;
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "file://otherhost/etc/passwd" + std::to_string(i) + "\r\n";
  const std::string cases[] = {
      "file://otherhost/etc/passwd\r\n", "file:///tmp/a%00b\r\n", "http://h/x\r\n",
      std::string("file:///tmp/a\0b\r\n", 18), many,
  };
  for (const std::string& list : cases) {
    QMimeData data;
    data.setData("text/uri-list", QByteArray(list.data(), qsizetype(list.size())));
    EXPECT_EQ(DroppedLocalFiles(&data), std::vector<std::string>{}) << list.substr(0, 40);
    EXPECT_EQ(drop.Drop(&data), std::vector<std::string>{});
  }
  QMimeData local;
  local.setData("text/uri-list", "file://localhost/tmp/x\r\n");
  EXPECT_EQ(DroppedLocalFiles(&local), std::vector<std::string>{"/tmp/x"});
  EXPECT_EQ(drop.Drop(&local), std::vector<std::string>{"/tmp/x"});
}

TEST_F(ShellTreeDrop, AFolderIsNeverDroppedIntoALinkToItself) {
  MakeLink(base_ + "/src/item", base_ + "/dst/alias");
  tree_.Refresh(tree_.FindNodeByPath(base_ + "/dst"));
  tree_.SelectFolder(base_ + "/dst/alias");
  for (uint32_t keys : {MK_LBUTTON | MK_CONTROL, MK_LBUTTON | MK_SHIFT, uint32_t(MK_LBUTTON)})
    EXPECT_EQ(ChooseDropEffect(base_ + "/dst/alias", false, {base_ + "/src/item"}, keys, 7), DROPEFFECT_NONE);
  EXPECT_EQ(DropOn(base_ + "/dst/alias", {Url(base_ + "/src/item")}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_NONE);
  EXPECT_EQ(fs::directory_iterator(base_ + "/src/item/inner"), fs::directory_iterator());
  EXPECT_FALSE(Exists(base_ + "/src/item/item"));
}

// Shows errors as the message loop would, and remembers them.
class TRecordingMessageBox : public IMessageBox {
public:
  TRecordingMessageBox() { SetMessageBox(this); }
  ~TRecordingMessageBox() override { SetMessageBox(nullptr); }
  void ShowError(const std::string&, const std::string& message) override { Shown.push_back(message); }
  std::vector<std::string> Shown;
};

TEST_F(ShellTreeDrop, ADropReturnsAtOnceAndItsWorkFollowsOwnedByTheTree) {
  MakeFile(base_ + "/src/x", "X");
  MakeFile(base_ + "/src/x=1.jpg", "=");
  TRecordingMessageBox box;
  QMimeData data;
  data.setUrls({Url(base_ + "/src/x=1.jpg")});
  uint32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  const TPoint at = PointOf(base_ + "/dst");
  tree_.DragEnter(&data, MK_LBUTTON | MK_SHIFT, at, effect);
  tree_.StDragOver(MK_LBUTTON | MK_SHIFT, at, effect);
  EXPECT_TRUE(tree_.Drop(&data, MK_LBUTTON | MK_SHIFT, at, effect));
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_TRUE(runner_.Requests.empty());  // nothing ran inside the drop
  EXPECT_TRUE(Exists(base_ + "/src/x=1.jpg"));
  QCoreApplication::processEvents();
  ASSERT_EQ(runner_.Requests.size(), 1u);
  EXPECT_EQ(runner_.Requests[0].Owner, tree_.AllocatedHandle());
  EXPECT_TRUE(Exists(base_ + "/dst/x=1.jpg"));
  EXPECT_TRUE(Exists(base_ + "/src/x"));
  EXPECT_FALSE(Exists(base_ + "/dst/x"));

  // A source gone by the time the work runs: reported, never thrown into the event loop.
  MakeFile(base_ + "/src/gone.jpg", "G");
  data.setUrls({Url(base_ + "/src/gone.jpg")});
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  tree_.DragEnter(&data, MK_LBUTTON | MK_CONTROL, at, effect);
  tree_.StDragOver(MK_LBUTTON | MK_CONTROL, at, effect);
  EXPECT_TRUE(tree_.Drop(&data, MK_LBUTTON | MK_CONTROL, at, effect));
  fs::remove(base_ + "/src/gone.jpg");
  QCoreApplication::processEvents();
  ASSERT_EQ(box.Shown.size(), 1u);
  EXPECT_EQ(box.Shown[0], "Source file error, file not found");
  EXPECT_FALSE(Exists(base_ + "/dst/gone.jpg"));
}

TEST_F(ShellTreeDrop, ANameWithEqualsDroppedOnTheTrashTrashesThatName) {
  MakeFile(base_ + "/src/x", "X");
  MakeFile(base_ + "/src/x=1.jpg", "=");
  TPidl trash;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 10, trash));
  tree_.FindAndSelectNode(trash.get());
  auto* model = static_cast<TShellTreeModel*>(tree_.View()->model());
  const QRect rect = tree_.View()->visualRect(model->IndexOf(tree_.FindNodeByPidl(trash.get())));
  QMimeData data;
  data.setUrls({Url(base_ + "/src/x=1.jpg")});
  uint32_t effect = DROPEFFECT_MOVE;
  const TPoint at{rect.center().x(), rect.center().y()};
  tree_.DragEnter(&data, MK_LBUTTON, at, effect);
  tree_.StDragOver(MK_LBUTTON, at, effect);
  EXPECT_TRUE(tree_.Drop(&data, MK_LBUTTON, at, effect));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Exists(base_ + "/src/x=1.jpg"));
  EXPECT_TRUE(Exists(base_ + "/src/x"));
  EXPECT_TRUE(Exists(ns_.Env().DataHome + "/Trash/files/x=1.jpg"));
}

}  // namespace
