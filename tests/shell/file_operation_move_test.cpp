// Moves to another file system that meet other programs: what they save, grow or make meanwhile
// stays, at the source or in the folder the move made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/file_operation_engine.h"
#include "shell/system_errors.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"
#include "tests/support/file_listing.h"
#include "tests/support/file_text.h"

namespace {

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
    TFileOpRequest request;
    request.Function = FO_MOVE;
    request.From = from + '\0' + '\0';
    request.To = to + std::string(2, '\0');
    request.Flags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | flags;
    TFileOperationEngine engine(ui_, system);
    return engine.Run(request);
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

// A single file grown while it is copied stays whole at the source.
TEST_F(MoveAcross, AFileGrownDuringItsCopyStays) {
  MakeDir(P("other"));
  MakeFile(P("big"), kBig);
  TFakeFileOpSystem system;
  system.Volumes[P("other")] = 9;
  system.OnBeforeWrite = [&](const std::string&, uint64_t offset) {
    if (offset == 1 << 20) AppendText(P("big"), "MORE");
  };
  EXPECT_EQ(Move(P("big"), P("other"), FOF_NOERRORUI, system).Code, uint32_t(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadFileText(P("big")), kBig + "MORE");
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

}  // namespace
