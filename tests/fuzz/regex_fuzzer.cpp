// Feeds flags, three patterns and lines to the regular-expression engine: compiling, CheckString,
// ReplaceString and Execute over memory streams. Only the engine's own error may escape; the
// engine's own pattern and step budgets bound the time of every input. A search that gives up on
// its budget is run again with four times the steps: it must not answer then.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/st_errors.h"
#include "shell/st_regex.h"
#include "shell/st_regex_internal.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

TStringList Lines(const std::string& text) {
  TStringList l;
  if (!text.empty()) l.Add(text);
  return l;
}

// A budgeted check that gave up: with four times the budget it gives up too.
void CheckGivingUpWasDue(TStStreamRegEx& re, const std::string& line) {
  re.MatchStepLimit = 4 * MatchStepBudget(int32_t(line.size()) + 3);
  TMatchPosition position;
  bool answered = false;
  try {
    re.CheckString(line, position);
    answered = true;
  } catch (const ECbRegExError&) {
  }
  re.MatchStepLimit = 0;
  Check(!answered);
}

}  // namespace

// Layout: flags, line limit, then match, replace and select/avoid patterns and the text, each
// ended by a zero byte (the text by the input's end).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const int32_t limit = int32_t(data[1]) - 8;  // -8 .. 247
  std::vector<std::string> parts(1);
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 4)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  }
  parts.resize(4);
  const std::string& text = parts[3];

  TStStreamRegEx re;
  re.IgnoreCase = flags & 1;
  re.Avoid = flags & 2;
  re.LineNumbers = flags & 4;
  re.InLineTerminator = TStLineTerminator((flags >> 3) % 5);
  re.OutLineTerminator = TStLineTerminator((flags >> 5) % 5);
  re.InFixedLineLength = 1 + (flags & 15);
  re.MaxLineLength = limit;
  TStOutputOptions options;
  if (flags & 0x40) options.Include(ooUnselected);
  if (flags & 0x80) options.Include(ooModified);
  if ((flags & 0xC0) == 0xC0 && (flags & 8)) options.Include(ooCountOnly);
  re.SetOptions(options);
  re.SetMatchPatSL(Lines(parts[0]));
  re.SetReplacePatSL(Lines(parts[1]));
  re.SetSelAvoidPatSL(Lines(parts[2]));

  const std::string first = text.substr(0, text.find('\n'));
  TMatchPosition position;
  try {
    if (re.CheckString(first, position)) Check(position.Length >= 0 && position.EndPos <= int32_t(first.size()) + 2);
  } catch (const ECbRegExError& e) {
    if (e.ErrorCode == cbscPatternTooLarge) CheckGivingUpWasDue(re, first);
  }
  try {
    std::string s = first;
    re.ReplaceString(s, position);
  } catch (const ECbRegExError&) {
  }
  TMemoryStream in, out;
  if (!text.empty()) in.WriteBuffer(text.data(), int64_t(text.size()));
  re.InputStream = &in;
  re.OutputStream = &out;
  int32_t lines = 0;
  re.OnMatch = [&](void*, const TMatchPosition& p) { Check(p.LineNum > lines || p.LineNum == lines); lines = p.LineNum; };
  try {
    re.Execute();
    Check(re.LinesSelected <= re.LineCount && re.LineCount <= int32_t(text.size()) + 1);
  } catch (const ECbRegExError&) {
  }
  return 0;
}
