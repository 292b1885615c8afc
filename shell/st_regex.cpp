// The engine's runs over text streams, strings and files, and DOS masks.
#include "shell/st_regex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "shell/st_errors.h"
#include "shell/st_regex_internal.h"
#include "shell/string_helpers.h"

namespace {

// Indexes into patterns_: the pattern to find, its replacement, and the one that selects or avoids
// lines.
enum { MatchPat = 0, ReplacePat = 1, SelAvoidPat = 2 };

// Joins the list without separators, so a pattern may run over several lines: "ab" and "cd"
// compile as "abcd". A list of empty lines gives an empty text, which Compile takes as no pattern.
std::string BuildPatternStr(const TStringList& lines) {
  std::string text;
  for (int32_t i = 0; i < lines.Count(); ++i) text += TrimL(lines[i]);
  return text;
}

uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// "(", ")", "[", "]", "{", "}", "|", "+", "^", "$", "\" and "." stand for themselves in a mask.
std::string EscapeMaskChar(char c) {
  if (std::strchr("()[]{}|+^$\\.", c)) return std::string("\\") + c;
  return std::string(1, c);
}

// The class built from a mask's first character holds just that character, so it needs fewer
// escapes than the rest of the mask.
std::string EscapeClassChar(char c) {
  if (c == ']' || c == '\\' || c == '^') return std::string("\\") + c;
  return std::string(1, c);
}

// Builds one parenthesised group, so that several masks can be joined with a bar. The mask
// "a*.txt" becomes ((^[a]).*\.txt\n) and "*.*" becomes (.*(\..*)?\n). The mask must not be empty,
// since its first character decides how the group opens.
std::string ConvertMaskToRegEx(const std::string& mask) {
  std::string out;
  size_t from = 0;
  if (mask[0] == '*' || mask[0] == '?') {
    out = "(";
  } else {
    out = "((^[" + EscapeClassChar(mask[0]) + "])";
    from = 1;
  }
  // a last ".*" also takes names without an extension, as "*.*" takes every name
  size_t to = mask.size();
  // Counting from "from" keeps a first character already written from being taken twice: in ".*"
  // the dot went into the class, so only the star is left and a leading dot is still demanded.
  const bool anyExtension = mask.size() >= from + 2 && mask.compare(mask.size() - 2, 2, ".*") == 0;
  if (anyExtension) to -= 2;
  for (size_t i = from; i < to; ++i) {
    const char c = mask[i];
    if (c == '*')
      out += ".*";
    else if (c == '?')
      out += i == 0 ? "(^.)" : ".?";
    else
      out += EscapeMaskChar(c);
  }
  if (anyExtension) out += "(\\..*)?";
  return out + "\\n)";
}

}  // namespace

// One line in the form the matcher scans. Both arrays have the same layout, so an offset found in
// the upper-cased copy also holds in text, from which the output is taken.
struct TStStreamRegEx::Line {
  std::vector<uint8_t> text;  // the line, CR, LF and a zero byte
  std::vector<uint8_t> upper;  // the same upper-cased, when case is ignored
  int32_t length = 0;
  int32_t number = 0;
  const uint8_t* Compared() const { return upper.empty() ? text.data() : upper.data(); }

  void Set(const char* data, int32_t n, bool ignoreCase) {
    text.resize(size_t(n) + 3);
    if (n > 0) std::memcpy(text.data(), data, size_t(n));
    Finish(n, ignoreCase);
  }
  // The first n bytes of text hold the line.
  void Finish(int32_t n, bool ignoreCase) {
    // The caller must have sized text to at least n + 3. Execute reads into a larger buffer, so
    // length, not text.size(), tells where the line ends.
    length = n;
    text[size_t(n)] = '\r';
    text[size_t(n) + 1] = '\n';
    text[size_t(n) + 2] = 0;
    if (!ignoreCase) {
      upper.clear();
      return;
    }
    upper.resize(text.size());
    for (size_t i = 0; i < size_t(n) + 3; ++i) upper[i] = AsciiUpper(text[i]);
  }
};

TStStreamRegEx::TStStreamRegEx() : memo_(std::make_unique<TMatchMemo>()) {}

TStStreamRegEx::~TStStreamRegEx() {
  // The patterns were compiled with heap_; releasing them here, before any member is destroyed,
  // makes the order of the member declarations irrelevant.
  for (auto& p : patterns_) p.reset();
}

