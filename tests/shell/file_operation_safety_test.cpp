// The file operations acting on exactly the items named: names holding "=", folders that are never
// deleted, folders reached through links or bind mounts, long names, races and quitting mid-run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "shell/file_operation.h"
#include "shell/namespace_paths.h"
#include "shell/st_errors.h"
#include "shell/system_errors.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/support/file_listing.h"
#include "tests/support/file_text.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Every entry below a folder, as relative paths.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> all;
  std::error_code ignored;
  // The error_code overloads keep an unreadable or missing folder from throwing; the walk then
  // ends early, so a missing folder gives an empty list. Links to folders are listed but not
  // entered, which is what lets the tests walk trees holding link loops.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    all.push_back(it->path().lexically_relative(folder).string());
  // Directory order is unspecified, so expected lists are written in byte order: "a/keep" comes
  // before "a=b" because "/" is 0x2F and "=" is 0x3D.
  std::sort(all.begin(), all.end());
  return all;
}

// Runs the command through the shell and collects its standard output until the pipe closes. The
// exit status is dropped and a failed popen gives an empty string, so callers append 2>&1 to get
// error text into the result.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// Leaves out foNoConfirmMkDir, so a test whose destination folder does not exist yet spells out
// its own set.
const TStFileOpOptionsSet kQuiet{foNoConfirmation, foNoErrorUI};

// Gives each test a fresh temporary root that also holds the fake home trash. Execute goes through
// TStFileOperation, with its source lines and mappings; Engine hands a raw request straight to
// TFileOperationEngine. Both leave ui_ and system_ standing between calls, so hooks and volumes
// set by a test last until it clears them.
class FileSafety : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fileop.XXXXXX";
    // mkdtemp overwrites the X characters in place, so the pattern becomes the real folder name.
    // If it fails, the ASSERT leaves root_ empty and gtest skips the test body, so P() does not
    // build paths directly under "/".
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The trash lies at data/Trash below the root, so trash-list can be pointed at it by setting
    // XDG_DATA_HOME to the root's data folder.
    system_.Home = root_ + "/data/Trash";
    system_.Bases = {system_.Home};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  // Sets every property again and clears the source list, because op_ is reused: lines left from
  // the previous call would otherwise run a second time. Failure may come as a false result or as
  // an ECbFileOpError, so callers must be ready for both.
  bool Execute(TStFileOp op, const std::vector<std::string>& lines, const std::string& destination,
               TStFileOpOptionsSet options, bool mappings = true) {
    op_.Operation = op;
    op_.UseMappings = mappings;
    op_.GetSourceFiles().Clear();
    for (const std::string& line : lines) op_.GetSourceFiles().Add(line);
    op_.SetDestination(destination);
    op_.SetOptions(options);
    return op_.Execute();
  }
  TFileOpResult Engine(uint32_t function, const std::vector<std::string>& from, const std::string& to,
                       uint32_t flags) {
    TFileOpRequest request;
    request.Function = function;
    // Lists are null-separated with one more null at the end: {"a", "b"} becomes a\0b\0\0. An
    // empty destination leaves request.To empty, as the deletes need.
    for (const std::string& name : from) request.From += name + '\0';
    request.From += '\0';
    if (!to.empty()) request.To = to + std::string(2, '\0');
    request.Flags = flags;
    TFileOperationEngine engine(ui_, system_);
    return engine.Run(request);
  }

  std::string root_;
  TScriptedFileOpUI ui_;
  TFakeFileOpSystem system_;
  // Declared after ui_ and system_, whose addresses it holds, so that it is destroyed before them.
  TRecordingRunner runner_{&ui_, &system_};
  TStFileOperation op_;
};

