/*
 * Exercises the regular-expression engine on single lines (CheckString, ReplaceString), on streams
 * (TStStreamRegEx::Execute) and from file to file (TStRegEx). A test sets the patterns and
 * options, runs a search, then reads the match position, the output or the counters; bad patterns,
 * unusable files and abandoned searches arrive as ECbRegExError with a numeric code. Expected
 * results come from tables, from fnmatch and grep run alongside, from recorded Python matches, and
 * from comparing the engine with its own memo switched off. Cost is held down either by step
 * limits or by measuring processor time and memory in a forked child. Test files share one
 * temporary folder per process.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shell/st_errors.h"
#include "shell/st_regex.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/cpu_time.h"

namespace {

// Empty text yields an empty list rather than a list with one empty line, so Lines("") stands for
// "no pattern given".
TStringList Lines(const std::string& text) {
  TStringList l;
  if (!text.empty()) l.Add(text);
  return l;
}

struct Found {
  bool ok;
  TMatchPosition pos;
};

// A new engine per call, so no pattern, option or counter carries over between checks.
Found Check(const std::string& pattern, const std::string& line, bool ignoreCase = false, bool memo = true) {
  TStStreamRegEx re;
  re.IgnoreCase = ignoreCase;
  re.UseMatchMemo = memo;
  re.SetMatchPatSL(Lines(pattern));
  // Initialised because the memo comparison reads the positions even when neither search matched.
  Found f{};
  f.ok = re.CheckString(line, f.pos);
  return f;
}

std::string Replace(const std::string& pattern, const std::string& replacement, std::string line,
                    int32_t* replaced = nullptr) {
  TStStreamRegEx re;
  re.SetMatchPatSL(Lines(pattern));
  re.SetReplacePatSL(Lines(replacement));
  TMatchPosition pos;
  re.ReplaceString(line, pos);
  // Despite its name, the counter goes up per replacement: "banana" with "a" replaced gives 3 for
  // a single line.
  if (replaced) *replaced = re.LinesReplaced;
  return line;
}

// The code and message of the regular-expression error compiling raises; 0 when none.
int32_t CompileCode(const std::string& pattern, std::string* message = nullptr) {
  try {
    TStStreamRegEx re;
    // Compiles without searching a line, so an error caught here stems from the pattern itself.
    re.CompileForCheck(pattern, false);
  } catch (const ECbRegExError& e) {
    if (message) *message = e.what();
    return e.ErrorCode;
  }
  return 0;
}

// A folder of this process's own, removed when it ends.
std::string TempDir() {
  // Created on the first call and removed by the static's destructor at normal process exit.
  // Forked children leave through _exit, so their copy of this object does not delete the folder
  // under the parent.
  static const struct Folder {
    std::string path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "st-regex-XXXXXX").string();
      // mkdtemp overwrites the X characters in place, hence the writable local string.
      path = mkdtemp(pattern.data());
    }
    ~Folder() {
      // The error_code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return folder.path;
}

// Binary mode keeps "\r\n" as it is, which the comparisons depend on. A file that can't be opened
// reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Alternation binds the single elements beside it: "ab|cd" is a, then b or c, then d, so it takes
// "abd" but not "ab". An optional element does not give back what it took, so "a?a" fails on "a".
// A leading "*", an unmatched ")" and the reversed range in "[9-0]" are literal characters.
TEST(StRegEx, MatchesTheDocumentedCases) {
  struct Case {
    std::string pattern, line;
    bool ok;
    // Positions count from 1 and are in bytes. A matched "\n" adds two to the length for the line
    // end, so "a\n" on the line "a" has length 3.
    int32_t start, length;  // checked when ok
    bool ignoreCase = false;
  } cases[] = {
      {"ab|cd", "abd", true, 1, 3},
      {"ab|cd", "acd", true, 1, 3},
      {"ab|cd", "ab", false, 0, 0},
      {"ab|cd", "cd", false, 0, 0},
      {"(ab)|(cd)", "ab", true, 1, 2},
      {"(ab)|(cd)", "xcd", true, 2, 2},
      {"a?a", "a", false, 0, 0},
      {"x*", "abc", true, 1, 0},
      {"[a-c]", "B", true, 1, 1, true},
      {"[a-c]", "B", false, 0, 0},
      {"*x", "a*x", true, 2, 2},
      {"*x", "x", false, 0, 0},
      {"a)b", "a)b", true, 1, 3},
      {"b+", "abbbc", true, 2, 3},
      {"(ab)*b", "abab", true, 1, 4},
      {"[\\]]", "]", true, 1, 1},
      {"[\\]]", "\\", false, 0, 0},
      {"[a-]", "-", true, 1, 1},
      {"[a-]", "b", false, 0, 0},
      {"[9-0]", "-", true, 1, 1},
      {"[9-0]", "0", true, 1, 1},
      {"[9-0]", "5", false, 0, 0},
      {"^ab", "xab", false, 0, 0},
      {"b$", "ab", true, 2, 1},
      {"b$", "ba", false, 0, 0},
      {"a\\nb", "a", false, 0, 0},
      {"a\\n", "a", true, 1, 3},
      {"\\h+", "zF0x", true, 2, 2},
      {"\\w", "ab,c", true, 3, 1},
      {"a.c", "a\rc", false, 0, 0},
      {"[^b]", "b\r", false, 0, 0},
      {"a|*", "*", true, 1, 1},
      {"a\\", "a\\", true, 1, 2},
      {"\xC3\xA4", "\xC3\x84\xC3\xA4", true, 3, 2, true},  // bytes above 0x7F stay as they are
      {"[^\xC3]", "\xC3\xA4", true, 2, 1},
  };
  for (auto& c : cases) {
    Found f = Check(c.pattern, c.line, c.ignoreCase);
    EXPECT_EQ(f.ok, c.ok) << c.pattern << " on " << c.line;
    if (c.ok && f.ok) {
      EXPECT_EQ(f.pos.StartPos, c.start) << c.pattern << " on " << c.line;
      EXPECT_EQ(f.pos.Length, c.length) << c.pattern << " on " << c.line;
      // EndPos is inclusive, so the empty match of "x*" at 1 has EndPos 0.
      EXPECT_EQ(f.pos.EndPos, c.start + c.length - 1) << c.pattern;
    }
  }
}

TEST(StRegEx, ClassesKeepAtMost255Members) {
  // The 255 copies of x use up the whole class, because duplicates count as members; every y comes
  // after the limit and is dropped.
  const std::string many = "[" + std::string(255, 'x') + std::string(45, 'y') + "]";
  EXPECT_TRUE(Check(many, "x").ok);
  EXPECT_FALSE(Check(many, "y").ok);
}

TEST(StRegEx, CompilationErrorsGiveTheirCodesAndMessages) {
  struct Case {
    std::string pattern;
    int32_t code;
    // Left empty where only the code is checked.
    std::string message;
  } cases[] = {
      {"(a*)*", 302, "A * or + operand could be empty"},
      {"(\\.?)+", 302, "A * or + operand could be empty"},
      {"x**", 294, "Closure cannot immediately follow BegOfLine, EndOfLine or another closure"},
      {"x+?", 294, ""},
      {"x?*", 294, ""},
      {"x?+", 294, ""},
      {"x??", 294, ""},
      {"^*", 294, ""},
      {"$+", 294, ""},
      {"b*|c", 292, "Alternation cannot immediately follow a closure marker"},
      {"b?|c", 292, ""},
      {"(ab", 295, "Error detected near end of pattern"},
      {"[ab", 291, "Problem in expanding character class"},
      {"{ab", 296, "Unbalanced tag marker"},
      {"|a", 290, "Unknown error creating a pattern token"},
      {"(|a)", 290, ""},
      {"a||b", 290, ""},
      {std::string(300, '('), 298, "Pattern exceeds MaxPatLen"},
  };
  for (auto& c : cases) {
    std::string message;
    EXPECT_EQ(CompileCode(c.pattern, &message), c.code) << c.pattern;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.pattern;
    }
  }
  // An unmatched ")" or "}" and a "*" with nothing before it to repeat are accepted as ordinary
  // characters.
  for (const char* fine : {"(a*)", "(ab)*", "a)b", "*a", "}a{b}", "a|*", "(a)?b"}) EXPECT_EQ(CompileCode(fine), 0) << fine;
}

// A group whose one element, any character or a class included, may repeat zero times.
TEST(StRegEx, AnyOneElementGroupUnderAClosureMayBeEmpty) {
  for (const char* pattern : {"(.*)*", "([ab]*)*", "(\\h*)*", "([^a]?)+"}) EXPECT_EQ(CompileCode(pattern), 302) << pattern;
  // These pass because "?" does not repeat its operand, and because the x in "(\h*x)*" makes every
  // repetition take at least one character.
  for (const char* fine : {"(.*)", "([ab]*)?", "(\\h*x)*"}) EXPECT_EQ(CompileCode(fine), 0) << fine;
}

// Two levels give "((ab)+)+".
std::string NestedPlusGroups(int levels) {
  return std::string(size_t(levels), '(') + "ab" + [&] {
    std::string closing;
    for (int i = 0; i < levels; ++i) closing += ")+";
    return closing;
  }();
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// "x+" copies x: nested "+" groups would double the pattern per level.
TEST(StRegEx, NestedPlusGroupsAreRefusedBeforeTheyGrow) {
  // Doubling per level would turn 22 levels into about four million copies of "ab", so the refusal
  // has to come while the pattern is still being built.
  for (int levels : {22, 30}) EXPECT_EQ(CompileCode(NestedPlusGroups(levels)), 298) << levels;
  EXPECT_TRUE(Check(NestedPlusGroups(3), "xababab").ok);
  EXPECT_EQ(Check(NestedPlusGroups(3), "xababab").pos.StartPos, 2);
  // Three levels still compile and take all three "ab" after the x: start 2, length 6.
  EXPECT_EQ(Check(NestedPlusGroups(3), "xababab").pos.Length, 6);
  EXPECT_FALSE(Check(NestedPlusGroups(3), "xa b").ok);
}

// The matcher recurses per closure: patterns with very many are refused, a few hundred still match.
TEST(StRegEx, PatternsWithTooManyClosuresAreRefused) {
  for (int closures : {10000, 100000}) EXPECT_EQ(CompileCode(Repeated("a*", closures)), 298) << closures;
  // Groups are limited as well: this pattern holds no closure at all.
  EXPECT_EQ(CompileCode(Repeated("(a)", 600)), 298);
  // From position 1 all closures are empty and "b" meets "c". From position 2 the first closure
  // takes the four letters, the other 399 match nothing, and "b" ends a match of length 5.
  const Found f = Check(Repeated("a*", 400) + "b", "caaaab");
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.pos.StartPos, 2);
  EXPECT_EQ(f.pos.Length, 5);
}

// Code and the replaced line of a rewrite; the code is 0 when it ran.
std::pair<int32_t, std::string> TryReplace(const std::string& pattern, const std::string& replacement,
                                           const std::string& line) {
  try {
    return {0, Replace(pattern, replacement, line)};
  } catch (const ECbRegExError& e) {
    return {e.ErrorCode, line};
  }
}

TEST(StRegEx, BacktrackingRewritesEndWithinTheirBudget) {
  const std::string pattern = ".*a.*a.*a.*a.*a.*a.*a.*b";
  // substr(3) cuts the leading ".*a", and the tagged group supplies that "a" instead.
  const std::string tagInGroup = "({a})" + pattern.substr(3);  // searched without the memo
  // a short line: the right rewrite, tagged or not
  const std::string shortLine = "aaaaaaab" + std::string(24, 'a');
  EXPECT_EQ(TryReplace(pattern, "x", shortLine), std::make_pair(0, "x" + std::string(24, 'a')));
  EXPECT_EQ(TryReplace("({a}).*a.*b", "<\\1>", shortLine), std::make_pair(0, "<a>" + std::string(24, 'a')));
  // a long one: the right rewrite or 298, never hours
  const std::string line = "aaaaaaab" + std::string(992, 'a');
  for (const std::string& tagged : {pattern, tagInGroup}) {
    const auto [code, result] = TryReplace(tagged, "x", line);
    if (code == 0) {
      EXPECT_EQ(result, "x" + std::string(992, 'a')) << tagged;
    } else {
      EXPECT_EQ(code, 298) << tagged;
    }
  }
  // Without the memo the long tail must exhaust the budget, so here a correct answer is not
  // accepted in place of 298.
  EXPECT_EQ(TryReplace(tagInGroup, "x", line).first, 298);
}

// A long line with a few closures: the search answers, or gives up with 298 instead of running on.
TEST(StRegEx, MatchingALongLineGivesUpWithinItsBudget) {
  TStStreamRegEx re;
  re.MaxLineLength = 2000000;
  re.SetMatchPatSL(Lines(".*a.*a.*b"));
  TMatchPosition pos;
  int32_t code = 0;
  try {
    // Either outcome is allowed: an answer of false, or giving up with 298.
    EXPECT_FALSE(re.CheckString(std::string(200000, 'a'), pos));
  } catch (const ECbRegExError& e) {
    code = e.ErrorCode;
  }
  EXPECT_TRUE(code == 0 || code == 298) << code;
  // The same object must still work after a search that gave up. With "b" at the very end, the
  // match is found with little backtracking.
  EXPECT_TRUE(re.CheckString(std::string(200000, 'a') + "b", pos));
}

// Closures over one character cost work linear in the line: searches of long log lines answer
// within a step ceiling of a few steps per byte.
TEST(StRegEx, ClosuresOverOneCharacterSearchLongLinesInLinearWork) {
  // Builds 1,200 copies of a 25-byte phrase. It has many places where "request" matches but no
  // "ERROR", which tempts a matcher to retry from each of them.
  std::string served;
  while (served.size() < 30000) served += " request served in 12 ms;";
  struct Case {
    std::string pattern, line;
    bool found;
    int32_t start;
  } cases[] = {
      {".*ERROR", std::string(10000, 'x'), false, 0},
      {".*ERROR", std::string(100000, 'x'), false, 0},
      {".*ERROR", std::string(99995, 'x') + "ERROR", true, 1},
      {".*request.*ERROR", "request id=1 ERROR" + served, true, 1},
      {".*request.*ERROR", "request id=1 OK" + served, false, 0},
      {"[a-z]*ERROR", std::string(50000, 'a') + "ERROR", true, 1},
      {"x[^E]*E", "q" + std::string(50000, 'x'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + std::to_string(c.line.size()) + " bytes");
    for (bool ignoreCase : {false, true}) {
      TStStreamRegEx re;
      re.IgnoreCase = ignoreCase;
      re.MaxLineLength = 200000;
      // Sixteen steps a byte allows 1.6 million for the 100,000-byte line. Rescanning the rest of
      // the line from every start would take about five billion.
      re.MatchStepLimit = 16 * int64_t(c.line.size());
      re.SetMatchPatSL(Lines(c.pattern));
      TMatchPosition pos;
      EXPECT_EQ(re.CheckString(c.line, pos), c.found);
      if (c.found) EXPECT_EQ(pos.StartPos, c.start);
    }
  }
  // A search that does give up says so in words of its own.
  TStStreamRegEx re;
  // Far too few steps for 500 characters, so the refusal is certain and its wording can be
  // checked.
  re.MatchStepLimit = 100;
  re.SetMatchPatSL(Lines("(ab)*(ab)*c"));
  TMatchPosition pos;
  try {
    re.CheckString(std::string(500, 'a'), pos);
    ADD_FAILURE() << "no refusal";
  } catch (const ECbRegExError& e) {
    EXPECT_EQ(e.ErrorCode, 298);
    EXPECT_STREQ(e.what(), "The search gave up on a line too complex for the pattern");
  }
}

// A log file of 3,000-byte lines under a line limit of 4,096: the one line holding ERROR is written.
TEST(StRegExFiles, LongLinesOfAFileAreSearchedWhole) {
  const std::string in = TempDir() + "/log.txt", out = TempDir() + "/errors.txt";
  std::string text, wanted;
  for (int i = 0; i < 40; ++i) {
    std::string line = "2026-12-14 line " + std::to_string(i) + " ";
    // Pads to 2,995 bytes. "ERROR" and "INFO." are both five long, so every line is exactly 3,000
    // bytes and the deciding word sits at its end, where a cut line would lose it.
    line += std::string(3000 - line.size() - 5, 'i');
    line += i == 27 ? "ERROR" : "INFO.";
    if (i == 27) wanted = line;
    text += line + "\r\n";
  }
  WriteFile(in, text);
  TStRegEx r;
  r.InputFile = in;
  r.OutputFile = out;
  r.MaxLineLength = 4096;
  r.SetMatchPatSL(Lines(".*ERROR"));
  EXPECT_TRUE(r.Execute());
  EXPECT_EQ(ReadFile(out), wanted + "\r\n");
  EXPECT_EQ(r.GetLinesMatched(), 1);
  EXPECT_EQ(r.GetLineCount(), 40);
}

// "&" inserts the whole match and "\1" a tagged part, while "\0" is just the digit 0. An empty
// match is not replaced, so "x*" leaves "ab" alone and counts 0. In the last row "\n" writes a
// carriage return and line feed, "\z" writes nothing and "\t" a tab.
TEST(StRegEx, RewritesWithTagsDittoAndEscapes) {
  struct Case {
    std::string pattern, replacement, line, result;
    int32_t replaced;
  } cases[] = {
      {"{a}{b}", "\\2\\1", "ab", "ba", 1},
      {"a", "&&", "banana", "baanaanaa", 3},
      {"a", "\\0", "ab", "0b", 1},
      {"a", "X", "banana", "bXnXnX", 3},
      {"x*", "-", "ab", "ab", 0},
      {"{b+}c", "<\\1>", "abbbc", "a<bbb>", 1},
      {"b", "\\n\\z\\t", "ab", "a\r\n\t", 1},
  };
  for (auto& c : cases) {
    int32_t replaced = -1;
    EXPECT_EQ(Replace(c.pattern, c.replacement, c.line, &replaced), c.result) << c.pattern << " -> " << c.replacement;
    EXPECT_EQ(replaced, c.replaced) << c.pattern;
  }
}

TEST(StRegEx, DosMasksConvertAndMatchNamesLiterally) {
  TStStreamRegEx re;
  ASSERT_TRUE(re.DOSMasksToRegEx("*.txt;a?c"));
  // Every mask becomes a group ending in "\n", so it has to reach the end of the name: "*.txt"
  // can't take "readme.txt.bak". A mask that opens with a literal is anchored at the start through
  // "(^[a])".
  EXPECT_EQ(re.GetMatchPattern()[0], "(.*\\.txt\\n)|((^[a]).?c\\n)");
  // A list without a single mask returns false and leaves the earlier pattern in place, as the
  // next line confirms.
  EXPECT_FALSE(re.DOSMasksToRegEx(";;"));
  EXPECT_EQ(re.GetMatchPattern()[0], "(.*\\.txt\\n)|((^[a]).?c\\n)");

  // Characters special to the regular-expression syntax have to be literal in a mask. A final ".*"
  // also accepts a name without an extension, so "*.*" takes "README" and even an empty name,
  // whereas "a.*" still refuses "ab".
  struct Case {
    std::string mask, name;
    bool ok;
    bool ignoreCase = true;
  } cases[] = {
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "readme.txt", false, false},
      {"*.txt", "readme.txt.bak", false},
      {"photo(1).jpg", "photo(1).jpg", true},
      {"photo(1).jpg", "photo1.jpg", false},
      {"a+b*.png", "a+b1.png", true},
      {"a+b*.png", "aab.png", false},
      {"x(1", "x(1", true},
      {"x[1", "x[1", true},
      {"x{1", "x{1", true},
      {"x{1}", "x{1}", true},
      {"a|b", "a|b", true},
      {"a|b", "a", false},
      {"^x$", "^x$", true},
      {"]x", "]x", true},
      {"\\x", "\\x", true},
      {"^x", "x", false},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", "", true},
      {"a.*", "a", true},
      {"a.*", "a.txt", true},
      {"a.*", "ab", false},
      {"?b", "ab", true},
      {"?b", "b", false},
  };
  for (auto& c : cases) {
    TStRegEx r;
    r.IgnoreCase = c.ignoreCase;
    ASSERT_TRUE(r.DOSMasksToRegEx(c.mask)) << c.mask;
    TMatchPosition pos;
    EXPECT_EQ(r.CheckString(c.name, pos), c.ok) << c.mask << " on " << c.name;
  }
}

// glibc's fnmatch agrees on masks of literals and "*".
TEST(StRegEx, DosMasksAgreeWithFnmatch) {
  // The fixed seed repeats the same masks and names on every run, so a failure can be reproduced.
  std::mt19937 rng(11);
  const std::string alphabet = "aB.";
  for (int i = 0; i < 3000; ++i) {
    std::string mask, name;
    // One to five characters, about a third of them "*". The names below have up to six and may be
    // empty.
    for (int k = int(rng() % 5) + 1; k > 0; --k) mask += (rng() % 3 == 0) ? '*' : alphabet[rng() % 3];
    for (int k = int(rng() % 7); k > 0; --k) name += "abAB."[rng() % 5];
    TStRegEx r;
    r.IgnoreCase = true;
    ASSERT_TRUE(r.DOSMasksToRegEx(mask));
    TMatchPosition pos;
    const bool expected = fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    // DOS masks: a last ".*" also takes a name without an extension
    const bool dosExtension = mask.size() >= 3 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
                              fnmatch(mask.substr(0, mask.size() - 2).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    EXPECT_EQ(r.CheckString(name, pos), expected || dosExtension) << mask << " on " << name;
  }
}

// Random patterns of the shared syntax with Python's first match (tests/data/regex).
TEST(StRegEx, FirstMatchesAgreeWithPython) {
  // Each row holds pattern, subject, start and end, separated by tabs. A negative start records
  // that Python found no match.
  std::ifstream f(std::string(BRELLWICK_TEST_DATA) + "/regex/python_oracle.txt");
  ASSERT_TRUE(f.good());
  std::string row;
  int cases = 0;
  while (std::getline(f, row)) {
    std::stringstream fields(row);
    std::string pattern, subject, start, end;
    std::getline(fields, pattern, '\t');
    std::getline(fields, subject, '\t');
    std::getline(fields, start, '\t');
    std::getline(fields, end, '\t');
    Found found = Check(pattern, subject);
    const int expectedStart = std::stoi(start), expectedEnd = std::stoi(end);
    ++cases;
    ASSERT_EQ(found.ok, expectedStart >= 0) << pattern << " on " << subject;
    if (found.ok) {
      // Python counts from 0 with an exclusive end. A match on the first two characters is 0 and 2
      // there, and StartPos 1 and EndPos 2 here: the start shifts by one and the ends are equal.
      EXPECT_EQ(found.pos.StartPos - 1, expectedStart) << pattern << " on " << subject;
      EXPECT_EQ(found.pos.EndPos, expectedEnd) << pattern << " on " << subject;
    }
  }
  // Guards against a shortened data file, which would otherwise pass with fewer comparisons.
  EXPECT_EQ(cases, 3000);
}

// grep -E agrees on which lines are selected, for literals, ".", classes, anchors and
// single-element "*" and "+".
TEST(StRegEx, SelectedLinesAgreeWithGrep) {
  std::mt19937 rng(5);
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    std::string line;
    for (int k = int(rng() % 10); k > 0; --k) line += "abcx"[rng() % 4];
    lines.push_back(line);
    text += line + "\n";
  }
  const std::string file = TempDir() + "/grep-lines.txt";
  WriteFile(file, text);
  const char* singles[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "x"};
  for (int i = 0; i < 150; ++i) {
    std::string pattern;
    if (rng() % 4 == 0) pattern += '^';
    for (int k = int(rng() % 4) + 1; k > 0; --k) {
      pattern += singles[rng() % 8];
      // Two of five elements get a closure. There is at most one per element, because a second in
      // a row is a compile error here.
      const unsigned q = rng() % 5;
      if (q == 0) pattern += '*';
      if (q == 1) pattern += '+';
    }
    if (rng() % 4 == 0) pattern += '$';
    // The C locale makes grep compare bytes, as the engine does. The single quotes are sufficient
    // because the generated patterns contain none.
    FILE* grep = popen(("LC_ALL=C grep -E -n '" + pattern + "' " + file).c_str(), "r");
    std::vector<int32_t> expected;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, grep)) expected.push_back(std::atoi(buffer));
    pclose(grep);

    TMemoryStream in;
    in.WriteBuffer(text.data(), int64_t(text.size()));
    TStStreamRegEx re;
    // The text ends its lines with a bare line feed, unlike the "\r\n" input of the other runs.
    re.InLineTerminator = ltLF;
    re.InputStream = &in;
    // Counting alone needs no output stream; without this option the run would stop with 299.
    re.SetOptions({ooCountOnly});
    re.SetMatchPatSL(Lines(pattern));
    std::vector<int32_t> selected;
    // Collects the numbers of the matching lines, to be compared in order with those from grep.
    re.OnMatch = [&](void*, const TMatchPosition& p) { selected.push_back(p.LineNum); };
    re.Execute();
    EXPECT_EQ(selected, expected) << pattern;
    EXPECT_EQ(re.LinesMatched, int32_t(expected.size()));
  }
}

// The memo of failed (node, position) pairs changes no result.
TEST(StRegEx, ResultsWithAndWithoutTheMemoAreIdentical) {
  std::mt19937 rng(3);
  const char* atoms[] = {"a", "b", ".", "[ab]", "[^b]", "(ab)", "(a|b)", "(a*b)", "{a}", "^", "$", "\\n"};
  // Two empty entries of six leave about a third of the elements without a suffix.
  const char* suffixes[] = {"", "", "*", "+", "?", "|b"};
  int compared = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string pattern;
    for (int k = int(rng() % 5) + 1; k > 0; --k) {
      pattern += atoms[rng() % 12];
      pattern += suffixes[rng() % 6];
    }
    std::string line;
    // Odd rounds use lines of up to 11 characters, even rounds up to 39.
    for (int k = int(rng() % (i % 2 ? 12 : 40)); k > 0; --k) line += "abc"[rng() % 3];
    // Many random combinations do not compile, such as a closure after "^". They are skipped, and
    // the count at the end ensures that enough comparisons remain.
    if (CompileCode(pattern) != 0) continue;
    const Found with = Check(pattern, line, false, true);
    const Found without = Check(pattern, line, false, false);
    ASSERT_EQ(with.ok, without.ok) << pattern << " on " << line;
    ASSERT_EQ(with.pos.StartPos, without.pos.StartPos) << pattern << " on " << line;
    ASSERT_EQ(with.pos.EndPos, without.pos.EndPos) << pattern << " on " << line;
    ++compared;
  }
  EXPECT_GT(compared, 50000);
}

TEST(StRegEx, NestedClosuresDoNotRetryFailedPositions) {
  TStRegEx r;
  ASSERT_TRUE(r.DOSMasksToRegEx("*a*a*a*a*a*a*a*b"));
  TMatchPosition pos;
  // With no "b" in the name, every way of sharing the letters among the closures fails. Trying
  // each of them would not finish, so this passes in reasonable time only if failures are
  // remembered.
  EXPECT_FALSE(r.CheckString(std::string(255, 'a'), pos));
  EXPECT_TRUE(r.CheckString(std::string(255, 'a') + "b", pos));
}

// ---- runs over streams

struct TRun {
  std::string output;
  TStStreamRegEx re;
  bool result = false;
  // Set patterns and options on re before calling this. The engine keeps pointers to the two local
  // streams, which are valid only until Go returns. If Execute throws, output stays as it was, but
  // the counters in re can still be read.
  void Go(const std::string& input) {
    TMemoryStream in, out;
    in.WriteBuffer(input.data(), int64_t(input.size()));
    re.InputStream = &in;
    re.OutputStream = &out;
    result = re.Execute();
    output.assign(static_cast<char*>(out.Memory()), size_t(out.GetSize()));
  }
};

// ---- cost of hostile searches

// What some work cost in a child process: its answer, its processor time and the most memory it
// held above the start (counted by the allocator in sanitizer builds, else the growth of the
// resident peak).
struct TChildCost {
  std::string answer;
  // The negative defaults mark a measurement that was not taken.
  double cpuSeconds = -1;
  int64_t heldBytes = -1;
};

// The field name includes its colon, as in "VmRSS:". stol skips the blanks and stops at the unit;
// -1 means that no such line was found.
long ResidentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// The child sends "cpu held answer" through a pipe and the parent parses it. Since the work runs
// in another process, nothing it changes in memory reaches the caller; only the returned text and
// files on disk do.
TChildCost CostInChild(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {"no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the resident peak starts again from now
    }
    // Read after the peak has been reset, so the later peak minus this value is the growth caused
    // by the work.
    const long residentBefore = ResidentKiB("VmRSS:");
    std::string answer;
    int64_t held = -1;
    const double cpuBefore = CpuSeconds();
    {
      // Its scope encloses the work alone, which leaves the building of the report out of the
      // memory figure.
      TAllocationWatch watch;
      try {
        answer = work();
      } catch (const ECbRegExError& e) {
        // An engine error becomes part of the answer, as code, blank and message, so tests can
        // compare it like any result.
        answer = std::to_string(e.ErrorCode) + " " + e.what();
      }
      held = watch.Available() ? watch.PeakHeld() : (ResidentKiB("VmHWM:") - residentBefore) * 1024;
    }
    const std::string report = std::to_string(CpuSeconds() - cpuBefore) + " " + std::to_string(held) + " " + answer;
    if (write(channel[1], report.data(), report.size()) < 0) _exit(2);
    // _exit skips static destructors and the rest of the test program. A normal exit would remove
    // the temporary folder the parent still uses.
    _exit(0);
  }
  // The parent must close its own writing end, or the read loop below would wait forever for the
  // end of the data.
  close(channel[1]);
  std::string report;
  char buffer[4096];
  // Reads to the end before waiting for the child: a report larger than the pipe's buffer would
  // otherwise block the child while the parent waits for it.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"the child failed: " + report};
  TChildCost cost;
  std::istringstream in(report);
  in >> cost.cpuSeconds >> cost.heldBytes;
  // Drops the one blank before the answer. The null delimiter then takes the rest whole, with any
  // blanks and line breaks in it.
  in.get();
  std::getline(in, cost.answer, '\0');
  return cost;
}

std::string Answer(bool found) { return found ? "true" : "false"; }

// Processor time in sanitizer builds runs three to five times as long, the more so on a machine
// loaded by parallel builds; the memory bound holds alike.
#ifdef BRELLWICK_ALLOCATION_WATCH
constexpr double kSlowdown = 5;
#else
constexpr double kSlowdown = 1;
#endif

// The same "code message" form in which CostInChild and the run test below render a caught error.
const std::string kGaveUp = "298 The search gave up on a line too complex for the pattern";

// Searches whose failed pairs are many: the memo holds a fixed table (its pairs beyond are not
// noted), and the work stays within the step ceiling, so they answer or give up within seconds
// and tens of megabytes.
TEST(StRegEx, TheMatchMemoHoldsAFixedTableOnLongLines) {
  std::string abcd;
  while (abcd.size() < (4u << 20)) abcd += "abcd";
  // Neither "Q" nor "e" occurs in its line, so the search can't succeed early and has to rule out
  // every start.
  const struct {
    std::string pattern, line;
  } cases[] = {
      {Repeated("a*", 400) + "Q", std::string(64 << 10, 'q')},
      {".*a.*b.*c.*d.*e", abcd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 20) + " on " + std::to_string(c.line.size()) + " bytes");
    const TChildCost cost = CostInChild([&] {
      TStStreamRegEx re;
      re.SetMatchPatSL(Lines(c.pattern));
      TMatchPosition pos;
      return Answer(re.CheckString(c.line, pos));
    });
    // Both outcomes are correct; what counts is the time and memory spent on reaching one.
    EXPECT_TRUE(cost.answer == "false" || cost.answer == kGaveUp) << cost.answer;
    EXPECT_LT(cost.cpuSeconds, 2.0 * kSlowdown);
    // Catches the -1 of a measurement that never arrived, which would pass the upper bound
    // unnoticed.
    EXPECT_GE(cost.heldBytes, 0);
    EXPECT_LT(cost.heldBytes, 64 << 20);
  }
  // What is there is still found.
  EXPECT_TRUE(Check(Repeated("a*", 400) + "Q", std::string(1000, 'q') + "aQ").ok);
  const Found f = Check(".*a.*b.*c.*d.*e", abcd + "e");
  EXPECT_TRUE(f.ok);
  // The first ".*" starts at the first byte and "e" is the last, so the match spans the whole
  // line: 4,194,304 bytes and one more.
  EXPECT_EQ(f.pos.Length, int32_t(abcd.size() + 1));
}

// Random words of 2 to 9 letters, each followed by a blank, up to about `bytes`.
std::string Words(std::mt19937& rng, size_t bytes) {
  std::string line;
  // A word and its blank take at most 10 bytes, so the result stays shorter than the size asked
  // for.
  while (line.size() + 10 < bytes) {
    for (int k = 2 + int(rng() % 8); k > 0; --k) line += char('a' + rng() % 26);
    line += ' ';
  }
  return line;
}

// A closure over a group fails from the ends of its repetitions alike: a file search with one
// costs work linear in the file, and a whole run is bounded, not only each line.
TEST(StRegExFiles, ClosuresOverGroupsSearchAFileInLinearWork) {
  std::mt19937 rng(7);
  const struct {
    int lines;
    size_t bytes;
    int32_t limit;
  } files[] = {{50, 10000, 16384}, {500, 1000, 1024}};
  for (const auto& f : files) {
    SCOPED_TRACE(std::to_string(f.lines) + " lines of " + std::to_string(f.bytes) + " bytes");
    const std::string in = TempDir() + "/words.txt", out = TempDir() + "/upstream.txt";
    std::string text, wanted;
    for (int i = 0; i < f.lines; ++i) {
      std::string line = Words(rng, f.bytes);
      // Appends first and then copies, so wanted holds the finished line. It is at most 999 + 8 =
      // 1,007 bytes in the second file, which fits the limit of 1,024 and is not cut.
      if (i == f.lines * 3 / 5) wanted = line += "upstream";
      text += line + "\r\n";
    }
    WriteFile(in, text);
    const TChildCost cost = CostInChild([&] {
      TStRegEx r;
      r.InputFile = in;
      r.OutputFile = out;
      r.MaxLineLength = f.limit;
      r.SetMatchPatSL(Lines("([a-z]+ )*upstream"));
      const bool found = r.Execute();
      return Answer(found) + " " + std::to_string(r.GetLinesMatched());
    });
    EXPECT_EQ(cost.answer, "true 1");
    // The child wrote this file; the parent can check it because the folder survives the child's
    // exit.
    EXPECT_EQ(ReadFile(out), wanted + "\r\n");
    EXPECT_LT(cost.cpuSeconds, 2.0 * kSlowdown);
  }
  const std::string longLine = Words(rng, 100000);
  const TChildCost cost = CostInChild([&] {
    TStStreamRegEx re;
    re.SetMatchPatSL(Lines("([a-z]+ )*upstream"));
    TMatchPosition pos;
    // Two searches in one child give one joined answer: false without the final word, true with
    // it.
    return Answer(re.CheckString(longLine, pos)) + Answer(re.CheckString(longLine + "upstream", pos));
  });
  EXPECT_EQ(cost.answer, "falsetrue");
  EXPECT_LT(cost.cpuSeconds, 2.0 * kSlowdown);
}

// Lines of 10,000 bytes each within their own budget (about 8 million steps): a run of them
// gives up with 298 and its words once it has spent its allowance (here 20 million steps) and
// its share of 64 per byte read; two such lines answer.
TEST(StStreamRegEx, AWholeRunGivesUpOnceItsBudgetIsSpent) {
  for (int lines : {2, 50}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string input;
    for (int i = 0; i < lines; ++i) input += std::string(10000, 'q') + "\r\n";
    TRun run;
    run.re.MaxLineLength = 16384;
    // Two lines cost about 16 million steps, below the allowance. Three cost about 24 million,
    // more than the 20 million plus roughly 1.9 million for 30,000 bytes, so the run stops on the
    // third line, as the line count below confirms.
    run.re.RunStepAllowance = 20000000;
    run.re.SetMatchPatSL(Lines(Repeated("a*", 400) + "Q"));
    std::string answer;
    try {
      run.Go(input);
      answer = Answer(run.result);
    } catch (const ECbRegExError& e) {
      answer = std::to_string(e.ErrorCode) + " " + e.what();
    }
    EXPECT_EQ(answer, lines == 2 ? "false" : kGaveUp);
    EXPECT_EQ(run.re.LineCount, lines == 2 ? 2 : 3);
  }
}

// Ordinary searches fit a run's share of 64 steps a byte read: with no allowance beyond it, a
// file of 2,000 lines of words is searched to its end and its one matching line written.
TEST(StStreamRegEx, OrdinarySearchesFitTheRunsShareOfItsBytes) {
  std::mt19937 rng(5);
  std::string input, wanted;
  for (int i = 0; i < 2000; ++i) {
    std::string line = Words(rng, 120);
    if (i == 1500) wanted = line += "upstream error 42";
    input += line + "\r\n";
  }
  for (const char* pattern : {"upstream", "([a-z]+ )*upstream", "^.*error.*[0-9]+$", ".*s.*t.*r.*e.*a.*m.*4"}) {
    SCOPED_TRACE(pattern);
    TRun run;
    // Leaves practically nothing but the share per byte, so a search that costs more on average
    // would end in 298.
    run.re.RunStepAllowance = 1;
    run.re.SetMatchPatSL(Lines(pattern));
    run.Go(input);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.re.LineCount, 2000);
    EXPECT_EQ(run.output, wanted + "\r\n");
  }
}

TEST(StStreamRegEx, CountersUnderEachOutputOption) {
  const std::string input = "apple\r\nbanana\r\ncherry\r\navocado\r\n";
  struct Case {
    TStOutputOptions options;
    bool replace;
    std::string output;
    // The selection pattern decides selected, the match pattern matched. replaced counts single
    // replacements, so the three letters of "banana" give 3.
    int32_t selected, matched, replaced;
  } cases[] = {
      // "^a|b" selects apple, banana and avocado; "an" matches banana
      {{}, false, "banana\r\n", 3, 1, 0},
      {{ooUnselected}, false, "banana\r\ncherry\r\n", 3, 1, 0},
      {{ooCountOnly, ooUnselected}, false, "", 3, 1, 0},
      // "^b|c" selects banana and cherry; only banana holds an "a" to replace
      {{}, true, "bXnXnX\r\ncherry\r\n", 2, 1, 3},
      {{ooModified}, true, "bXnXnX\r\n", 2, 1, 3},
  };
  for (auto& c : cases) {
    TRun run;
    run.re.SetMatchPatSL(Lines("an"));
    if (c.replace) {
      // Takes the place of the "an" set above.
      run.re.SetMatchPatSL(Lines("a"));
      run.re.SetSelAvoidPatSL(Lines("^b|c"));
      run.re.SetReplacePatSL(Lines("X"));
    } else {
      // The anchor applies to both alternatives, so "^a|b" means a line that starts with a or b.
      run.re.SetSelAvoidPatSL(Lines("^a|b"));
    }
    run.re.SetOptions(c.options);
    run.Go(input);
    EXPECT_EQ(run.output, c.output) << c.options.Bits();
    EXPECT_EQ(run.re.LineCount, 4);
    EXPECT_EQ(run.re.LinesSelected, c.selected) << c.options.Bits();
    EXPECT_EQ(run.re.LinesMatched, c.matched) << c.options.Bits();
    EXPECT_EQ(run.re.LinesReplaced, c.replaced) << c.options.Bits();
  }
  TStStreamRegEx re;
  // Counting alone excludes the other output options: ooModified is dropped from the stored set.
  re.SetOptions({ooCountOnly, ooModified});
  EXPECT_EQ(re.GetOptions(), TStOutputOptions{ooCountOnly});
}

TEST(StStreamRegEx, ProgressRisesToOneHundredAndLinesAreNumbered) {
  TRun run;
  run.re.SetMatchPatSL(Lines("t"));
  run.re.LineNumbers = true;
  std::string input;
  for (int i = 1; i <= 40; ++i) input += (i == 12 ? std::string("text") : "line " + std::to_string(i)) + "\r\n";
  std::vector<int> progress;
  run.re.OnProgress = [&](void*, uint16_t p) { progress.push_back(p); };
  run.Go(input);
  // The number is right-aligned in six columns and followed by two blanks.
  EXPECT_EQ(run.output, "    12  text\r\n");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
}

TEST(StStreamRegEx, LongLinesAreCutAndTheNextReadWhole) {
  TRun run;
  run.re.SetMatchPatSL(Lines("."));
  run.Go(std::string(2000, 'q') + "\r\nnext\r\n");
  // 1,024 is the limit in force when none is set. The other 976 bytes are discarded rather than
  // returned as a line of their own, so the count stays at 2.
  EXPECT_EQ(run.output, std::string(1024, 'q') + "\r\nnext\r\n");
  EXPECT_EQ(run.re.LineCount, 2);
}

TEST(StStreamRegEx, TinyLineLimitsStayInsideTheirBuffers) {
  // Zero, negative and one-byte limits, and values around the eight columns that a line number
  // takes. The first input line is longer than all of them, and "&&&&" makes the second grow
  // fourfold.
  for (int32_t limit : {0, 1, 8, 9, -5}) {
    for (bool numbers : {false, true}) {
      TRun run;
      run.re.MaxLineLength = limit;
      run.re.LineNumbers = numbers;
      run.re.SetMatchPatSL(Lines("a"));
      run.re.SetReplacePatSL(Lines("&&&&"));
      run.Go("abcdefghijkl\r\naaaa\r\n");
      EXPECT_EQ(run.re.LineCount, 2) << limit;
    }
  }
}

TEST(StStreamRegEx, FailuresBeforeARun) {
  TStStreamRegEx re;
  auto code = [&] {
    try {
      re.Execute();
    } catch (const ECbRegExError& e) {
      return e.ErrorCode;
    }
    return 0;
  };
  EXPECT_EQ(code(), 297);
  // A pattern of blanks counts as no pattern.
  re.SetMatchPatSL(Lines("   "));
  EXPECT_EQ(code(), 297);
  re.SetMatchPatSL(Lines("a"));
  // The pattern is checked before the streams: the code changes to 299 only once a usable pattern
  // is set.
  EXPECT_EQ(code(), 299);
  TMemoryStream in;
  re.InputStream = &in;
  EXPECT_EQ(code(), 299);
  TMatchPosition pos;
  TStStreamRegEx empty;
  EXPECT_THROW(empty.CheckString("x", pos), ECbRegExError);
  std::string s = "x";
  // An empty list, so there is no replacement and ReplaceString refuses to run.
  re.SetReplacePatSL(Lines(""));
  EXPECT_THROW(re.ReplaceString(s, pos), ECbRegExError);
}

TEST(StRegExFiles, RunsFromFileToFileAndRefusesToOverwriteItsInput) {
  const std::string in = TempDir() + "/in.txt", out = TempDir() + "/out.txt";
  WriteFile(in, "one\r\ntwo\r\nthree\r\n");
  TStRegEx r;
  r.InputFile = in;
  r.OutputFile = out;
  r.SetMatchPatSL(Lines("o"));
  // Longer than the new result, so any part of it left behind would show up in the comparison.
  WriteFile(out, "old content that is longer");
  EXPECT_TRUE(r.Execute());
  EXPECT_EQ(ReadFile(out), "one\r\ntwo\r\n");
  EXPECT_EQ(r.GetLinesMatched(), 2);
  EXPECT_EQ(r.GetLineCount(), 3);

  auto code = [&] {
    try {
      r.Execute();
    } catch (const ECbRegExError& e) {
      return e.ErrorCode;
    }
    return 0;
  };
  r.OutputFile = in;
  EXPECT_EQ(code(), 305);
  // The refusal must come before the output is opened for writing, which would already have
  // emptied the input.
  EXPECT_EQ(ReadFile(in), "one\r\ntwo\r\nthree\r\n");
  // a link to the input is the input too
  const std::string link = TempDir() + "/link.txt";
  // A hard link has another path but is the same file, so comparing names would not be enough to
  // detect it.
  ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
  r.OutputFile = link;
  EXPECT_EQ(code(), 305);
  EXPECT_EQ(ReadFile(in), "one\r\ntwo\r\nthree\r\n");
  r.OutputFile = TempDir() + "/missing-dir/out.txt";
  EXPECT_EQ(code(), 306);
  r.InputFile = TempDir() + "/missing.txt";
  // The output folder is still missing here, yet the code is the input's: the input is checked
  // first.
  EXPECT_EQ(code(), 303);
  // Root may read a file whatever its mode, so the locked file proves something only for other
  // users.
  if (geteuid() != 0) {
    r.InputFile = TempDir() + "/locked.txt";
    WriteFile(r.InputFile, "x");
    ::chmod(r.InputFile.c_str(), 0);
    EXPECT_EQ(code(), 304);
  }
  r.InputFile = in;
  r.SetOptions({ooCountOnly});
  // Counting writes no output, so naming the input as the output is accepted here.
  r.OutputFile = in;
  EXPECT_TRUE(r.Execute());
}

}  // namespace
