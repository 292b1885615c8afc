// The dialog window's folder listing: patterns and natural order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "imaging/dialogs/file_dialog_window.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

// Checks the two functions behind the folder listing without opening a window: matching a name
// against patterns separated by semicolons, and listing a folder into one list of subfolders and
// one of files. The first test walks a table of names, the second fills a private folder with
// empty files.
TEST(FileDialogWindow, PatternsFoldCaseAndStarDotStarTakesEverything) {
  struct TCase {
    const char* name;
    const char* patterns;
    bool matches;
  };
  for (const TCase& c : {TCase{"PHOTO.JPG", "*.jpg;*.jpeg", true}, TCase{"a.jpeg", "*.jpg;*.jpeg", true},
                         TCase{"a.jpg.txt", "*.jpg", false}, TCase{"README", "*.*", true},
                         TCase{"x.png", "*.tif;*.gif", false}, TCase{"x.png", "", false}})
    EXPECT_EQ(KVMatchesPattern(c.name, c.patterns), c.matches) << c.name << " " << c.patterns;
}

TEST(FileDialogWindow, FoldersFirstThenMatchingFilesInNaturalOrder) {
  TDialogFolder folder;
  for (const char* name : {"img10.png", "img2.png", "Img1.png", "img02b.png", "notes.txt", "b.PNG"})
    std::ofstream(folder.path / name);
  std::filesystem::create_directory(folder.path / "sub10");
  std::filesystem::create_directory(folder.path / "sub9");
  std::vector<std::string> folders, files;
  KVListFolder(folder.path.string(), "*.png", folders, files);
  EXPECT_EQ(folders, (std::vector<std::string>{"sub9", "sub10"}));
  // Digit runs compare as numbers, so img2 precedes img10, and case is folded, so b.PNG precedes
  // Img1.png.
  EXPECT_EQ(files, (std::vector<std::string>{"b.PNG", "Img1.png", "img2.png", "img02b.png", "img10.png"}));
  // Both vectors still hold the earlier names, so a missing folder must empty them.
  KVListFolder((folder.path / "missing").string(), "*.*", folders, files);
  EXPECT_TRUE(folders.empty() && files.empty());
}
