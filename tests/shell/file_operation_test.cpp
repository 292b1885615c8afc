/*
 * Runs copies, moves, renames and deletions on real files in temporary folders, then checks the
 * files left behind, the error codes and the questions asked. Most tests go through the fixture's
 * Run, which loads one component with source lines, a destination and options and executes it
 * against a scripted UI, a fake system and a recording runner. These objects keep their state
 * between runs of one test, so answers and injected faults have to be set before the run they are
 * meant for. Later tests hand a request to the worker function and use Qt timers to answer or
 * cancel while that call is in progress, or feed ticks straight to the Qt UI. The last test works
 * without the fixture, inside a test namespace.
 */
#include "shell/file_operation.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/st_errors.h"
#include "shell/system_errors.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/support/file_listing.h"
#include "tests/support/file_text.h"
#include "tests/shell/shell_test_env.h"

namespace {

// std::getline drops each line end and yields nothing after the final one, but keeps empty lines
// in the middle: "a\n\nb\n" gives "a", "" and "b". The exact line counts checked on trash info and
// listings depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Googletest builds a new fixture object for each test, so the temporary folder, scripted answers
// and recorded requests are not shared between tests.
class FileOps : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and the real folder name is read back from it afterwards.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fileop.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The home trash lies under the test's own root, which keeps deletions out of the user's real
    // trash and lets TearDown remove it with everything else.
    system_.Home = root_ + "/data/Trash";
    system_.Bases = {system_.Home};
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload taking an error_code does not throw on a file system error, so a failed cleanup
    // does not turn into a test failure.
    std::filesystem::remove_all(root_, ignored);
  }
  // A plain join that normalises nothing: P("Backup/") keeps its slash, which the tests on
  // trailing slashes need.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  // A component with the given lines and options, run through the engine.
  bool Run(TStFileOp op, const std::vector<std::string>& lines, const std::string& destination,
           TStFileOpOptionsSet options) {
    // The operation, lines, destination and options are replaced on each call. Other settings on
    // the component, such as ConfirmFiles and OnError, stay as the test left them.
    op_.Operation = op;
    op_.GetSourceFiles().Clear();
    for (const std::string& line : lines) op_.GetSourceFiles().Add(line);
    op_.SetDestination(destination);
    op_.SetOptions(options);
    return op_.Execute();
  }

  std::string root_;
  TScriptedFileOpUI ui_;
  TFakeFileOpSystem system_;
  // Holds the addresses of ui_ and system_, so it has to stay declared after them: members are
  // built in order of declaration and destroyed in reverse.
  TRecordingRunner runner_{&ui_, &system_};
  TStFileOperation op_;
};

const TStFileOpOptionsSet kQuiet{foNoConfirmation, foNoErrorUI};

// A malformed request is reported by an exception carrying a code, unlike a failure during the
// run, which makes Execute return false. The third case pairs a good source with a missing one to
// show that a single bad line rejects the whole list.
TEST_F(FileOps, RequestErrorsRaiseBeforeAnythingRuns) {
  MakeFile(P("a.jpg"), "A");
  struct Case {
    TStFileOp op;
    std::vector<std::string> lines;
    std::string destination;
    int code;
    const char* message;
  } cases[] = {
      {fopCopy, {}, P("d"), 111, "No source files specified"},
      {fopDelete, {P("a.jpg") + "=" + P("b.jpg")}, "", 131, "Cannot use file mappings in a delete operation"},
      {fopCopy, {P("a.jpg"), P("missing.jpg")}, P("d"), 132, "Source file error, file not found"},
      {fopCopy, {P("a.jpg")}, "", 112, "No destination files specified"},
  };
  for (const Case& c : cases) {
    try {
      Run(c.op, c.lines, c.destination, kQuiet);
      // Reached when Run returns without throwing. An exception of another type is not caught here
      // and fails the test as a whole.
      ADD_FAILURE() << c.code;
    } catch (const ECbFileOpError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // No request got as far as the runner in the four cases, and folder "d" was not created, so the
  // checks come before any work on files.
  EXPECT_TRUE(runner_.Requests.empty());
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"a.jpg"}));
}

// "///" has to shrink to "/" and not to nothing, because an empty destination is refused with code
// 112 in a copy without mappings.
TEST_F(FileOps, DestinationLosesTrailingSlashesButRootStays) {
  op_.SetDestination(P("Backup/"));
  EXPECT_EQ(op_.GetDestination(), P("Backup"));
  op_.SetDestination("///");
  EXPECT_EQ(op_.GetDestination(), "/");
  op_.SetDestination("/");
  EXPECT_EQ(op_.GetDestination(), "/");
}

TEST_F(FileOps, CopiesTwoFilesIntoNewFolderNamedWithTrailingSlash) {
  MakeFile(P("a.jpg"), "A");
  MakeFile(P("b.jpg"), "BB");
  ASSERT_TRUE(Run(fopCopy, {P("a.jpg"), P("b.jpg")}, P("Backup/"), {foNoConfirmMkDir}));
  ASSERT_EQ(runner_.Requests.size(), 1u);
  // One zero byte ends the name and a second ends the list. The explicit count is needed because a
  // literal "\0\0" would be read as an empty string.
  EXPECT_EQ(runner_.Requests[0].To, P("Backup") + std::string(2, '\0'));
  EXPECT_EQ(ReadFileText(P("Backup/a.jpg")), "A");
  EXPECT_EQ(ReadFileText(P("Backup/b.jpg")), "BB");
}