// Runs in an empty current folder, so that a name split at its "=" would show up there.
class InEmptyCurrentFolder {
public:
  // The old folder is saved in the initializer list, before chdir changes what CurrentDirectory
  // would return. Failures use EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor.
  explicit InEmptyCurrentFolder(const std::string& folder) : before_(CurrentDirectory()) {
    MakeDir(folder);
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  // Goes back before the fixture's TearDown removes the root; otherwise the process would be left
  // standing in a deleted folder and later relative paths would fail.
  ~InEmptyCurrentFolder() { EXPECT_EQ(chdir(before_.c_str()), 0); }

private:
  std::string before_;
};

// Puts a decoy beside each item, named like the part before its "=". Splitting "x=1.jpg" would act
// on the real file x with the relative target "1.jpg", which would turn up in the current folder;
// the full listing, the decoy's content and the empty current folder together rule that out.
TEST_F(FileSafety, NamesHoldingEqualsSignsAreThePlainNamesTheySay) {
  struct Case {
    const char* label;
    TStFileOp op;
    std::string source, destination;
    std::vector<std::string> after;  // what the folder holds afterwards
  };
  const std::vector<Case> cases = {
      {"copy", fopCopy, "x=1.jpg", "d", {"d", "d/x=1.jpg", "x", "x=1.jpg"}},
      {"move", fopMove, "x=1.jpg", "d", {"d", "d/x=1.jpg", "x"}},
      {"rename", fopRename, "x=1.jpg", "y=2.jpg", {"d", "x", "y=2.jpg"}},
      {"delete", fopDelete, "x=1.jpg", "", {"d", "x"}},
      {"copy below a= folder", fopCopy, "a=b/pic.jpg", "d",
       {"a", "a/keep", "a=b", "a=b/pic.jpg", "d", "d/pic.jpg"}},
      {"move below a= folder", fopMove, "a=b/pic.jpg", "d", {"a", "a/keep", "a=b", "d", "d/pic.jpg"}},
      {"delete below a= folder", fopDelete, "a=b/pic.jpg", "", {"a", "a/keep", "a=b", "d"}},
  };
  for (bool mappings : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (mappings ? " with mappings" : " without mappings"));
      // Mode prefix and label give each run its own folder, such as "m-copy" and "p-copy". Some
      // labels hold "=" themselves, so there the "=" already occurs in a parent folder of both
      // source and destination.
      const std::string dir = P(std::string(mappings ? "m-" : "p-") + c.label);
      MakeDir(dir);
      MakeDir(dir + "/d");
      const bool inFolder = c.source.find('/') != std::string::npos;
      if (inFolder) {
        MakeDir(dir + "/a");
        MakeFile(dir + "/a/keep", "K");
        MakeDir(dir + "/a=b");
        MakeFile(dir + "/a=b/pic.jpg", "P");
      } else {
        MakeFile(dir + "/x", "X");
        // The content differs from the decoy's "X", so the two files can be told apart by what
        // they hold and not only by name.
        MakeFile(dir + "/x=1.jpg", "=");
      }
      InEmptyCurrentFolder cwd(P("cwd"));
      EXPECT_TRUE(Execute(c.op, {dir + "/" + c.source}, c.destination.empty() ? "" : dir + "/" + c.destination,
                          {foNoConfirmation, foNoErrorUI, foNoConfirmMkDir}, mappings))
          << op_.LastErrorText;
      EXPECT_EQ(Tree(dir), c.after);
      // The current folder is shared by all cases and not emptied between them, so one stray file
      // fails this check from then on.
      EXPECT_EQ(ListFolder(P("cwd")), std::vector<std::string>{});
      if (!inFolder) {
        EXPECT_EQ(ReadFileText(dir + "/x"), "X");
      }
    }
  }
}

TEST_F(FileSafety, MappingsStillWorkAndAVanishedNameIsNeverSplit) {
  MakeFile(P("a.jpg"), "A");
  MakeFile(P("x"), "X");
  MakeFile(P("x=1.jpg"), "=");
  // A mapping line beside a plain name that holds "=": the plain one goes to the destination.
  ASSERT_TRUE(Execute(fopCopy, {P("a.jpg") + "=" + P("b.jpg"), P("x=1.jpg")}, P("d"), {foNoConfirmMkDir, foNoErrorUI}))
      << op_.LastErrorText;
  EXPECT_EQ(ReadFileText(P("b.jpg")), "A");
  EXPECT_EQ(ReadFileText(P("d/x=1.jpg")), "=");
  EXPECT_EQ(op_.GetSourceFiles()[1], P("x=1.jpg"));  // never rewritten into another mapping
  // A mapping line whose source holds "=" itself.
  ASSERT_TRUE(Execute(fopCopy, {P("x=1.jpg") + "=" + P("c.jpg")}, "", kQuiet)) << op_.LastErrorText;
  // "X" here would mean the line had been split at its first "=", taking x as the source instead
  // of x=1.jpg.
  EXPECT_EQ(ReadFileText(P("c.jpg")), "=");
  EXPECT_EQ(ReadFileText(P("x")), "X");

  // With mappings off, a name that vanished is not found, and "x" stays where it is.
  ASSERT_EQ(unlink(P("x=1.jpg").c_str()), 0);
  InEmptyCurrentFolder cwd(P("cwd"));
  try {
    Execute(fopMove, {P("x=1.jpg")}, P("d"), kQuiet, false);
    // Reached only if Execute returns at all; whatever it returns, the missing name has to be
    // reported by the exception.
    ADD_FAILURE();
  } catch (const ECbFileOpError& e) {
    EXPECT_EQ(e.ErrorCode, 132);
  }
  EXPECT_EQ(ReadFileText(P("x")), "X");
  EXPECT_EQ(ListFolder(P("cwd")), std::vector<std::string>{});
}

