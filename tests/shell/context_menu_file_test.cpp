// Paste and Delete of the shell's context menu, run through the file operation engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "shell/context_menu.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_controller.h"
#include "shell/shell_namespace.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Runs copy, cut, paste and delete through the shell's context menu and checks the result on disk,
// then tests the parser of URI lists. The fixture installs a memory clipboard and a runner that
// records each request and performs it with the file operation engine, against a scripted UI and a
// fake system with its own trash folder. A command goes from a path to an item identifier, then to
// the menu its parent folder makes, then to InvokeCommand. Copy and cut fill the clipboard that a
// later paste reads, so their order matters.
bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link also counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

class MenuFileCommands : public ::testing::Test {
protected:
  MenuFileCommands() {
    MakeDir(ns_.Home() + "/src");
    MakeDir(ns_.Home() + "/dst");
    SetClipboard(&clipboard_);
    system_.Home = ns_.Env().DataHome + "/Trash";
  }
  // The body runs before the members are destroyed, so the shared clipboard pointer is not left
  // aimed at a dead clipboard_.
  ~MenuFileCommands() override { SetClipboard(nullptr); }

  // Binds to the item's parent and asks it for a menu of the last identifier alone. That
  // identifier points into the memory of absolute, which therefore has to stay alive through the
  // call. The result is null when the parent cannot be bound.
  std::shared_ptr<ShellContextMenu> MenuOf(const TPidl& absolute) {
    ShellFolderPtr parent = BindToParentOrDesktop(absolute.get());
    const ITEMIDLIST* last = ILFindLastID(absolute.get());
    return parent ? parent->GetUIObjectOf(nullptr, 1, &last) : nullptr;
  }
  std::shared_ptr<ShellContextMenu> MenuOf(const std::string& path) {
    return MenuOf(PathToPidl(path, SHGetDesktopFolder().get()));
  }
  // A null menu gives an empty list, the same result as a menu without entries.
  static std::vector<std::string> Verbs(const std::shared_ptr<ShellContextMenu>& menu) {
    std::vector<std::string> verbs;
    if (menu)
      for (const TMenuEntry& e : menu->QueryContextMenu(1, 0x7FFF, CMF_EXPLORE | CMF_CANRENAME)) verbs.push_back(e.Verb);
    return verbs;
  }
  // False means either that the item has no menu or that the menu refused the verb.
  bool Invoke(const std::string& path, const std::string& verb) {
    std::shared_ptr<ShellContextMenu> menu = MenuOf(path);
    TCMInvokeCommandInfo info;
    info.Verb = verb;
    return menu && menu->InvokeCommand(info);
  }

  TTestNamespace ns_;
  TMemoryClipboard clipboard_;
  TScriptedFileOpUI ui_;
  TFakeFileOpSystem system_;
  // Declared last because it takes the addresses of ui_ and system_: it is built after them and
  // destroyed before them. Its constructor installs it as the file operation runner and its
  // destructor takes it out again.
  TRecordingRunner runner_{&ui_, &system_};
};

TEST_F(MenuFileCommands, CopyThenPasteTakesCollisionNames) {
  const std::string src = ns_.Home() + "/src";
  MakeFile(src + "/a.jpg", "A");
  ASSERT_TRUE(Invoke(src + "/a.jpg", "copy"));
  std::vector<std::string> verbs = Verbs(MenuOf(src));
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "paste"), verbs.end());
  std::vector<TMenuEntry> entries = MenuOf(src)->QueryContextMenu(1, 0x7FFF, 0);
  auto paste = std::find_if(entries.begin(), entries.end(), [](const TMenuEntry& e) { return e.Verb == "paste"; });
  ASSERT_NE(paste, entries.end());
  EXPECT_EQ(paste->Id, 18u);
  // The folder pasted into already holds a.jpg, so both pastes collide: the first makes "a
  // (copy).jpg", the second "a (copy 2).jpg". A copy stays on the clipboard, so it can be pasted
  // twice.
  ASSERT_TRUE(Invoke(src, "paste"));
  ASSERT_TRUE(Invoke(src, "paste"));
  EXPECT_TRUE(Exists(src + "/a (copy).jpg"));
  EXPECT_TRUE(Exists(src + "/a (copy 2).jpg"));
  EXPECT_TRUE(Exists(src + "/a.jpg"));
  ASSERT_EQ(runner_.Requests.size(), 2u);
  // With this flag a collision gets a new name instead of a question. The scripted UI has no
  // overwrite answers queued and would reply Cancel.
  EXPECT_TRUE(runner_.Requests[0].Flags & FOF_RENAMEONCOLLISION);
  // A file is no paste target.
  verbs = Verbs(MenuOf(src + "/a.jpg"));
  EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "paste"), verbs.end());
}