// A line with "=" names its own target. A line without one gets the destination folder plus its
// own file name, and is rewritten in the component's list to say so. The empty line keeps its
// place in that list but adds nothing to the request, so three lines become two pairs.
TEST_F(FileOps, MappingLinesAreRewrittenAndEachKeepsItsTarget) {
  MakeDir(P("src"));
  MakeDir(P("one"));
  MakeFile(P("src/x.jpg"), "X");
  MakeFile(P("src/y.jpg"), "Y");
  // Created after the fixture's runner and takes over from it: the requests of the following runs
  // are expected in spy.Requests, not in runner_.
  TRecordingRunner spy(nullptr, nullptr);
  ASSERT_TRUE(Run(fopCopy, {P("src/x.jpg") + "=" + P("one/x.jpg"), "", P("src/y.jpg")}, P("dest"), kQuiet));
  EXPECT_EQ(op_.GetSourceFiles()[2], P("src/y.jpg") + "=" + P("dest/y.jpg"));
  EXPECT_EQ(op_.GetSourceFiles()[1], "");
  ASSERT_EQ(spy.Requests.size(), 1u);
  const TFileOpRequest& r = spy.Requests[0];
  EXPECT_TRUE(r.Flags & FOF_MULTIDESTFILES);
  EXPECT_TRUE(op_.MultiDestination);
  EXPECT_EQ(SplitNameList(r.From), (std::vector<std::string>{P("src/x.jpg"), P("src/y.jpg")}));
  // Sources and targets are matched by position, so both lists must have the same length and
  // order.
  EXPECT_EQ(SplitNameList(r.To), (std::vector<std::string>{P("one/x.jpg"), P("dest/y.jpg")}));

  // A single line names the target file, without the flag.
  ASSERT_TRUE(Run(fopRename, {P("src/x.jpg") + "=" + P("src/z.jpg"), ""}, "", kQuiet));
  // Requests accumulate, so index 1 is the second run. Its empty destination is accepted because
  // the mapping supplies the target, and the empty second line does not count as another file.
  EXPECT_FALSE(spy.Requests[1].Flags & FOF_MULTIDESTFILES);
}

// Targets looked up by source name would lose one of the two lines for a.jpg, and a lookup
// ignoring case would mix in A.jpg. The pairs have to be kept by position. The test needs a file
// system that tells upper from lower case.
TEST_F(FileOps, SameSourceTwiceGoesToBothTargets) {
  MakeFile(P("a.jpg"), "A");
  MakeFile(P("A.jpg"), "upper");
  ASSERT_TRUE(Run(fopCopy, {P("a.jpg") + "=" + P("t1.jpg"), P("a.jpg") + "=" + P("t2.jpg"),
                            P("A.jpg") + "=" + P("t3.jpg")},
                  "", kQuiet));
  EXPECT_EQ(ReadFileText(P("t1.jpg")), "A");
  EXPECT_EQ(ReadFileText(P("t2.jpg")), "A");
  EXPECT_EQ(ReadFileText(P("t3.jpg")), "upper");
}

