// Moves to another file system that meet other programs: what they save, grow or make meanwhile
// stays, at the source or in the folder the move made. Deletes that meet mounts, and very deep
// folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "shell/file_operation_engine.h"
#include "shell/system_errors.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/file_listing.h"
#include "tests/support/file_text.h"

namespace {

// A move of FROM into the folder TO.
TFileOpRequest MoveRequest(const std::string& from, const std::string& to, uint32_t flags) {
  TFileOpRequest request;
  request.Function = FO_MOVE;
  request.From = from + std::string(2, '\0');
  request.To = to + std::string(2, '\0');
  request.Flags = flags;
  return request;
}

void AppendText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
}

class MoveAcross : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fileop-move.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  TFileOpResult Move(const std::string& from, const std::string& to, uint32_t flags, IFileOpSystem& system) {
    TFileOperationEngine engine(ui_, system);
    return engine.Run(MoveRequest(from, to, FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | flags));
  }

  std::string root_;
  TScriptedFileOpUI ui_;
};

const std::string kBig(3 << 20, 'b');

// The volume seam puts "other" on another file system; another program acts while the second
// file, s/b, is being copied.
TEST_F(MoveAcross, RemovesOnlyWhatItCopiedUnchanged) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> during;  // given the test's root
    std::vector<std::string> left;                   // what stays in s
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"a file saved beside", [](const std::string& r) { MakeFile(r + "/s/new.jpg", "NEW"); }, {"new.jpg"},
       ERROR_DIR_NOT_EMPTY},
      {"bytes appended to the file being copied",
       [](const std::string& r) { AppendText(r + "/s/b", std::string(2 << 20, 'x')); }, {"b"}, ERROR_DIR_NOT_EMPTY},
      {"a file made in a subfolder already copied",
       [](const std::string& r) {
         MakeDir(r + "/s/a/later");
         MakeFile(r + "/s/a/later/edit.xmp", "XMP");
       },
       {"a"}, ERROR_DIR_NOT_EMPTY},
      {"a file rewritten in place after its copy",
       [](const std::string& r) {
         const int fd = open((r + "/s/a/x").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(pwrite(fd, "Y", 1, 0), 1);
         close(fd);
       },
       {"a"}, ERROR_DIR_NOT_EMPTY},
      {"nothing", [](const std::string&) {}, {}, 0},
  };
  for (uint32_t flags : {uint32_t(FOF_NOERRORUI), 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (flags ? " quiet" : " with the UI"));
      std::filesystem::remove_all(P("s"));
      std::filesystem::remove_all(P("other"));
      MakeDir(P("other"));
      MakeDir(P("s"));
      MakeDir(P("s/a"));
      MakeFile(P("s/a/x"), "X");
      MakeFile(P("s/b"), kBig);
      MakeFile(P("s/c"), "C");
      ASSERT_EQ(link(P("s/c").c_str(), P("s/c2").c_str()), 0);  // two names of one file go as one
      TFakeFileOpSystem system;
      system.Volumes[P("other")] = 9;
      system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
        if (target == P("other/s/b") && offset == 1 << 20) c.during(root_);
      };
      EXPECT_EQ(Move(P("s"), P("other"), flags, system).Code, c.code);
      EXPECT_EQ(ReadFileText(P("other/s/c")), "C");
      EXPECT_EQ(ReadFileText(P("other/s/c2")), "C");
      EXPECT_EQ(ReadFileText(P("other/s/b")).substr(0, kBig.size()), kBig);
      if (c.left.empty()) {
        EXPECT_FALSE(PathExists(P("s")));
        continue;
      }
      EXPECT_EQ(ListFolder(P("s")), c.left);
      if (PathExists(P("s/new.jpg"))) EXPECT_EQ(ReadFileText(P("s/new.jpg")), "NEW");
      if (PathExists(P("s/b"))) EXPECT_EQ(ReadFileText(P("s/b")), kBig + std::string(2 << 20, 'x'));
      if (PathExists(P("s/a/later"))) EXPECT_EQ(ReadFileText(P("s/a/later/edit.xmp")), "XMP");
      if (PathExists(P("s/a/x"))) EXPECT_EQ(ReadFileText(P("s/a/x")), "Y");
    }
  }
}

// A user's own files whose names merely begin as a move's hidden names do: they move as any file,
// into a new folder and merged into one that exists.
TEST_F(MoveAcross, FilesNamedLikeHiddenOnesMoveAsAnyFile) {
  const std::vector<std::pair<std::string, std::string>> album = {
      {".~move.notes.txt", "NOTES"}, {".~move.", "BARE"}, {".~move.2024-trip", "TRIP"}, {".~move.x", "X"}, {"y.jpg", "Y"}};
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "merged" : "into a new folder");
    std::filesystem::remove_all(P("s"));
    std::filesystem::remove_all(P("other"));
    MakeDir(P("other"));
    if (merge) MakeDir(P("other/s"));
    MakeDir(P("s"));
    for (const auto& [name, text] : album) MakeFile(P("s/" + name), text);
    TFakeFileOpSystem system;
    system.Volumes[P("other")] = 9;
    EXPECT_EQ(Move(P("s"), P("other"), FOF_NOERRORUI, system).Code, 0u);
    EXPECT_FALSE(PathExists(P("s")));
    for (const auto& [name, text] : album) EXPECT_EQ(ReadFileText(P("other/s/" + name)), text) << name;
    EXPECT_EQ(ListFolder(P("other/s")).size(), album.size());
  }
}

