// A line-oriented regular-expression engine: select or avoid lines with one pattern, find
// matches of a second and rewrite them through a replacement pattern with tags, line by line from
// a text stream to another; also single strings and DOS file masks.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/set.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "shell/st_streams.h"

enum TStTokens : uint8_t {
  tknNil,
  tknLitChar,
  tknCharClass,
  tknNegCharClass,
  tknClosure,
  tknMaybeOne,
  tknAnyChar,
  tknBegOfLine,
  tknEndOfLine,
  tknGroup,
  tknBegTag,
  tknEndTag,
  tknDitto,
};

// One node of a compiled pattern. A closure or optional node stands in front of its operand.
struct TStPatRecord {
  std::string* StrPtr = nullptr;  // class characters, at most 255
  TStPatRecord* NestedPattern = nullptr;
  TStPatRecord* NextPattern = nullptr;
  TStTokens Token = tknNil;
  uint8_t OneChar = 0;
  bool NextOK = false;  // set on the node before a "|"
  int32_t Index = 0;    // number within its pattern, for the match memo
};

// Recycles pattern nodes.
class TStNodeHeap {
public:
  TStNodeHeap();
  ~TStNodeHeap();
  TStNodeHeap(const TStNodeHeap&) = delete;
  TStNodeHeap& operator=(const TStNodeHeap&) = delete;

  TStPatRecord* AllocNode();
  void FreeNode(TStPatRecord* node);
  // Token, character, flag, class and nested pattern copied; next left empty.
  TStPatRecord* CloneNode(const TStPatRecord* node);
  // As CloneNode, and the whole next chain too.
  TStPatRecord* nhDeepCloneNode(const TStPatRecord* node);
  void nhClearHeap();
  // Gives a list back: class texts, nested patterns and nodes.
  void DisposeItems(TStPatRecord*& list);

private:
  TStPatRecord sentinel_;
};

struct TMatchPosition {
  int32_t StartPos = 0;
  int32_t EndPos = 0;
  int32_t Length = 0;
  int32_t LineNum = 0;
};

enum TStOutputOption : uint8_t { ooUnselected, ooModified, ooCountOnly };
using TStOutputOptions = TSet<TStOutputOption>;

using TStOnMatchEvent = std::function<void(void* sender, const TMatchPosition& position)>;
using TStOnRegExProgEvent = std::function<void(void* sender, uint16_t percent)>;

// A compiled pattern with its node count and memo of failed (node, position) pairs.
struct TStCompiledPattern;
class TMatchMemo;

class TStStreamRegEx {
public:
  TStStreamRegEx();
  ~TStStreamRegEx();
  TStStreamRegEx(const TStStreamRegEx&) = delete;
  TStStreamRegEx& operator=(const TStStreamRegEx&) = delete;

  // True when at least one line was matched or selected.
  bool Execute();
  bool CheckString(const std::string& s, TMatchPosition& position);
  bool ReplaceString(std::string& s, TMatchPosition& position);
  // ";"-separated masks into MatchPattern; false (and the pattern kept) when none results.
  bool DOSMasksToRegEx(const std::string& masks);

  void SetOptions(TStOutputOptions options);
  void SetMatchPatSL(const TStringList& lines);
  void SetReplacePatSL(const TStringList& lines);
  void SetSelAvoidPatSL(const TStringList& lines);
  const TStringList& GetMatchPattern() const { return matchPatternSL_; }
  const TStringList& GetReplacePattern() const { return replacePatternSL_; }
  const TStringList& GetSelAvoidPattern() const { return selAvoidPatternSL_; }
  TStOutputOptions GetOptions() const { return options_; }

  bool Avoid = false;
  bool IgnoreCase = false;
  TStream* InputStream = nullptr;
  TStream* OutputStream = nullptr;
  char InLineTermChar = '\n';
  TStLineTerminator InLineTerminator = ltCRLF;
  int32_t InFixedLineLength = 80;
  char OutLineTermChar = '\n';
  TStLineTerminator OutLineTerminator = ltCRLF;
  int32_t OutFixedLineLength = 80;
  bool LineNumbers = false;
  // Below 1 counts as 1.
  int32_t MaxLineLength = 1024;
  TStOnMatchEvent OnMatch;
  TStOnRegExProgEvent OnProgress;