// In a list of names ended by zero bytes, an empty name looks like the end of the list. Passing
// the blank line through would silently drop b.jpg.
TEST_F(FileOps, EmptyLineDoesNotHideLaterFiles) {
  MakeFile(P("a.jpg"), "A");
  MakeFile(P("b.jpg"), "B");
  op_.ConfirmFiles = false;
  ASSERT_TRUE(Run(fopCopy, {P("a.jpg"), "", P("b.jpg")}, P("d"), kQuiet));
  EXPECT_EQ(ListFolder(P("d")), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Execute's return value does not simply mirror the code: 18 without the abort flag counts as
// success with no error text, while a cancelled run returns false and has its code translated to
// 1223.
TEST_F(FileOps, ResultCodesBecomeLastError) {
  MakeFile(P("a.jpg"), "A");
  TRecordingRunner spy(nullptr, nullptr);
  int errors = 0;
  op_.OnError = [&](void*) { ++errors; };
  spy.Fixed = {18, false};  // left behind by a successful run
  EXPECT_TRUE(Run(fopCopy, {P("a.jpg")}, P("d"), kQuiet));
  EXPECT_EQ(op_.LastErrorText, "");
  spy.Fixed = {DE_OPCANCELLED, true};
  EXPECT_FALSE(Run(fopCopy, {P("a.jpg")}, P("d"), kQuiet));
  EXPECT_EQ(op_.LastError, 1223);
  EXPECT_EQ(op_.LastErrorText, "The operation was cancelled by the user");
  EXPECT_TRUE(op_.OperationsAborted);
  // Both runs share the handler, so a count of one also proves that the successful run did not
  // call it.
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(FormatMessageA(DE_DESTSUBTREE), "The destination folder is inside the source folder");
}

// The first run finds a.jpg taken and picks "a (copy).jpg"; the second finds both taken and picks
// "a (copy 2).jpg". Content, mode and modification time must match the source in both.
TEST_F(FileOps, CopyIntoOwnFolderTakesCollisionNames) {
  // 3 MiB plus four bytes leaves an odd piece at the end, so a copy that handles whole megabytes
  // alone would be caught by the comparison below.
  MakeFile(P("a.jpg"), std::string(3 << 20, 'q') + "tail", 0640);
  // The first entry is the access time and the second the modification time. The 500 nanoseconds
  // reveal a copy that keeps whole seconds only.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("a.jpg").c_str(), times, 0), 0);
  ASSERT_TRUE(Run(fopCopy, {P("a.jpg")}, root_, {foRenameCollision, foNoConfirmation}));
  ASSERT_TRUE(Run(fopCopy, {P("a.jpg")}, root_, {foRenameCollision, foNoConfirmation}));
  // The names are in byte order: after "a (copy", a space sorts before a closing bracket, so
  // number 2 comes first.
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"a (copy 2).jpg", "a (copy).jpg", "a.jpg"}));
  for (const char* copy : {"a (copy).jpg", "a (copy 2).jpg"}) {
    // cmp exits with 0 when the files are equal. The paths are quoted for the shell because the
    // copies' names contain spaces and brackets.
    EXPECT_EQ(system(("cmp -s '" + P("a.jpg") + "' '" + P(copy) + "'").c_str()), 0) << copy;
    struct stat st;
    ASSERT_EQ(stat(P(copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  }
  // Number 1 adds no digit, higher ones do. The suffix goes before the last extension, and a
  // leading dot does not start an extension, so ".profile" gets it at the end.
  EXPECT_EQ(CollisionName("notes", 3), "notes (copy 3)");
  EXPECT_EQ(CollisionName(".profile", 1), ".profile (copy)");
  EXPECT_EQ(CollisionName("a.tar.gz", 1), "a.tar (copy).gz");
}

// A default ACL of the target folder narrows what open(2) gives a new file.
bool SetPrivateDefaultAcl(const std::string& folder) {
  const uint32_t header = 2;
  // Each entry takes 2 + 2 + 4 = 8 bytes without padding, so the three entries and the four-byte
  // header can be joined into the 28-byte attribute value as they lie in memory.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, 7, 0xFFFFFFFF}, {0x04, 0, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};  // owner, group, others
  std::string blob(reinterpret_cast<const char*>(&header), 4);
  blob.append(reinterpret_cast<const char*>(entries), sizeof entries);
  // False means the attribute could not be set, for example on a file system without ACLs, and the
  // caller then leaves out that folder.
  return setxattr(folder.c_str(), "system.posix_acl_default", blob.data(), blob.size(), 0) == 0;
}

TEST_F(FileOps, CopiesKeepTheSourceModeWhateverTheUmaskOrTheFoldersDefaultAcl) {
  struct TUmask {
    // umask returns the previous mask while setting the new one. The mask belongs to the whole
    // process, so the destructor puts it back even when an ASSERT leaves the test early.
    mode_t Old = umask(022);
    ~TUmask() { umask(Old); }
  } mask;
  MakeDir(P("s"));
  struct Case {
    // With a umask of 022, a file created with 0666 ends up as 0644, so a mode passed to open
    // alone is not enough. 0444 checks that a target which ends up read-only can still be filled,
    // and 04755 that the setuid bit is carried over.
    const char* name;
    mode_t mode;
  } cases[] = {{"open.jpg", 0666}, {"plain.jpg", 0644}, {"private.jpg", 0600}, {"read-only.jpg", 0444}, {"setuid", 04755}};
  for (const Case& c : cases) {
    MakeFile(P("s/") + c.name, c.name);
    // chmod is not subject to the umask, so the source gets exactly the mode in the table.
    ASSERT_EQ(chmod(P(std::string("s/") + c.name).c_str(), c.mode), 0);
  }
  MakeDir(P("plain"));
  MakeDir(P("acl"));
  const bool withAcl = SetPrivateDefaultAcl(P("acl"));
  for (const char* folder : {"plain", "acl"}) {
    if (std::string(folder) == "acl" && !withAcl) continue;  // a file system without ACLs
    ASSERT_TRUE(Run(fopCopy, {P("s")}, P(folder), kQuiet)) << folder;
    for (const Case& c : cases) {
      struct stat st;
      ASSERT_EQ(stat((P(folder) + "/s/" + c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << folder << " " << c.name;
    }
  }
}

// Files under /proc report a size of 0 though they have content. A copy that trusted the size
// would produce an empty file, so reading has to go on until the end of the data.
TEST_F(FileOps, AFileThatReportsNoSizeIsCopiedToItsEnd) {
  MakeDir(P("d"));
  ASSERT_TRUE(Run(fopCopy, {"/proc/self/mountinfo"}, P("d"), kQuiet));
  EXPECT_NE(ReadFileText(P("d/mountinfo")).find(" / "), std::string::npos);
}

TEST_F(FileOps, CopyOntoItselfWithoutCollisionNamesFails) {
  MakeFile(P("a.jpg"), "A");
  EXPECT_FALSE(Run(fopCopy, {P("a.jpg")}, root_, kQuiet));
  EXPECT_EQ(op_.LastError, 0x71);
  // foRenameCollision rescues a copy onto itself but not a move: a file moved to where it already
  // is gets the same 0x71 instead of a new name.
  EXPECT_FALSE(Run(fopMove, {P("a.jpg")}, root_, {foRenameCollision, foNoConfirmation, foNoErrorUI}));
  EXPECT_EQ(op_.LastError, 0x71);
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"a.jpg"}));
}

// The answers are used up in order. No keeps the old file and lets the run go on, Yes replaces it,
// and Cancel stops the run.
TEST_F(FileOps, OverwriteAnswersNoYesAndCancel) {
  MakeDir(P("d"));
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
    MakeFile(P(name), std::string("new ") + name);
    MakeFile(P("d/") + name, "old");
  }
  ui_.Overwrites = {IFileOpUI::No, IFileOpUI::Yes, IFileOpUI::Cancel};
  EXPECT_FALSE(Run(fopCopy, {P("1.jpg"), P("2.jpg"), P("3.jpg"), P("4.jpg")}, P("d"), {}));
  EXPECT_EQ(ReadFileText(P("d/1.jpg")), "old");
  EXPECT_EQ(ReadFileText(P("d/2.jpg")), "new 2.jpg");
  EXPECT_EQ(ReadFileText(P("d/3.jpg")), "old");
  EXPECT_EQ(ReadFileText(P("d/4.jpg")), "old");
  // Four files collide but three questions come, since the cancel on 3.jpg ends the run before
  // 4.jpg is reached.
  EXPECT_EQ(ui_.OverwriteAsked.size(), 3u);
  EXPECT_EQ(op_.LastError, 1223);
  EXPECT_EQ(op_.LastErrorText, "The operation was cancelled by the user");
  EXPECT_TRUE(op_.OperationsAborted);
  EXPECT_EQ(ListFolder(P("d")).size(), 4u);
}

// The source is 3 MiB and writing fails at 1 MiB. The old target can survive only if the new
// content does not go straight over it, and the listing shows that no partial file is left beside
// it. ENOSPC comes back as LastError 112.
TEST_F(FileOps, OverwriteFailingHalfWayKeepsOldTarget) {
  MakeDir(P("d"));
  MakeFile(P("a.jpg"), std::string(3 << 20, 'n'));
  MakeFile(P("d/a.jpg"), "old target");
  system_.WriteError = ENOSPC;
  system_.WriteErrorAt = 1 << 20;
  EXPECT_FALSE(Run(fopCopy, {P("a.jpg")}, P("d"), kQuiet));
  EXPECT_EQ(op_.LastError, 112);
  EXPECT_EQ(ReadFileText(P("d/a.jpg")), "old target");
  EXPECT_EQ(ListFolder(P("d")), (std::vector<std::string>{"a.jpg"}));
}

// Copying s into d, where d/s exists, merges the two: kept.txt stays and the new entries join it.
// The symbolic link is copied as a link with its relative text unchanged, not as the file it
// points to.
TEST_F(FileOps, CopiesFoldersWithLinksAndMergesIntoExisting) {
  MakeDir(P("s"));
  MakeDir(P("s/sub"), 0750);
  MakeFile(P("s/sub/f.txt"), "F");
  MakeLink("sub/f.txt", P("s/link"));
  MakeDir(P("d"));
  MakeDir(P("d/s"));
  MakeFile(P("d/s/kept.txt"), "K");
  ASSERT_TRUE(Run(fopCopy, {P("s")}, P("d"), kQuiet));
  EXPECT_EQ(ListFolder(P("d/s")), (std::vector<std::string>{"kept.txt", "link", "sub"}));
  // readlink does not add a terminating zero, so the buffer is cleared first and its last byte is
  // held back.
  char target[64] = {};
  ASSERT_GT(readlink(P("d/s/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "sub/f.txt");
  struct stat st;
  ASSERT_EQ(stat(P("d/s/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // File onto folder is an error.
  MakeFile(P("x"), "file");
  MakeDir(P("d/x"));
  EXPECT_FALSE(Run(fopCopy, {P("x")}, P("d"), kQuiet));
  EXPECT_EQ(op_.LastError, 183);
}

// Copying a folder into its own subfolder would keep finding its own output. The refusal has to
// come before anything is created, and the second round relies on the first having left the tree
// untouched.
TEST_F(FileOps, FolderIntoItsSubfolderChangesNothing) {
  MakeDir(P("s"));
  MakeDir(P("s/inner"));
  MakeFile(P("s/f"), "F");
  for (TStFileOp op : {fopCopy, fopMove}) {
    EXPECT_FALSE(Run(op, {P("s")}, P("s/inner"), kQuiet));
    EXPECT_EQ(op_.LastError, 0x76);
    EXPECT_EQ(ListFolder(P("s/inner")), std::vector<std::string>{});
    EXPECT_EQ(ListFolder(P("s")), (std::vector<std::string>{"f", "inner"}));
  }
}

TEST_F(FileOps, CrossDeviceMoveCopiesThenDeletes) {
  MakeDir(P("vol"));
  MakeDir(P("s"));
  MakeFile(P("s/f"), "F");
  MakeFile(P("g"), "G");
  // Makes the fake system report vol as another device although it lies on the same real file
  // system, so the move has to copy and delete instead of renaming.
  system_.Volumes[P("vol")] = 99;
  ASSERT_TRUE(Run(fopMove, {P("s"), P("g")}, P("vol"), kQuiet));
  EXPECT_FALSE(PathExists(P("s")));
  EXPECT_FALSE(PathExists(P("g")));
  EXPECT_EQ(ReadFileText(P("vol/s/f")), "F");
  EXPECT_EQ(ReadFileText(P("vol/g")), "G");

  // A rename that reports another file system falls back the same way.
  MakeFile(P("h"), "H");
  // No volume is faked for d2, so the need to copy shows up only when the rename itself fails.
  system_.RenameError = EXDEV;
  ASSERT_TRUE(Run(fopMove, {P("h")}, P("d2"), kQuiet));
  EXPECT_FALSE(PathExists(P("h")));
  EXPECT_EQ(ReadFileText(P("d2/h")), "H");
  system_.RenameError = 0;

  // When the copy fails the source stays.
  MakeFile(P("k"), std::string(2 << 20, 'k'));
  // The write fails halfway through a 2 MiB file. The source may be deleted only after a complete
  // copy, so it must still have its full size, and vol must hold just the earlier entries.
  system_.WriteError = ENOSPC;
  system_.WriteErrorAt = 1 << 20;
  EXPECT_FALSE(Run(fopMove, {P("k")}, P("vol"), kQuiet));
  EXPECT_EQ(ReadFileText(P("k")).size(), size_t(2 << 20));
  EXPECT_FALSE(PathExists(P("vol/k")));
  EXPECT_EQ(ListFolder(P("vol")), (std::vector<std::string>{"g", "s"}));
}

// An existing target gives 183, a target in another folder 0x73, and two sources for one target
// 0x72. None of these may touch the files, since the last rename still needs a.jpg.
TEST_F(FileOps, RenameStaysInItsFolderAndNeverReplaces) {
  MakeFile(P("a.jpg"), "A");
  MakeFile(P("b.jpg"), "B");
  EXPECT_FALSE(Run(fopRename, {P("a.jpg")}, P("b.jpg"), kQuiet));
  EXPECT_EQ(op_.LastError, 183);
  EXPECT_EQ(ReadFileText(P("a.jpg")), "A");
  EXPECT_EQ(ReadFileText(P("b.jpg")), "B");
  EXPECT_FALSE(Run(fopRename, {P("a.jpg")}, "../x", kQuiet));
  EXPECT_EQ(op_.LastError, 0x73);
  EXPECT_FALSE(Run(fopRename, {P("a.jpg"), P("b.jpg")}, P("c.jpg"), kQuiet));
  EXPECT_EQ(op_.LastError, 0x72);
  // A bare name is taken relative to the source's folder, not to the process's working directory.
  EXPECT_TRUE(Run(fopRename, {P("a.jpg")}, "c.jpg", kQuiet));
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"b.jpg", "c.jpg"}));
}

TEST_F(FileOps, WildcardsOnlyWhenNoSuchNameExists) {
  MakeFile(P("a*b.jpg"), "star");
  MakeFile(P("aXb.jpg"), "X");
  ASSERT_TRUE(Run(fopDelete, {P("a*b.jpg")}, "", {foNoConfirmation}));
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"aXb.jpg"}));
  MakeFile(P("c1.png"), "1");
  MakeDir(P("c2.png"));
  MakeDir(P("d"));
  // No file has the literal name "c?.png", so it is expanded. It matches c1.png and the folder
  // c2.png, and foFilesOnly drops the folder.
  ASSERT_TRUE(Run(fopCopy, {P("c?.png")}, P("d"), {foNoConfirmation, foFilesOnly}));
  EXPECT_EQ(ListFolder(P("d")), (std::vector<std::string>{"c1.png"}));
}

// Refusing makes Execute return false and leaves the tree complete. Accepting removes the link
// inside t without following it, so the file outside survives.
TEST_F(FileOps, PermanentDeleteAsksOnceAndRemovesTrees) {
  MakeDir(P("t"));
  MakeDir(P("t/in"));
  MakeFile(P("t/in/f"), "F");
  MakeFile(P("outside"), "O");
  MakeLink(P("outside"), P("t/link"));
  MakeFile(P("u"), "U");
  ui_.Delete = false;
  EXPECT_FALSE(Run(fopDelete, {P("t"), P("u")}, "", {}));
  EXPECT_TRUE(PathExists(P("t/in/f")));
  ui_.Delete = true;
  ASSERT_TRUE(Run(fopDelete, {P("t"), P("u")}, "", {}));
  // Two runs with two sources each give two questions: one for each run, not one for each item.
  EXPECT_EQ(ui_.DeleteQuestions, 2);
  EXPECT_EQ(ListFolder(root_), (std::vector<std::string>{"outside"}));
}

class TrashOps : public FileOps {
protected:
  std::vector<std::string> Info(const std::string& trash, const std::string& name) {
    return Lines(ReadFileText(trash + "/info/" + name + ".trashinfo"));
  }
};

TEST_F(TrashOps, DeleteMovesToHomeTrashWithInfo) {
  MakeDir(P("data"));
  MakeFile(P("a.jpg"), "first");
  ASSERT_TRUE(Run(fopDelete, {P("a.jpg")}, "", {foAllowUndo, foNoConfirmation}));
  MakeFile(P("a.jpg"), "second");
  ASSERT_TRUE(Run(fopDelete, {P("a.jpg")}, "", {foAllowUndo, foNoConfirmation}));
  const std::string trash = system_.Home;
  EXPECT_FALSE(PathExists(P("a.jpg")));
  // The second a.jpg becomes a.2.jpg, with the number before the extension, so the earlier one and
  // its info file are not overwritten.
  EXPECT_EQ(ListFolder(trash + "/files"), (std::vector<std::string>{"a.2.jpg", "a.jpg"}));
  EXPECT_EQ(ReadFileText(trash + "/files/a.jpg"), "first");
  EXPECT_EQ(ReadFileText(trash + "/files/a.2.jpg"), "second");
  std::vector<std::string> info = Info(trash, "a.jpg");
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  EXPECT_EQ(info[1], "Path=" + P("a.jpg"));
  EXPECT_TRUE(std::regex_match(info[2], std::regex("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));

  // The trash's own lister agrees.
  std::string command = "XDG_DATA_HOME='" + P("data") + "' trash-list 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listed;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) listed += buffer;
  pclose(pipe);
  std::vector<std::string> lines = Lines(listed);
  ASSERT_EQ(lines.size(), 2u) << listed;
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + P("a.jpg"))))
        << line;
}

TEST_F(TrashOps, PathValueSurvivesSpacesAndNonAscii) {
  // Combines a two-byte UTF-8 letter, a space, a byte that is not valid UTF-8 and a percent sign.
  // The hex escapes end correctly because neither the space nor the percent sign is a hex digit.
  const std::string name = "m\xC3\xBC ll\xFF%.jpg";
  MakeFile(P(name), "x");
  ASSERT_TRUE(Run(fopDelete, {P(name)}, "", {foAllowUndo, foNoConfirmation}));
  std::vector<std::string> info = Info(system_.Home, name);
  ASSERT_EQ(info.size(), 3u);
  ASSERT_EQ(info[1].rfind("Path=/", 0), 0u);
  EXPECT_EQ(info[1].find(' '), std::string::npos);
  // Position 5 skips "Path=". Decoding must return the very bytes of the name, so the path cannot
  // pass through a text conversion that replaces invalid ones.
  QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray::fromStdString(info[1].substr(5)));
  EXPECT_EQ(decoded.toStdString(), P(name));
  // Parsing the value as a URL and encoding it again must change nothing, which ties the choice of
  // escaped characters to QUrl's.
  EXPECT_EQ(QUrl("file://" + QString::fromStdString(info[1].substr(5))).path(QUrl::FullyEncoded).toStdString(),
            info[1].substr(5));
}