void TStStreamRegEx::SetOptions(TStOutputOptions options) {
  // Counting drops the other options, so ooModified and ooUnselected are never set beside
  // ooCountOnly.
  options_ = options.Contains(ooCountOnly) ? TStOutputOptions{ooCountOnly} : options;
}

void TStStreamRegEx::SetMatchPatSL(const TStringList& lines) {
  matchPatternSL_ = lines;
  patterns_[MatchPat].reset();
}

void TStStreamRegEx::SetReplacePatSL(const TStringList& lines) {
  replacePatternSL_ = lines;
  patterns_[ReplacePat].reset();
}

void TStStreamRegEx::SetSelAvoidPatSL(const TStringList& lines) {
  selAvoidPatternSL_ = lines;
  patterns_[SelAvoidPat].reset();
}

void TStStreamRegEx::Compile(int which) {
  const TStringList& lines = which == MatchPat ? matchPatternSL_ : which == ReplacePat ? replacePatternSL_ : selAvoidPatternSL_;
  const std::string text = BuildPatternStr(lines);
  auto& slot = patterns_[which];
  if (text.empty()) {
    slot.reset();
    return;
  }
  // An unchanged pattern is reused from run to run; a changed IgnoreCase alone forces a new
  // compilation.
  if (slot && slot->Text == text && slot->IgnoreCase == IgnoreCase) return;
  // Emptied first and filled last: if CompilePattern throws, the slot holds nothing rather than
  // the outdated pattern.
  slot.reset();
  auto compiled = std::make_unique<TStCompiledPattern>();
  CompilePattern(*compiled, heap_, text, IgnoreCase, which == ReplacePat);
  slot = std::move(compiled);
}

void TStStreamRegEx::CompileAll() {
  for (int which : {MatchPat, ReplacePat, SelAvoidPat}) Compile(which);
}

// Compiles into a local that is dropped on return, so patterns_ stays as it was and only a failure
// reaches the caller.
void TStStreamRegEx::CompileForCheck(const std::string& pattern, bool replacement) {
  TStCompiledPattern compiled;
  CompilePattern(compiled, heap_, pattern, IgnoreCase, replacement);
}

namespace {

// Whether the pattern matches the line, with the position of the first match.
bool Matches(const TStCompiledPattern& pattern, const uint8_t* line, int32_t width, TMatchMemo* memo,
             int64_t limit, int64_t* run, TMatchPosition& position) {
  // The memo is set up for this pattern and width before the matcher uses it. The null argument is
  // the marks array, which only SubLine needs; run points at the allowance that the searches of
  // one run share.
  if (memo) memo->Start(pattern.NodeCount, width);
  TMatchBudget budget(width, limit, run);
  TMatcher matcher(pattern, line, memo, nullptr, budget);
  return matcher.FindMatch(position);
}

// Gives back the memo's large table when a line is done, also on a failure.
struct TMemoFinish {
  TMatchMemo* memo;
  ~TMemoFinish() {
    if (memo) memo->Finish();
  }
};

// Six padded places and two blanks, so 42 gives "    42  "; the cut to 8 keeps the width fixed for
// longer numbers too.
std::string LineNumberPrefix(int32_t number) {
  std::string prefix = LeftPadS(std::to_string(number), 6) + "  ";
  return prefix.substr(0, 8);
}

}  // namespace

int64_t TStStreamRegEx::RunAllowance() const {
  return RunStepAllowance > 0 ? RunStepAllowance : kMatchStepCeiling;
}

