/*
 * Checks the translation between path text and item id lists, then the order in which names and
 * lists sort. The fixture lays out a temporary home, desktop and mounted volume. Tests parse text
 * through the desktop folder, compare the result byte for byte with a list put together from type
 * and name pairs, and turn lists back into text, so that both directions have to agree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/namespace_compare.h"
#include "shell/namespace_objects.h"
#include "shell/shell_folder.h"
#include "shell/shell_namespace.h"
#include "tests/shell/shell_test_env.h"

namespace {

std::string ForParsing(const ITEMIDLIST* pidl) {
  std::string name;
  EXPECT_TRUE(SHGetDesktopFolder()->GetDisplayNameOf(pidl, SHGDN_FORPARSING, name));
  return name;
}

class NamespaceParse : public ::testing::Test {
protected:
  NamespaceParse() {
    volume_ = ns_.Root() + "/vol ume";
    MakeDir(volume_);
    MakeDir(volume_ + "/inner");
    // The mount line turns this directory into a volume, so a path below it gets one 0x2F id
    // holding the whole mount path instead of a chain of folder ids from the root.
    ns_.SetMounts({MountLine(2, volume_, "ext4", "/dev/sdz1")});
    MakeDir(ns_.Home() + "/x");
    MakeFile(ns_.Desktop() + "/d1");
  }

  TPidl Parse(const std::string& text) { return SHGetDesktopFolder()->ParseDisplayName(text); }

  TTestNamespace ns_;
  std::string volume_;
};

// The most specific root wins: home's x becomes two ids, home and x, while /etc matches nothing
// closer than the root volume and needs three.
TEST_F(NamespaceParse, RoutesByLongestPrefix) {
  struct Case {
    std::string text;
    TPidl expected;
  };
  std::vector<Case> cases;
  cases.push_back({ns_.Home() + "/x", MakeList({{0x1F, "home"}, {0x31, "x"}})});
  cases.push_back({ns_.Home(), MakeList({{0x1F, "home"}})});
  cases.push_back({ns_.Desktop() + "/d1", MakeList({{0x32, "d1"}})});
  // The desktop is the top of the namespace, so its directory and the empty text both give a list
  // without ids, which is not the same as null.
  cases.push_back({ns_.Desktop(), MakeList({})});
  cases.push_back({volume_ + "/inner", MakeList({{0x1F, "computer"}, {0x2F, volume_}, {0x31, "inner"}})});
  cases.push_back({"/etc", MakeList({{0x1F, "computer"}, {0x2F, "/"}, {0x31, "etc"}})});
  cases.push_back({"/", MakeList({{0x1F, "computer"}, {0x2F, "/"}})});
  cases.push_back({"", MakeList({})});
  cases.push_back({"computer:///", MakeList({{0x1F, "computer"}})});
  cases.push_back({"trash:///", MakeList({{0x1F, "trash"}})});
  for (const Case& c : cases) {
    TPidl parsed = Parse(c.text);
    ASSERT_NE(parsed, nullptr) << c.text;
    EXPECT_EQ(ILBytes(parsed.get()), ILBytes(c.expected.get())) << c.text;
  }
}

TEST_F(NamespaceParse, RelativePathsAreLexical) {
  MakeDir(ns_.Home() + "/a");
  MakeDir(ns_.Home() + "/a/b");
  MakeDir(ns_.Home() + "/a/b/c");
  MakeDir(ns_.Home() + "/b");
  char* before = get_current_dir_name();
  ASSERT_EQ(chdir(ns_.Home().c_str()), 0);
  // Empty, dot and trailing parts fall away, leaving a, b and c; with home in front that makes the
  // four ids counted below.
  TPidl abc = Parse("a//b/./c/");
  TPidl b = Parse("a/../b");
  TPidl x = Parse("x");
  TPidl missing = Parse("nothing-here");
  TPidl drive = Parse("C:\\x");
  // The working directory belongs to the whole process. It is restored before the results are
  // checked, since a failing ASSERT returns at once and would leave later tests in this one.
  ASSERT_EQ(chdir(before), 0);
  free(before);

  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(ForParsing(abc.get()), ns_.Home() + "/a/b/c");
  EXPECT_EQ(ILCount(abc.get()), 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ForParsing(b.get()), ns_.Home() + "/b");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ILBytes(x.get()), ILBytes(MakeList({{0x1F, "home"}, {0x31, "x"}}).get()));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(drive, nullptr);
}

TEST_F(NamespaceParse, MissingComponentsGiveNoList) {
  EXPECT_EQ(Parse(ns_.Home() + "/x/nope"), nullptr);
  EXPECT_EQ(Parse(ns_.Desktop() + "/d1/below-a-file"), nullptr);
  // The zero byte is added as a string of length one, because appending it as a literal would add
  // nothing.
  EXPECT_EQ(Parse(ns_.Home() + "/x" + std::string(1, '\0') + "y"), nullptr);  // would name x
  TPidl home = Parse(ns_.Home());
  ShellFolderPtr folder = SHGetDesktopFolder()->BindToObject(home.get());
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(ILCount(folder->ParseDisplayName("x").get()), 1);
  // Stepping in and out again ends at the folder itself, an empty list, while climbing above the
  // folder gives null: a relative list can only name what lies below.
  TPidl itself = folder->ParseDisplayName("x/..");
  ASSERT_NE(itself, nullptr);
  EXPECT_TRUE(ILIsEmpty(itself.get()));
  EXPECT_EQ(folder->ParseDisplayName("../home"), nullptr);
}

TEST_F(NamespaceParse, ForParsingRoundTripKeepsTheBytes) {
  // 255 bytes is the longest name common Linux file systems take, and \xff alone is not valid
  // UTF-8, so a lossy conversion on the way would change it.
  std::vector<std::string> names = {"with space", "h\xC3\xA9llo \xE2\x82\xAC", "\xff.jpg", std::string(255, 'n'),
                                    "*", "?", "back\\slash", "new\nline"};
  std::string deep = ns_.Home();
  while (deep.size() < 3000) {
    deep += "/" + std::string(200, 'd');
    MakeDir(deep);
  }
  for (const std::string& name : names) {
    std::string path = ns_.Home() + "/" + name;
    MakeFile(path);
    TPidl pidl = Parse(path);
    ASSERT_NE(pidl, nullptr) << name;
    EXPECT_EQ(ForParsing(pidl.get()), path);
    std::string shown;
    ASSERT_TRUE(SHGetDesktopFolder()->GetDisplayNameOf(pidl.get(), SHGDN_NORMAL, shown));
    EXPECT_EQ(shown, name);
  }
  TPidl long_path = Parse(deep);
  ASSERT_NE(long_path, nullptr);
  EXPECT_GT(deep.size(), 3000u);
  EXPECT_EQ(ForParsing(long_path.get()), deep);
}

TEST_F(NamespaceParse, NamesOfTheVirtualItems) {
  auto desktop = SHGetDesktopFolder();
  std::string name;
  struct Case {
    TPidl list;
    std::string normal, parsing;
  };
  // Shown and parsed names differ here: home shows a fixed word but parses to its directory, and a
  // mounted volume shows only the last part of its mount path.
  Case cases[] = {{MakeList({}), "Desktop", ns_.Desktop()},
                  {MakeList({{0x1F, "home"}}), "Home", ns_.Home()},
                  {MakeList({{0x1F, "computer"}}), "Computer", "computer:///"},
                  {MakeList({{0x1F, "trash"}}), "Trash", "trash:///"},
                  {MakeList({{0x1F, "computer"}, {0x2F, "/"}}), "File System", "/"},
                  {MakeList({{0x1F, "computer"}, {0x2F, volume_}}), "vol ume", volume_}};
  for (const Case& c : cases) {
    ASSERT_TRUE(desktop->GetDisplayNameOf(c.list.get(), SHGDN_NORMAL, name));
    EXPECT_EQ(name, c.normal);
    ASSERT_TRUE(desktop->GetDisplayNameOf(c.list.get(), SHGDN_FORPARSING, name));
    EXPECT_EQ(name, c.parsing);
  }
  EXPECT_FALSE(desktop->GetDisplayNameOf(MakeList({{0x1F, "printers"}}).get(), SHGDN_NORMAL, name));
}

TEST(NamespaceDesktop, FallsBackToHomeWithoutADesktopDirectory) {
  TTestNamespace ns(false);
  MakeDir(ns.Home() + "/Desktop-not-named");
  std::string name;
  ASSERT_TRUE(SHGetDesktopFolder()->GetDisplayNameOf(MakeList({}).get(), SHGDN_FORPARSING, name));
  EXPECT_EQ(name, ns.Home());
  TPidl home = SHGetDesktopFolder()->ParseDisplayName(ns.Home());
  // Desktop and home now share one directory, yet parsing that path still gives the home id and
  // not the empty list.
  EXPECT_EQ(ILBytes(home.get()), ILBytes(MakeList({{0x1F, "home"}}).get()));
  // No desktop entries: an entry id under the desktop names nothing.
  EXPECT_FALSE(SHGetDesktopFolder()->GetDisplayNameOf(MakeList({{0x31, "Desktop-not-named"}}).get(),
                                                       SHGDN_NORMAL, name));
}

}  // namespace

namespace {

// Runs of digits compare as numbers, so a2 precedes a10, where plain bytes would put a10 first.
// Case only breaks ties: abc sorts before ABD by its letters, and X before x because nothing else
// differs.
TEST(NamespaceCompare, NaturalOrderOfNames) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"a2", "a10", -1},     {"a10", "a2", 1},       {"file007", "file7", -1}, {"x", "X", 1},
               {"abc", "ABD", -1},    {"\xC3\xA9", "\xC3\x89t", -1}, {"\xC3\x89", "\xC3\xA9", -1},
               {"z", "\xff", -1},     {"same", "same", 0},    {"", "a", -1},            {"9", "a", -1}};
  for (const Case& c : cases) {
    int r = NaturalCompare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(NamespaceCompare, VirtualItemsComeFirstLevelByLevel) {
  TTestNamespace ns(true, {MountLine(2, "/mnt/aaa", "ext4", "/dev/sdq1")});
  auto desktop = SHGetDesktopFolder();
  auto order = [&](const TPidl& a, const TPidl& b) { return CompareResult(desktop->CompareIDs(0, a.get(), b.get())); };
  TPidl home = MakeList({{0x1F, "home"}}), computer = MakeList({{0x1F, "computer"}}),
        trash = MakeList({{0x1F, "trash"}}), entry = MakeList({{0x31, "Aardvark"}});
  // Aardvark would come first by name, but the virtual root items precede entries whatever they
  // are called.
  EXPECT_LT(order(home, computer), 0);
  EXPECT_LT(order(computer, trash), 0);
  EXPECT_LT(order(trash, entry), 0);
  EXPECT_GT(order(entry, home), 0);
  TPidl root = MakeList({{0x1F, "computer"}, {0x2F, "/"}}), aaa = MakeList({{0x1F, "computer"}, {0x2F, "/mnt/aaa"}});
  EXPECT_LT(order(root, aaa), 0);  // File System first under Computer
  EXPECT_GT(order(aaa, root), 0);
  EXPECT_LT(order(computer, root), 0);  // a parent before its children
  EXPECT_EQ(order(aaa, aaa), 0);
  // The type decides before the name: folder b goes ahead of file a.
  TPidl file = MakeList({{0x1F, "home"}, {0x32, "a"}}), dir = MakeList({{0x1F, "home"}, {0x31, "b"}});
  EXPECT_GT(order(file, dir), 0);  // folders first
}

}  // namespace