// An item on another volume goes to a trash at the top of that volume, named after the user id,
// instead of being copied across to the home trash.
TEST_F(TrashOps, OtherVolumeUsesItsTopDirectory) {
  const std::string uid = std::to_string(getuid());
  MakeDir(P("vol"));
  MakeDir(P("vol/sub"));
  MakeFile(P("vol/sub/a b.jpg"), "A");
  system_.Volumes[P("vol")] = 77;
  ASSERT_TRUE(Run(fopDelete, {P("vol/sub/a b.jpg")}, "", {foAllowUndo, foNoConfirmation}));
  const std::string trash = P("vol/.Trash-" + uid);
  EXPECT_EQ(ReadFileText(trash + "/files/a b.jpg"), "A");
  // The path is stored relative to the top of the volume, so it remains right if the volume is
  // mounted elsewhere. The home trash stores an absolute path instead.
  EXPECT_EQ(Info(trash, "a b.jpg")[1], "Path=sub/a%20b.jpg");
  struct stat st;
  ASSERT_EQ(stat(trash.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A sticky shared trash takes the user's folder in it.
  MakeDir(P("vol2"));
  // The leading 1 in 01777 is the sticky bit. With such a .Trash present, the item goes to
  // .Trash/<uid> rather than to .Trash-<uid>.
  MakeDir(P("vol2/.Trash"), 01777);
  MakeFile(P("vol2/b.jpg"), "B");
  system_.Volumes[P("vol2")] = 78;
  ASSERT_TRUE(Run(fopDelete, {P("vol2/b.jpg")}, "", {foAllowUndo, foNoConfirmation}));
  EXPECT_EQ(ReadFileText(P("vol2/.Trash/" + uid + "/files/b.jpg")), "B");
  EXPECT_EQ(Info(P("vol2/.Trash/" + uid), "b.jpg")[1], "Path=b.jpg");
}

// A plain file occupies the name the trash folder would need, so the folder cannot be made. With
// questions and error boxes switched off, the deletion must fail rather than quietly become
// permanent.
TEST_F(TrashOps, NoUsableTrashKeepsTheItem) {
  MakeDir(P("vol"));
  MakeFile(P("vol/.Trash-" + std::to_string(getuid())), "a file in the way");
  MakeFile(P("vol/a.jpg"), "A");
  system_.Volumes[P("vol")] = 55;
  EXPECT_FALSE(Run(fopDelete, {P("vol/a.jpg")}, "", {foAllowUndo, foNoConfirmation, foNoErrorUI}));
  EXPECT_NE(op_.LastError, 0);
  EXPECT_EQ(ReadFileText(P("vol/a.jpg")), "A");
  // Asked, a permanent delete refused keeps it too; accepted removes it.
  EXPECT_TRUE(Run(fopDelete, {P("vol/a.jpg")}, "", {foAllowUndo}));
  // The refused run above still returned true, so a true result from Execute does not prove that
  // the item is gone.
  EXPECT_EQ(ui_.PermanentQuestions, 1);
  EXPECT_TRUE(PathExists(P("vol/a.jpg")));
  ui_.PermanentDelete = true;
  EXPECT_TRUE(Run(fopDelete, {P("vol/a.jpg")}, "", {foAllowUndo}));
  EXPECT_FALSE(PathExists(P("vol/a.jpg")));
}

// An item already in the trash is not trashed a second time. Its info file has to go too, or the
// trash would keep a record of a file that no longer exists.
TEST_F(TrashOps, DeletingATrashEntryRemovesItForGood) {
  MakeFile(P("a.jpg"), "A");
  ASSERT_TRUE(Run(fopDelete, {P("a.jpg")}, "", {foAllowUndo, foNoConfirmation}));
  const std::string entry = system_.Home + "/files/a.jpg";
  ASSERT_TRUE(PathExists(entry));
  ASSERT_TRUE(Run(fopDelete, {entry}, "", {foAllowUndo, foNoConfirmation}));
  EXPECT_EQ(ListFolder(system_.Home + "/files"), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(system_.Home + "/info"), std::vector<std::string>{});
}

}  // namespace

#include <QTimer>
#include <QWidget>
#include <thread>

namespace {

// The call does not return until the copy ends, yet timers on this thread keep firing, so it has
// to process events while it waits. The owner is disabled for that time and enabled again
// afterwards.
TEST_F(FileOps, WorkerRunKeepsWindowAliveAndCancelsWithinAChunk) {
  MakeFile(P("big"), std::string(24 << 20, 'b'));
  MakeDir(P("d"));
  system_.ChunkDelay = std::chrono::milliseconds(25);
  QWidget owner;
  TFileOpRequest request;
  request.Function = FO_COPY;
  request.From = P("big") + std::string(2, '\0');
  request.To = P("d") + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION;
  request.Owner = &owner;
  int ticks = 0;
  int chunksAtCancel = -1;
  bool disabledThroughout = true;
  QTimer timer;
  // The callback holds references to local variables. The timer is declared after them and so is
  // destroyed first, which ends the connection before they go.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    disabledThroughout = disabledThroughout && !owner.isEnabled();
    // The starting value of -1 makes this happen once: the first tick that sees three or more
    // progress calls notes the count and asks for the cancel.
    if (chunksAtCancel < 0 && ui_.ProgressCalls >= 3) {
      chunksAtCancel = ui_.ProgressCalls;
      ui_.RequestCancel();
    }
  });
  timer.start(10);
  TFileOpResult result = RunFileOperationOnWorker(request, ui_, system_);
  timer.stop();
  EXPECT_GE(ticks, 2);  // the GUI thread's timers went on during the copy
  EXPECT_TRUE(disabledThroughout);
  EXPECT_TRUE(owner.isEnabled());
  ASSERT_GE(chunksAtCancel, 3);
  EXPECT_EQ(result.Code, DE_OPCANCELLED);
  EXPECT_TRUE(result.AnyOperationsAborted);
  // The partly written target has to be removed on cancel, leaving the folder empty.
  EXPECT_EQ(ListFolder(P("d")), std::vector<std::string>{});
  EXPECT_LE(ui_.ProgressCalls, chunksAtCancel + 1);  // stopped within one chunk
}

}  // namespace

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