// Decides by the select/avoid pattern whether the line takes part, then applies either the
// replacement or the match pattern. The result tells Execute whether to call OnMatch, and
// lastPosition_ is set before both returns for that call and for CheckString.
bool TStStreamRegEx::ProcessLine(Line& line, bool checkOnly) {
  TMatchMemo* useMemo = UseMatchMemo ? memo_.get() : nullptr;
  const TMemoFinish finish{useMemo};
  const int32_t width = line.length + 3;
  const bool write = !checkOnly && !options_.Contains(ooCountOnly);
  TMatchPosition found;
  found.LineNum = line.number;
  bool selected = true;
  if (patterns_[SelAvoidPat]) {
    selected = Matches(*patterns_[SelAvoidPat], line.Compared(), width, useMemo, MatchStepLimit, &runLeft_, found);
    if (Avoid) selected = !selected;
  }
  bool result = selected;
  if (selected) {
    ++LinesSelected;
    // A check passes over the replacement even when one is compiled, and goes on to the match
    // pattern.
    if (patterns_[ReplacePat] && !checkOnly) {
      // With ooModified a line without a match is left out of the output. Without it a selected
      // line is written whether or not SubLine changed it, and the result stays true.
      if (options_.Contains(ooModified)) {
        result = patterns_[MatchPat] &&
                 Matches(*patterns_[MatchPat], line.Compared(), width, useMemo, MatchStepLimit, &runLeft_, found);
        if (!result) {
          lastPosition_ = found;
          return false;
        }
      }
      // Runs even when only counting, because in this branch it is SubLine that raises
      // LinesMatched and LinesReplaced.
      const std::string rewritten = SubLine(line);
      if (write) WriteLine(rewritten.data(), int32_t(rewritten.size()), line.number);
    } else if (patterns_[MatchPat]) {
      result = Matches(*patterns_[MatchPat], line.Compared(), width, useMemo, MatchStepLimit, &runLeft_, found);
      if (result) {
        ++LinesMatched;
        if (write) WriteLine(reinterpret_cast<const char*>(line.text.data()), line.length, line.number);
      }
    } else if (write) {
      WriteLine(reinterpret_cast<const char*>(line.text.data()), line.length, line.number);
    }
  } else if (options_.Contains(ooUnselected) && write) {
    WriteLine(reinterpret_cast<const char*>(line.text.data()), line.length, line.number);
  }
  lastPosition_ = found;
  return result;
}

void TStStreamRegEx::WriteLine(const char* text, int32_t length, int32_t lineNum) {
  if (!LineNumbers) {
    outText_->WriteLineArray(text, length);
    return;
  }
  std::string numbered = LineNumberPrefix(lineNum);
  // The prefix comes out of the line limit: with a limit of 80, at most 72 bytes of text follow
  // it.
  numbered.append(text, size_t(std::clamp(length, 0, std::max(0, Limit() - 8))));
  outText_->WriteLineArray(numbered.data(), int32_t(numbered.size()));
}

// Scans from left to right, searching in the compared form but copying from the original, so text
// outside the matches keeps its case when case is ignored.
std::string TStStreamRegEx::SubLine(Line& line) {
  const TStCompiledPattern* match = patterns_[MatchPat].get();
  const TStCompiledPattern& replace = *patterns_[ReplacePat];
  const uint8_t* text = line.text.data();
  const uint8_t* compared = line.Compared();
  // Two bytes beyond the limit leave room for the CR LF, which is cut off at the end before the
  // limit itself is applied.
  const size_t cap = size_t(Limit()) + 2;
  std::vector<uint8_t> marks(size_t(line.length) + 3, 0);
  std::string out;
  auto append = [&](const uint8_t* from, size_t n) {
    // The inner min keeps the subtraction from wrapping: with 80 of 82 bytes used, a piece of 5 is
    // cut to 2, and a full line takes nothing more.
    n = std::min(n, cap - std::min(cap, out.size()));
    out.append(reinterpret_cast<const char*>(from), n);
  };
  // A failed search moves no tag unless a tag lies inside a group: then only the budget bounds it.
  const int32_t width = line.length + 3;
  TMatchMemo* memo = UseMatchMemo && match && !match->TagInGroup ? memo_.get() : nullptr;
  if (memo) memo->Start(match->NodeCount, width);
  TMatchBudget budget(width, MatchStepLimit, &runLeft_);
  bool replaced = false;
  int32_t pos = 0, lastEnd = -1;
  while (compared[pos] != 0) {
    int32_t end = -1;
    if (match) {
      TMatcher matcher(*match, compared, memo, marks.data(), budget);
      end = matcher.Search(match->Head, pos);
    }
    // An empty match is not replaced; the byte at pos is copied instead. So pos grows on each
    // turn, and the loop ends at the latest at the zero byte that Finish added.
    if (end >= 0 && end != pos && end != lastEnd) {
      // Counted per replacement: three in one line add 3 here, but only 1 to LinesMatched below.
      ++LinesReplaced;
      replaced = true;
      for (const TStPatRecord* p = replace.Head ? replace.Head->NextPattern : nullptr; p; p = p->NextPattern) {
        // OneChar is either the literal byte itself or a tag number, where 0 means the whole
        // match.
        if (p->Token == tknLitChar) {
          append(&p->OneChar, 1);
        } else if (p->OneChar == 0) {
          append(text + pos, size_t(end - pos));
        } else {
          // Copies the first run of bytes marked with this tag inside the match. For a match from
          // 3 up to 8 with bytes 4 and 5 marked 1, a record whose OneChar is 1 yields those two
          // bytes.
          int32_t k = pos;
          while (k < end && marks[size_t(k)] != p->OneChar) ++k;
          const int32_t first = k;
          while (k < end && marks[size_t(k)] == p->OneChar) ++k;
          append(text + first, size_t(k - first));
        }
      }
      lastEnd = end;
      pos = end;
    } else {
      // CR LF is copied as a unit, so that no search starts at the LF alone.
      const size_t n = text[pos] == '\r' && text[pos + 1] == '\n' ? 2 : 1;
      append(text + pos, n);
      pos += int32_t(n);
    }
  }
  if (replaced) ++LinesMatched;
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  if (out.size() > size_t(Limit())) out.resize(size_t(Limit()));
  return out;
}

