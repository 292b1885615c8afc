// Matching a compiled pattern against one line buffer.
#include <algorithm>
#include <cstring>

#include "shell/st_errors.h"
#include "shell/st_regex_internal.h"

namespace {
// A search that would take too long on its line: not a fault of the pattern's size.
const char* const kSearchGaveUp = "The search gave up on a line too complex for the pattern";
// A table up to this size stays for the next line.
constexpr size_t kKeptWords = (size_t(1) << 20) / sizeof(uint64_t);
}  // namespace

void TMatchMemo::Start(int32_t nodeCount, int32_t width) {
  if (dirty_) std::fill(bits_.begin(), bits_.begin() + ptrdiff_t((used_ + 63) / 64), 0);
  dirty_ = false;
  width_ = std::max(width, 1);
  used_ = std::min(kMaxBits, uint64_t(std::max(nodeCount, 1)) * uint64_t(width_));
  const size_t words = size_t((used_ + 63) / 64);
  if (bits_.size() < words) bits_.resize(words, 0);
  if (++generation_ == 0) {
    for (TClosureFail& c : closures_) c.Generation = 0;
    generation_ = 1;
  }
  if (closures_.size() < size_t(std::max(nodeCount, 1))) closures_.resize(size_t(std::max(nodeCount, 1)));
}

void TMatchMemo::Finish() {
  if (bits_.size() <= kKeptWords) return;
  std::vector<uint64_t>().swap(bits_);
  used_ = 0;
  dirty_ = false;
}

bool TMatchMemo::ClosureFailed(int32_t node, TClosureFail& failure) const {
  failure = closures_[size_t(node)];
  return failure.Generation == generation_;
}

void TMatchMemo::SetClosureFailed(int32_t node, int32_t from, int32_t end) {
  closures_[size_t(node)] = TClosureFail{generation_, from, end};
}

void TMatcher::Step() {
  if (--budget_.Left < 0) CbThrow<ECbRegExError>(kSearchGaveUp, cbscPatternTooLarge);
}

namespace {
// An element that takes exactly one character or fails.
bool TakesOneCharacter(const TStPatRecord* p) {
  return p->Token == tknLitChar || p->Token == tknCharClass || p->Token == tknNegCharClass || p->Token == tknAnyChar;
}
}  // namespace

int32_t TMatcher::Search(const TStPatRecord* list, int32_t pos) {
  if (!list) return pos;
  Step();
  if (memo_ && memo_->Failed(list->Index, pos)) return -1;
  const int32_t result = SearchList(list, pos);
  if (result < 0 && memo_) memo_->SetFailed(list->Index, pos);
  return result;
}

int32_t TMatcher::SearchList(const TStPatRecord* p, int32_t pos) {
  while (p) {
    if (p->Token == tknClosure) return MatchClosure(p, pos);
    if (p->Token == tknMaybeOne) {
      const TStPatRecord* operand = p->NextPattern;
      if (!operand) return pos;
      const int32_t end = MatchOne(operand, pos);
      if (end >= 0) pos = end;
      p = operand->NextPattern;
      continue;
    }
    const int32_t end = MatchOne(p, pos);
    if (end >= 0) {
      pos = end;
      while (p->NextOK && p->NextPattern) p = p->NextPattern;
      p = p->NextPattern;
    } else if (p->NextOK) {
      p = p->NextPattern;
    } else {
      return -1;
    }
  }
  return pos;
}

