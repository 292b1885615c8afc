// Drives a text stream over arbitrary text with each terminator through a list of operations
// (read a line, seek a line, seek the line of an offset) and checks each against a plain split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/st_streams.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

struct Model {
  std::vector<int64_t> starts;  // one per line, then the size
  std::vector<std::string> lines;
};

Model Split(const std::string& text, TStLineTerminator term, char endCh, int32_t fixed) {
  Model m;
  const int64_t size = int64_t(text.size());
  int64_t pos = 0;
  while (pos < size) {
    m.starts.push_back(pos);
    if (term == ltNone) {
      std::string line = text.substr(size_t(pos), size_t(fixed));
      pos += int64_t(line.size());
      line.resize(size_t(fixed), ' ');
      m.lines.push_back(line);
      continue;
    }
    const char end = term == ltCR ? '\r' : term == ltOther ? endCh : '\n';
    size_t at = text.find(end, size_t(pos));
    if (at == std::string::npos) {
      m.lines.push_back(text.substr(size_t(pos)));
      pos = size;
      continue;
    }
    std::string line = text.substr(size_t(pos), at - size_t(pos));
    if (term == ltCRLF && !line.empty() && line.back() == '\r') line.pop_back();
    m.lines.push_back(line);
    pos = int64_t(at) + 1;
  }
  m.starts.push_back(size);
  return m;
}

}  // namespace

// Layout: terminator, end character, fixed length, operation count, four bytes per operation,
// then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto term = TStLineTerminator(data[0] % 5);
  const char endCh = char(data[1]);
  const int32_t fixed = 1 + data[2] % 64;
  const size_t ops = data[3] % 32;
  if (size < 4 + 4 * ops) return 0;
  const uint8_t* op = data + 4;
  const std::string text(reinterpret_cast<const char*>(data + 4 + 4 * ops), size - 4 - 4 * ops);
  const Model model = Split(text, term, endCh, fixed);
  const int32_t count = int32_t(model.lines.size());

  TMemoryStream base;
  if (!text.empty()) base.WriteBuffer(text.data(), int64_t(text.size()));
  TStAnsiTextStream t(&base);
  t.atsSetLineTerm(term);
  t.atsSetLineEndCh(endCh);
  t.atsSetLineLen(fixed);
  for (size_t i = 0; i < ops; ++i, op += 4) {
    const int32_t arg = int32_t(op[1] | (op[2] << 8) | (op[3] << 16)) % (int32_t(text.size()) + 3) - 1;
    switch (op[0] % 3) {
      case 0: {
        const int32_t n = t.SeekLine(arg);
        const int32_t expected = arg <= 0 ? 0 : std::min(arg, count);
        Check(n == expected && t.GetPosition() == model.starts[size_t(expected)]);
        break;
      }
      case 1: {
        const int64_t offset = arg;
        const int32_t n = t.SeekNearestLine(offset);
        int32_t expected = 0;
        if (offset >= int64_t(text.size()))
          expected = count;
        else
          while (offset > 0 && model.starts[size_t(expected) + 1] <= offset) ++expected;
        Check(n == expected && t.GetPosition() == model.starts[size_t(expected)]);
        break;
      }
      default: {
        const int64_t at = t.GetPosition();
        size_t line = 0;
        while (model.starts[line] < at) ++line;
        if (line >= size_t(count)) {
          Check(t.AtEndOfStream());
          break;
        }
        Check(model.starts[line] == at);  // the operations always leave the stream at a line start
        Check(t.ReadLine() == model.lines[line]);
        Check(t.GetPosition() == model.starts[line + 1]);
      }
    }
  }
  return 0;
}