TEST_F(FileOps, QuestionsFromTheWorkerAreAskedOnTheGuiThread) {
  MakeDir(P("d"));
  MakeFile(P("a.jpg"), "new");
  MakeFile(P("d/a.jpg"), "old");
  MakeFile(P("b.jpg"), "B");
  QWidget owner;  // disabled during the run; its question boxes are not
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&owner);
  TFileOpRequest request;
  request.Owner = &owner;
  request.Function = FO_COPY;
  // Each name is closed by its own zero byte and the last one ends the list. Both files go into
  // the single folder in To.
  request.From = P("a.jpg") + '\0' + P("b.jpg") + '\0' + '\0';
  request.To = P("d") + std::string(2, '\0');
  request.Flags = FOF_SILENT;
  std::vector<std::string> asked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    // The question box runs its own event loop, so this timer still fires while it is open and can
    // press the button from inside.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked.push_back(box->text().toStdString());
    EXPECT_TRUE(box->button(QMessageBox::No)->isEnabled());
    box->button(QMessageBox::No)->click();
  });
  answer.start(20);
  TFileOpResult result = RunFileOperationOnWorker(request, *ui, system_);
  // Answering No skips that one file and is not an error: the code stays 0 and b.jpg is still
  // copied.
  EXPECT_EQ(result.Code, 0u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("a.jpg"), std::string::npos);
  EXPECT_EQ(ReadFileText(P("d/a.jpg")), "old");
  EXPECT_EQ(ReadFileText(P("d/b.jpg")), "B");
}

}  // namespace

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>