bool TStStreamRegEx::Execute() {
  const bool anyList = matchPatternSL_.Count() + replacePatternSL_.Count() + selAvoidPatternSL_.Count() > 0;
  if (!anyList) RaiseRegExError(cbscNoPatterns);
  CompileAll();
  // Checked again after compiling, because a list of empty lines has a count but leaves its slot
  // empty.
  if (!patterns_[MatchPat] && !patterns_[ReplacePat] && !patterns_[SelAvoidPat]) RaiseRegExError(cbscNoPatterns);
  const bool countOnly = options_.Contains(ooCountOnly);
  if (!InputStream || (!OutputStream && !countOnly)) RaiseRegExError(cbscStreamsNil);

  // Destroys the output wrapper on every way out, exceptions included, so it does not outlast the
  // call and the caller's stream.
  struct Reset {
    std::unique_ptr<TStAnsiTextStream>& out;
    ~Reset() { out.reset(); }
  } reset{outText_};
  TStAnsiTextStream in(InputStream);
  in.atsSetLineTerm(InLineTerminator);
  in.atsSetLineEndCh(InLineTermChar);
  in.atsSetLineLen(std::clamp(InFixedLineLength, 1, 4096));
  if (!countOnly) {
    outText_ = std::make_unique<TStAnsiTextStream>(OutputStream);
    outText_->atsSetLineTerm(OutLineTerminator);
    outText_->atsSetLineEndCh(OutLineTermChar);
    outText_->atsSetLineLen(std::clamp(OutFixedLineLength, 1, 4096));
  }
  const int64_t inSize = in.GetSize();
  LineCount = LinesMatched = LinesReplaced = LinesSelected = LinesPerSecond = 0;
  in.Seek(0, soFromBeginning);
  Line line;
  line.text.resize(size_t(Limit()) + 3);
  const auto started = std::chrono::steady_clock::now();
  int64_t bytesRead = 0;
  int lastPercent = 0;
  bool any = false;
  int32_t number = 0;
  runLeft_ = RunAllowance();
  while (!in.AtEndOfStream()) {
    line.text.resize(size_t(Limit()) + 3);
    const int64_t before = in.GetPosition();
    const int32_t n = in.ReadLineArray(reinterpret_cast<char*>(line.text.data()), Limit());
    // The allowance grows with the bytes taken from the stream, so a long input is not stopped for
    // its size alone. Counting at least 1 gives a share even to a line that did not move the
    // position.
    runLeft_ += kRunStepsPerByte * std::max<int64_t>(1, in.GetPosition() - before);
    line.Finish(n, IgnoreCase);
    line.number = ++number;
    LineCount = number;
    if (ProcessLine(line, false)) {
      any = true;
      if (OnMatch) OnMatch(this, lastPosition_);
    }
    bytesRead += n;
    if (inSize > 0 && OnProgress) {
      // Progress follows the lengths of the lines read: 250 of 1000 bytes is 25. OnProgress hears
      // only of a rise, and gets a closing 100 after the loop whatever was reached here.
      const int percent = int(std::lround(double(bytesRead) / double(inSize) * 100.0));
      if (percent > lastPercent) {
        lastPercent = percent;
        OnProgress(this, uint16_t(percent));
      }
    }
  }
  // Flushed before the clock is read, so the speed includes this last write, and before Reset
  // destroys the wrapper.
  if (outText_) outText_->bsFlush();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // 100 lines in 0.75 seconds give 133. The cap comes before the cast because a double beyond the
  // int32_t range cannot be converted.
  LinesPerSecond = seconds > 0 ? int32_t(std::min(double(INT32_MAX), std::trunc(LineCount / seconds))) : 0;
  if (OnProgress) OnProgress(this, 100);
  return any;
}

