/*
 * Drives renaming, clipboard transfer and popup commands of the shell controller against temporary
 * folders, and feeds damaged item list blocks to the reader behind pasting. The fixture puts an
 * in-memory clipboard, a scripted menu chooser and a recording opener in place of the real ones. A
 * test sets the chooser's answer, runs the popup, then reads what the menu offered and what
 * reached the clipboard or opener. Items and folders are built with a pointer to the controller
 * under test.
 */
#include "shell/shell_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "shell/context_menu.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_namespace.h"
#include "tests/shell/shell_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Keeps the paths instead of starting anything and reports success, so a test can count the
// launches.
class RecordingOpener : public TFileOpener {
public:
  bool Open(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  std::vector<std::string> opened;
};

class ShellController : public ::testing::Test {
protected:
  ShellController() {
    dir_ = ns_.Home() + "/r";
    MakeDir(dir_);
    SetClipboard(&clipboard_);
    SetMenuChooser(&chooser_);
    SetFileOpener(&opener_);
  }
  // The body runs before the members are destroyed, so the three replacements are withdrawn while
  // they still exist.
  ~ShellController() override {
    SetClipboard(nullptr);
    SetMenuChooser(nullptr);
    SetFileOpener(nullptr);
  }

  // Declared first and therefore destroyed last, after the controller and the doubles.
  TTestNamespace ns_;
  std::string dir_;
  TMemoryClipboard clipboard_;
  ScriptedChooser chooser_;
  RecordingOpener opener_;
  TStCustomShellController controller_;
};

TEST_F(ShellController, RenameRefusesBadNamesAndLeavesTheFolderAlone) {
  MakeFile(dir_ + "/item");
  MakeFile(dir_ + "/taken");
  TStShellItem item(dir_ + "/item", &controller_);
  // A directory's modification time moves when an entry is added, renamed or removed, so it is
  // compared down to the nanosecond to catch a refusal that touched the folder first.
  struct stat before;
  ASSERT_EQ(stat(dir_.c_str(), &before), 0);
  // 256 bytes is one more than a name may have. "taken" matters because a plain rename would
  // replace that file without asking, and the last name is built with its length so that the zero
  // byte inside survives.
  for (const std::string& name : {std::string("a/b"), std::string(), std::string("."), std::string(".."),
                                  std::string(256, 'n'), std::string("taken"), std::string("item"),
                                  std::string("nul\0in", 6)})
    EXPECT_FALSE(controller_.RenameItem(&item, name)) << name;
  struct stat after;
  ASSERT_EQ(stat(dir_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(item.Path, dir_ + "/item");

  TStShellFolder computer(MakeList({{0x1F, "computer"}}).get(), &controller_);
  EXPECT_FALSE(controller_.RenameItem(&computer, "other"));
  TStShellFolder home(ns_.Home(), &controller_);
  EXPECT_FALSE(controller_.RenameItem(&home, "other"));
}

TEST_F(ShellController, RenameUpdatesTheItem) {
  MakeFile(dir_ + "/old name");
  TStShellItem item(dir_ + "/old name", &controller_);
  // 255 bytes is the longest name accepted, the counterpart of the 256 refused above.
  std::string longName(255, 'l');
  ASSERT_TRUE(controller_.RenameItem(&item, longName));
  EXPECT_EQ(item.Path, dir_ + "/" + longName);
  EXPECT_EQ(item.DisplayName, longName);
  // The list is parsed afresh from the new path, so a stale list kept in the item would show up as
  // a difference.
  TPidl expected = PathToPidl(dir_ + "/" + longName, SHGetDesktopFolder().get());
  EXPECT_TRUE(ILIsEqual(item.AbsolutePidl.get(), expected.get()));
  EXPECT_EQ(std::string(ILIdName(item.RelativePidl.get())), longName);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/old name").c_str(), &st), 0);
}

TEST_F(ShellController, CopyPutsTheListArrayAndPathsOnTheClipboard) {
  MakeDir(dir_ + "/folder");
  MakeFile(dir_ + "/a file");
  TStShellFolder folder(dir_ + "/folder", &controller_);
  TStShellItem file(dir_ + "/a file", &controller_);
  EXPECT_FALSE(folder.GetCanPaste());
  file.CopyToClipboard();
  EXPECT_TRUE(folder.GetCanPaste());
  EXPECT_FALSE(file.GetCanPaste());

  std::string data;
  ASSERT_TRUE(clipboard_.GetData(PidlFormat, data));
  // The array holds the parent's absolute list once and each item relative to it, which is why the
  // two parts are compared separately.
  std::optional<TShellIDListArray> array = ParseShellIDListArray(data);
  ASSERT_TRUE(array);
  ASSERT_EQ(array->Items.size(), 1u);
  TPidl parent = GetParentPidl(file.AbsolutePidl.get());
  EXPECT_TRUE(ILIsEqual(array->Parent.get(), parent.get()));
  EXPECT_TRUE(ILIsEqual(array->Items[0].get(), file.RelativePidl.get()));
  ASSERT_TRUE(clipboard_.GetData(UriListFormat(), data));
  // The address list escapes the blank as %20 and ends its line with CR LF; the copied-files
  // format below has the verb on its first line and no line end after the last address.
  EXPECT_EQ(data, "file://" + dir_ + "/a%20file\r\n");
  ASSERT_TRUE(clipboard_.GetData(GnomeCopiedFormat(), data));
  EXPECT_EQ(data, "copy\nfile://" + dir_ + "/a%20file");
  ASSERT_TRUE(clipboard_.GetData(PlainTextFormat(), data));
  EXPECT_EQ(data, dir_ + "/a file");

  file.CutToClipboard();
  ASSERT_TRUE(clipboard_.GetData(GnomeCopiedFormat(), data));
  EXPECT_EQ(data.substr(0, 4), "cut\n");

  // A single remote address refuses the whole list, even with a local file beside it.
  clipboard_.SetData({{UriListFormat(), "file:///tmp/x\r\nhttp://example.invalid/y\r\n"}});
  EXPECT_FALSE(folder.GetCanPaste());  // not only local files
  clipboard_.SetData({{UriListFormat(), "# comment\r\nfile:///tmp/x\r\n"}});
  EXPECT_TRUE(folder.GetCanPaste());
}

TEST_F(ShellController, ListArraysLeavingTheirBlockAreRefused) {
  TPidl parent = MakeList({{0x1F, "home"}});
  TPidl child = MakeList({{0x32, "x"}});
  // With one item the block has the count in bytes 0 to 3, the parent's offset in 4 to 7, the
  // item's offset in 8 to 11 and the parent's list from 12. The patches below depend on these
  // positions.
  std::string block = BuildShellIDListArray(parent.get(), {child.get()});
  ASSERT_TRUE(ParseShellIDListArray(block));
  auto patched = [&](size_t at, char value) {
    std::string b = block;
    b[at] = value;
    return b;
  };
  // Nine items would need 4 + 10 * 4 = 44 bytes of count and offsets, where this block has 12.
  EXPECT_FALSE(ParseShellIDListArray(patched(0, 9)));     // count beyond the offsets
  EXPECT_FALSE(ParseShellIDListArray(patched(8, 0x7F)));  // second offset past the end
  EXPECT_FALSE(ParseShellIDListArray(patched(12, 0x40)));  // parent's cb leaves the block
  EXPECT_FALSE(ParseShellIDListArray(block.substr(0, block.size() - 1)));  // terminator cut off
  EXPECT_FALSE(ParseShellIDListArray(std::string("\x01\x00\x00", 3)));
  clipboard_.SetData({{PidlFormat, patched(8, 0x7F)}});
  MakeDir(dir_ + "/folder");
  TStShellFolder folder(dir_ + "/folder", &controller_);
  EXPECT_FALSE(folder.GetCanPaste());
}

namespace {

// Writes the low byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0. The block must
// already reach past at + 3.
void PutU32(std::string& block, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) block[at + size_t(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace

TEST_F(ShellController, ListArraysWhoseListsShareBytesAreRefused) {
  // Many offsets naming one large list would cost count x list size to copy.
  const uint32_t count = 200;
  TPidl big = ILEmpty();
  for (int i = 0; i < 300; ++i) big = ILAppend(big.get(), MakeList({{ilkDirectory, std::string(200, 'x')}}).get());
  // Count, parent offset and 200 item offsets take 202 * 4 = 808 bytes. The list behind them is
  // about 61 KB, so copying it for all 201 offsets would turn a small block into some 12 MB.
  std::string block((count + 2) * 4, '\0');
  PutU32(block, 0, count);
  // There is one offset more than items, for the parent. This has to run before the list is
  // appended, while the block's size is still the place where the list will start.
  for (uint32_t i = 0; i <= count; ++i) PutU32(block, 4 + 4 * i, uint32_t(block.size()));
  block += ILBytes(big.get());
  EXPECT_FALSE(ParseShellIDListArray(block));
  std::string staggered = block;  // distinct offsets, each at a later id of the same list
  const uint32_t listStart = uint32_t(block.size() - ILGetSize(big.get()));
  // One id of a 200-character name takes 204 bytes, so each offset lands on the start of an id and
  // reads as a well-formed list. The last is 808 + 204 * 200 = 41608, still inside the big list,
  // which leaves the shared bytes as the only ground for refusal.
  for (uint32_t i = 0; i <= count; ++i) PutU32(staggered, 4 + 4 * i, listStart + 204 * i);
  EXPECT_FALSE(ParseShellIDListArray(staggered));
  clipboard_.SetData({{PidlFormat, block}});
  MakeDir(dir_ + "/folder");
  TStShellFolder folder(dir_ + "/folder", &controller_);
  EXPECT_FALSE(folder.GetCanPaste());

  // An item list starting inside the parent's list, and one inside the offset table.
  TPidl parent = MakeList({{ilkRoot, "home"}, {ilkDirectory, "r"}});
  TPidl a = MakeList({{ilkFile, "a"}}), b = MakeList({{ilkFile, "b"}});
  std::string good = BuildShellIDListArray(parent.get(), {a.get(), b.get()});
  std::optional<TShellIDListArray> parsed = ParseShellIDListArray(good);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->Items.size(), 2u);
  EXPECT_TRUE(ILIsEqual(parsed->Items[1].get(), b.get()));
  std::string inside = good;
  // Two items make a header of 16 bytes, where the parent's list starts. Skipping its first id
  // gives a tail that is a valid list in itself but belongs to the parent.
  PutU32(inside, 8, 16 + ILIdSize(parent.get()));  // first item = the parent's second id
  EXPECT_FALSE(ParseShellIDListArray(inside));
  std::string inTable = good;
  // The offsets occupy bytes 4 to 15, so 12 points at the last of them.
  PutU32(inTable, 8, 12);
  EXPECT_FALSE(ParseShellIDListArray(inTable));
}

// Inputs that once broke the reader under the fuzzer (scripts/fuzz.sh keeps them).
TEST(ShellIdListArray, FuzzerFindingsStayFixed) {
  const std::filesystem::path dir = std::string(BRELLWICK_TEST_DATA) + "/fuzz/shell_id_list_array";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no regression inputs";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::optional<TShellIDListArray> array = ParseShellIDListArray(block);
    // A block may be refused or read, but the items together can't be larger than the block they
    // came from, because lists that share bytes are not accepted.
    size_t total = 0;
    if (array)
      for (const TPidl& item : array->Items) total += ILGetSize(item.get());
    EXPECT_LE(total, block.size()) << entry.path().filename();
  }
}

TEST_F(ShellController, ExecutePopupRunsTheChosenCommand) {
  MakeFile(dir_ + "/doc");
  TStShellItem item(dir_ + "/doc", &controller_);
  TTreeDouble tree;
  controller_.TreeView = &tree;
  const ITEMIDLIST* relative = item.RelativePidl.get();

  // An answer of 0 stands for a menu closed without a choice: the popup returns -1 and runs
  // nothing.
  chooser_.answer = 0;
  EXPECT_EQ(controller_.ExecutePopup(&tree, item.ParentFolder.get(), &relative, 1, 5, 5, nullptr), -1);
  std::vector<uint32_t> ids;
  for (const TMenuEntry& e : chooser_.shown) ids.push_back(e.Id);
  // Menu ids are the command number plus one, which keeps 0 free for no choice.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 16, 17, 19, 20}));  // Open, Cut, Copy, Rename, Delete
  EXPECT_FALSE(clipboard_.HasFormat(PidlFormat));
  EXPECT_TRUE(opener_.opened.empty());

  tree.allowRename = false;
  chooser_.answer = 17;
  EXPECT_EQ(controller_.ExecutePopup(&tree, item.ParentFolder.get(), &relative, 1, 5, 5, nullptr), 17);
  EXPECT_EQ(chooser_.shown.size(), 4u);  // no Rename
  EXPECT_TRUE(clipboard_.HasFormat(PidlFormat));

  chooser_.answer = 1;
  EXPECT_EQ(controller_.ExecutePopup({}, item.ParentFolder.get(), &relative, 1, 5, 5, nullptr), 1);
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{dir_ + "/doc"}));
  EXPECT_TRUE(item.Execute());
  EXPECT_EQ(opener_.opened.size(), 2u);
  // The chooser still answers 1, so the -1 comes from the absent parent folder.
  EXPECT_EQ(controller_.ExecutePopup(&tree, nullptr, &relative, 1, 0, 0, nullptr), -1);

  TStShellFolder computer(MakeList({{0x1F, "computer"}}).get(), &controller_);
  EXPECT_FALSE(computer.Execute());  // virtual items do not open
  EXPECT_FALSE(controller_.ShowPropertySheet(&item));
}

TEST_F(ShellController, HomeRootAndVolumesCannotBeCutOrRenamed) {
  MakeDir(ns_.Root() + "/vol");
  ns_.SetMounts({MountLine(5, ns_.Root() + "/vol", "ext4", "/dev/sdz1")});
  TTreeDouble tree;  // allows renaming
  controller_.TreeView = &tree;
  const std::vector<std::vector<std::pair<uint8_t, std::string>>> lists = {
      {{ilkRoot, "home"}},
      {{ilkRoot, "computer"}, {ilkVolume, "/"}},
      {{ilkRoot, "computer"}, {ilkVolume, ns_.Root() + "/vol"}}};
  for (const auto& ids : lists) {
    TStShellFolder item(MakeList(ids).get(), &controller_);
    SCOPED_TRACE(item.Path);
    const ITEMIDLIST* relative = item.RelativePidl.get();
    chooser_.answer = 0;
    controller_.ExecutePopup(&tree, item.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
    std::vector<uint32_t> shown;
    for (const TMenuEntry& e : chooser_.shown) shown.push_back(e.Id);
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 17}));  // Open and Copy only

    // The chooser returns Cut although the menu did not offer it, so the command itself has to
    // refuse. The lines after it try the same by verb, through the item and through the menu
    // object.
    chooser_.answer = 1 + cmdCut;
    controller_.ExecutePopup(&tree, item.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
    EXPECT_FALSE(InvokeVerb(item.ParentFolder.get(), &relative, caCut, nullptr));
    item.CutToClipboard();
    std::shared_ptr<ShellContextMenu> menu = item.ParentFolder->GetUIObjectOf(nullptr, 1, &relative);
    ASSERT_TRUE(menu);
    TCMInvokeCommandInfo rename;
    rename.Verb = "rename";
    EXPECT_FALSE(menu->InvokeCommand(rename));
    EXPECT_FALSE(clipboard_.HasFormat(PidlFormat));
    EXPECT_FALSE(controller_.RenameItem(&item, "other"));
  }
  for (auto ids : {lists[0], lists[1], lists[2], decltype(lists[0]){{ilkRoot, "trash"}}}) {
    TStShellFolder item(MakeList(ids).get(), &controller_);
    const ITEMIDLIST* relative = item.RelativePidl.get();
    // The mask goes in with the attributes asked about and comes back with those the item has, so
    // zero means that none of the three is granted.
    uint32_t attributes = SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    item.ParentFolder->GetAttributesOf(1, &relative, attributes);
    EXPECT_EQ(attributes, 0u) << item.Path;
  }
  TStShellFolder trash(MakeList({{ilkRoot, "trash"}}).get(), &controller_);
  const ITEMIDLIST* relative = trash.RelativePidl.get();
  chooser_.answer = 0;
  controller_.ExecutePopup(&tree, trash.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
  EXPECT_TRUE(chooser_.shown.empty());
  EXPECT_FALSE(InvokeVerb(trash.ParentFolder.get(), &relative, caCut, nullptr));
}

TEST_F(ShellController, ExecutePopupKnowsATreeThatIsAlsoAWidget) {
  // The virtual destructor and the field give this base a size of its own, so the tree part of the
  // derived object starts at another address than the object. A comparison of untyped addresses
  // would miss the match.
  struct TBase {
    virtual ~TBase() = default;
    int state = 0;
  };
  struct TWidgetTree : TBase, TTreeDouble {};  // the tree interface is not the first base
  MakeFile(dir_ + "/doc");
  TStShellItem item(dir_ + "/doc", &controller_);
  const ITEMIDLIST* relative = item.RelativePidl.get();
  TWidgetTree tree;
  controller_.TreeView = &tree;
  controller_.ExecutePopup(&tree, item.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
  auto offersRename = [&] {
    return std::any_of(chooser_.shown.begin(), chooser_.shown.end(),
                       [](const TMenuEntry& e) { return e.Verb == "rename"; });
  };
  EXPECT_TRUE(offersRename());
  TListViewDouble list;
  list.allowRename = true;
  controller_.ListView = &list;
  controller_.ExecutePopup(&list, item.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
  EXPECT_TRUE(offersRename());
  // Both views are still set on the controller, but without the view the popup was opened from
  // there is nowhere to edit the name.
  controller_.ExecutePopup({}, item.ParentFolder.get(), &relative, 1, 0, 0, nullptr);
  EXPECT_FALSE(offersRename());
}

}  // namespace