// A single file grown while it is copied stays whole at the source, also when its copy replaced
// a file at the target.
TEST_F(MoveAcross, AFileGrownDuringItsCopyStays) {
  for (bool targetExists : {false, true}) {
    SCOPED_TRACE(targetExists ? "over an existing file" : "to a new name");
    std::filesystem::remove_all(P("other"));
    MakeDir(P("other"));
    if (targetExists) MakeFile(P("other/big"), "OLD");
    MakeFile(P("big"), kBig);
    TFakeFileOpSystem system;
    system.Volumes[P("other")] = 9;
    system.OnBeforeWrite = [&](const std::string&, uint64_t offset) {
      if (offset == 1 << 20) AppendText(P("big"), "MORE");
    };
    EXPECT_EQ(Move(P("big"), P("other"), FOF_NOERRORUI, system).Code, uint32_t(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadFileText(P("big")), kBig + "MORE");
  }
}

// A folder merged into one that exists on the other volume: whatever stays at the source,
// saved meanwhile in the top folder or in a merged subfolder, makes the move report it. An item
// the user chose to keep is no failure. Each failure meets the last item, as a quiet run stops
// at its first.
TEST_F(MoveAcross, MergingIntoAnExistingFolderReportsWhatStays) {
  struct Case {
    const char* label;
    const char* savedAt;  // the target being copied when the other program acts
    std::function<void(const std::string&)> during;
    bool theirB;                     // other/s/b exists, and the user keeps s/b
    std::vector<std::string> left;   // what stays in s
    std::vector<std::string> leftZ;  // and in s/z
    uint32_t code;
  };
  const auto saveNew = [](const std::string& r) { MakeFile(r + "/s/new.jpg", "NEW"); };
  const std::vector<Case> cases = {
      {"a file saved in the top folder", "other/s/c", saveNew, false, {"new.jpg"}, {}, ERROR_DIR_NOT_EMPTY},
      {"a file saved in a merged subfolder", "other/s/z/big",
       [](const std::string& r) { MakeFile(r + "/s/z/new.jpg", "NEW"); }, false, {"z"}, {"new.jpg"},
       ERROR_DIR_NOT_EMPTY},
      {"bytes appended to a file replacing one at the target", "other/s/z/big",
       [](const std::string& r) { AppendText(r + "/s/z/big", "MORE"); }, false, {"z"}, {"big"},
       ERROR_SHARING_VIOLATION},
      {"a file saved beside one the user keeps", "other/s/c", saveNew, true, {"b", "new.jpg"}, {},
       ERROR_DIR_NOT_EMPTY},
      {"only the file the user keeps", "other/s/c", [](const std::string&) {}, true, {"b"}, {}, 0},
      {"nothing", "other/s/c", [](const std::string&) {}, false, {}, {}, 0},
  };
  for (uint32_t flags : {uint32_t(FOF_NOERRORUI), 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (flags ? " quiet" : " with the UI"));
      std::filesystem::remove_all(P("s"));
      std::filesystem::remove_all(P("other"));
      MakeDir(P("s"));
      MakeFile(P("s/b"), "B");
      MakeFile(P("s/c"), kBig);
      MakeDir(P("s/z"));
      MakeFile(P("s/z/big"), kBig);
      MakeDir(P("other"));
      MakeDir(P("other/s"));
      MakeDir(P("other/s/z"));
      MakeFile(P("other/s/z/big"), "OLD");
      if (c.theirB) MakeFile(P("other/s/b"), "THEIRS");
      TFakeFileOpSystem system;
      system.Volumes[P("other")] = 9;
      system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
        if (target == P(c.savedAt) && offset == 1 << 20) c.during(root_);
      };
      const TFileOpRequest request = MoveRequest(P("s"), P("other"), FOF_NOCONFIRMMKDIR | flags);
      ui_.Overwrites.clear();
      if (c.theirB) ui_.Overwrites.push_back(IFileOpUI::No);
      ui_.Overwrites.push_back(IFileOpUI::Yes);  // other/s/z/big is replaced
      TFileOperationEngine engine(ui_, system);
      EXPECT_EQ(engine.Run(request).Code, c.code);
      EXPECT_EQ(ReadFileText(P("other/s/b")), c.theirB ? "THEIRS" : "B");
      EXPECT_EQ(ReadFileText(P("other/s/c")), kBig);
      EXPECT_EQ(ReadFileText(P("other/s/z/big")).substr(0, kBig.size()), kBig);
      if (c.left.empty()) {
        EXPECT_FALSE(PathExists(P("s")));
        continue;
      }
      EXPECT_EQ(ListFolder(P("s")), c.left);
      if (PathExists(P("s/b"))) {
        EXPECT_EQ(ReadFileText(P("s/b")), "B");
      }
      if (PathExists(P("s/new.jpg"))) {
        EXPECT_EQ(ReadFileText(P("s/new.jpg")), "NEW");
      }
      if (!PathExists(P("s/z"))) continue;
      EXPECT_EQ(ListFolder(P("s/z")), c.leftZ);
      if (PathExists(P("s/z/new.jpg"))) {
        EXPECT_EQ(ReadFileText(P("s/z/new.jpg")), "NEW");
      }
      if (PathExists(P("s/z/big"))) {
        EXPECT_EQ(ReadFileText(P("s/z/big")), kBig + "MORE");
      }
    }
  }
}

// Two names of one file copied apart: bytes appended between the two copies reach only the
// second name's copy, so both names stay at the source.
TEST_F(MoveAcross, AFileWithTwoNamesChangedBetweenTheirCopiesStays) {
  MakeDir(P("other"));
  MakeDir(P("s"));
  MakeFile(P("s/a"), "OLD");
  MakeFile(P("s/b"), kBig);
  ASSERT_EQ(link(P("s/a").c_str(), P("s/c").c_str()), 0);
  TFakeFileOpSystem system;
  system.Volumes[P("other")] = 9;
  system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
    if (target == P("other/s/b") && offset == 1 << 20) AppendText(P("s/a"), "+NEW");
  };
  EXPECT_EQ(Move(P("s"), P("other"), FOF_NOERRORUI, system).Code, uint32_t(ERROR_DIR_NOT_EMPTY));
  EXPECT_EQ(ReadFileText(P("other/s/a")), "OLD");
  EXPECT_EQ(ListFolder(P("s")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ReadFileText(P("s/a")), "OLD+NEW");
}

// A failed move takes back only what its copy made: what another program saved in the new
// folder stays, and so does the source.
TEST_F(MoveAcross, TakingBackAFailedMoveRemovesOnlyWhatItMade) {
  struct Case {
    const char* label;
    int writeError;
    uint64_t saveAt;  // offset into t/a-big at which the other program saves
    uint32_t code;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"their b-small", 0, 1 << 20, ERROR_ALREADY_EXISTS, {"b-small", "unrelated.txt"}},
      {"a full disk", ENOSPC, 0, ERROR_DISK_FULL, {"b-small", "unrelated.txt"}},
  };
  for (uint32_t flags : {uint32_t(FOF_NOERRORUI), 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (flags ? " quiet" : " with the UI"));
      std::filesystem::remove_all(P("t"));
      std::filesystem::remove_all(P("other"));
      MakeDir(P("other"));
      MakeDir(P("t"));
      MakeFile(P("t/a-big"), kBig);
      MakeFile(P("t/b-small"), "MINE");
      TFakeFileOpSystem system;
      system.Volumes[P("other")] = 9;
      system.WriteError = c.writeError;
      system.WriteErrorAt = 1 << 20;
      system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
        if (target != P("other/t/a-big") || offset != c.saveAt) return;
        MakeFile(P("other/t/b-small"), "THEIRS");
        MakeFile(P("other/t/unrelated.txt"), "U");
      };
      EXPECT_EQ(Move(P("t"), P("other"), flags, system).Code, c.code);
      EXPECT_EQ(ListFolder(P("other/t")), c.left);
      EXPECT_EQ(ReadFileText(P("other/t/b-small")), "THEIRS");
      EXPECT_EQ(ReadFileText(P("other/t/unrelated.txt")), "U");
      EXPECT_EQ(ListFolder(P("t")), (std::vector<std::string>{"a-big", "b-small"}));
      EXPECT_EQ(ReadFileText(P("t/a-big")), kBig);
      EXPECT_EQ(ReadFileText(P("t/b-small")), "MINE");
    }
  }
}

