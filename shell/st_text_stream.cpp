/*
 * Reads, writes and finds text lines on top of the cached block stream. To read, GetLine finds the
 * span of the next line and leaves the stream behind it; the readers then seek back to copy the
 * bytes and seek forward again past the terminator. Seeking by line number or by offset shares one
 * sparse index of line starts, which ExtendIndex grows on demand, and walks on with GetLine from
 * the nearest pair at or below the target. Index, line count and current line fit one terminator
 * setup, so changing the setup resets them.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "shell/st_errors.h"
#include "shell/st_streams.h"

namespace {
[[noreturn]] void Raise(int32_t code) { RaiseStError<ECbBufStreamError>(code); }
}  // namespace

// The index needs its first pair before a seek, and a virtual call made in the base constructor
// would not reach this class's bsInitForNewStream, so the reset is done here.
TStAnsiTextStream::TStAnsiTextStream(TStream* stream) : TStBufferedStream(stream) { ResetIndex(); }

void TStAnsiTextStream::bsInitForNewStream() {
  TStBufferedStream::bsInitForNewStream();
  ResetIndex();
}

// A count of -1 means the lines have not been counted. The index keeps at least the pair (0, 0),
// which index_.back() and the step back after upper_bound rely on.
void TStAnsiTextStream::ResetIndex() {
  lineCount_ = -1;
  curLine_ = 0;
  curLinePos_ = 0;
  index_.assign(1, {0, 0});
  indexStep_ = 1;
}

void TStAnsiTextStream::atsSetLineTerm(TStLineTerminator value) {
  if (Position() != 0) return;
  lineTerminator_ = value;
  ResetIndex();
}

void TStAnsiTextStream::atsSetLineEndCh(char value) {
  if (Position() != 0) return;
  lineTermChar_ = value;
  ResetIndex();
}

void TStAnsiTextStream::atsSetLineLen(int32_t value) {
  // The range is checked before the position, so a bad length raises even in the middle of the
  // stream.
  if (value < 1 || value > 4096) Raise(cbscBadLineLength);
  if (Position() != 0) return;
  fixedLineLength_ = value;
  ResetIndex();
}

int32_t TStAnsiTextStream::atsGetLineCount() const { return lineCount_ < 0 ? INT32_MAX : lineCount_; }

TStAnsiTextStream::LineSpan TStAnsiTextStream::GetLine() {
  LineSpan span{Position(), 0, 0};
  if (lineTerminator_ == ltNone) {
    // Without terminators the span ends where Seek lands, and its length is measured from there.
    span.end = Seek(span.start + fixedLineLength_, soFromBeginning);
    span.length = span.end - span.start;
    return span;
  }
  char end;
  switch (lineTerminator_) {
    case ltCR: end = '\r'; break;
    case ltLF:
    case ltCRLF: end = '\n'; break;
    case ltOther: end = lineTermChar_; break;
    default: Raise(cbscBadTerminator);
  }
  char ch = 0, before = 0;
  bool found = false;
  // whole blocks are searched at once; bsReadChar loads the next one
  while (!found) {
    if (bufCount_ > 0 && bufOffset_ < bufCount_) {
      // Bytes of the block past the stream's size are not searched.
      const int64_t limit = std::min(bufCount_, size_ - bufPos_);
      const uint8_t* from = buffer_.data() + bufOffset_;
      const auto* hit = static_cast<const uint8_t*>(std::memchr(from, uint8_t(end), size_t(limit - bufOffset_)));
      if (hit) {
        const int64_t at = hit - buffer_.data();
        // When the terminator is the first byte looked at in a block, before keeps the last byte
        // of the previous block, so a CR and LF split across two blocks still count as one ending.
        if (at > bufOffset_) before = char(hit[-1]);
        bufOffset_ = at + 1;
        found = true;
        break;
      }
      if (limit > bufOffset_) before = char(buffer_[size_t(limit - 1)]);
      bufOffset_ = limit;
    }
    if (!bsReadChar(ch)) break;
    if (ch == end) {
      found = true;
    } else {
      before = ch;
    }
  }
  if (!found) {
    // A last line without a terminator runs to the end of the stream and keeps all its bytes, a
    // trailing CR included.
    span.end = size_;
    span.length = span.end - span.start;
    return span;
  }
  span.end = Position();
  span.length = span.end - span.start - 1;
  // In CRLF mode a lone LF ends a line too, and a CR is dropped only directly before it. For
  // "ab\r\n" at offset 0 the end is 4, the length 3, and 2 without the CR.
  if (lineTerminator_ == ltCRLF && span.length > 0 && before == '\r') --span.length;
  return span;
}

std::string TStAnsiTextStream::ReadLine() {
  const LineSpan span = GetLine();
  std::string line(size_t(span.length), ' ');
  Seek(span.start, soFromBeginning);
  Read(line.data(), span.length);
  Seek(span.end, soFromBeginning);
  if (lineTerminator_ == ltNone && int64_t(line.size()) < fixedLineLength_) line.resize(size_t(fixedLineLength_), ' ');
  return line;
}

int32_t TStAnsiTextStream::ReadLineArray(char* buffer, int32_t maxLength) {
  maxLength = std::max(0, maxLength);
  const LineSpan span = GetLine();
  const int64_t n = std::min<int64_t>(span.length, maxLength);
  Seek(span.start, soFromBeginning);
  Read(buffer, n);
  Seek(span.end, soFromBeginning);
  if (lineTerminator_ == ltNone) {
    // A fixed-length line is filled up with blanks as far as the buffer allows: with length 80, 30
    // bytes left and maxLength 50, 20 blanks follow and 50 is returned.
    const int32_t full = std::min(fixedLineLength_, maxLength);
    std::memset(buffer + n, ' ', size_t(full - n));
    return full;
  }
  return int32_t(n);
}

char* TStAnsiTextStream::ReadLineZ(char* buffer, int32_t maxLength) {
  const int32_t n = ReadLineArray(buffer, maxLength);
  buffer[n] = 0;
  return buffer;
}

// With ltNone exactly one record of fixedLineLength_ is written, longer text being cut and shorter
// text padded. A null buffer writes an empty line.
int64_t TStAnsiTextStream::WriteLineArray(const char* buffer, int32_t length) {
  if (!buffer) length = 0;
  if (lineTerminator_ == ltNone) {
    std::string line(size_t(fixedLineLength_), ' ');
    if (length > 0) std::memcpy(line.data(), buffer, size_t(std::min(length, fixedLineLength_)));
    return Write(line.data(), fixedLineLength_);
  }
  const char* ending;
  switch (lineTerminator_) {
    case ltCR: ending = "\r"; break;
    case ltLF: ending = "\n"; break;
    case ltCRLF: ending = "\r\n"; break;
    case ltOther: ending = &lineTermChar_; break;
    default: Raise(cbscBadTerminator);
  }
  if (length > 0) Write(buffer, length);
  // The length comes from the terminator, not from strlen, because for ltOther ending points at a
  // single char with no zero byte after it.
  return Write(ending, lineTerminator_ == ltCRLF ? 2 : 1);
}

int64_t TStAnsiTextStream::WriteLine(const std::string& s) { return WriteLineArray(s.data(), int32_t(s.size())); }

int64_t TStAnsiTextStream::WriteLineZ(const char* buffer) {
  return WriteLineArray(buffer, buffer ? int32_t(std::strlen(buffer)) : 0);
}

// ---- line index

void TStAnsiTextStream::SetCurrent(int32_t line, int64_t offset) {
  Seek(offset, soFromBeginning);
  curLine_ = line;
  curLinePos_ = offset;
}

void TStAnsiTextStream::AppendPair(int32_t line, int64_t offset) {
  if (int32_t(index_.size()) == MaxIndexPairs) {
    for (size_t i = 0; i < index_.size() / 2; ++i) index_[i] = index_[2 * i];
    index_.resize(index_.size() / 2);
    indexStep_ *= 2;
  }
  index_.emplace_back(line, offset);
}

template <class Stop>
void TStAnsiTextStream::ExtendIndex(Stop stop) {
  while (lineCount_ < 0 && !stop(index_.back())) {
    const auto [first, offset] = index_.back();
    Seek(offset, soFromBeginning);
    int32_t line = first;
    for (int32_t k = 0; k < indexStep_ && !AtEndOfStream(); ++k, ++line) GetLine();
    // No line could be read from the last pair, as in an empty stream, so its line number is the
    // count.
    if (line == first) {
      lineCount_ = line;
      break;
    }
    AppendPair(line, Position());
    if (AtEndOfStream()) lineCount_ = line;
  }
}

int32_t TStAnsiTextStream::SeekLine(int32_t lineNumber) {
  // Reading lines leaves curLine_ alone, so asking for the same line again goes back to its start.
  if (lineNumber == curLine_) {
    Seek(curLinePos_, soFromBeginning);
    return curLine_;
  }
  if (lineNumber <= 0) {
    SetCurrent(0, 0);
    return 0;
  }
  if (lineCount_ >= 0 && lineCount_ < lineNumber) {
    SetCurrent(lineCount_, size_);
    return lineCount_;
  }
  ExtendIndex([&](const std::pair<int32_t, int64_t>& last) { return last.first >= lineNumber; });
  auto it = std::upper_bound(index_.begin(), index_.end(), lineNumber,
                             [](int32_t n, const std::pair<int32_t, int64_t>& p) { return n < p.first; });
  --it;  // the last pair at or below the line; pair 0 is line 0
  if (it->first == lineNumber) {
    SetCurrent(lineNumber, it->second);
    return lineNumber;
  }
  Seek(it->second, soFromBeginning);
  int32_t line = it->first;
  while (line < lineNumber && !AtEndOfStream()) {
    GetLine();
    ++line;
  }
  if (AtEndOfStream() && line < lineNumber) lineCount_ = line;
  SetCurrent(line, Position());
  return line;
}

int32_t TStAnsiTextStream::SeekNearestLine(int64_t offset) {
  if (offset == curLinePos_) {
    Seek(curLinePos_, soFromBeginning);
    return curLine_;
  }
  if (offset <= 0) {
    SetCurrent(0, 0);
    return 0;
  }
  if (lineCount_ >= 0 && offset >= size_) {
    SetCurrent(lineCount_, size_);
    return lineCount_;
  }
  ExtendIndex([&](const std::pair<int32_t, int64_t>& last) { return last.second >= offset; });
  auto it = std::upper_bound(index_.begin(), index_.end(), offset,
                             [](int64_t o, const std::pair<int32_t, int64_t>& p) { return o < p.second; });
  --it;
  if (it->second == offset) {
    SetCurrent(it->first, offset);
    return it->first;
  }
  Seek(it->second, soFromBeginning);
  int32_t line = it->first;
  for (;;) {
    if (AtEndOfStream()) {
      if (lineCount_ < 0) lineCount_ = line;
      SetCurrent(line, size_);
      return line;
    }
    const LineSpan span = GetLine();
    if (span.end > offset) {
      SetCurrent(line, span.start);
      return line;
    }
    ++line;
  }
}
