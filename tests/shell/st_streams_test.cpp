/*
 * Checks the buffered, text-line and memory-mapped streams against in-memory bases, temporary
 * files and /dev/shm. Helpers supply a base that logs its transfers, a byte pattern that can be
 * recomputed from the offset, and a way to turn a raised stream error into a number to compare.
 * Many tests put the stream in an inner scope, because buffered data or the removal of a block is
 * settled only when the destructor runs, and look at the result after it. The tests on full file
 * systems run in a mount namespace with a small tmpfs and bring their findings back as a string,
 * empty when all is well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <climits>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <filesystem>
#include "shell/st_errors.h"
#include "shell/st_streams.h"
#include "tests/shell/shell_test_env.h"

namespace {

// A memory stream that logs the transfers made on it and can refuse writes.
class TCountingStream : public TMemoryStream {
public:
  struct Op {
    char kind;  // 'r' or 'w'
    int64_t at, count;
    bool operator==(const Op&) const = default;
  };
  int64_t Read(void* buffer, int64_t count) override {
    // The position is logged before the inherited call, which moves it on; logged afterwards it
    // would show where the transfer ended.
    ops.push_back({'r', GetPosition(), count});
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    ops.push_back({'w', GetPosition(), count});
    // A refusal is a short count, not an exception, and stores nothing; the attempt is still in
    // the log.
    if (failWrites) return count / 2;
    return TMemoryStream::Write(buffer, count);
  }
  std::vector<Op> ops;
  bool failWrites = false;
};

// Returns 0 when the action raises nothing, so 0 stands for success in the comparisons. Only
// ECbBufStreamError is turned into a code; another exception passes through and fails the test.
int32_t StreamCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECbBufStreamError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// The process id keeps test processes running at the same time from sharing a file.
std::string TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path().string() + "/st-streams-" + std::to_string(getpid()) + "-" + name;
}

// Gives -1 when stat fails, so a missing file can't be taken for an empty one.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Leaves the stream at position 0, ready to be read. The write goes through the stream itself, so
// on a counting base it may show up in the log, which has to be cleared before transfers are
// compared.
void FillPattern(TStream& s, int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // i * 7 alone repeats every 256 bytes, so all 4096-byte blocks would look alike. The i / 251
  // term sets them apart: offset 0 holds 0, while offset 4096 holds 28672 + 16, cut to 16.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  s.WriteBuffer(bytes.data(), size);
  s.SetPosition(0);
}

TEST(StBufferedStream, LoadsAndWritesWholeBlocksOnlyWhenLeavingThem) {
  TCountingStream base;
  FillPattern(base, 10000);
  TStBufferedStream s(&base);
  base.ops.clear();
  EXPECT_EQ(s.Seek(5000, soFromBeginning), 5000);
  // Seeking only moves the position; the base is not touched until data is needed.
  EXPECT_TRUE(base.ops.empty());
  uint8_t b[8];
  EXPECT_EQ(s.Read(b, 8), 8);
  // Offset 5000 lies in the block that starts at 4096, and that whole block is fetched for a read
  // of 8 bytes.
  EXPECT_EQ(base.ops, (std::vector<TCountingStream::Op>{{'r', 4096, 4096}}));
  EXPECT_EQ(b[0], uint8_t(5000 * 7 + 5000 / 251));
  // A target past the end stops at the size, 10000, and the clamped position is what Seek returns.
  EXPECT_EQ(s.Seek(20000, soFromBeginning), 10000);
  EXPECT_EQ(s.Seek(-5, soFromEnd), 9995);
  EXPECT_EQ(StreamCode([&] { s.Seek(0, 3); }), cbscBadOrigin);

  // a read across blocks
  s.Seek(4000, soFromBeginning);
  std::vector<uint8_t> many(9000);
  base.ops.clear();
  // From 4000 only 6000 of the 9000 bytes exist, so the count is short and nothing is raised.
  EXPECT_EQ(s.Read(many.data(), 9000), 6000);
  // One block is held at a time, so 4096 is fetched again although the earlier read had loaded it.
  // The last request is also for a full 4096 bytes, though the base has only 1808 left from 8192.
  EXPECT_EQ(base.ops, (std::vector<TCountingStream::Op>{{'r', 0, 4096}, {'r', 4096, 4096}, {'r', 8192, 4096}}));
  // Indexes 95 and 96 are offsets 4095 and 4096, the two sides of the first block edge, where a
  // copying mistake would show; 0 and 5999 are the ends of the data.
  for (int i : {0, 95, 96, 5999}) EXPECT_EQ(many[size_t(i)], uint8_t((4000 + i) * 7 + (4000 + i) / 251)) << i;
}

TEST(StBufferedStream, WritingFlushesFullBlocksAndTheRestOnFree) {
  TCountingStream base;
  std::vector<uint8_t> data(5000, 0xAB);
  {
    TStBufferedStream s(&base);
    EXPECT_EQ(s.Write(data.data(), 5000), 5000);
    // The size counts the 904 bytes still in the buffer, while the base has received just the
    // first full block.
    EXPECT_EQ(s.GetSize(), 5000);
    EXPECT_EQ(base.GetSize(), 4096);
    std::vector<TCountingStream::Op> writes;
    // Only writes are compared, since loading a block may log reads as well.
    for (auto& op : base.ops)
      if (op.kind == 'w') writes.push_back(op);
    EXPECT_EQ(writes, (std::vector<TCountingStream::Op>{{'w', 0, 4096}}));
    // reading back what is still in the block
    s.Seek(4990, soFromBeginning);
    uint8_t b[16];
    // 5000 - 4990 leaves 10 bytes, all served from the block not yet written to the base.
    EXPECT_EQ(s.Read(b, 16), 10);
    EXPECT_EQ(b[9], 0xAB);
  }
  EXPECT_EQ(base.GetSize(), 5000);
  // The destructor writes the last block at its real length, 5000 - 4096 = 904, so the base is not
  // padded to a block boundary.
  EXPECT_EQ(base.ops.back(), (TCountingStream::Op{'w', 4096, 904}));
}

TEST(StBufferedStream, AFailedWriteRaisesAndStaysDirty) {
  TCountingStream base;
  FillPattern(base, 100);
  TStBufferedStream s(&base);
  uint8_t x = 0x55;
  s.Seek(10, soFromBeginning);
  s.Write(&x, 1);
  base.failWrites = true;
  // The seek clamps to the 100 bytes there are. The changed block has to be written out before the
  // resize, and the short count from the base becomes cbscCannotWrite.
  EXPECT_EQ(StreamCode([&] { s.Seek(8000, soFromBeginning); s.SetSize(9000); }), cbscCannotWrite);
  // still dirty: the next block change tries again
  base.failWrites = false;
  s.SetSize(200);
  // Memory is fetched after the resize, which could move it. The stream is still alive here, so
  // the changed byte arrived through the second SetSize and not through the destructor.
  uint8_t* mem = static_cast<uint8_t*>(base.Memory());
  EXPECT_EQ(mem[10], 0x55);
  // An explicit null base is refused at construction, whereas the default constructor succeeds and
  // the error comes with the first transfer.
  EXPECT_EQ(StreamCode([] { TStBufferedStream nil(nullptr); }), cbscNilStream);
  TStBufferedStream empty;
  EXPECT_EQ(StreamCode([&] { empty.Read(&x, 1); }), cbscNilStream);
}

TEST(StBufferedStream, ReadsASparseFileBeyondFourGiB) {
  const std::string path = TempFile("sparse5g");
  {
    TFileStream f(path, fmCreate);
    f.SetSize(int64_t(5) << 30);
    // The cast to 64 bits comes before the shift, as 9 << 29 does not fit in an int. The offset is
    // above 2^32, so one cut to 32 bits would land at 0.5 GiB, in the hole, and not find the text.
    f.Seek(int64_t(9) << 29, soFromBeginning);  // 4.5 GiB
    f.WriteBuffer("tail", 4);
  }
  {
    TFileStream f(path, fmOpenRead);
    TStBufferedStream s(&f);
    EXPECT_EQ(s.GetSize(), int64_t(5) << 30);
    EXPECT_EQ(s.Seek(int64_t(9) << 29, soFromBeginning), int64_t(9) << 29);
    char b[4];
    EXPECT_EQ(s.Read(b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "tail");
  }
  std::remove(path.c_str());
}

// ---- text stream

std::unique_ptr<TMemoryStream> TextOf(const std::string& text) {
  auto s = std::make_unique<TMemoryStream>();
  if (!text.empty()) s->WriteBuffer(text.data(), int64_t(text.size()));
  // The text stream's setters work only at position 0, so the base is rewound. The caller must
  // keep the returned stream alive while a text stream uses it.
  s->SetPosition(0);
  return s;
}

// Stops at the end of the data, so a terminator that closes the text adds no empty line after it,
// while an unterminated rest still counts as a line.
std::vector<std::string> ReadAll(TStAnsiTextStream& t) {
  std::vector<std::string> lines;
  while (!t.AtEndOfStream()) lines.push_back(t.ReadLine());
  return lines;
}

TEST(StAnsiTextStream, ReadsLinesByTerminator) {
  // With ltCRLF a bare line feed also ends a line, but a lone carriage return stays in the text.
  // With ltNone the lines have a fixed length: at length 4, "abcdef" gives "abcd" and then "ef"
  // filled up with two spaces.
  struct Case {
    TStLineTerminator term;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {ltCRLF, "a\rb\nc", {"a\rb", "c"}},
      {ltCRLF, "x\n\n", {"x", ""}},
      {ltCRLF, "p\r\nq\r\n\r\n", {"p", "q", ""}},
      {ltCRLF, "\r\n", {""}},
      {ltCR, "a\rb\nc\r", {"a", "b\nc"}},
      {ltLF, "a\r\nb", {"a\r", "b"}},
      {ltOther, "a;b;;c", {"a", "b", "", "c"}},
      {ltNone, "abcdef", {"abcd", "ef  "}},
  };
  for (auto& c : cases) {
    auto base = TextOf(c.text);
    TStAnsiTextStream t(base.get());
    // The options are set before the first read, because they have no effect once the position has
    // moved. The end character matters for ltOther and the length for ltNone, so the other cases
    // can be given them too.
    t.atsSetLineTerm(c.term);
    t.atsSetLineEndCh(';');
    t.atsSetLineLen(4);
    EXPECT_EQ(ReadAll(t), c.lines) << int(c.term) << " " << c.text;
  }
}

TEST(StAnsiTextStream, FixedLinesAndCutArrays) {
  TMemoryStream out;
  {
    TStAnsiTextStream t(&out);
    t.atsSetLineTerm(ltNone);
    t.atsSetLineLen(4);
    t.WriteLine("abcdef");
    t.WriteLine("ab");
    t.WriteLineZ(nullptr);
  }
  // Three lines of exactly 4 characters: "abcdef" is cut to "abcd", "ab" gets two spaces, and the
  // null pointer is written as four spaces. The scope above has closed the text stream, so its
  // buffer has reached the output.
  EXPECT_EQ(std::string(static_cast<char*>(out.Memory()), size_t(out.GetSize())), "abcdab      ");

  auto base = TextOf("abcdef\r\nxy\r\n");
  TStAnsiTextStream t(base.get());
  char buffer[8] = {};
  // Only 3 characters are stored, but the whole line is consumed: the next read gives "xy", not
  // "def".
  EXPECT_EQ(t.ReadLineArray(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_STREQ(t.ReadLineZ(buffer, 7), "xy");
  EXPECT_TRUE(t.AtEndOfStream());

  // The length is checked before the position: the stream stands at its end, where a valid setting
  // would be ignored, and a bad one still raises.
  EXPECT_EQ(StreamCode([&] { t.atsSetLineLen(0); }), cbscBadLineLength);
  EXPECT_EQ(StreamCode([&] { t.atsSetLineLen(4097); }), cbscBadLineLength);
  // setters do nothing away from position 0
  t.atsSetLineTerm(ltCR);
  // ltCRLF is the value the stream starts with, as this one was never given another.
  EXPECT_EQ(t.GetLineTerminator(), ltCRLF);
}

TEST(StAnsiTextStream, WritesEachTerminator) {
  for (auto [term, expected] : std::vector<std::pair<TStLineTerminator, std::string>>{
           {ltCR, "ab\r\r"}, {ltLF, "ab\n\n"}, {ltCRLF, "ab\r\n\r\n"}, {ltOther, "ab##"}}) {
    TMemoryStream out;
    {
      TStAnsiTextStream t(&out);
      t.atsSetLineTerm(term);
      t.atsSetLineEndCh('#');
      t.WriteLine("ab");
      // An empty line consists of its terminator alone, which is why each expected text ends with
      // the terminator twice.
      t.WriteLine("");
    }
    EXPECT_EQ(std::string(static_cast<char*>(out.Memory()), size_t(out.GetSize())), expected);
  }
}

TEST(StAnsiTextStream, SeekBeyondTheLastLineGivesTheLineCount) {
  auto base = TextOf("one\r\ntwo\r\n");
  TStAnsiTextStream t(base.get());
  // INT32_MAX stands for a count not known yet; it becomes exact once a seek has run into the end.
  EXPECT_EQ(t.atsGetLineCount(), INT32_MAX);
  EXPECT_EQ(t.SeekLine(3), 2);
  EXPECT_TRUE(t.AtEndOfStream());
  EXPECT_EQ(t.atsGetLineCount(), 2);
  EXPECT_EQ(t.SeekLine(1), 1);
  EXPECT_EQ(t.ReadLine(), "two");
  EXPECT_EQ(t.SeekLine(-4), 0);
  EXPECT_EQ(t.ReadLine(), "one");
}

// Random lines of each terminator against a plain split: every line by number and by offset.
TEST(StAnsiTextStream, LineSeeksAgreeWithAPlainSplit) {
  // The fixed seed gives the same text and the same seeks on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  for (TStLineTerminator term : {ltCR, ltLF, ltCRLF, ltOther, ltNone}) {
    const char endCh = term == ltCR ? '\r' : term == ltOther ? '#' : '\n';
    std::string text;
    std::vector<int64_t> starts;
    std::vector<std::string> lines;
    const int count = 3500;  // past two halvings of the index
    for (int i = 0; i < count; ++i) {
      starts.push_back(int64_t(text.size()));
      std::string line;
      const int len = term == ltNone ? 6 : int(rng() % 9);
      // Every terminator character can occur inside a line, so a stream that split at the wrong
      // one would disagree with the expected lines.
      for (int k = 0; k < len; ++k) line += "ab\r\nz#"[rng() % 6];
      if (term != ltNone) {
        std::erase(line, endCh);
        // A carriage return at the end of a line followed by a bare "\n" would read as one "\r\n"
        // and vanish from the line, so it is replaced. Inside the line it may stay.
        if (term == ltCRLF && !line.empty() && line.back() == '\r') line.back() = 'y';
      }
      lines.push_back(line);
      text += line;
      if (term == ltCRLF)
        text += (rng() & 1) ? "\r\n" : "\n";
      else if (term != ltNone)
        text += endCh;
    }
    auto base = TextOf(text);
    TStAnsiTextStream t(base.get());
    t.atsSetLineTerm(term);
    t.atsSetLineEndCh('#');
    t.atsSetLineLen(6);
    std::vector<int> order(count);
    // The numbers are drawn with repeats, so the seeks jump both ways and return to lines already
    // visited.
    for (int i = 0; i < count; ++i) order[size_t(i)] = int(rng() % count);
    for (int n : order) {
      ASSERT_EQ(t.SeekLine(n), n) << int(term);
      ASSERT_EQ(t.GetPosition(), starts[size_t(n)]);
      ASSERT_EQ(t.ReadLine(), lines[size_t(n)]);
      // a line owns its terminator; a fixed line has none
      const int64_t inside = starts[size_t(n)] + int64_t(rng() % (lines[size_t(n)].size() + (term == ltNone ? 0 : 1)));
      // The offset runs from the first byte of the line up to the first byte of its terminator:
      // for "ab" it is 0, 1 or 2 past the start. The answer is the line that holds the offset,
      // even when the start of the next line is closer.
      ASSERT_EQ(t.SeekNearestLine(inside), n) << int(term) << " offset " << inside;
      ASSERT_EQ(t.GetPosition(), starts[size_t(n)]);
    }
    EXPECT_EQ(t.SeekLine(INT32_MAX), count);
    EXPECT_EQ(t.SeekNearestLine(int64_t(text.size()) + 5), count);
    EXPECT_LE(t.LineIndex().size(), 1024u);
    // With a step of 2, 3500 lines would need 1750 entries, over the limit of 1024; a step of 4
    // needs 875.
    EXPECT_EQ(t.IndexStep(), 4);
  }
}

TEST(StAnsiTextStream, CountsAMillionLinesWithABoundedIndex) {
  const std::string path = TempFile("million.txt");
  {
    std::ofstream f(path);
    for (int i = 0; i < 1000000; ++i) f << "line " << i << '\n';
  }
  TFileStream f(path, fmOpenRead);
  TStAnsiTextStream t(&f);
  t.atsSetLineTerm(ltLF);
  EXPECT_EQ(t.SeekLine(INT32_MAX), 1000000);
  EXPECT_EQ(t.atsGetLineCount(), 1000000);
  EXPECT_LE(t.LineIndex().size(), 1024u);
  // wc -l agrees
  FILE* wc = popen(("wc -l < " + path).c_str(), "r");
  long lines = -1;
  ASSERT_EQ(fscanf(wc, "%ld", &lines), 1);
  pclose(wc);
  EXPECT_EQ(lines, 1000000);
  EXPECT_EQ(t.SeekLine(765432), 765432);
  EXPECT_EQ(t.ReadLine(), "line 765432");
  std::remove(path.c_str());
}

// ---- memory-mapped file

TEST(StMemoryMappedFile, WritableFileTakesOneByteLessThanMaxAndGrowsOnlyByItsData) {
  const std::string path = TempFile("mapped");
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(100, 'x');
  }
  {
    TStMemoryMappedFile m(path, 1000, false, false);
    EXPECT_EQ(m.GetDataSize(), 100);
    EXPECT_EQ(FileSize(path), 100);  // not grown at open
    std::vector<char> block(2000, 'y');
    m.Seek(0, soFromEnd);
    // With a maximum of 1000 the data can reach 999 bytes, so after the existing 100 there is room
    // for 899 of the 2000.
    EXPECT_EQ(m.Write(block.data(), 2000), 899);
    EXPECT_EQ(m.GetDataSize(), 999);
    EXPECT_EQ(m.Seek(10, soFromBeginning), 10);
    char b[4];
    EXPECT_EQ(m.Read(b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "xxxx");
    // A seek past the data stops at 999, not at the maximum of 1000, and a read there returns 0.
    EXPECT_EQ(m.Seek(5000, soFromBeginning), 999);
    EXPECT_EQ(m.Read(b, 4), 0);
  }
  EXPECT_EQ(FileSize(path), 999);
  {
    // Opened read-only, the whole file is visible although the maximum is 0, and a write returns 0
    // without raising.
    TStMemoryMappedFile m(path, 0, true, false);
    char b[1];
    EXPECT_EQ(m.Write("z", 1), 0);
    m.Seek(-1, soFromEnd);
    EXPECT_EQ(m.Read(b, 1), 1);
    EXPECT_EQ(b[0], 'y');
  }
  EXPECT_EQ(FileSize(path), 999);
  std::remove(path.c_str());
}

TEST(StMemoryMappedFile, FailuresGiveTheirCodes) {
  const std::string path = TempFile("mapped-empty");
  { std::ofstream f(path); }
  // A mapping can't have length zero, so an empty file opened read-only fails at the mapping step;
  // a missing file already fails when it is opened, with a different code.
  EXPECT_EQ(StreamCode([&] { TStMemoryMappedFile m(path, 0, true, false); }), cbscFileMappingFailed);
  EXPECT_EQ(StreamCode([&] { TStMemoryMappedFile m(path + "-missing", 0, true, false); }), cbscCreateFileFailed);
  // The same empty file is accepted when it is writable and has a maximum to grow to.
  TStMemoryMappedFile m(path, 10, false, false);
  EXPECT_EQ(StreamCode([&] { m.Seek(0, 7); }), cbscBadOrigin);
  std::remove(path.c_str());
}

// A limit far beyond the address space: the file is neither grown nor refused, and writes land.
TEST(StMemoryMappedFile, AHugeLimitNeitherGrowsNorRefusesTheFile) {
  const std::string path = "/dev/shm/st-streams-" + std::to_string(getpid()) + "-unmappable";
  const std::string content = "0123456789" + std::string(90, 'z');
  {
    std::ofstream f(path, std::ios::binary);
    f << content;
  }
  {
    TStMemoryMappedFile m(path, int64_t(1) << 47, false, false);
    // Checked while the stream is open, so the huge limit must not have been applied to the file
    // even for a time.
    EXPECT_EQ(FileSize(path), 100);
    m.Seek(0, soFromEnd);
    EXPECT_EQ(m.Write("!", 1), 1);
  }
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), content + "!");
  std::remove(path.c_str());
}

// A writer killed with its file open leaves the file as long as its data: 100 bytes and the 4
// written, not the 4 MiB it may grow to.
TEST(StMemoryMappedFile, AKilledWriterLeavesOnlyItsData) {
  const std::string path = TempFile("killed");
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(100, 'x');
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit or the signal, so it never runs on into the rest of the test
  // program. Exit codes 1 and 2 differ from death by SIGKILL, and the parent prints the status if
  // it sees them.
  if (child == 0) {
    TStMemoryMappedFile m(path, 4 << 20, false, false);
    m.Seek(0, soFromEnd);
    if (m.Write("tail", 4) != 4) _exit(1);
    // SIGKILL can't be caught and no destructor runs, so the length of the file must already be
    // right after the write.
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(FileSize(path), 104);
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), std::string(100, 'x') + "tail");
  std::remove(path.c_str());
}

// On a full file system a write into the grown part of a mapped file is refused with a short
// count; the process goes on and the file keeps its data.
TEST(StMemoryMappedFile, AWriteOnAFullFileSystemIsShortNotAFault) {
  const std::string dir = TempFile("full-fs");
  std::filesystem::create_directory(dir);
  const std::string content = "head" + std::string(96, 'c');
  // Problems are collected as text and checked outside the namespace. "no tmpfs" is a failure like
  // any other finding; only kNoMountNamespace leads to a skip.
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(dir, "1m")) return "no tmpfs";
    const std::string path = dir + "/data.bin";
    {
      std::ofstream f(path, std::ios::binary);
      f << content;
    }
    {
      std::ofstream fill(dir + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      // Up to 4 MiB is offered to a 1 MiB file system, so the loop ends through a failed write.
      // Flushing each block brings the error out at once instead of leaving it in the stream's
      // buffer.
      for (int i = 0; i < 1024 && fill.write(block.data(), block.size()); ++i) fill.flush();
    }
    std::string problems;
    {
      TStMemoryMappedFile m(path, 4 << 20, false, false);
      m.Seek(0, soFromEnd);
      const std::vector<char> block(1 << 20, 'w');
      const int64_t written = m.Write(block.data(), int64_t(block.size()));
      // The exact count is left open, since part of the block may still fit, for instance in the
      // page the first 100 bytes already occupy. What matters is that the count is short and
      // agrees with the data size.
      if (written >= int64_t(block.size())) problems += "the whole block was taken; ";
      if (m.GetDataSize() != 100 + written) problems += "data size " + std::to_string(m.GetDataSize()) + "; ";
    }
    std::filesystem::remove(dir + "/fill");
    std::ifstream f(path, std::ios::binary);
    const std::string after(std::istreambuf_iterator<char>(f), {});
    if (after.size() < 100 || after.substr(0, 100) != content) problems += "the data changed; ";
    // Zeros after the data would mean that the file had been grown further than the write got.
    if (after.find_first_not_of('w', 100) != std::string::npos) problems += "bytes past the data that were not written; ";
    return problems;
  });
  // The directory is removed before the skip below, which returns from the test.
  std::filesystem::remove_all(dir);
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A file with a hole read on a full file system: the hole reads as zeros, not as a fault.
TEST(StMemoryMappedFile, AHoleReadOnAFullFileSystemReadsAsZeros) {
  const std::string dir = TempFile("full-fs-hole");
  std::filesystem::create_directory(dir);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (!MountTmpfs(dir, "1m")) return "no tmpfs";
    const std::string path = dir + "/sparse.raw";
    {
      std::ofstream f(path, std::ios::binary);
      f << "head";
      // Seeking past the end before writing leaves a hole from offset 4 to 600000, for which tmpfs
      // holds no pages. Reading it through a mapping may call for a new page, which a full file
      // system can't supply.
      f.seekp(600000);
      f << "tail";
    }
    {
      std::ofstream fill(dir + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      for (int i = 0; i < 1024 && fill.write(block.data(), block.size()); ++i) fill.flush();
    }
    std::string problems;
    TStMemoryMappedFile m(path, 1 << 20, false, false);
    // The buffer starts as 'x', so a byte the read didn't fill can't pass for a zero from the
    // hole.
    std::string data(size_t(m.GetDataSize()), 'x');
    if (m.Read(data.data(), int64_t(data.size())) != 600004) problems += "a short read; ";
    if (data != "head" + std::string(600000 - 4, '\0') + "tail") problems += "the bytes differ; ";
    return problems;
  });
  std::filesystem::remove_all(dir);
  if (report == kNoMountNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The shared block on a full /dev/shm (a 1 MiB tmpfs there): made with MaxSize 4 MiB and written
// with 1 MiB, it is refused or takes fewer bytes, and the process goes on; with no room at all
// it is not made and leaves no block behind.
TEST(StMemoryMappedFile, TheSharedBlockOnAFullShmIsShortOrRefusedNotAFault) {
  const std::string shm = std::string("/dev/shm") + TStMemoryMappedFile::SharedName;
  for (int room : {0, 256 << 10}) {
    SCOPED_TRACE(std::to_string(room) + " bytes free");
    const std::string report = RunInMountNamespace([&]() -> std::string {
      // The tmpfs covers /dev/shm within the namespace only, so the system's own shared memory is
      // neither filled nor changed.
      if (!MountTmpfs("/dev/shm", "1m")) return "no tmpfs";
      {
        std::ofstream fill("/dev/shm/fill", std::ios::binary);
        const std::string block(4096, 'f');
        // Fills all but the wanted room: for 256 KiB free, 786432 bytes in 192 blocks; for none,
        // up to 256 blocks or until the file system refuses.
        for (int i = 0; i < (1 << 20) - room && fill.write(block.data(), block.size()); i += 4096) fill.flush();
      }
      std::string problems;
      const std::vector<char> data(1 << 20, 'w');
      // Stays -1 if the constructor raises before anything is written.
      int64_t written = -1;
      int32_t code = StreamCode([&] {
        TStMemoryMappedFile block("", 4 << 20, false, true);
        written = block.Write(data.data(), int64_t(data.size()));
        if (block.GetDataSize() != written) problems += "data size " + std::to_string(block.GetDataSize()) + "; ";
        std::vector<char> back(size_t(written > 0 ? written : 0));
        block.Seek(0, soFromBeginning);
        if (block.Read(back.data(), written) != written || back != std::vector<char>(back.size(), 'w'))
          problems += "the written bytes do not read back; ";
      });
      // A refusal may only come as a failed mapping, and the check on room below allows it only
      // when no space was left.
      if (code != 0 && code != cbscFileMappingFailed) problems += "code " + std::to_string(code) + "; ";
      if (code == 0 && written >= int64_t(data.size())) problems += "the whole megabyte was taken; ";
      if (room > 0 && code != 0) problems += "refused with room left; ";
      struct stat st {};
      // The stream was destroyed when the action ended, so the name must be gone whether the block
      // was made or refused.
      if (::stat(shm.c_str(), &st) == 0) problems += "the block stayed; ";
      return problems;
    });
    if (report == kNoMountNamespace) GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
  }
}

TEST(StStreams, SeeksFarOutClampWithoutOverflowing) {
  TMemoryStream base;
  FillPattern(base, 100);
  TStBufferedStream buffered(&base);
  const std::string path = TempFile("mapped-seek");
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(100, 'x');
  }
  TStMemoryMappedFile mapped(path, 1000, false, false);
  // Both classes are driven through the base class, so they must agree on clamping. Adding
  // INT64_MAX to the size of 100 would overflow; the result has to be the end, and INT64_MIN has
  // to give 0.
  for (TStream* s : std::initializer_list<TStream*>{&buffered, &mapped}) {
    EXPECT_EQ(s->Seek(INT64_MAX, soFromEnd), 100);
    EXPECT_EQ(s->Seek(INT64_MAX, soFromCurrent), 100);
    EXPECT_EQ(s->Seek(INT64_MIN, soFromCurrent), 0);
    EXPECT_EQ(s->Seek(INT64_MIN, soFromEnd), 0);
    EXPECT_EQ(s->Seek(INT64_MAX, soFromBeginning), 100);
    EXPECT_EQ(s->Seek(-1, soFromEnd), 99);
  }
  std::remove(path.c_str());
}

TEST(StMemoryMappedFile, SparseFileBeyondFourGiBKeepsItsSize) {
  const std::string path = TempFile("mapped5g");
  {
    TFileStream f(path, fmCreate);
    f.SetSize(int64_t(5) << 30);
  }
  {
    // The maximum is far below the existing size and neither cuts the file nor blocks writes
    // inside it: the data size stays 5 GiB and 3 bytes land at 4.5 GiB.
    TStMemoryMappedFile m(path, 1000, false, false);
    EXPECT_EQ(m.GetDataSize(), int64_t(5) << 30);
    m.Seek(int64_t(9) << 29, soFromBeginning);
    EXPECT_EQ(m.Write("abc", 3), 3);
  }
  EXPECT_EQ(FileSize(path), int64_t(5) << 30);
  std::remove(path.c_str());
}

TEST(StMemoryMappedFile, SharedBlockIsPrivateBoundedAndRemovedByItsCreator) {
  const std::string shm = std::string("/dev/shm") + TStMemoryMappedFile::SharedName;
  {
    TStMemoryMappedFile creator("", 100, false, true);
    struct stat st {};
    ASSERT_EQ(::stat(shm.c_str(), &st), 0);
    // Only the owner may read or write the block.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The 100 data bytes are preceded by a 6-byte header, hence 106.
    EXPECT_EQ(st.st_size, 106);
    EXPECT_EQ(creator.Write("hello", 5), 5);
    {
      TStMemoryMappedFile other("", 5, false, true);  // mapped at the block's own size
      EXPECT_EQ(other.GetDataSize(), 5);
      char b[8] = {};
      EXPECT_EQ(other.Read(b, 8), 5);
      EXPECT_EQ(std::string(b), "hello");
      // The read left the position at 5, and the write succeeds there although this stream asked
      // for a maximum of 5, because the size the creator gave the block counts.
      EXPECT_EQ(other.Write("!", 1), 1);
      // another user of the block claims 2^31 bytes: reads stop at the block
      FILE* f = std::fopen(shm.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      // The four bytes after the first are the data size, lowest byte first: 0x80000000 is 2^31.
      // Opening with "r+b" overwrites them in place without emptying the block.
      const uint8_t header[5] = {6, 0x00, 0x00, 0x00, 0x80};
      std::fwrite(header, 1, 5, f);
      std::fclose(f);
    }
    // The claimed size is cut to the 100 bytes the block was made with, so the megabyte read below
    // returns 100.
    EXPECT_EQ(creator.GetDataSize(), 100);
    std::vector<char> all(1 << 20);
    creator.Seek(0, soFromBeginning);
    EXPECT_EQ(creator.Read(all.data(), int64_t(all.size())), 100);
    EXPECT_EQ(std::string(all.data(), 6), "hello!");
    // A negative count reads nothing and returns 0.
    EXPECT_EQ(creator.Read(all.data(), -5), 0);
  }
  struct stat st {};
  // The second stream's end left the block usable for its creator; the name disappears when the
  // creator itself is destroyed.
  EXPECT_NE(::stat(shm.c_str(), &st), 0);
}

}  // namespace
