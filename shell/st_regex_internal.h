// Compiled patterns and the matcher shared by the engine's files.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/st_regex.h"

struct TStCompiledPattern {
  TStNodeHeap* Heap = nullptr;
  TStPatRecord* Head = nullptr;
  int32_t NodeCount = 0;
  // the text and case mode it was compiled from
  std::string Text;
  bool IgnoreCase = false;
  // membership tables of the class nodes, by node number
  std::vector<std::array<uint64_t, 4>> Classes;
  // a first element that lets the search skip positions
  bool AnchoredAtStart = false;
  int FirstLiteral = -1;
  // closures, for callers that limit tagged rewrites
  int32_t ClosureCount = 0;
  // a tag inside a group: a failed search there may have moved the tag counter
  bool TagInGroup = false;

  ~TStCompiledPattern() {
    if (Heap) Heap->DisposeItems(Head);
  }
};

// Raises ECbRegExError with the code.
[[noreturn]] void RaiseRegExError(int32_t code);

// Builds a pattern (or a replacement pattern) from its text.
void CompilePattern(TStCompiledPattern& out, TStNodeHeap& heap, const std::string& text, bool ignoreCase,
                    bool replacement);

// Failed (node, position) pairs of one line, one bit each up to a fixed table; pairs beyond it
// are not recorded (the memo only spares work). For each closure over one character, the last
// range it failed from.
class TMatchMemo {
public:
  static constexpr uint64_t kMaxBits = uint64_t(1) << 28;  // 32 MiB
  void Start(int32_t nodeCount, int32_t width);
  bool Failed(int32_t node, int32_t pos) const {
    const uint64_t key = uint64_t(node) * uint64_t(width_) + uint64_t(pos);
    return key < used_ && ((bits_[size_t(key >> 6)] >> (key & 63)) & 1);
  }
  void SetFailed(int32_t node, int32_t pos) {
    const uint64_t key = uint64_t(node) * uint64_t(width_) + uint64_t(pos);
    if (key >= used_) return;
    bits_[size_t(key >> 6)] |= uint64_t(1) << (key & 63);
    dirty_ = true;
  }
  // A closure over one character that failed from From, its run ending at End: it fails again
  // from any position up to End, as its run ends there too and the rest failed all along.
  struct TClosureFail {
    uint32_t Generation = 0;
    int32_t From = 0, End = 0;
  };
  bool ClosureFailed(int32_t node, TClosureFail& failure) const;
  void SetClosureFailed(int32_t node, int32_t from, int32_t end);
  // Gives back a large table once its line is done.
  void Finish();

private:
  std::vector<uint64_t> bits_;
  uint64_t used_ = 0;  // bits of the current line
  bool dirty_ = false;
  std::vector<TClosureFail> closures_;
  uint32_t generation_ = 0;
  int32_t width_ = 0;
};

// Steps one line's searches may take before they give up with 298: room for work quadratic in
// the line's width, up to seconds of it; or a given limit. A whole run may take the ceiling plus
// kRunStepsPerByte for each byte it reads.
inline constexpr int64_t kMatchStepCeiling = int64_t(1) << 28;
inline constexpr int64_t kRunStepsPerByte = 64;
inline int64_t MatchStepBudget(int32_t width) {
  return std::min<int64_t>(kMatchStepCeiling, (int64_t(1) << 20) + 16 * int64_t(width) * width);
}
// One search's steps, taken from the run's when it has a budget of its own (a given limit has not).
struct TMatchBudget {
  TMatchBudget(int32_t width, int64_t limit, int64_t* run = nullptr)
      : Run(limit > 0 ? nullptr : run), Start(limit > 0 ? limit : MatchStepBudget(width)) {
    if (Run) Start = std::min(Start, std::max<int64_t>(*Run, 0));
    Left = Start;
  }
  ~TMatchBudget() {
    if (Run) *Run -= Start - std::max<int64_t>(Left, 0);
  }
  TMatchBudget(const TMatchBudget&) = delete;
  TMatchBudget& operator=(const TMatchBudget&) = delete;
  int64_t* Run;
  int64_t Start;
  int64_t Left = 0;
};

// Tag state while rewriting: the tag counter, whether a tag is open, and a mark per position.
struct TTagState {
  int32_t Count = 0;
  bool Open = false;
};

// Matches a compiled pattern against one line buffer (ending with CR, LF and a zero byte).
class TMatcher {
public:
  TMatcher(const TStCompiledPattern& pattern, const uint8_t* buffer, TMatchMemo* memo, uint8_t* marks,
           TMatchBudget& budget)
      : pattern_(pattern), buf_(buffer), memo_(memo), marks_(marks), budget_(budget) {}

  // End of a match of the list from pos, or -1.
  int32_t Search(const TStPatRecord* list, int32_t pos);
  // First match in the line; fills the position record on success.
  bool FindMatch(TMatchPosition& position);

  TTagState Tags;

private:
  int32_t SearchList(const TStPatRecord* p, int32_t pos);
  int32_t MatchOne(const TStPatRecord* p, int32_t pos);
  int32_t MatchClosure(const TStPatRecord* closure, int32_t pos);
  void Step();
  void Mark(int32_t pos, uint8_t value) {
    if (marks_) marks_[pos] = value;
  }

  const TStCompiledPattern& pattern_;
  const uint8_t* buf_;
  TMatchMemo* memo_;
  uint8_t* marks_;
  TMatchBudget& budget_;
};