TEST_F(FileSafety, HomeAndTheFoldersAboveItAreNeverDeletedOrMoved) {
  MakeDir(P("home"));
  MakeDir(P("home/user"));
  MakeFile(P("home/user/pic.jpg"), "P");
  MakeDir(P("d"));
  // The fake system says which folder is home, so the refused sources are home itself, its parent
  // and, with root_, the folder above that.
  system_.HomeDir = P("home/user");
  MakeLink(P("home/user"), P("home-link"));
  struct Case {
    uint32_t function;
    std::string source, to;
  } cases[] = {
      {FO_DELETE, P("home/user"), ""},     {FO_DELETE, P("home"), ""},       {FO_DELETE, root_, ""},
      {FO_MOVE, P("home/user"), P("d")},    {FO_MOVE, P("home"), P("d")},
      {FO_RENAME, P("home/user"), P("home/other")},
  };
  for (const Case& c : cases) {
    // Runs each case as a permanent operation and again with undo allowed, since the refusal must
    // not depend on which of the two paths a delete takes.
    for (uint32_t undo : {0u, uint32_t(FOF_ALLOWUNDO)}) {
      SCOPED_TRACE(c.source + " " + std::to_string(c.function));
      TFileOpResult result = Engine(c.function, {c.source}, c.to, FOF_NOCONFIRMATION | undo);
      EXPECT_EQ(result.Code, uint32_t(ERROR_ACCESS_DENIED));
      EXPECT_EQ(ReadFileText(P("home/user/pic.jpg")), "P");
      // An empty d shows that the move was refused before anything was copied, not undone or
      // abandoned halfway.
      EXPECT_EQ(ListFolder(P("d")), std::vector<std::string>{});
    }
  }
  // A link to home is only a link.
  EXPECT_EQ(Engine(FO_DELETE, {P("home-link")}, "", FOF_NOCONFIRMATION).Code, 0u);
  EXPECT_EQ(ReadFileText(P("home/user/pic.jpg")), "P");
}

