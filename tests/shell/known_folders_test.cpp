/*
 * Checks how special folders turn into paths, id lists and file listings. Each test builds its own
 * namespace and creates the folders it needs before asking for them, because the answer can depend
 * on what exists on disk. Folders without a path are reported by an exception from the path
 * lookup, but by a false result from the id list lookup.
 */
#include "shell/known_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "tests/shell/shell_test_env.h"

namespace {

TEST(SpecialFolders, PathsFromTheXdgFolders) {
  TTestNamespace ns;
  MakeDir(ns.Home() + "/Documents");
  MakeDir(ns.Env().DataHome + "/applications");
  MakeDir(ns.Env().DataHome + "/fonts");
  MakeDir(ns.Env().ConfigHome + "/autostart");
  struct Case {
    TStSpecialRootFolder folder;
    std::string path;
  } cases[] = {{sfDesktop, ns.Desktop()},
               {sfDesktopDir, ns.Desktop()},
               {sfPersonal, ns.Home() + "/Documents"},
               {sfAppData, ns.Env().ConfigHome},
               {sfFonts, ns.Env().DataHome + "/fonts"},
               {sfPrograms, ns.Env().DataHome + "/applications"},
               {sfStartMenu, ns.Env().DataHome + "/applications"},
               {sfStartup, ns.Env().ConfigHome + "/autostart"}};
  // Several folders may share a path: the two desktop values give one, and so do sfPrograms and
  // sfStartMenu.
  for (const Case& c : cases) EXPECT_EQ(GetSpecialFolderPath(nullptr, c.folder), c.path) << int(c.folder);

  for (TStSpecialRootFolder none : {sfDrives, sfBitBucket, sfTemplates, sfPrinters, sfHistory, sfNetwork}) {
    try {
      GetSpecialFolderPath(nullptr, none);
      // Reached only if nothing was thrown. It records the failure without ending the test, so the
      // remaining folders are still tried.
      ADD_FAILURE() << int(none);
    } catch (const ECbShellError& e) {
      EXPECT_EQ(e.ErrorCode, 110);
    }
  }
  TPidl computer;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 17, computer));
  EXPECT_TRUE(ILIsEqual(computer.get(), MakeList({{0x1F, "computer"}}).get()));
  // The variable still holds the list from the successful call, so the null check shows that a
  // failed lookup clears it.
  EXPECT_FALSE(SHGetSpecialFolderLocation(nullptr, 4, computer));
  EXPECT_EQ(computer, nullptr);
}

TEST(SpecialFolders, DocumentsFallBackToHome) {
  TTestNamespace ns;  // user-dirs.dirs names a Documents folder that does not exist
  EXPECT_EQ(GetSpecialFolderPath(nullptr, sfPersonal), ns.Home());
}

TEST(SpecialFolders, FilesOfAFolderWithoutItsSubfolders) {
  TTestNamespace ns;
  MakeDir(ns.Env().ConfigHome + "/autostart");
  MakeFile(ns.Env().ConfigHome + "/autostart/a.desktop");
  // Neither the subfolder nor the file inside it may be listed; a.desktop is the only expected
  // entry.
  MakeDir(ns.Env().ConfigHome + "/autostart/sub");
  MakeFile(ns.Env().ConfigHome + "/autostart/sub/b.desktop");
  std::vector<std::string> files;
  GetSpecialFolderFiles(nullptr, sfStartup, files);
  EXPECT_EQ(files, (std::vector<std::string>{ns.Env().ConfigHome + "/autostart/a.desktop"}));
  // This test creates no fonts folder, and listing it throws instead of giving an empty result.
  EXPECT_THROW(GetSpecialFolderFiles(nullptr, sfFonts, files), ECbShellError);
}

}  // namespace