int32_t TMatcher::MatchClosure(const TStPatRecord* closure, int32_t pos) {
  const TStPatRecord* operand = closure->NextPattern;
  if (!operand) return pos;
  const TStPatRecord* rest = operand->NextPattern;
  // tag states from each repetition on where they changed, to restore when giving back
  std::vector<std::pair<int32_t, TTagState>> states;
  if (marks_) states.emplace_back(pos, Tags);
  const auto note = [&](int32_t at) {
    if (marks_ && (Tags.Count != states.back().second.Count || Tags.Open != states.back().second.Open))
      states.emplace_back(at, Tags);
  };
  // Over one character, an earlier failure of this closure on the line spares the work: a run
  // reaching its start ends where its run ended, and the rest failed at every position between.
  const bool oneChar = memo_ && TakesOneCharacter(operand);
  TMatchMemo::TClosureFail earlier;  // a copy: the searches below may note another failure
  const bool failed = oneChar && memo_->ClosureFailed(closure->Index, earlier);
  if (failed && pos >= earlier.From && pos <= earlier.End) return -1;
  // Over a group, which takes its first match, the run from a position is fixed: a failed run
  // marks each of its repetitions' ends as failed (this node at that position), and a run that
  // reaches one shares the rest of that run, whose positions all failed.
  const bool group = memo_ && !oneChar && operand->Token == tknGroup;
  if (group) {
    Step();
    if (memo_->Failed(closure->Index, pos)) return -1;
  }
  int32_t end = pos;
  int32_t joined = -1;  // where the run met an earlier failure: positions from there failed
  while (buf_[end] != 0) {
    if (failed && end == earlier.From) {
      end = earlier.End;
      joined = earlier.From;
      note(end);
      break;
    }
    const int32_t next = MatchOne(operand, end);
    if (next < 0 || next == end) break;
    end = next;
    note(end);
    if (group) {
      Step();
      if (memo_->Failed(closure->Index, end)) {
        joined = end;
        break;
      }
    }
  }
  for (int32_t at = joined >= 0 ? joined - 1 : end; at >= pos; --at) {
    if (marks_) {
      while (states.size() > 1 && states.back().first > at) states.pop_back();
      Tags = states.back().second;
    }
    const int32_t result = Search(rest, at);
    if (result >= 0) return result;
  }
  if (oneChar) memo_->SetClosureFailed(closure->Index, pos, end);
  if (group) {  // the run again, noting the ends it passed (a group's match is the same each time)
    const TTagState after = Tags;
    if (marks_) Tags = states.front().second;
    for (int32_t at = pos;;) {
      memo_->SetFailed(closure->Index, at);
      if (buf_[at] == 0) break;
      const int32_t next = MatchOne(operand, at);
      if (next < 0 || next == at || (joined >= 0 && next >= joined)) break;
      at = next;
    }
    Tags = after;
  }
  return -1;
}

int32_t TMatcher::MatchOne(const TStPatRecord* p, int32_t pos) {
  Step();
  const uint8_t c = buf_[pos];
  if (c == 0) {
    if (p->Token != tknEndTag) return -1;
    Tags.Open = false;
    return pos;
  }
  bool taken;
  switch (p->Token) {
    case tknNil: return pos;
    case tknLitChar: taken = c == p->OneChar; break;
    case tknCharClass: taken = (pattern_.Classes[size_t(p->Index)][c >> 6] >> (c & 63)) & 1; break;
    case tknNegCharClass:
      taken = c != '\r' && c != '\n' && !((pattern_.Classes[size_t(p->Index)][c >> 6] >> (c & 63)) & 1);
      break;
    case tknAnyChar: taken = c != '\r' && c != '\n'; break;
    case tknBegOfLine: return pos == 0 ? pos : -1;
    case tknEndOfLine: return c == '\r' && buf_[pos + 1] == '\n' ? pos : -1;
    case tknGroup: return Search(p->NestedPattern, pos);
    case tknBegTag:
      if (!Tags.Open) {
        ++Tags.Count;
        Tags.Open = true;
      }
      return pos;
    case tknEndTag: Tags.Open = false; return pos;
    default: return -1;
  }
  if (!taken) {
    Mark(pos, 255);
    return -1;
  }
  Mark(pos, Tags.Open ? uint8_t(std::min(Tags.Count, 254)) : 0);
  return pos + 1;
}

bool TMatcher::FindMatch(TMatchPosition& position) {
  const int32_t length = int32_t(std::strlen(reinterpret_cast<const char*>(buf_)));
  for (int32_t pos = 0; pos < length; ++pos) {
    if (pattern_.AnchoredAtStart && pos > 0) break;
    if (pattern_.FirstLiteral >= 0) {
      const void* hit = std::memchr(buf_ + pos, pattern_.FirstLiteral, size_t(length - pos));
      if (!hit) break;
      pos = int32_t(static_cast<const uint8_t*>(hit) - buf_);
    }
    Tags = {};
    const int32_t end = Search(pattern_.Head, pos);
    if (end >= 0) {
      position.StartPos = pos + 1;
      position.EndPos = end;
      position.Length = end - pos;
      return true;
    }
  }
  return false;
}