// Real file systems and a real saving thread: on a disk and a tmpfs (each way), every file saved
// during the move ends at the source or the target, and the move says so when any stayed.
TEST_F(MoveAcross, FilesSavedByAnotherThreadDuringARealMoveSurvive) {
  MakeDir(P("vol"));
  MakeDir(P("disk"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("vol"), "256m")) return "no tmpfs";
    std::string problems;
    for (bool fromDisk : {true, false}) {
      const std::string from = fromDisk ? P("disk") : P("vol"), to = fromDisk ? P("vol") : P("disk");
      const std::string trace = fromDisk ? "disk to tmpfs: " : "tmpfs to disk: ";
      MakeDir(from + "/s");
      for (int i = 0; i < 200; ++i) MakeFile(from + "/s/photo" + std::to_string(i) + ".jpg", std::string(64 << 10, 'p'));
      MakeFile(from + "/s/growing", std::string(32 << 20, 'g'));
      std::atomic<bool> stop{false};
      std::vector<std::string> saved;
      std::atomic<size_t> savedCount{0};
      size_t appended = 0;
      std::thread other([&] {
        for (int n = 0; !stop.load(); ++n) {
          const std::string name = "saved" + std::to_string(n) + ".jpg";
          const int fd = open((from + "/s/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd >= 0) {
            if (write(fd, name.data(), name.size()) == ssize_t(name.size())) {
              saved.push_back(name);
              ++savedCount;
            }
            close(fd);
          }
          const int grow = open((from + "/s/growing").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          if (grow >= 0) {
            if (write(grow, "+", 1) == 1) ++appended;
            close(grow);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the saving pace, not a wait
        }
      });
      while (savedCount.load() == 0) std::this_thread::yield();  // the saving has begun
      IFileOpSystem system;
      const TFileOpResult result = Move(from + "/s", to, FOF_NOERRORUI, system);
      stop = true;
      other.join();
      bool anyLeft = false;
      for (const std::string& name : saved) {
        const bool atSource = ReadFileText(from + "/s/" + name) == name;
        anyLeft = anyLeft || atSource;
        if (!atSource && ReadFileText(to + "/s/" + name) != name) problems += trace + name + " lost; ";
      }
      const std::string grown = std::string(32 << 20, 'g') + std::string(appended, '+');
      if (PathExists(from + "/s/growing")) {
        anyLeft = true;
        if (ReadFileText(from + "/s/growing") != grown) problems += trace + "growing changed at the source; ";
      } else if (ReadFileText(to + "/s/growing") != grown) {
        problems += trace + "appended bytes lost; ";
      }
      for (int i = 0; i < 200; ++i)
        if (ReadFileText(to + "/s/photo" + std::to_string(i) + ".jpg").size() != 64 << 10) problems += trace + "a photo lost; ";
      if (anyLeft && result.Code == 0) problems += trace + "reported complete with files left; ";
      if (!anyLeft && result.Code != 0) problems += trace + "code " + std::to_string(result.Code) + "; ";
      std::filesystem::remove_all(from + "/s");
      std::filesystem::remove_all(to + "/s");
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// ---- in-place saves on a file system with whole-second times

// Rewrites the start of a file in place (same inode, nothing cut): false when it could not.
bool RewriteInPlace(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
  close(fd);
  return ok;
}

// Checks a moved album whose sidecar a/x.xmp was last saved as `last`: it survives at the source,
// with the move reporting the folder not emptied, or at the target; the photos reach the target.
std::string CheckSidecar(const std::string& from, const std::string& to, const TFileOpResult& result,
                         const std::string& last) {
  std::string problems;
  if (PathExists(from + "/a/x.xmp")) {
    if (ReadFileText(from + "/a/x.xmp") != last) problems += "the sidecar changed at the source; ";
    if (result.Code != ERROR_DIR_NOT_EMPTY) problems += "code " + std::to_string(result.Code) + " with it left; ";
  } else if (ReadFileText(to + "/a/x.xmp") != last) {
    problems += "the last save was lost; ";
  } else if (result.Code != 0 || PathExists(from + "/a")) {
    problems += "code " + std::to_string(result.Code) + " for a whole move; ";
  }
  if (ReadFileText(to + "/a/w") != "W" || ReadFileText(to + "/a/y") != "Y") problems += "a photo was lost; ";
  return problems;
}

// ext4 with 128-byte inodes keeps whole seconds, so saves of one size within a second leave a
// file's times as they were. The album a/w, a/x.xmp, a/y goes from such a card to a tmpfs while
// the sidecar is saved in place: when a/w is copied and again when a/y is copied (after its own
// copy), or part way through its own copy (a torn copy), or not at all.
TEST_F(MoveAcross, InPlaceSavesWithinOneSecondOnWholeSecondTimesSurvive) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 32, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "64m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol");
    struct Case {
      const char* label;
      std::string first, last;  // the sidecar as made, and as saved last
      std::function<bool(const std::string&, uint64_t)> during;  // at a chunk of a copy
    };
    const std::string old(2 << 20, 'o'), edited(2 << 20, 'n');
    const std::vector<Case> cases = {
        {"saved when a/w and a/y are copied", "Rating 1", "Rating 5",
         [&](const std::string& target, uint64_t offset) {
           if (offset == 0 && target == to + "/a/w") return RewriteInPlace(from + "/a/x.xmp", "Rating 3");
           if (offset == 0 && target == to + "/a/y") return RewriteInPlace(from + "/a/x.xmp", "Rating 5");
           return true;
         }},
        {"saved during its own copy", old, edited,
         [&](const std::string& target, uint64_t offset) {
           return offset != 1 << 20 || target != to + "/a/x.xmp" || RewriteInPlace(from + "/a/x.xmp", edited);
         }},
        {"not saved", "Rating 1", "Rating 1", [](const std::string&, uint64_t) { return true; }},
    };
    std::string problems;
    for (const Case& c : cases)
      for (int round = 0; round < 3; ++round) {
        std::filesystem::remove_all(from + "/a");
        std::filesystem::remove_all(to + "/a");
        MakeDir(from + "/a");
        MakeFile(from + "/a/w", "W");
        MakeFile(from + "/a/x.xmp", c.first);
        MakeFile(from + "/a/y", "Y");
        TFakeFileOpSystem system;
        bool saved = true;
        system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
          saved = c.during(target, offset) && saved;
        };
        const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
        const std::string found = (saved ? "" : "a save failed; ") + CheckSidecar(from, to, result, c.last);
        if (!found.empty()) problems += std::string(c.label) + ": " + found;
        if (c.first == c.last && PathExists(from + "/a")) problems += "an unchanged album stayed; ";
      }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Moves the album a/w, a/x.xmp, a/y from a whole-second card to a tmpfs while an editor saves the
// sidecar in place twice within a second, when a/w and a/y are copied: vim told to write in place
// (backupcopy=yes), and ed, which always does. The system as `configure` leaves it.
std::string EditorSavesSurvive(const std::string& root, int runs,
                               const std::function<void(TFakeFileOpSystem&)>& configure) {
  const std::string from = root + "/card", to = root + "/vol", sidecar = from + "/a/x.xmp";
  MakeDir(from);
  MakeDir(to);
  return RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(root + "/card.img", from, 32, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(to, "64m")) return "no tmpfs";
    const std::vector<std::pair<std::string, std::string>> editors = {
        {"vim", "vim -es -n -u NONE -i NONE --cmd 'set backupcopy=yes' -c '1s/.*/TEXT/' -c wq '" + sidecar +
                    "' </dev/null >/dev/null 2>&1"},
        {"ed", "printf '1c\\nTEXT\\n.\\nw\\nq\\n' | ed -s '" + sidecar + "' >/dev/null 2>&1"},
    };
    std::string problems;
    for (const auto& [editor, command] : editors)
      for (int run = 0; run < runs; ++run) {
        std::filesystem::remove_all(from + "/a");
        std::filesystem::remove_all(to + "/a");
        MakeDir(from + "/a");
        MakeFile(from + "/a/w", "W");
        MakeFile(sidecar, "Rating 1\n");
        MakeFile(from + "/a/y", "Y");
        struct stat made;
        if (stat(sidecar.c_str(), &made) != 0) return "no sidecar";
        const auto save = [&, command = command](const std::string& text) {
          std::string line = command;
          line.replace(line.find("TEXT"), 4, text);
          struct stat now;
          if (std::system(line.c_str()) != 0 || stat(sidecar.c_str(), &now) != 0 || now.st_ino != made.st_ino)
            problems += editor + " did not save in place; ";
        };
        TFakeFileOpSystem system;
        configure(system);
        system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
          if (offset == 0 && target == to + "/a/w") save("Rating 3");
          if (offset == 0 && target == to + "/a/y") save("Rating 5");
        };
        TScriptedFileOpUI ui;
        const uint32_t flags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
        const TFileOpRequest request = MoveRequest(from + "/a", to, flags);
        const TFileOpResult result = TFileOperationEngine(ui, system).Run(request);
        if (std::string found = CheckSidecar(from, to, result, "Rating 5\n"); !found.empty())
          problems += editor + " run " + std::to_string(run) + ": " + found;
      }
    return problems;
  });
}