TEST_F(FileSafety, AMountPointIsNeverDeletedOrMoved) {
  MakeDir(P("vol"));
  MakeDir(P("d"));
  // Findings are gathered as text and returned, then checked once outside the namespace. Only
  // kNoMountNamespace skips the test; any other non-empty report, "no tmpfs" included, fails it.
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("vol"))) return "no tmpfs";
    MakeFile(P("vol/pic.jpg"), "P");
    std::string problems;
    for (uint32_t function : {FO_DELETE, FO_MOVE}) {
      TFileOpResult result = Engine(function, {P("vol")}, function == FO_MOVE ? P("d") : "", FOF_NOCONFIRMATION);
      if (result.Code != ERROR_ACCESS_DENIED) problems += "code " + std::to_string(result.Code) + "; ";
      if (ReadFileText(P("vol/pic.jpg")) != "P" || !ListFolder(P("d")).empty()) problems += "changed; ";
    }
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The destination leads to the source folder itself under another name, so comparing path texts
// finds no relation between them. Copying anyway would put dir inside dir and could go on reading
// what it had just written.
TEST_F(FileSafety, AFolderIsNeverCopiedIntoItselfThroughALinkOrABindMount) {
  MakeDir(P("s3"));
  MakeDir(P("s3/dir"));
  MakeFile(P("s3/dir/f"), "F");
  MakeLink(P("s3/dir"), P("s3/alias"));
  for (uint32_t function : {FO_COPY, FO_MOVE}) {
    TFileOpResult result = Engine(function, {P("s3/dir")}, P("s3/alias"), FOF_NOCONFIRMATION);
    EXPECT_EQ(result.Code, uint32_t(DE_DESTSUBTREE));
    // Tree lists alias without entering it, so this exact list proves that nothing was added to
    // dir by either name.
    EXPECT_EQ(Tree(P("s3")), (std::vector<std::string>{"alias", "dir", "dir/f"}));
  }
  MakeDir(P("bound"));
  const std::string report = RunInMountNamespace([&]() -> std::string {
    // A bind mount shows the same folder under a second path with no link to resolve, so resolving
    // links in the path cannot reveal it as the link case could; the folders' identity has to be
    // compared.
    if (mount(P("s3/dir").c_str(), P("bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return "no bind mount";
    std::string problems;
    // The trailing slash must make no difference to how the destination is recognised.
    for (const std::string& into : {P("bound"), P("bound/")}) {
      for (uint32_t function : {FO_COPY, FO_MOVE}) {
        TFileOpResult result = Engine(function, {P("s3/dir")}, into, FOF_NOCONFIRMATION);
        if (result.Code != DE_DESTSUBTREE) problems += "code " + std::to_string(result.Code) + "; ";
      }
    }
    if (ListFolder(P("s3/dir")) != std::vector<std::string>{"f"}) problems += "something was made; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The link lies on the home file system while its target lies on a tmpfs. The trash must be chosen
// by where the link itself is: choosing by the target would look for a trash on the other volume
// or offer a permanent delete.
TEST_F(FileSafety, ALinkToAFolderOnAnotherVolumeGoesToItsOwnFoldersTrash) {
  MakeDir(P("home"));
  MakeDir(P("vol"));
  system_.Home = P("home/.local/share/Trash");
  system_.Bases = {system_.Home};
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(P("vol"))) return "no tmpfs";
    MakeDir(P("vol/pics"));
    MakeFile(P("vol/pics/a.jpg"), "A");
    std::string problems;
    // Two rounds, with and without confirmations, trash a link of the same name, so the second
    // must take a free name; hence pics-link and pics-link.2 below.
    for (uint32_t confirm : {0u, uint32_t(FOF_NOCONFIRMATION)}) {
      MakeLink(P("vol/pics"), P("home/pics-link"));
      TFileOpResult result = Engine(FO_DELETE, {P("home/pics-link")}, "", FOF_ALLOWUNDO | confirm);
      if (result.Code != 0) problems += "code " + std::to_string(result.Code) + "; ";
      if (ui_.PermanentQuestions != 0) problems += "a permanent delete was offered; ";
      if (PathExists(P("home/pics-link"))) problems += "the link is still there; ";
      if (Tree(P("vol")) != std::vector<std::string>{"pics", "pics/a.jpg"}) problems += "the volume changed; ";
    }
    const std::string listed =
        Output("XDG_DATA_HOME='" + P("home/.local/share") + "' trash-list 2>&1");
    // The leading space and the newline pin the match to a complete path at the end of a line.
    if (listed.find(" " + P("home/pics-link") + "\n") == std::string::npos) problems += "trash-list: " + listed;
    if (ListFolder(system_.Home + "/files") != std::vector<std::string>{"pics-link", "pics-link.2"})
      problems += "the home trash holds something else; ";
    return problems;
  });
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A name of `length` bytes ending in ".jpg", of ASCII letters or of two-byte letters.
std::string LongName(size_t length, bool utf8) {
  std::string stem;
  // Room for the stem once the four bytes of ".jpg" are taken off. The length must be at least 4,
  // or the unsigned subtraction wraps around.
  const size_t room = length - 4;
  if (!utf8) {
    stem.assign(room, 'n');
  } else {
    // Two-byte letters fill only an even room, so an odd one starts with one ASCII letter: length
    // 255 leaves 251 bytes, one "n" and 125 letters.
    if (room % 2) stem += 'n';
    while (stem.size() < room) stem += "\xC3\xA9";
  }
  return stem + ".jpg";
}

// Tells whether a shortened name was cut between letters. It knows ASCII and two-byte letters
// starting with 0xC3, which is enough for LongName's output but is no general UTF-8 check: a name
// ending in a lone 0xC3, or holding a lone 0xA9, gives false.
bool WholeLetters(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = uint8_t(name[i]);
    if (c < 0x80) continue;
    if (c != 0xC3 || i + 1 >= name.size() || (uint8_t(name[i + 1]) & 0xC0) != 0x80) return false;
    // Steps over the continuation byte just checked; the loop's own increment would land on it and
    // take it for a broken letter.
    ++i;
  }
  return true;
}

TEST_F(FileSafety, NamesUpToTheLongestAllowedCopyMoveAndGoToTheTrash) {
  system_.Volumes[P("other")] = 9;  // another file system: a move there copies
  MakeDir(P("d"));
  MakeDir(P("other"));
  for (bool utf8 : {false, true}) {
    // The lengths sit around the limits of a 255-byte name: 245 is the longest that still fits
    // with ".trashinfo" (10 bytes) and 248 the longest that fits with " (copy)" (7 bytes). From
    // 246 and 250 on, the name has to be shortened for one or both.
    for (size_t length : {245, 246, 248, 250, 255}) {
      const std::string name = LongName(length, utf8);
      SCOPED_TRACE(std::to_string(length) + (utf8 ? " utf-8" : " ascii"));
      ASSERT_EQ(name.size(), length);
      MakeFile(P(name), "L");
      EXPECT_EQ(Engine(FO_COPY, {P(name)}, P("d"), FOF_NOCONFIRMATION).Code, 0u);
      EXPECT_EQ(ReadFileText(P("d/" + name)), "L");
      // Onto itself: the copy takes a collision name that fits.
      EXPECT_EQ(Engine(FO_COPY, {P(name)}, root_, FOF_NOCONFIRMATION | FOF_RENAMEONCOLLISION).Code, 0u);
      EXPECT_EQ(Engine(FO_MOVE, {P("d/" + name)}, P("other"), FOF_NOCONFIRMATION).Code, 0u);
      EXPECT_EQ(ReadFileText(P("other/" + name)), "L");
      // The Trash twice: the second takes a counter.
      for (int round = 0; round < 2; ++round) {
        // In round 0 this renames the file to itself, which does nothing. In round 1 it brings the
        // moved copy back to the same path, so both trashed items share one original path. A plain
        // rename works because "other" is a separate volume only to the fake system.
        ASSERT_EQ(rename(P(round == 0 ? name : "other/" + name).c_str(), P(name).c_str()), 0);
        EXPECT_EQ(Engine(FO_DELETE, {P(name)}, "", FOF_NOCONFIRMATION | FOF_ALLOWUNDO).Code, 0u);
        EXPECT_FALSE(PathExists(P(name)));
      }
      std::vector<std::string> copies;
      for (const std::string& entry : ListFolder(root_))
        if (entry.find("(copy)") != std::string::npos) copies.push_back(entry);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_LE(copies[0].size(), 255u);
      // " (copy).jpg" is 11 bytes: the stem is what gets shortened, while the marker and the
      // extension stay whole.
      EXPECT_EQ(copies[0].substr(copies[0].size() - 11), " (copy).jpg");
      EXPECT_TRUE(WholeLetters(copies[0]));
      ASSERT_EQ(unlink(P(copies[0]).c_str()), 0);
    }
  }
  // No temporary file anywhere, and the trash lists every name whole.
  for (const std::string& folder : {root_, P("d"), P("other")})
    for (const std::string& entry : ListFolder(folder)) EXPECT_NE(entry.rfind(".~", 0), 0u) << entry;
  const std::string listed = Output("XDG_DATA_HOME='" + P("data") + "' trash-list 2>&1");
  for (bool utf8 : {false, true})
    for (size_t length : {245, 246, 248, 250, 255}) {
      const std::string path = P(LongName(length, utf8)) + "\n";
      size_t count = 0;
      // Counts the lines ending in this path; both trash rounds must show the full original name,
      // even where the stored file name had to be shortened.
      for (size_t at = listed.find(path); at != std::string::npos; at = listed.find(path, at + 1)) ++count;
      EXPECT_EQ(count, 2u) << length << (utf8 ? " utf-8" : " ascii");
    }
  for (const std::string& entry : ListFolder(system_.Home + "/files")) {
    // The info file is named after the trashed file plus ".trashinfo", so the stored name may take
    // at most 245 bytes.
    EXPECT_LE(entry.size() + std::string(".trashinfo").size(), 255u);
    EXPECT_TRUE(WholeLetters(entry)) << entry;
  }
}

TEST_F(FileSafety, APermanentDeleteNeverFollowsAFolderSwappedForALink) {
  MakeDir(P("t"));
  MakeDir(P("t/sub"));
  MakeFile(P("t/sub/f"), "F");
  MakeDir(P("outside"));
  MakeFile(P("outside/keep"), "K");
  // Swaps the folder for a link at the last moment, after the delete has seen t/sub as a folder
  // and before it opens it. Opening by path and following links would then empty "outside".
  system_.OnBeforeOpenFolder = [&](const std::string& path) {
    if (path != P("t/sub")) return;
    ASSERT_EQ(rename(P("t/sub").c_str(), P("moved").c_str()), 0);
    MakeLink(P("outside"), P("t/sub"));
  };
  // The run still succeeds: the link is removed as a link along with t, while the link's target
  // and the folder that was moved away keep their files.
  EXPECT_EQ(Engine(FO_DELETE, {P("t")}, "", FOF_NOCONFIRMATION).Code, 0u);
  EXPECT_EQ(ReadFileText(P("outside/keep")), "K");
  EXPECT_FALSE(PathExists(P("t")));
  EXPECT_EQ(ReadFileText(P("moved/f")), "F");
}

TEST_F(FileSafety, MergingKeepsTheExistingFoldersModeAndTimes) {
  MakeDir(P("s"));
  MakeDir(P("s/m"), 0700);
  MakeDir(P("s/new"), 0750);
  MakeFile(P("s/new/f"), "F");
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Set only after s/new/f exists, because making an entry updates the folder's modification time.
  // The target's times are set last for the same reason.
  for (const char* dir : {"s/m", "s/new"}) ASSERT_EQ(utimensat(AT_FDCWD, P(dir).c_str(), old, 0), 0);
  MakeDir(P("d"));
  MakeDir(P("d/s"), 0755);
  MakeDir(P("d/s/m"), 0755);
  struct timespec kept[2] = {{1200000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("d/s/m").c_str(), kept, 0), 0);
  ASSERT_EQ(Engine(FO_COPY, {P("s")}, P("d"), FOF_NOCONFIRMATION).Code, 0u);
  struct stat st;
  ASSERT_EQ(stat(P("d/s/m").c_str(), &st), 0);
  // The existing folder keeps 0755 and 1200000000 although the source m has 0700 and 1000000000;
  // the mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(ReadFileText(P("d/s/new/f")), "F");
  ASSERT_EQ(stat(P("d/s/new").c_str(), &st), 0);  // made by the copy: the source's
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// The link's target is never made, so a check that follows links would report the item as missing
// and refuse to delete or move it.
TEST_F(FileSafety, DanglingLinksAreItemsLikeAnyOther) {
  for (TStFileOpOptionsSet options : {TStFileOpOptionsSet{foNoConfirmation, foNoErrorUI},
                                      TStFileOpOptionsSet{foNoConfirmation, foNoErrorUI, foAllowUndo}}) {
    MakeLink(P("missing"), P("dangling"));
    EXPECT_TRUE(Execute(fopDelete, {P("dangling")}, "", options)) << op_.LastErrorText;
    EXPECT_FALSE(PathExists(P("dangling")));
  }
  MakeLink(P("missing"), P("dangling"));
  EXPECT_TRUE(Execute(fopMove, {P("dangling")}, P("d"), {foNoConfirmation, foNoErrorUI, foNoConfirmMkDir}))
      << op_.LastErrorText;
  // Can only hold if PathExists looks at the link itself, which also gives the EXPECT_FALSE checks
  // above their meaning.
  EXPECT_TRUE(PathExists(P("d/dangling")));
}

TEST_F(FileSafety, AMoveToAnotherVolumeThatStopsTakesItsPartialCopyBack) {
  system_.Volumes[P("other")] = 9;
  MakeDir(P("other"));
  MakeDir(P("s"));
  MakeFile(P("s/a"), std::string(1000, 'a'));
  MakeFile(P("s/b"), std::string(3 << 20, 'b'));
  system_.WriteError = ENOSPC;
  system_.WriteErrorAt = 1 << 20;  // the first file fits, the second does not
  for (uint32_t flags : {uint32_t(FOF_NOERRORUI), 0u}) {
    TFileOpResult result = Engine(FO_MOVE, {P("s")}, P("other"), FOF_NOCONFIRMATION | flags);
    EXPECT_EQ(result.Code, uint32_t(ERROR_DISK_FULL));
    // Even s/a, which had been copied completely, must be taken back: a move that fails leaves the
    // whole tree at its source and nothing at the target.
    EXPECT_EQ(ListFolder(P("other")), std::vector<std::string>{});
    EXPECT_EQ(ListFolder(P("s")), (std::vector<std::string>{"a", "b"}));
  }
}

// The name a move to another volume copies to is taken meanwhile: the other program's item stays.
TEST_F(FileSafety, AMoveToAnotherVolumeNeverRemovesWhatAppearedAtItsTarget) {
  system_.Volumes[P("other")] = 9;
  MakeDir(P("other"));
  const std::string mine(3 << 20, 'm');
  for (uint32_t flags : {uint32_t(FOF_NOERRORUI), 0u}) {
    SCOPED_TRACE(flags);
    MakeFile(P("mine"), mine);
    system_.OnBeforeWrite = [&](const std::string&, uint64_t offset) {
      // Fires when a write starts at exactly 1 MiB of the 3 MiB file, so the other program's file
      // appears while the copy is under way and after any check made at its start.
      if (offset == 1 << 20) MakeFile(P("other/mine"), "THEIRS");
    };
    EXPECT_EQ(Engine(FO_MOVE, {P("mine")}, P("other"), FOF_NOCONFIRMATION | flags).Code,
              uint32_t(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadFileText(P("other/mine")), "THEIRS");
    EXPECT_EQ(ReadFileText(P("mine")), mine);
    system_.OnBeforeWrite = nullptr;

    MakeDir(P("s"));
    MakeFile(P("s/f"), "F");
    // The same race for a folder: it appears just before the move makes its own. Merging into it,
    // or clearing it away on failure, would touch the other program's files.
    system_.OnBeforeMakeFolder = [&](const std::string& path) {
      if (path == P("other/s")) {
        MakeDir(P("other/s"));
        MakeFile(P("other/s/theirs"), "T");
      }
    };
    EXPECT_EQ(Engine(FO_MOVE, {P("s")}, P("other"), FOF_NOCONFIRMATION | flags).Code, uint32_t(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ListFolder(P("other/s")), std::vector<std::string>{"theirs"});
    EXPECT_EQ(ReadFileText(P("s/f")), "F");
    system_.OnBeforeMakeFolder = nullptr;
    // Clears the target for the second round with the other flags; the sources are still in place
    // because both moves were refused.
    std::filesystem::remove_all(P("other/s"));
    std::filesystem::remove(P("other/mine"));
  }
}

TEST_F(FileSafety, CopyingAFolderOntoItselfThroughALinkToItsParentIsRefused) {
  MakeDir(P("d"));
  MakeFile(P("d/f"), "F");
  MakeLink("..", P("d/up"));
  for (uint32_t function : {FO_COPY, FO_MOVE}) {
    // d/up leads to the parent of d, so the target d/up/d is d itself. Although the destination's
    // text lies below d, the answer is "same file" and not "subtree".
    EXPECT_EQ(Engine(function, {P("d")}, P("d/up"), FOF_NOCONFIRMATION).Code, uint32_t(DE_SAMEFILE));
    EXPECT_EQ(Tree(P("d")), (std::vector<std::string>{"f", "up"}));
    EXPECT_EQ(ReadFileText(P("d/f")), "F");
  }
}

// Names the file system takes but text handling may not: line breaks, bytes that are no UTF-8,
// "=", the longest name; each is copied, moved to another volume and deleted whole.
TEST_F(FileSafety, HostileNamesCopyMoveAndDeleteWhole) {
  system_.Volumes[P("other")] = 9;
  for (const char* dir : {"s", "d", "other"}) MakeDir(P(dir));
  const std::vector<std::string> names = {"new\nline", "cr\r\nlf.txt", "bad\xff\xfe utf8", "a=b.jpg", "=",
                                          std::string(255, 'n'), "\n"};
  // Each file's content includes its own name, so a mix-up between two of them shows in the
  // comparisons.
  for (const std::string& name : names) MakeFile(P("s/" + name), "content of " + name);
  MakeFile(P("a"), "A");  // what "a=b.jpg" split at its "=" would name
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Engine(FO_COPY, {P("s/" + name)}, P("d"), FOF_NOCONFIRMATION).Code, 0u);
    EXPECT_EQ(ReadFileText(P("d/" + name)), "content of " + name);
    EXPECT_EQ(Engine(FO_MOVE, {P("d/" + name)}, P("other"), FOF_NOCONFIRMATION).Code, 0u);
    EXPECT_EQ(ReadFileText(P("other/" + name)), "content of " + name);
    EXPECT_FALSE(PathExists(P("d/" + name)));
    EXPECT_EQ(Engine(FO_DELETE, {P("other/" + name)}, "", FOF_NOCONFIRMATION).Code, 0u);
    EXPECT_FALSE(PathExists(P("other/" + name)));
  }
  EXPECT_EQ(ListFolder(P("s")).size(), names.size());
  EXPECT_EQ(ReadFileText(P("a")), "A");
  EXPECT_EQ(ListFolder(P("d")), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(P("other")), std::vector<std::string>{});
}

// Links that loop are items like any other: copied as links, removed as links.
TEST_F(FileSafety, LinkLoopsAreCopiedAndDeletedAsLinks) {
  MakeDir(P("s"));
  // self points to itself and l1 and l2 to each other, so following them fails; up points to the
  // parent, so a walk that entered it would come back to s again and again.
  MakeLink("self", P("s/self"));
  MakeLink("l2", P("s/l1"));
  MakeLink("l1", P("s/l2"));
  MakeLink("..", P("s/up"));
  MakeFile(P("s/f"), "F");
  EXPECT_EQ(Engine(FO_COPY, {P("s")}, P("d"), FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR).Code, 0u);
  EXPECT_EQ(Tree(P("d/s")), (std::vector<std::string>{"f", "l1", "l2", "self", "up"}));
  std::string link(64, '\0');
  // readlink adds no terminating null and returns the length, or -1 on failure; the max turns -1
  // into 0 before the conversion to size_t, so a failure gives an empty string instead of a huge
  // size.
  link.resize(size_t(std::max<ssize_t>(0, readlink(P("d/s/l1").c_str(), link.data(), link.size()))));
  EXPECT_EQ(link, "l2");
  EXPECT_EQ(Engine(FO_DELETE, {P("s")}, "", FOF_NOCONFIRMATION).Code, 0u);
  EXPECT_FALSE(PathExists(P("s")));
  // s/up leads to the root, so a delete that followed it would have taken this copy too.
  EXPECT_EQ(ReadFileText(P("d/s/f")), "F");
}

// The source is replaced by another program while a move copies it: the copy holds what was
// read, and the newcomer stays where it was put.
TEST_F(FileSafety, ASourceReplacedDuringAMoveIsLeftWhereItWasPut) {
  system_.Volumes[P("other")] = 9;
  MakeDir(P("other"));
  const std::string original(3 << 20, 'o');
  for (uint32_t function : {FO_COPY, FO_MOVE}) {
    SCOPED_TRACE(function);
    MakeFile(P("big"), original);
    MakeFile(P("newcomer"), "NEW");
    system_.OnBeforeWrite = [&](const std::string&, uint64_t offset) {
      // Replaces the name, not the open file: a reader holding the old descriptor goes on reading
      // the original data, so the copy is complete while big now names another file. The move must
      // notice this before it removes its source.
      if (offset == 1 << 20) {
        ASSERT_EQ(rename(P("newcomer").c_str(), P("big").c_str()), 0);
      }
    };
    EXPECT_EQ(Engine(function, {P("big")}, P("other"), FOF_NOCONFIRMATION).Code, 0u);
    system_.OnBeforeWrite = nullptr;
    EXPECT_EQ(ReadFileText(P("other/big")), original);
    EXPECT_EQ(ReadFileText(P("big")), "NEW");
    ASSERT_EQ(unlink(P("other/big").c_str()), 0);
  }
}

// A small file system that fills up: a move keeps nothing there, a copy only whole files, and
// the source stays whole.
TEST_F(FileSafety, AFullFileSystemKeepsNoPartialFileAndTheSourceWhole) {
  MakeDir(P("small"));
  MakeDir(P("s"));
  MakeFile(P("s/a"), "S");
  const std::string big(3 << 20, 'b');
  MakeFile(P("s/big"), big);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    // With 1 MiB of space the 3 MiB file cannot fit, so the write error comes from a real file
    // system and not from the fake system.
    if (!MountTmpfs(P("small"), "1m")) return "no tmpfs";
    std::string problems;
    for (uint32_t function : {FO_COPY, FO_MOVE}) {
      for (const std::string& item : {std::string("s/big"), std::string("s")}) {
        const std::string trace = (function == FO_COPY ? "copy " : "move ") + item + ": ";
        const TFileOpResult result = Engine(function, {P(item)}, P("small"), FOF_NOCONFIRMATION | FOF_NOERRORUI);
        if (result.Code != ERROR_DISK_FULL) problems += trace + "code " + std::to_string(result.Code) + "; ";
        const std::vector<std::string> left = Tree(P("small"));
        if (function == FO_MOVE && !left.empty()) problems += trace + "left " + left[0] + "; ";
        for (const std::string& entry : left) {
          const std::string copy = P("small/" + entry);
          // Entries are relative to the target, so a left "s/a" is compared with the source at the
          // same relative path. A copy may leave complete files behind, while for a move the check
          // above allows nothing.
          if (!std::filesystem::is_directory(copy) && ReadFileText(copy) != ReadFileText(P(entry)))
            problems += trace + "partial " + entry + "; ";
        }
        if (ReadFileText(P("s/big")) != big || ReadFileText(P("s/a")) != "S") problems += trace + "source lost; ";
        for (const std::string& entry : ListFolder(P("small"))) std::filesystem::remove_all(P("small/" + entry));
      }
    }
    return problems;
  });
  EXPECT_EQ(report, "");
}

// Limits the process's open files for the scope.
class TOpenFileLimit {
public:
  explicit TOpenFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before_);
    struct rlimit lower = before_;
    // Lowers only the soft limit and never raises it; the untouched hard limit lets the destructor
    // restore the old value without privileges.
    lower.rlim_cur = std::min(soft, before_.rlim_cur);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  }
  ~TOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &before_); }