namespace {

// Searches all top-level windows of the process whatever their owner, and skips hidden dialogs. A
// dialog left open by an earlier run would therefore be found too.
QProgressDialog* ShownProgressDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// The run's clock reaches the UI through its ticks: no dialog before the one at 500 ms.
TEST_F(FileOps, ProgressDialogFromTheHalfSecondTickOn) {
  QWidget owner;
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&owner);
  TFileOpRequest request;
  request.Flags = FOF_SIMPLEPROGRESS;
  request.ProgressTitle = "Copying pictures";
  ui->Begin(request);
  // Ticks are passed by hand in milliseconds, so the threshold is tested exactly, with 499 just
  // below it and no real waiting.
  for (int64_t tick : {0, 100, 400, 499}) {
    ui->Tick(tick);
    EXPECT_EQ(ShownProgressDialog(), nullptr) << tick;
  }
  ui->Tick(500);
  QProgressDialog* dialog = ShownProgressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Copying pictures");
  EXPECT_FALSE(ui->Cancelled());
  dialog->cancel();
  // The cancel is read back after one more tick, the way a run in progress would meet it.
  ui->Tick(600);
  EXPECT_TRUE(ui->Cancelled());
  request.Flags = FOF_SILENT;
  std::unique_ptr<IFileOpUI> silent = MakeQtFileOpUI(&owner);
  silent->Begin(request);
  silent->Tick(5000);
  EXPECT_EQ(ShownProgressDialog(), nullptr);  // the cancelled one has closed, and no other came
}