TEST_F(MoveAcross, AnEditorsTwoSavesWithinOneSecondSurvive) {
  const std::string report = EditorSavesSurvive(root_, 10, [](TFakeFileOpSystem&) {});
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A share whose server's clock runs behind this machine's (here: the engine's clock ahead): its
// times are read on the server's clock.
TEST_F(MoveAcross, AnEditorsTwoSavesOnAShareWhoseClockIsBehindSurvive) {
  for (int64_t aheadMs : {1500, 3000}) {
    SCOPED_TRACE(std::to_string(aheadMs) + " ms behind");
    const std::string report = EditorSavesSurvive(root_, 10, [aheadMs](TFakeFileOpSystem& system) {
      system.Shares = true;
      system.ClockAheadNs = aheadMs * 1000000;
    });
    if (report == kNoMountNamespace) GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
  }
}

// ---- the comparison of a large file with its copy

// A lease on the file is being broken: a writer waits for it.
bool LeaseBreaking(ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string id = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find(" LEASE ") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(id) != std::string::npos)
      return true;
  return false;
}

bool WriteAt(int fd, const std::string& text, off_t offset) {
  return pwrite(fd, text.data(), text.size(), offset) == ssize_t(text.size());
}

// Checks a moved album a/big.jpg, a/z whose large file was last saved as `last`: it is at the
// source alone (with a/z too where no lease let fresh files go), with the move reporting the
// folder not emptied, or at the target.
std::string CheckLargeFile(const std::string& from, const std::string& to, const TFileOpResult& result,
                           const std::string& last, bool leased = true) {
  std::string problems;
  if (PathExists(from + "/a/big.jpg")) {
    if (ReadFileText(from + "/a/big.jpg") != last) problems += "changed at the source; ";
    const std::vector<std::string> left = ListFolder(from + "/a");
    if (left != std::vector<std::string>{"big.jpg"} &&
        (leased || left != std::vector<std::string>{"big.jpg", "z"} || ReadFileText(from + "/a/z") != "Z"))
      problems += "more left at the source; ";
    if (result.Code != ERROR_DIR_NOT_EMPTY) problems += "code " + std::to_string(result.Code) + " with it left; ";
  } else if (ReadFileText(to + "/a/big.jpg") != last) {
    problems += "the last save was lost; ";
  } else if (result.Code != 0 || PathExists(from + "/a")) {
    problems += "code " + std::to_string(result.Code) + " for a whole move; ";
  }
  if (ReadFileText(to + "/a/z") != "Z" && (leased || ReadFileText(from + "/a/z") != "Z")) problems += "a/z was lost; ";
  return problems;
}

// Rewrites part of a file in place (same inode, nothing cut): false when it could not.
bool RewriteAt(const std::string& path, off_t offset, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAt(fd, text, offset);
  close(fd);
  return ok;
}

// One move of a large-file case: a descriptor open for writing from before it, and a writer thread.
struct TSaveRound {
  int Early = -1;
  std::thread Writer;
  std::atomic<bool> Done{false};
  bool Wrote = false;
};

// A large file on a whole-second card, saved in place without a change of size while it is
// compared with its copy: by its name once the first piece is compared (the writer then waits on
// the lease), in its last piece between its copy and the comparison. Where no lease can be had
// it is not compared: it stays, whatever a descriptor opened before the move does.
TEST_F(MoveAcross, SavesMadeWhileALargeFileIsComparedSurvive) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 48, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "64m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), big = from + "/a/big.jpg";
    constexpr off_t kSize = 4 << 20, kPiece = TFileOperationEngine::kPiece;
    std::string large(kSize, 'L');
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = char('a' + i / 4096 % 26);
    const std::string edited = "EDIT!" + large.substr(5), editedEnd = large.substr(0, kSize - 5) + "EDIT!";
    enum TMoment { kNever, kAfterFirstPiece, kBeforeItsComparison, kAsItsComparisonStarts };
    struct Case {
      const char* label;
      int leaseError;
      bool openBefore;  // a descriptor open for writing from before the move
      TMoment when;
      std::function<bool(TSaveRound&)> save;
      std::string last;
      bool stays;  // the move must leave it
    };
    const auto never = [](TSaveRound&) { return true; };
    const std::vector<Case> cases = {
        {"saved by its name after the first piece is compared", 0, false, kAfterFirstPiece,
         [&](TSaveRound& round) {
           struct stat st;
           if (stat(big.c_str(), &st) != 0) return false;
           round.Writer = std::thread([&round, &big] {
             round.Wrote = RewriteInPlace(big, "EDIT!");
             round.Done = true;
           });
           while (!round.Done && !LeaseBreaking(st.st_ino)) std::this_thread::yield();
           return true;  // done, or waiting on the lease
         },
         edited, true},
        {"saved in its last piece before its comparison", 0, false, kBeforeItsComparison,
         [&](TSaveRound&) { return RewriteAt(big, kSize - 5, "EDIT!"); }, editedEnd, true},
        {"open for writing elsewhere, not saved", 0, true, kNever, never, large, true},
        {"no lease: saved in its last piece during the comparison", EACCES, true, kAfterFirstPiece,
         [&](TSaveRound& round) { return WriteAt(round.Early, "EDIT!", kSize - 5); }, editedEnd, true},
        {"no lease: grown as its comparison starts", EACCES, true, kAsItsComparisonStarts,
         [&](TSaveRound& round) { return WriteAt(round.Early, "+", kSize); }, large + "+", true},
        {"no lease: saved in a piece compared", EACCES, true, kAfterFirstPiece,
         [&](TSaveRound& round) { return WriteAt(round.Early, "EDIT!", 0); }, edited, true},
        {"no lease: saved in a piece compared and grown", EACCES, true, kAfterFirstPiece,
         [&](TSaveRound& round) { return WriteAt(round.Early, "EDIT!", 0) && WriteAt(round.Early, "+", kSize); },
         edited + "+", true},
        {"not saved", 0, false, kNever, never, large, false},
        {"no lease: not saved", EACCES, false, kNever, never, large, true},
    };
    std::string problems;
    for (const Case& c : cases)
      for (int run = 0; run < 3; ++run) {
        std::filesystem::remove_all(from + "/a");
        std::filesystem::remove_all(to + "/a");
        MakeDir(from + "/a");
        MakeFile(big, large);
        MakeFile(from + "/a/z", "Z");
        TSaveRound round;
        round.Early = c.openBefore ? open(big.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        TFakeFileOpSystem system;
        system.LeaseError = c.leaseError;
        bool saved = true, ran = c.when == kNever;  // without a lease no comparison runs
        const auto save = [&] {
          ran = true;
          saved = c.save(round);
        };
        system.OnBeforeWrite = [&](const std::string& target, uint64_t offset) {
          if (c.when == kBeforeItsComparison && target == to + "/a/z" && offset == 0) save();
        };
        system.OnBeforeCompare = [&](const std::string& source) {
          if (c.when == kAsItsComparisonStarts && source == big) save();
        };
        system.OnAfterComparePiece = [&](const std::string& source, uint64_t offset) {
          if (c.when == kAfterFirstPiece && source == big && offset == uint64_t(kPiece)) save();
        };
        const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
        if (round.Writer.joinable()) {
          round.Writer.join();
          saved = saved && round.Wrote;
        }
        if (round.Early >= 0) close(round.Early);
        if (!ran && c.leaseError == 0) problems += std::string(c.label) + ": the save did not run; ";
        std::string found = (saved ? "" : "a save failed; ") + CheckLargeFile(from, to, result, ran ? c.last : large, c.leaseError == 0);
        if (c.stays != PathExists(big)) found += c.stays ? "moved; " : "stayed; ";
        if (!found.empty()) problems += std::string(c.label) + ": " + found;
      }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Saves by its name in the last moment before a compared file goes, on a whole-second card: a new
// file renamed over it (an editor writing aside and renaming into place), and writers opening it
// by its name that wait on the lease, in place and truncating (cp). Whatever a save wrote is at
// the source or at the target.
TEST_F(MoveAcross, SavesByNameJustBeforeAComparedFileIsUnlinkedSurvive) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 32, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "32m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), big = from + "/a/big.jpg";
    const std::string large(1 << 20, 'L'), edited = "EDIT!" + large.substr(5);
    const auto renameOver = [&] {
      MakeFile(from + "/a/.big.new", edited);
      return rename((from + "/a/.big.new").c_str(), big.c_str()) == 0;
    };
    const auto truncateAndWrite = [&] {
      const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool ok = fd >= 0 && WriteAt(fd, edited, 0);
      if (fd >= 0) close(fd);
      return ok;
    };
    struct Case {
      const char* label;
      int leaseError;
      bool waitsOnLease;  // the save runs on a thread of its own, and may wait on the lease
      std::function<bool()> save;
      std::string saved;  // the file's bytes once the save succeeded
    };
    const std::vector<Case> cases = {
        {"renamed over", 0, false, renameOver, edited},
        {"renamed over, no lease", EACCES, false, renameOver, edited},
        {"rewritten in place", 0, true, [&] { return RewriteInPlace(big, "EDIT!"); }, edited},
        {"truncated and written", 0, true, truncateAndWrite, edited},
    };
    std::string problems;
    for (const Case& c : cases) {
      std::filesystem::remove_all(from + "/a");
      std::filesystem::remove_all(to + "/a");
      MakeDir(from + "/a");
      MakeFile(big, large);
      MakeFile(from + "/a/z", "Z");
      struct stat st;
      if (stat(big.c_str(), &st) != 0) return "no large file";
      TSaveRound round;
      TFakeFileOpSystem system;
      system.LeaseError = c.leaseError;
      system.OnBeforeUnlinkCompared = [&](const std::string& source) {
        if (source != big) return;
        if (!c.waitsOnLease) {
          round.Wrote = c.save();
          return;
        }
        round.Writer = std::thread([&] {
          round.Wrote = c.save();
          round.Done = true;
        });
        while (!round.Done && !LeaseBreaking(st.st_ino)) std::this_thread::yield();
      };
      const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
      if (round.Writer.joinable()) round.Writer.join();
      if (std::string found = CheckLargeFile(from, to, result, round.Wrote ? c.saved : large, c.leaseError == 0);
          !found.empty())
        problems += std::string(c.label) + (round.Wrote ? " (saved): " : ": ") + found;
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The names in a folder whose file holds exactly `text`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  if (!PathExists(folder)) return found;
  for (const std::string& name : ListFolder(folder))
    if (ReadFileText(folder + "/" + name) == text) found.push_back(name);
  return found;
}

// A writer whose lookup by name came before the move renamed the sidecar aside: it holds a/x.xmp
// (O_PATH) from the start of its comparison and opens it for writing through that later, on a
// thread started as the file is about to go, or as the next fresh file a/z.xmp is compared. With
// and without a lease, on a whole-second card: whenever the save succeeded, it is at the source or
// at the target, and the move says it did not empty its folder. A save waiting on the lease is
// let in before the next file is compared.
TEST_F(MoveAcross, ASaveWhoseLookupCameBeforeTheRenameSurvives) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 32, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "32m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), sidecar = from + "/a/x.xmp", next = from + "/a/z.xmp";
    enum TWhen { kAsItGoes, kAtTheNextComparison };
    struct Case {
      const char* label;
      int leaseError;
      TWhen when;
    };
    const std::vector<Case> cases = {
        {"as it goes", 0, kAsItGoes},
        {"at the next comparison", 0, kAtTheNextComparison},
        {"as it goes, no lease", EACCES, kAsItGoes},
        {"at the next comparison, no lease", EACCES, kAtTheNextComparison},
    };
    std::string problems;
    for (const Case& c : cases)
      for (int run = 0; run < 3; ++run) {
        const std::string trace = std::string(c.label) + " run " + std::to_string(run) + ": ";
        std::filesystem::remove_all(from + "/a");
        std::filesystem::remove_all(to + "/a");
        MakeDir(from + "/a");
        const std::vector<std::pair<std::string, std::string>> album = {
            {"w", "W"}, {"x.xmp", "Rating 1\n"}, {"y", "Y"}, {"z.xmp", "Rating 2\n"}};
        for (const auto& [name, text] : album) MakeFile(from + "/a/" + name, text);
        struct stat st;
        if (stat(sidecar.c_str(), &st) != 0) return "no sidecar";
        int lookedUp = -1;
        std::thread writer;
        std::atomic<bool> done{false};
        bool wrote = false;
        const auto startWriter = [&] {
          if (lookedUp < 0 || writer.joinable()) return;
          writer = std::thread([&] {
            const int fd = open(("/proc/self/fd/" + std::to_string(lookedUp)).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            wrote = fd >= 0 && write(fd, "Rating 5\n", 9) == 9;
            if (fd >= 0) wrote = close(fd) == 0 && wrote;
            done = true;
          });
          while (!done && !LeaseBreaking(st.st_ino)) std::this_thread::yield();  // done, or waiting on the lease
        };
        TFakeFileOpSystem system;
        system.LeaseError = c.leaseError;
        system.OnBeforeCompare = [&](const std::string& source) {
          if (source == sidecar && lookedUp < 0) lookedUp = open(sidecar.c_str(), O_PATH | O_CLOEXEC);
          if (source == next && c.when == kAtTheNextComparison) startWriter();
          // A save that reached the unlinked file goes on: it does not wait for the move's end.
          if (source == next && c.when == kAsItGoes && writer.joinable() && LeaseBreaking(st.st_ino))
            problems += trace + "the save waits on the move; ";
        };
        system.OnBeforeUnlinkCompared = [&](const std::string& source) {
          if (source == sidecar && c.when == kAsItGoes) startWriter();
        };
        const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
        if (writer.joinable()) writer.join();
        if (lookedUp >= 0) close(lookedUp);
        if (c.leaseError == 0 && !wrote) problems += trace + "the save did not run; ";
        if (wrote && FilesHolding(from + "/a", "Rating 5\n").empty() && FilesHolding(to + "/a", "Rating 5\n").empty())
          problems += trace + "the save was lost; ";
        if (wrote && result.Code != ERROR_DIR_NOT_EMPTY) problems += trace + "code " + std::to_string(result.Code) + "; ";
        for (const auto& [name, text] : album) {
          if (wrote && name == "x.xmp") continue;
          if (ReadFileText(from + "/a/" + name) != text && ReadFileText(to + "/a/" + name) != text)
            problems += trace + name + " lost; ";
        }
      }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A run that ends in an error thrown past it, after a save reached a compared file it held: the
// save is written back all the same.
TEST_F(MoveAcross, ASaveInAHeldFileSurvivesARunEndedByAnError) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 16, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "16m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), sidecar = from + "/a/x.xmp", next = from + "/a/z.xmp";
    MakeDir(from + "/a");
    MakeFile(sidecar, "Rating 1\n");
    MakeFile(next, "Rating 2\n");
    int lookedUp = -1;
    std::thread writer;
    std::atomic<bool> wrote{false}, done{false};
    struct stat st;
    if (stat(sidecar.c_str(), &st) != 0) return "no sidecar";
    const ino_t ino = st.st_ino;
    TFakeFileOpSystem system;
    system.OnBeforeCompare = [&](const std::string& source) {
      if (source == sidecar) lookedUp = open(sidecar.c_str(), O_PATH | O_CLOEXEC);
      if (source != next || lookedUp < 0) return;
      writer = std::thread([&] {
        const int fd = open(("/proc/self/fd/" + std::to_string(lookedUp)).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        wrote = fd >= 0 && write(fd, "Rating 5\n", 9) == 9 && close(fd) == 0;
        done = true;
      });
      while (!done && !LeaseBreaking(ino)) std::this_thread::yield();  // done, or waiting on the lease
      throw std::runtime_error("stopped");
    };
    std::string problems;
    {
      TFileOperationEngine engine(ui_, system);
      const uint32_t flags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
      const TFileOpRequest request = MoveRequest(from + "/a", to, flags);
      try {
        engine.Run(request);
        problems += "no error; ";
      } catch (const std::runtime_error&) {
      }
    }
    if (writer.joinable()) writer.join();
    if (lookedUp >= 0) close(lookedUp);
    if (!wrote) problems += "the save did not run; ";
    if (FilesHolding(from + "/a", "Rating 5\n").empty() && FilesHolding(to + "/a", "Rating 5\n").empty())
      problems += "the save was lost; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Open descriptors in this process.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Fresh files compared and held until the move ends, under a tight limit of open files (a few
// dozen above what the process has open): the held files stay within it and the move completes.
TEST_F(MoveAcross, HeldFilesStayWithinTheLimitOfOpenFiles) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 16, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "16m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol");
    MakeDir(from + "/a");
    for (int i = 0; i < 60; ++i) MakeFile(from + "/a/IMG_" + std::to_string(i) + ".xmp", "Rating " + std::to_string(i));
    struct rlimit old;
    if (getrlimit(RLIMIT_NOFILE, &old) != 0) return "no limit";
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(OpenDescriptors() + 48);
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return "no limit";
    IFileOpSystem plain;
    const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, plain);
    setrlimit(RLIMIT_NOFILE, &old);
    std::string problems;
    if (result.Code != 0) problems += "code " + std::to_string(result.Code) + "; ";
    for (int i = 0; i < 60; ++i)
      if (ReadFileText(to + "/a/IMG_" + std::to_string(i) + ".xmp") != "Rating " + std::to_string(i))
        problems += std::to_string(i) + " not moved; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// An album whose folder lets nothing go (immutable): its fresh files, compared, and its settled
// ones (the engine's clock ten seconds ahead) stay with the same report, access denied.
TEST_F(MoveAcross, FilesThatCannotGoAreReportedAlikeFreshOrSettled) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 16, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "16m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol");
    std::string problems;
    for (const int64_t aheadNs : {int64_t(0), int64_t(10) * 1000000000}) {
      const std::string label = aheadNs ? "settled: " : "fresh: ";
      std::filesystem::remove_all(to + "/a");
      MakeDir(from + "/a");
      MakeFile(from + "/a/x.jpg", "X");
      MakeFile(from + "/a/y.jpg", "Y");
      if (std::system(("chattr +i '" + from + "/a'").c_str()) != 0) return "no chattr";
      TFakeFileOpSystem system;
      system.ClockAheadNs = aheadNs;
      const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
      std::system(("chattr -i '" + from + "/a'").c_str());
      if (result.Code != ERROR_ACCESS_DENIED) problems += label + "code " + std::to_string(result.Code) + "; ";
      if (ReadFileText(from + "/a/x.jpg") != "X" || ReadFileText(from + "/a/y.jpg") != "Y")
        problems += label + "a file left its folder; ";
      if (ListFolder(from + "/a") != std::vector<std::string>{"x.jpg", "y.jpg"}) problems += label + "names changed; ";
      std::filesystem::remove_all(from + "/a");
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Names a move renames files aside under, found in a folder.
std::vector<std::string> HiddenNames(const std::string& folder) {
  std::vector<std::string> hidden;
  if (!PathExists(folder)) return hidden;
  for (const std::string& name : ListFolder(folder))
    if (name.rfind(".~move.", 0) == 0) hidden.push_back(name);
  return hidden;
}

// The album's folder becomes immutable while its fresh sidecar is compared, or as it is about to
// go: it cannot be put back under its name. Whatever stays hidden is named by the move; after
// chattr -i the move run again leaves nothing hidden, and every file is at the source or target.
TEST_F(MoveAcross, AFileThatCannotBePutBackIsNamedAndRecoveredLater) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 16, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "16m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), sidecar = from + "/a/x.xmp";
    MakeDir(from + "/probe");
    if (std::system(("chattr +i '" + from + "/probe' 2>/dev/null").c_str()) != 0) return "chattr refused";
    if (std::system(("chattr -i '" + from + "/probe'").c_str()) != 0) return "no chattr -i";
    const std::string big(1 << 20, 'B');  // compared in several pieces
    struct Case {
      const char* label;
      int leaseError;
      bool asItGoes;  // else at the first piece compared
    };
    const std::vector<Case> cases = {
        {"at the first piece", 0, false},
        {"at the first piece, no lease", EACCES, false},
        {"as it goes", 0, true},
        {"as it goes, no lease", EACCES, true},
    };
    std::string problems;
    for (const Case& c : cases) {
      const std::string trace = std::string(c.label) + ": ";
      std::filesystem::remove_all(to + "/a");
      MakeDir(from + "/a");
      MakeFile(from + "/a/w", "W");
      MakeFile(sidecar, big);
      bool frozen = false;
      const auto freeze = [&](const std::string& source) {
        if (source != sidecar || frozen) return;
        frozen = std::system(("chattr +i '" + from + "/a'").c_str()) == 0;
      };
      TFakeFileOpSystem system;
      system.LeaseError = c.leaseError;
      system.OnAfterComparePiece = [&](const std::string& source, uint64_t) {
        if (!c.asItGoes) freeze(source);
      };
      system.OnBeforeUnlinkCompared = [&](const std::string& source) {
        if (c.asItGoes) freeze(source);
      };
      TScriptedFileOpUI ui;
      const TFileOpRequest request = MoveRequest(from + "/a", to, FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR);
      TFileOperationEngine(ui, system).Run(request);
      if (frozen && std::system(("chattr -i '" + from + "/a'").c_str()) != 0) return "no chattr -i";
      if (c.leaseError == 0 && !frozen) problems += trace + "chattr did not run; ";
      for (const std::string& hidden : HiddenNames(from + "/a")) {
        const bool named = std::any_of(ui.ErrorItems.begin(), ui.ErrorItems.end(), [&](const std::string& item) {
          return item.find(from + "/a/" + hidden) != std::string::npos;
        });
        if (!named) problems += trace + hidden + " kept without a word; ";
      }
      IFileOpSystem plain;
      Move(from + "/a", to, FOF_NOERRORUI, plain);
      for (const std::string& folder : {from + "/a", to + "/a"})
        for (const std::string& hidden : HiddenNames(folder)) problems += trace + hidden + " left hidden; ";
      if (FilesHolding(from + "/a", big).empty() && FilesHolding(to + "/a", big).empty())
        problems += trace + "the sidecar was lost; ";
      if (ReadFileText(from + "/a/w") != "W" && ReadFileText(to + "/a/w") != "W") problems += trace + "w was lost; ";
      std::filesystem::remove_all(from + "/a");
    }
    return problems;
  });
  if (report == kNoMountNamespace || report == "chattr refused") GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A move killed (SIGKILL, in a child process) while its large fresh file is compared, or as it