  int32_t LineCount = 0;
  int32_t LinesMatched = 0;
  int32_t LinesReplaced = 0;
  int32_t LinesSelected = 0;
  int32_t LinesPerSecond = 0;

  // Remembering failed (node, position) pairs keeps closures from retrying them; off only to
  // compare results.
  bool UseMatchMemo = true;
  // Steps one line's search may take: 0 for the engine's own budget by the line's width; set
  // only to count work or compare results.
  int64_t MatchStepLimit = 0;
  // Steps a whole run (Execute, or one string) may take besides its share per byte read: 0 for
  // the engine's own, the line ceiling; set only to count work.
  int64_t RunStepAllowance = 0;

  // Compiles one pattern text (trimmed lines joined) as Execute would; raises ECbRegExError.
  void CompileForCheck(const std::string& pattern, bool replacement);

private:
  struct Line;
  void Compile(int which);
  void CompileAll();
  bool ProcessLine(Line& line, bool checkOnly);
  int64_t RunAllowance() const;
  void WriteLine(const char* text, int32_t length, int32_t lineNum);
  std::string SubLine(Line& line);
  int32_t Limit() const { return MaxLineLength < 1 ? 1 : MaxLineLength; }

  TStringList matchPatternSL_, replacePatternSL_, selAvoidPatternSL_;
  TStOutputOptions options_;
  TStNodeHeap heap_;
  std::unique_ptr<TStCompiledPattern> patterns_[3];
  std::unique_ptr<TStAnsiTextStream> outText_;
  TMatchPosition lastPosition_;
  std::unique_ptr<TMatchMemo> memo_;
  int64_t runLeft_ = 0;  // steps the searches of the current run may still take
};

class TStRegEx {
public:
  TStRegEx();
  ~TStRegEx();

  // Raises 303 without the input file, 304 when it cannot be opened, 305 when the output file
  // is the input file or cannot be deleted, 306 when it cannot be created.
  bool Execute();
  bool CheckString(const std::string& s, TMatchPosition& position);
  bool ReplaceString(std::string& s, TMatchPosition& position);
  bool DOSMasksToRegEx(const std::string& masks);

  void SetOptions(TStOutputOptions options);
  void SetMatchPatSL(const TStringList& lines) { matchPattern_ = lines; }
  void SetReplacePatSL(const TStringList& lines) { replacePattern_ = lines; }
  void SetSelAvoidPatSL(const TStringList& lines) { selAvoidPattern_ = lines; }
  const TStringList& GetMatchPattern() const { return matchPattern_; }
  TStOutputOptions GetOptions() const { return options_; }

  bool Avoid = false;
  bool IgnoreCase = false;
  std::string InputFile;
  std::string OutputFile;
  char InLineTermChar = '\n';
  TStLineTerminator InLineTerminator = ltCRLF;
  int32_t InFixedLineLength = 80;
  char OutLineTermChar = '\n';
  TStLineTerminator OutLineTerminator = ltCRLF;
  int32_t OutFixedLineLength = 80;
  bool LineNumbers = false;
  int32_t MaxLineLength = 1024;
  TStOnMatchEvent OnMatch;
  TStOnRegExProgEvent OnProgress;

  int32_t GetLineCount() const { return lineCount_; }
  int32_t GetLinesMatched() const { return linesMatched_; }
  int32_t GetLinesPerSecond() const { return linesPerSecond_; }
  int32_t GetLinesReplaced() const { return linesReplaced_; }
  int32_t GetLinesSelected() const { return linesSelected_; }

private:
  void SetStreamProperties();

  TStringList matchPattern_, replacePattern_, selAvoidPattern_;
  TStOutputOptions options_;
  TStStreamRegEx engine_;
  int32_t lineCount_ = 0, linesMatched_ = 0, linesPerSecond_ = 0, linesReplaced_ = 0, linesSelected_ = 0;
};