bool TStStreamRegEx::CheckString(const std::string& s, TMatchPosition& position) {
  Compile(MatchPat);
  Compile(SelAvoidPat);
  if (!patterns_[MatchPat] && !patterns_[SelAvoidPat]) RaiseRegExError(cbscNoPatterns);
  LineCount = LinesMatched = LinesReplaced = LinesSelected = LinesPerSecond = 0;
  Line line;
  line.Set(s.data(), int32_t(s.size()), IgnoreCase);
  line.number = 1;
  runLeft_ = RunAllowance() + kRunStepsPerByte * int64_t(s.size());
  const bool result = ProcessLine(line, true);
  position = lastPosition_;
  return result;
}

// Changes s only if the line is selected and the match pattern is found; otherwise it returns
// false and leaves s alone. The position comes from the search made before SubLine, which scans
// the line again from its start.
bool TStStreamRegEx::ReplaceString(std::string& s, TMatchPosition& position) {
  CompileAll();
  if ((!patterns_[MatchPat] && !patterns_[SelAvoidPat]) || !patterns_[ReplacePat]) RaiseRegExError(cbscNoPatterns);
  LineCount = LinesMatched = LinesReplaced = LinesSelected = LinesPerSecond = 0;
  Line line;
  line.Set(s.data(), int32_t(s.size()), IgnoreCase);
  line.number = 1;
  runLeft_ = RunAllowance() + kRunStepsPerByte * int64_t(s.size());
  TMatchMemo* useMemo = UseMatchMemo ? memo_.get() : nullptr;
  const TMemoFinish finish{useMemo};
  position = TMatchPosition{};
  position.LineNum = 1;
  if (patterns_[SelAvoidPat]) {
    bool selected =
        Matches(*patterns_[SelAvoidPat], line.Compared(), line.length + 3, useMemo, MatchStepLimit, &runLeft_, position);
    if (Avoid) selected = !selected;
    if (!selected) return false;
  }
  ++LinesSelected;
  if (!patterns_[MatchPat] ||
      !Matches(*patterns_[MatchPat], line.Compared(), line.length + 3, useMemo, MatchStepLimit, &runLeft_, position))
    return false;
  const int32_t limit = MaxLineLength;
  MaxLineLength = std::max(Limit(), line.length);  // a string is not cut to the line limit
  try {
    s = SubLine(line);
  } catch (...) {
    // Put back on a failure too, or the raised limit would stay in force for later runs.
    MaxLineLength = limit;
    throw;
  }
  MaxLineLength = limit;
  return true;
}