private:
  struct rlimit before_ {};
};

TEST_F(FileSafety, APermanentDeleteOfAVeryDeepFolderHoldsFewDescriptors) {
  MakeDir(P("deep"));
  int fd = open(P("deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Builds the chain relative to a descriptor, because 2000 levels of "/d" are 4000 bytes, which
  // with the root's path comes close to Linux's 4096-byte path limit. Only the current level stays
  // open, and levels 0, 500, 1000 and 1500 also get a file.
  for (int level = 0; level < 2000; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    if (level % 500 == 0) close(openat(fd, "f", O_CREAT | O_WRONLY, 0644));
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(openat(fd, "last", O_CREAT | O_WRONLY, 0644));
  close(fd);
  MakeFile(P("beside"), "B");
  TFileOpResult result;
  {
    // With 256 descriptors for 2000 levels, a delete that kept one open per level would run out.
    // The inner scope restores the limit before the checks.
    TOpenFileLimit limit(256);
    result = Engine(FO_DELETE, {P("deep")}, "", FOF_NOCONFIRMATION);
  }
  EXPECT_EQ(result.Code, 0u);
  EXPECT_FALSE(PathExists(P("deep")));
  EXPECT_EQ(ReadFileText(P("beside")), "B");
}

}  // namespace

namespace {

// A quit while a worker asks a question: the run is cancelled, the loop returns, and nothing of
// the unfinished copy stays.
// Calls `then` once a question box of the run is open.
void WhenAQuestionIsOpen(const std::function<void()>& then) {
  // Polls from the event loop, which a modal box keeps running. The timer is stopped before the
  // callback, so that is called once, and deleted later because this code runs inside the timer's
  // own signal.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, then] {
    if (!QApplication::activeModalWidget()) return;
    poll->deleteLater();
    poll->stop();
    then();
  });
  poll->start(10);
}

TEST_F(FileSafety, QuittingDuringARunEndsIt) {
  enum { DuringTheCopy, WhileAQuestionWaits };
  for (int when : {DuringTheCopy, WhileAQuestionWaits}) {
    SCOPED_TRACE(when);
    MakeDir(P("d"));
    MakeFile(P("big"), std::string(8 << 20, 'b'));
    MakeFile(P("b.jpg"), "new");
    MakeFile(P("d/b.jpg"), "old");
    // At 60 ms a chunk the big file is meant to be still copying when the 200 ms timer quits; at 1
    // ms the run soon reaches b.jpg, whose existing target raises the question.
    system_.ChunkDelay = std::chrono::milliseconds(when == DuringTheCopy ? 60 : 1);
    QWidget owner;
    std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&owner);
    TFileOpRequest request;
    request.Owner = &owner;
    request.Function = FO_COPY;
    request.From = P("big") + '\0' + P("b.jpg") + '\0' + '\0';
    request.To = P("d") + std::string(2, '\0');
    // Without FOF_NOCONFIRMATION, so that replacing d/b.jpg has to be asked about.
    request.Flags = FOF_SILENT;
    bool ended = false;
    TFileOpResult result;
    // Started from inside exec(), since an exit call has no effect before the main loop runs. The
    // lambda uses locals by reference, so it must have returned before the test goes on, which is
    // what ended checks.
    QTimer::singleShot(0, [&] {
      result = RunFileOperationOnWorker(request, *ui, system_);
      ended = true;
    });
    if (when == DuringTheCopy)
      QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
    else
      WhenAQuestionIsOpen([] { QCoreApplication::exit(0); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.Code, DE_OPCANCELLED);
    // Quitting mid-copy must leave only the old b.jpg. When the question waits, big has already
    // been copied whole and stays.
    const std::vector<std::string> left =
        when == DuringTheCopy ? std::vector<std::string>{"b.jpg"} : std::vector<std::string>{"b.jpg", "big"};
    EXPECT_EQ(ListFolder(P("d")), left);  // nothing half made, no temporary file
    EXPECT_EQ(ReadFileText(P("d/b.jpg")), "old");
    std::filesystem::remove_all(P("d"));
  }
}

}  // namespace