// is about to go, with and without a lease, and then run again: no hidden copy is left, and every
// byte is at the source or at the target.
TEST_F(MoveAcross, AMoveKilledDuringAComparisonLeavesNoHiddenCopy) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 32, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "32m")) return "no tmpfs";
    const std::string from = P("card"), to = P("vol"), big = from + "/a/big.jpg";
    std::string large(4 << 20, 'L');
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = char('a' + i / 4096 % 26);
    struct Case {
      const char* label;
      int leaseError;
      bool asItGoes;  // else at the first piece compared
    };
    const std::vector<Case> cases = {
        {"at a piece", 0, false},
        {"at a piece, no lease", EACCES, false},
        {"as it goes", 0, true},
        {"as it goes, no lease", EACCES, true},
    };
    std::string problems;
    for (const Case& c : cases) {
      const std::string trace = std::string(c.label) + ": ";
      std::filesystem::remove_all(from + "/a");
      std::filesystem::remove_all(to + "/a");
      MakeDir(from + "/a");
      MakeFile(big, large);
      MakeFile(from + "/a/z", "Z");
      const pid_t child = fork();
      if (child < 0) return "no fork";
      if (child == 0) {
        TFakeFileOpSystem system;
        system.LeaseError = c.leaseError;
        system.OnAfterComparePiece = [&](const std::string& source, uint64_t) {
          if (!c.asItGoes && source == big) kill(getpid(), SIGKILL);
        };
        system.OnBeforeUnlinkCompared = [&](const std::string& source) {
          if (c.asItGoes && source == big) kill(getpid(), SIGKILL);
        };
        Move(from + "/a", to, FOF_NOERRORUI, system);
        _exit(0);
      }
      int status = 0;
      if (waitpid(child, &status, 0) != child) return "no child";
      const bool killed = WIFSIGNALED(status);
      if (c.leaseError == 0 && !killed) problems += trace + "the move was not killed; ";
      IFileOpSystem plain;
      Move(from + "/a", to, FOF_NOERRORUI, plain);
      for (const std::string& folder : {from + "/a", to + "/a"})
        for (const std::string& hidden : HiddenNames(folder)) problems += trace + hidden + " left hidden; ";
      if (FilesHolding(from + "/a", large).empty() && FilesHolding(to + "/a", large).empty())
        problems += trace + "the large file was lost; ";
      if (ReadFileText(from + "/a/z") != "Z" && ReadFileText(to + "/a/z") != "Z") problems += trace + "z was lost; ";
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The process's bytes read so far (all its threads).
long BytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A real writer racing the comparison: once the album's last file is at the target and the
// comparison has read a few pieces, another thread rewrites the start of the 64 MiB file by its
// name. Whenever that save succeeds, its bytes are at the source or at the target.
TEST_F(MoveAcross, AnInPlaceSaveRacingTheComparisonSurvives) {
  MakeDir(P("card"));
  MakeDir(P("vol"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (std::string error = MountExt4Image(P("card.img"), P("card"), 160, "-I 128"); !error.empty()) return error;
    if (!MountTmpfs(P("vol"), "160m")) return "no tmpfs";
    if (BytesRead() < 0) return "no count of bytes read";
    const std::string from = P("card"), to = P("vol"), big = from + "/a/big.jpg";
    const std::string large(64 << 20, 'L'), edited = "EDIT!" + large.substr(5);
    std::string problems;
    int saves = 0;
    for (int run = 0; run < 10; ++run) {
      std::filesystem::remove_all(from + "/a");
      std::filesystem::remove_all(to + "/a");
      MakeDir(from + "/a");
      MakeFile(big, large);
      MakeFile(from + "/a/z", "Z");
      std::atomic<bool> moved{false};
      bool wrote = false;
      std::thread writer([&] {
        while (!moved && !PathExists(to + "/a/z")) std::this_thread::yield();
        const long before = BytesRead();
        while (!moved && BytesRead() < before + (1 << 20)) std::this_thread::yield();
        if (!moved) wrote = RewriteInPlace(big, "EDIT!");
      });
      IFileOpSystem system;
      const TFileOpResult result = Move(from + "/a", to, FOF_NOERRORUI, system);
      moved = true;
      writer.join();
      saves += wrote;
      if (std::string found = CheckLargeFile(from, to, result, wrote ? edited : large); !found.empty())
        problems += "run " + std::to_string(run) + (wrote ? " (saved): " : ": ") + found;
    }
    if (saves == 0) problems += "no save met the comparison; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// ---- deletes across mounts, deep folders

TFileOpResult DeleteForGood(const std::string& path, IFileOpSystem& system, IFileOpUI& ui) {
  TFileOpRequest request;
  request.Function = FO_DELETE;
  request.From = path + '\0' + '\0';
  request.Flags = FOF_NOCONFIRMATION | FOF_NOERRORUI;
  TFileOperationEngine engine(ui, system);
  return engine.Run(request);
}

TEST_F(MoveAcross, APermanentDeleteLeavesVolumesMountedInsideAlone) {
  MakeDir(P("d"));
  MakeDir(P("d/usb"));
  MakeDir(P("d/bound"));
  MakeDir(P("elsewhere"));
  MakeFile(P("elsewhere/keep"), "K");
  MakeFile(P("d/mine"), "M");
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("d/usb"))) return "no tmpfs";
    if (mount(P("elsewhere").c_str(), P("d/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return "no bind mount";
    MakeFile(P("d/usb/photo.jpg"), "P");
    std::string problems;
    IFileOpSystem system;
    const TFileOpResult result = DeleteForGood(P("d"), system, ui_);
    if (result.Code != ERROR_ACCESS_DENIED) problems += "code " + std::to_string(result.Code) + "; ";
    if (ReadFileText(P("d/usb/photo.jpg")) != "P") problems += "the tmpfs was emptied; ";
    if (ReadFileText(P("elsewhere/keep")) != "K") problems += "the bound folder was emptied; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A chain of folders "d" below root, with a file "bottom" in the deepest.
void MakeDeepFolder(const std::string& root, int levels) {
  MakeDir(root);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = openat(fd, "bottom", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_EQ(write(file, "B", 1), 1);
  close(file);
  close(fd);
}

// The levels of the chain below root and whether the deepest holds "bottom" with its content.
std::pair<int, bool> DeepFolder(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {-1, false};
  int levels = 0;
  for (int next; (next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++levels) {
    close(fd);
    fd = next;
  }
  char c = 0;
  const int file = openat(fd, "bottom", O_RDONLY | O_CLOEXEC);
  const bool bottom = file >= 0 && read(file, &c, 1) == 1 && c == 'B';
  if (file >= 0) close(file);
  close(fd);
  return {levels, bottom};
}

// Raises the process's open-file limit for the scope.
class TOpenFiles {
public:
  explicit TOpenFiles(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before_);
    struct rlimit raised = before_;
    raised.rlim_cur = soft;
    raised.rlim_max = std::max(soft, before_.rlim_max);
    ok_ = setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~TOpenFiles() { setrlimit(RLIMIT_NOFILE, &before_); }
  bool Ok() const { return ok_; }

private:
  struct rlimit before_ {};
  bool ok_ = false;
};

// Deep trees are built on a tmpfs: a disk's journal makes thousands of levels slow.
TEST_F(MoveAcross, AVeryDeepFolderMovesWholeOrStaysWhole) {
  constexpr int kLevels = 9000;
  MakeDir(P("t"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("t"), "256m")) return "no tmpfs";
    MakeDeepFolder(P("t/deep"), kLevels);
    MakeDir(P("t/other"));
    TFakeFileOpSystem system;
    system.Volumes[P("t/other")] = 9;
    TFileOpResult result;
    {
      TOpenFiles limit(20000);
      if (!limit.Ok()) return "no open-file limit of 20,000";
      std::thread worker([&] { result = Move(P("t/deep"), P("t/other"), FOF_NOERRORUI, system); });
      worker.join();
    }
    std::string problems;
    if (result.Code == 0) {
      if (DeepFolder(P("t/other/deep")) != std::make_pair(kLevels, true)) problems += "the copy is not whole; ";
      if (PathExists(P("t/deep"))) problems += "the source stayed; ";
    } else {
      if (DeepFolder(P("t/deep")) != std::make_pair(kLevels, true)) problems += "the refused source is not whole; ";
      if (!ListFolder(P("t/other")).empty()) problems += "a refused move left something; ";
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The kernel's peak of resident memory since the last reset, and the resident memory now, in KiB.
std::pair<long, long> ResidentKiB() {
  std::ifstream status("/proc/self/status");
  long peak = -1, now = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
  }
  return {peak, now};
}

// A chain of folders "d" below root, each holding a one-byte file "f" dated `seconds` from now.
void MakeDeepDatedFolder(const std::string& root, int levels, int seconds) {
  MakeDir(root);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct timespec when;
  clock_gettime(CLOCK_REALTIME, &when);
  when.tv_sec += seconds;
  const struct timespec times[2] = {when, when};
  for (int level = 0; level < levels; ++level) {
    const int file = openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "F", 1), 1);
    ASSERT_EQ(futimens(file, times), 0);
    close(file);
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

// The levels of such a chain whose file is there with its byte.
int DatedLevels(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int levels = 0;
  while (fd >= 0) {
    char c = 0;
    const int file = openat(fd, "f", O_RDONLY | O_CLOEXEC);
    const bool whole = file >= 0 && read(file, &c, 1) == 1 && c == 'F';
    if (file >= 0) close(file);
    const int next = whole ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = next;
    levels += whole;
  }
  return levels;
}

// Files dated ahead are compared with their copies before they go: a deep chain of them moves
// whole, holding no more than the same chain dated in the past.
TEST_F(MoveAcross, ADeepChainOfFilesDatedAheadMovesWholeInLinearMemory) {
  constexpr int kLevels = 8000;
  MakeDir(P("src"));
  MakeDir(P("dst"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("src"), "256m") || !MountTmpfs(P("dst"), "256m")) return "no tmpfs";
    TOpenFiles limit(20000);
    if (!limit.Ok()) return "no open-file limit of 20,000";
    std::string problems;
    int64_t held[2] = {};
    for (int seconds : {-3600, 3600}) {
      const std::string trace = seconds > 0 ? "dated ahead: " : "dated before: ";
      MakeDeepDatedFolder(P("src/deep"), kLevels, seconds);
      const long before = ResidentKiB().second;
      {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
      }
      IFileOpSystem system;
      TFileOpResult result;
      {
        TAllocationWatch watch;
        std::thread worker([&] { result = Move(P("src/deep"), P("dst"), FOF_NOERRORUI, system); });
        worker.join();
        held[seconds > 0] = watch.Available() ? watch.PeakHeld() : (ResidentKiB().first - before) * 1024;
      }
      if (result.Code != 0) problems += trace + "code " + std::to_string(result.Code) + "; ";
      if (PathExists(P("src/deep"))) problems += trace + "something stayed at the source; ";
      if (DatedLevels(P("dst/deep")) != kLevels) problems += trace + "the copy is not whole; ";
      std::filesystem::remove_all(P("src/deep"));
      std::filesystem::remove_all(P("dst/deep"));
    }
    if (held[0] <= 0 || held[1] > held[0] + (4 << 20))
      problems += "held " + std::to_string(held[1]) + " bytes against " + std::to_string(held[0]) + "; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}


// The memory a delete holds at most: counted by the allocator in sanitizer builds (whose
// quarantine keeps freed blocks resident), else the growth of the resident peak.
TEST_F(MoveAcross, AVeryDeepDeleteKeepsNoPathPerLevel) {
  constexpr int kLevels = 20000;
  MakeDir(P("t"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("t"), "256m")) return "no tmpfs";
    MakeDeepFolder(P("t/deep"), kLevels);
    MakeFile(P("t/beside"), "B");
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak starts again from what is resident now
    }
    const long before = ResidentKiB().second;
    IFileOpSystem system;
    TFileOpResult result;
    int64_t held = 0;
    {
      TAllocationWatch watch;
      result = DeleteForGood(P("t/deep"), system, ui_);
      held = watch.Available() ? watch.PeakHeld() : (ResidentKiB().first - before) * 1024;
    }
    std::string problems;
    if (result.Code != 0) problems += "code " + std::to_string(result.Code) + "; ";
    if (before < 0 || held > 100 << 20) problems += "held " + std::to_string(held) + " bytes; ";
    if (PathExists(P("t/deep"))) problems += "the folder stayed; ";
    if (ReadFileText(P("t/beside")) != "B") problems += "its neighbour went; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

}  // namespace