// A question's wait is not work: no dialog over the question, and half a second after the answer.
TEST_F(FileOps, TheProgressDialogWaitsWhileAQuestionIsOpen) {
  QWidget owner;
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&owner);
  ui->Begin(TFileOpRequest{});
  ui->Tick(100);
  std::string asked;
  bool dialogOverTheQuestion = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = box->text().toStdString();
    // These ticks arrive from within the open question, while ConfirmDelete below has not yet
    // returned. Each is far past 500 ms, so a dialog would appear if the waiting time counted.
    for (int64_t tick : {600, 3000, 5000}) {
      ui->Tick(tick);
      dialogOverTheQuestion = dialogOverTheQuestion || ShownProgressDialog();
    }
    box->button(QMessageBox::Yes)->click();
  });
  answer.start(10);
  EXPECT_TRUE(ui->ConfirmDelete({P("a.jpg")}, true));  // on this, the GUI thread, as the runner asks
  answer.stop();
  EXPECT_EQ(asked, "Move \"a.jpg\" to the Trash?");
  EXPECT_FALSE(dialogOverTheQuestion);
  // The count starts afresh at the last tick seen during the question: 5000 + 500 = 5500. Had the
  // 100 ms before the question been credited, the dialog would already be there at 5499.
  for (int64_t tick : {5000, 5100, 5499}) {
    ui->Tick(tick);
    EXPECT_EQ(ShownProgressDialog(), nullptr) << tick;
  }
  ui->Tick(5500);
  EXPECT_NE(ShownProgressDialog(), nullptr);
}

