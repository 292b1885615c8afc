// Saving over a file through a new file renamed over it: a file the process may not write is
// refused, though its folder would allow the rename.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "tests/support/file_text.h"

namespace {

namespace fs = std::filesystem;

// Saves "new" over file in a forked child that runs as nobody when started as root; the exit
// status: 0 refused with "Cannot replace file", 1 replaced, 2 refused otherwise.
int SaveAsOtherUser(const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      TSafeSaveFile save(file);
      save.Stream().WriteBuffer("new", 3);
      save.Commit();
      _exit(1);
    } catch (const EFCreateError& error) {
      _exit(std::string(error.what()).find("Cannot replace file") != std::string::npos ? 0 : 2);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SafeSave, AFileThatMayNotBeWrittenIsRefusedAndAWritableOneReplaced) {
  // A folder the other user reaches and may write in: the private temporary folder is closed to it.
  char folder[] = "/tmp/brellwick-safe-save-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  fs::permissions(dir, fs::perms(0777));
  for (const auto& [mode, expected] : {std::pair{0444, 0}, std::pair{0666, 1}}) {
    SCOPED_TRACE(mode);
    const std::string file = dir + "/photo";
    fs::remove(file);
    std::ofstream(file) << "kept";
    ASSERT_EQ(chmod(file.c_str(), mode_t(mode)), 0);
    EXPECT_EQ(SaveAsOtherUser(file), expected);
    EXPECT_EQ(ReadFileText(file), expected == 0 ? "kept" : "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // nothing left beside it
  }
  fs::remove_all(dir);
}

}  // namespace