// Joins the masks as alternatives: "*.c;*.h" becomes (.*\.c\n)|(.*\.h\n). Empty pieces are
// skipped, and if nothing is left, it returns false with the old match pattern still in place.
bool TStStreamRegEx::DOSMasksToRegEx(const std::string& masks) {
  std::string pattern;
  size_t start = 0;
  for (;;) {
    size_t sep = masks.find(';', start);
    // A semicolon at index 255 or later no longer separates: the rest of the text becomes one
    // mask, semicolons included.
    if (sep != std::string::npos && sep >= 255) sep = std::string::npos;
    const std::string piece = masks.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!piece.empty()) {
      if (!pattern.empty()) pattern += '|';
      pattern += ConvertMaskToRegEx(piece);
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (pattern.empty()) return false;
  TStringList lines;
  lines.Add(pattern);
  SetMatchPatSL(lines);
  Compile(MatchPat);
  return true;
}

// ---- file-driven engine

TStRegEx::TStRegEx() = default;
TStRegEx::~TStRegEx() = default;

void TStRegEx::SetOptions(TStOutputOptions options) {
  options_ = options.Contains(ooCountOnly) ? TStOutputOptions{ooCountOnly} : options;
}

// Brings the engine up to date with this object's settings; it runs before each use of the engine,
// so a property changed between two calls takes effect.
void TStRegEx::SetStreamProperties() {
  engine_.InLineTermChar = InLineTermChar;
  engine_.InLineTerminator = InLineTerminator;
  engine_.InFixedLineLength = InFixedLineLength;
  engine_.OutLineTermChar = OutLineTermChar;
  engine_.OutLineTerminator = OutLineTerminator;
  engine_.OutFixedLineLength = OutFixedLineLength;
  engine_.MaxLineLength = MaxLineLength;
  engine_.Avoid = Avoid;
  engine_.IgnoreCase = IgnoreCase;
  engine_.LineNumbers = LineNumbers;
  // Lists are handed over only when they differ, because the setters drop the compiled pattern,
  // which would then be built anew on every call.
  if (!(engine_.GetMatchPattern() == matchPattern_)) engine_.SetMatchPatSL(matchPattern_);
  if (!(engine_.GetReplacePattern() == replacePattern_)) engine_.SetReplacePatSL(replacePattern_);
  if (!(engine_.GetSelAvoidPattern() == selAvoidPattern_)) engine_.SetSelAvoidPatSL(selAvoidPattern_);
  engine_.OnMatch = OnMatch;
  engine_.OnProgress = OnProgress;
  engine_.SetOptions(options_);
  engine_.LineCount = engine_.LinesMatched = engine_.LinesReplaced = engine_.LinesSelected = engine_.LinesPerSecond = 0;
}

bool TStRegEx::Execute() {
  struct stat inStat {};
  if (::stat(InputFile.c_str(), &inStat) != 0) RaiseRegExError(cbscInFileNotFound);
  // The input is opened before the output is touched, so an unreadable input leaves an existing
  // output file in place.
  std::unique_ptr<TFileStream> in;
  try {
    in = std::make_unique<TFileStream>(InputFile, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    RaiseRegExError(cbscREInFileError);
  }
  std::unique_ptr<TFileStream> out;
  if (!options_.Contains(ooCountOnly)) {
    struct stat outStat {};
    if (::stat(OutputFile.c_str(), &outStat) == 0) {
      // deleting the input would succeed, and a failed run would lose it
      if (outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino) RaiseRegExError(cbscOutFileDelete);
      if (::unlink(OutputFile.c_str()) != 0) RaiseRegExError(cbscOutFileDelete);
    }
    try {
      out = std::make_unique<TFileStream>(OutputFile, fmCreate);
    } catch (const std::exception&) {
      RaiseRegExError(cbscOutFileCreate);
    }
  }
  SetStreamProperties();
  engine_.InputStream = in.get();
  engine_.OutputStream = out.get();
  // Declared after the streams and so destroyed before them: the engine's pointers are cleared
  // while both still exist. The counters are copied back even when the run throws, and show how
  // far it came.
  struct CopyBack {
    TStRegEx& self;
    ~CopyBack() {
      self.lineCount_ = self.engine_.LineCount;
      self.linesMatched_ = self.engine_.LinesMatched;
      self.linesPerSecond_ = self.engine_.LinesPerSecond;
      self.linesReplaced_ = self.engine_.LinesReplaced;
      self.linesSelected_ = self.engine_.LinesSelected;
      self.engine_.InputStream = nullptr;
      self.engine_.OutputStream = nullptr;
    }
  } copyBack{*this};
  return engine_.Execute();
}

bool TStRegEx::CheckString(const std::string& s, TMatchPosition& position) {
  SetStreamProperties();
  return engine_.CheckString(s, position);
}

bool TStRegEx::ReplaceString(std::string& s, TMatchPosition& position) {
  SetStreamProperties();
  return engine_.ReplaceString(s, position);
}

bool TStRegEx::DOSMasksToRegEx(const std::string& masks) {
  SetStreamProperties();
  if (!engine_.DOSMasksToRegEx(masks)) return false;
  // Copied back because the next SetStreamProperties would otherwise see a difference and
  // overwrite the engine's new pattern with the old list.
  matchPattern_ = engine_.GetMatchPattern();
  return true;
}