TEST_F(FileOps, ProgressDialogCancelsTheCopyOnTheWorker) {
  MakeFile(P("big"), std::string(40 << 20, 'b'));
  MakeDir(P("d"));
  // Slows the copy so that it is still running when the dialog becomes due.
  system_.ChunkDelay = std::chrono::milliseconds(40);
  QWidget owner;
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&owner);
  TFileOpRequest request;
  request.Function = FO_COPY;
  request.From = P("big") + std::string(2, '\0');
  request.To = P("d") + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS;
  request.ProgressTitle = "Copying pictures";
  request.Owner = &owner;
  std::string title;
  bool ownerDisabled = false, dialogEnabled = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QProgressDialog* dialog = ShownProgressDialog();
    // The stored title doubles as a marker that the dialog has been handled, so it is cancelled
    // once.
    if (!dialog || !title.empty()) return;
    title = dialog->windowTitle().toStdString();
    // Both states are taken here, during the run, because they cannot be observed once the call
    // has returned. The dialog must stay usable while its owner is disabled, or nobody could press
    // Cancel.
    ownerDisabled = !owner.isEnabled();
    dialogEnabled = dialog->isEnabled();
    dialog->cancel();
  });
  poll.start(20);
  TFileOpResult result = RunFileOperationOnWorker(request, *ui, system_);
  EXPECT_EQ(title, "Copying pictures");
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(dialogEnabled);
  EXPECT_EQ(result.Code, DE_OPCANCELLED);
  EXPECT_EQ(ListFolder(P("d")), std::vector<std::string>{});
}

// The dialog belongs to the owner's window: closing that window mid-run frees it.
TEST_F(FileOps, AnOwnerWindowFreedDuringARunTakesItsDialogCleanly) {
  MakeFile(P("big"), std::string(40 << 20, 'b'));
  MakeDir(P("d"));
  system_.ChunkDelay = std::chrono::milliseconds(40);
  // On the heap because the callback deletes it in the middle of the run.
  auto* owner = new QWidget;
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(owner);
  TFileOpRequest request;
  request.Function = FO_COPY;
  request.From = P("big") + std::string(2, '\0');
  request.To = P("d") + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION;
  request.Owner = owner;
  // QPointer turns null when the widget is destroyed, which tells the callback whether the owner
  // still exists.
  QPointer<QWidget> alive = owner;
  int dialogsSeen = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QProgressDialog* dialog = ShownProgressDialog();
    if (!dialog) return;
    ++dialogsSeen;
    if (alive)
      delete alive.data();  // the dialog goes with it
    else
      dialog->cancel();
  });
  poll.start(20);
  TFileOpResult result = RunFileOperationOnWorker(request, *ui, system_);
  poll.stop();
  EXPECT_TRUE(alive.isNull());
  // The first sighting deletes the owner together with its dialog. A second sighting is possible
  // only if the UI then opens a new dialog without that owner, and cancelling that one ends the
  // copy.
  EXPECT_GE(dialogsSeen, 2);
  EXPECT_EQ(result.Code, DE_OPCANCELLED);
  EXPECT_EQ(ListFolder(P("d")), std::vector<std::string>{});
  // Destroys the UI explicitly while the test is still running, to show that its cleanup copes
  // with an owner that is already gone.
  ui.reset();
}

}  // namespace

namespace {

// The process's own runner: the namespace's trash, the worker thread and the Qt UI.
TEST(FileOperationComponent, RunsThroughTheNamespacesTrash) {
  // Declared before the component so that it outlives it.
  TTestNamespace ns;
  const std::string file = ns.Home() + "/pic.jpg";
  MakeFile(file, "P");
  TStFileOperation op;
  op.Operation = fopDelete;
  op.GetSourceFiles().Add(file);
  op.SetOptions({foAllowUndo, foNoConfirmation, foSilent});
  ASSERT_TRUE(op.Execute()) << op.LastErrorText;
  const std::string trash = ns.Env().DataHome + "/Trash";
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(ReadFileText(trash + "/files/pic.jpg"), "P");
  // The trash's entry is recognised and goes for good.
  op.GetSourceFiles().Clear();
  op.GetSourceFiles().Add(trash + "/files/pic.jpg");
  // The operation and options carry over from the first Execute. Even with foAllowUndo still set,
  // the entry is removed along with its info file.
  ASSERT_TRUE(op.Execute()) << op.LastErrorText;
  EXPECT_EQ(ListFolder(trash + "/files"), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(trash + "/info"), std::vector<std::string>{});

  MakeFile(file, "Q");
  op.Operation = fopCopy;
  op.GetSourceFiles().Clear();
  op.GetSourceFiles().Add(file);
  // The folder does not exist yet and is named with a trailing slash, so the file has to land
  // inside it under its own name.
  op.SetDestination(ns.Home() + "/copies/");
  op.SetOptions({foNoConfirmation, foSilent});
  ASSERT_TRUE(op.Execute()) << op.LastErrorText;
  EXPECT_EQ(ReadFileText(ns.Home() + "/copies/pic.jpg"), "Q");
}

}  // namespace