TEST_F(MenuFileCommands, CutThenPasteMovesAndClearsTheCut) {
  const std::string src = ns_.Home() + "/src", dst = ns_.Home() + "/dst";
  MakeFile(src + "/a.jpg", "A");
  // A file of the same name waits at the target, so the moved one has to arrive as "a (copy).jpg".
  MakeFile(dst + "/a.jpg", "other");
  ASSERT_TRUE(Invoke(src + "/a.jpg", "cut"));
  ASSERT_TRUE(Invoke(dst, "paste"));
  EXPECT_FALSE(Exists(src + "/a.jpg"));
  EXPECT_TRUE(Exists(dst + "/a (copy).jpg"));
  EXPECT_FALSE(ClipboardHasShellItems());
  // The first paste used up the cut, so there is nothing left to paste.
  EXPECT_FALSE(Invoke(dst, "paste"));
}

TEST_F(MenuFileCommands, PasteReadsUriListWhenNoListArray) {
  const std::string src = ns_.Home() + "/src";
  MakeFile(src + "/b c.jpg", "B");
  // A URI list is the only format set, so paste cannot fall back on the shell's own item list. The
  // comment line at its start has to be skipped.
  clipboard_.SetData({{UriListFormat(), "# x\r\n" + FileUri(src + "/b c.jpg") + "\r\n"}});
  ASSERT_TRUE(Invoke(ns_.Home() + "/dst", "paste"));
  EXPECT_TRUE(Exists(ns_.Home() + "/dst/b c.jpg"));
  // The item's own paste goes the same way.
  TStCustomShellController controller;
  TStShellFolder dst(ns_.Home() + "/dst", &controller);
  dst.PasteFromClipboard();
  // The first paste already made "b c.jpg", so the collision name proves that this second paste
  // ran too.
  EXPECT_TRUE(Exists(ns_.Home() + "/dst/b c (copy).jpg"));
}

TEST_F(MenuFileCommands, DeleteSendsToTrashAndIsNotOfferedOnRoots) {
  const std::string file = ns_.Home() + "/src/a.jpg";
  MakeFile(file, "A");
  std::vector<std::string> verbs = Verbs(MenuOf(file));
  EXPECT_NE(std::find(verbs.begin(), verbs.end(), "delete"), verbs.end());
  ASSERT_TRUE(Invoke(file, "delete"));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Exists(system_.Home + "/files/a.jpg"));
  EXPECT_EQ(ui_.DeleteQuestions, 1);

  for (const std::string& root : {ns_.Home(), std::string("/")}) {
    verbs = Verbs(MenuOf(root));
    EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "delete"), verbs.end()) << root;
  }
  TPidl trash;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 10, trash));
  verbs = Verbs(MenuOf(trash));
  EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "delete"), verbs.end());
}

TEST_F(MenuFileCommands, DeleteIsNotOfferedOnAVolume) {
  const std::string point = ns_.Root() + "/media/usb";
  MakeDir(ns_.Root() + "/media");
  MakeDir(point);
  // Only the mount list given to the test namespace names this folder as a volume; on disk it is a
  // plain directory.
  ns_.SetMounts({MountLine(40, point, "vfat", "/dev/sdz1")});
  TPidl computer;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 17, computer));
  ShellFolderPtr folder = SHGetDesktopFolder()->BindToObject(computer.get());
  ASSERT_TRUE(folder);
  TPidl volume = PathToPidl(point, SHGetDesktopFolder().get());
  // An unresolved path could yield no menu and so no verbs, and the check for a missing delete
  // would then prove nothing.
  ASSERT_TRUE(volume);
  std::vector<std::string> verbs = Verbs(MenuOf(volume));
  EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "delete"), verbs.end());
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(UriList, OnlyLocalFilesWithSoundEscapes) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> paths;
  } cases[] = {
      {"# c\r\nfile:///a%20b\r\n\r\nfile://localhost/c\n", true, {"/a b", "/c"}},
      {"file:///a\nhttp://h/b\n", false, {}},
      {"file:///bad%2", false, {}},
      {"file:///nul%00byte", false, {}},
      {"file://otherhost/x", false, {}},
      {"# only a comment\r\n", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    EXPECT_EQ(ParseLocalUriList(c.text, paths), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(paths, c.paths);
    }
  }
}

// Inputs kept by scripts/fuzz.sh.
TEST(UriList, FuzzerInputsStayFixed) {
  const std::filesystem::path dir = std::string(BRELLWICK_TEST_DATA) + "/fuzz/shell_uri_list";
  ASSERT_TRUE(std::filesystem::exists(dir));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> paths;
    if (!ParseLocalUriList(text, paths)) continue;
    // Refused inputs are fine; accepted ones must yield absolute paths. An empty path fails here
    // too, as its element 0 reads as the null character.
    for (const std::string& path : paths) EXPECT_EQ(path[0], '/') << entry.path().filename();
  }
}

}  // namespace
