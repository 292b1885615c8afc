// Node heap and the compilers of search and replacement patterns.
#include <cctype>

#include "shell/st_errors.h"
#include "shell/st_regex_internal.h"

// Turns pattern text into linked lists of nodes for the matcher to walk. CompilePattern runs one
// of two parsers over the text, for a search or a replacement pattern, and then Prepare numbers
// the nodes and builds the tables that searching needs. Nodes are drawn from a free list in
// TStNodeHeap and go back to it through DisposeItems, so a heap must outlive the patterns compiled
// from it. Errors are raised as exceptions, and a half-built search list is given back on the way
// out.
void RaiseRegExError(int32_t code) { RaiseStError<ECbRegExError>(code); }

// ---- node heap

TStNodeHeap::TStNodeHeap() = default;

// Deletes only nodes that were given back. A list still in use is not reached from here, so
// patterns have to be destroyed first.
TStNodeHeap::~TStNodeHeap() { nhClearHeap(); }

// Pops a recycled node or makes a new one. The reset matters for recycled nodes, which still hold
// their old token and the free-list link in NextPattern.
TStPatRecord* TStNodeHeap::AllocNode() {
  TStPatRecord* node = sentinel_.NextPattern;
  if (node)
    sentinel_.NextPattern = node->NextPattern;
  else
    node = new TStPatRecord;
  *node = TStPatRecord{};
  return node;
}

// NextPattern becomes the free-list link, so read the next node before calling this. The class
// text and nested list are not released here; DisposeItems does that first.
void TStNodeHeap::FreeNode(TStPatRecord* node) {
  node->NextPattern = sentinel_.NextPattern;
  sentinel_.NextPattern = node;
}

// The copy gets its own class text and nested list, because DisposeItems deletes them per node.
// Index is not copied; Prepare assigns it later.
TStPatRecord* TStNodeHeap::CloneNode(const TStPatRecord* node) {
  TStPatRecord* copy = AllocNode();
  copy->Token = node->Token;
  copy->OneChar = node->OneChar;
  copy->NextOK = node->NextOK;
  if (node->StrPtr) copy->StrPtr = new std::string(*node->StrPtr);
  if (node->NestedPattern) copy->NestedPattern = nhDeepCloneNode(node->NestedPattern);
  return copy;
}

TStPatRecord* TStNodeHeap::nhDeepCloneNode(const TStPatRecord* node) {
  TStPatRecord* head = CloneNode(node);
  TStPatRecord* tail = head;
  for (const TStPatRecord* p = node->NextPattern; p; p = p->NextPattern) {
    tail->NextPattern = CloneNode(p);
    tail = tail->NextPattern;
  }
  return head;
}

void TStNodeHeap::nhClearHeap() {
  while (TStPatRecord* node = sentinel_.NextPattern) {
    sentinel_.NextPattern = node->NextPattern;
    delete node;
  }
}

// Loops along the chain and recurses only into nested lists. The list pointer moves on before
// FreeNode overwrites the link, and ends up null, so a second call does nothing.
void TStNodeHeap::DisposeItems(TStPatRecord*& list) {
  while (list) {
    TStPatRecord* node = list;
    list = node->NextPattern;
    delete node->StrPtr;
    node->StrPtr = nullptr;
    DisposeItems(node->NestedPattern);
    FreeNode(node);
  }
}

namespace {

constexpr int MaxClassLength = 255;
// Groups nest at most this deep; the compiler and the matcher recurse per level.
constexpr int MaxGroupDepth = 200;
// The matcher recurses once per closure, optional and group: at most this many in a pattern.
constexpr int32_t MaxNestingNodes = 512;

// Nodes a pattern text may compile into; "x+" copies x, so nested "+" groups would double.
size_t MaxNodesFor(const std::string& text) { return 8 * text.size() + 256; }

size_t CountNodes(const TStPatRecord* p) {
  size_t n = 0;
  for (; p; p = p->NextPattern) n += 1 + CountNodes(p->NestedPattern);
  return n;
}

// Folds ASCII letters only. MatchOne compares bytes as they are, so a pattern compiled with
// ignoreCase needs a line buffer already in upper case.
uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }
bool IsAlphaNumeric(uint8_t c) { return c < 0x80 && std::isalnum(c); }

// The character of a one-character escape: \b \l \r \s \t, else the character itself.
uint8_t EscapedChar(uint8_t c) {
  switch (c) {
    case 'b': return 8;
    case 'l': return 10;
    case 'r': return 13;
    case 's': return 32;
    case 't': return 9;
    default: return c;
  }
}

const char* const HexClass = "0123456789ABCDEF";
const char* const DelimiterClass = "\t !\"&()*+,-./:;<=>?@[\\]^`{|}~";

// What was parsed last decides how an operator is read. After None or Bar, the characters "*", "+"
// and "?" are plain literals; after Element they apply to it; after the other kinds they raise an
// error.
enum class Last { None, Element, Closure, Optional, Marker, Bar };

class Compiler {
public:
  Compiler(TStNodeHeap& heap, const std::string& text, bool ignoreCase)
      : heap_(heap), s_(text), ignoreCase_(ignoreCase), maxNodes_(MaxNodesFor(text)) {}

  // At the top level a ")" is an ordinary character, so closed is not looked at. A tag still open
  // at the end is an error, and the list must be given back here as no pattern owns it yet.
  TStPatRecord* Pattern() {
    bool closed = false;
    TStPatRecord* head = List(false, closed, 0);
    if (inTag_) {
      heap_.DisposeItems(head);
      RaiseRegExError(cbscUnbalancedTag);
    }
    return head;
  }

  TStPatRecord* Replacement();

private:
  TStPatRecord* List(bool inGroup, bool& closed, int depth);
  void ListBody(TStPatRecord* head, bool inGroup, bool& closed, int depth);
  // Keeps a running total for the whole text, nested groups included. A pattern of 10 characters
  // may use 8 * 10 + 256 = 336 nodes.
  void Budget(size_t nodes) {
    nodes_ += nodes;
    if (nodes_ > maxNodes_) RaiseRegExError(cbscPatternTooLarge);
  }
  TStPatRecord* Node(TStTokens token, uint8_t c = 0) {
    Budget(1);
    TStPatRecord* n = heap_.AllocNode();
    n->Token = token;
    n->OneChar = token == tknLitChar && ignoreCase_ ? AsciiUpper(c) : c;
    return n;
  }
  TStPatRecord* ClassNode(TStTokens token, const std::string& members) {
    TStPatRecord* n = Node(token);
    n->StrPtr = new std::string(members);
    if (ignoreCase_)
      for (char& c : *n->StrPtr) c = char(AsciiUpper(uint8_t(c)));
    return n;
  }
  TStPatRecord* CharClass();
  static bool EmptyOperandGroup(const TStPatRecord* group);

  TStNodeHeap& heap_;
  const std::string& s_;
  size_t pos_ = 0;
  bool ignoreCase_;
  bool inTag_ = false;
  size_t nodes_ = 0;
  const size_t maxNodes_;
};

// The tknNil head gives the first element a predecessor, which ListBody needs to insert an
// operator before it. On an error, whatever is already linked behind the head is released before
// the exception goes on.
TStPatRecord* Compiler::List(bool inGroup, bool& closed, int depth) {
  if (depth > MaxGroupDepth) RaiseRegExError(cbscPatternTooLarge);
  TStPatRecord* head = Node(tknNil);
  try {
    ListBody(head, inGroup, closed, depth);
  } catch (...) {
    heap_.DisposeItems(head);
    throw;
  }
  return head;
}

void Compiler::ListBody(TStPatRecord* head, bool inGroup, bool& closed, int depth) {
  TStPatRecord* tail = head;
  TStPatRecord* beforeLast = nullptr;  // the node before the last element
  TStPatRecord* lastElem = nullptr;
  Last last = Last::None;
  auto append = [&](TStPatRecord* first, TStPatRecord* lastNode, Last kind) {
    beforeLast = tail;
    tail->NextPattern = first;
    tail = lastNode;
    lastElem = first;
    last = kind;
  };
  while (pos_ < s_.size()) {
    const uint8_t c = uint8_t(s_[pos_]);
    if (inGroup && c == ')') {
      ++pos_;
      closed = true;
      return;
    }
    if ((c == '*' || c == '+' || c == '?') && last != Last::None && last != Last::Bar) {
      if (last != Last::Element) RaiseRegExError(cbscFollowingClosure);
      // "(a*)*" and "(a*)+" are refused, while "(a*)?" passes.
      if (c != '?' && lastElem->Token == tknGroup && EmptyOperandGroup(lastElem)) RaiseRegExError(cbscClosureMaybeEmpty);
      ++pos_;
      // CloneNode allocates without charging the budget, so the copy is paid for before it is
      // made: the element itself plus its nested nodes.
      if (c == '+') Budget(CountNodes(lastElem->NestedPattern) + 1);
      TStPatRecord* op = Node(c == '?' ? tknMaybeOne : tknClosure);
      // The operator goes in front of its operand, and "+" also puts a copy before that: "ab+"
      // becomes a, b, closure, b. The tail stays on the operand, so appending goes on behind it.
      op->NextPattern = lastElem;
      if (c == '+') {
        TStPatRecord* copy = heap_.CloneNode(lastElem);
        copy->NextPattern = op;
        beforeLast->NextPattern = copy;
      } else {
        beforeLast->NextPattern = op;
      }
      last = c == '?' ? Last::Optional : Last::Closure;
      continue;
    }
    if (c == '|') {
      if (last == Last::None || last == Last::Bar) RaiseRegExError(cbscUnknownError);
      if (last == Last::Closure || last == Last::Optional) RaiseRegExError(cbscAlternationFollowsClosure);
      // The bar joins single elements, not whole sequences: "ab|cd" matches "abd" and "acd", as
      // the matcher skips the remaining alternatives once one has matched.
      tail->NextOK = true;
      last = Last::Bar;
      ++pos_;
      continue;
    }
    ++pos_;
    switch (c) {
      case '(': {
        bool groupClosed = false;
        TStPatRecord* group = Node(tknGroup);
        // Linked in before its contents are parsed, so that an error inside the group still finds
        // the node from the outer head and releases it.
        append(group, group, Last::Element);
        group->NestedPattern = List(true, groupClosed, depth + 1);
        if (!groupClosed) RaiseRegExError(cbscPatternError);
        break;
      }
      case '[': {
        TStPatRecord* n = CharClass();
        append(n, n, Last::Element);
        break;
      }
      case '.': {
        TStPatRecord* n = Node(tknAnyChar);
        append(n, n, Last::Element);
        break;
      }
      case '^':
      case '$': {
        TStPatRecord* n = Node(c == '^' ? tknBegOfLine : tknEndOfLine);
        append(n, n, Last::Marker);
        break;
      }
      case '{':
      case '}': {
        // Tags do not nest: "{" inside an open tag and "}" without one are literals. The flag
        // belongs to the compiler, so it carries across group borders.
        const bool marker = c == '{' ? !inTag_ : inTag_;
        TStPatRecord* n = marker ? Node(c == '{' ? tknBegTag : tknEndTag) : Node(tknLitChar, c);
        if (marker) inTag_ = c == '{';
        append(n, n, marker ? Last::Marker : Last::Element);
        break;
      }
      case '\\': {
        if (pos_ >= s_.size()) {
          TStPatRecord* n = Node(tknLitChar, '\\');
          append(n, n, Last::Element);
          break;
        }
        const uint8_t e = uint8_t(s_[pos_++]);
        if (e == 'n') {
          TStPatRecord* cr = Node(tknLitChar, '\r');
          TStPatRecord* lf = Node(tknLitChar, '\n');
          cr->NextPattern = lf;
          append(cr, lf, Last::Element);
          // Narrows the last element to the LF, so an operator after "\n" repeats only that: "\n+"
          // becomes CR, LF, closure, LF.
          beforeLast = cr;
          lastElem = lf;
        } else if (e == 'h' || e == 'w') {
          TStPatRecord* n = ClassNode(tknCharClass, e == 'h' ? HexClass : DelimiterClass);
          append(n, n, Last::Element);
        } else {
          TStPatRecord* n = Node(tknLitChar, EscapedChar(e));
          append(n, n, Last::Element);
        }
        break;
      }
      default: {
        TStPatRecord* n = Node(tknLitChar, c);
        append(n, n, Last::Element);
      }
    }
  }
}

// A group holding only one character (or class) under "*" or "?": its repetition may be empty.
bool Compiler::EmptyOperandGroup(const TStPatRecord* group) {
  // Steps over the group's tknNil head. "(a*)" counts as possibly empty, but "(a*b)" does not,
  // since something follows the operand.
  const TStPatRecord* first = group->NestedPattern ? group->NestedPattern->NextPattern : nullptr;
  if (!first || (first->Token != tknClosure && first->Token != tknMaybeOne)) return false;
  const TStPatRecord* operand = first->NextPattern;
  if (!operand || operand->NextPattern) return false;
  return operand->Token == tknLitChar || operand->Token == tknAnyChar || operand->Token == tknCharClass ||
         operand->Token == tknNegCharClass;
}

// Expects pos_ just behind the "[" and leaves it behind the "]". Members past the length limit are
// dropped, with repeated characters counted too.
TStPatRecord* Compiler::CharClass() {
  TStTokens token = tknCharClass;
  if (pos_ < s_.size() && s_[pos_] == '^') {
    token = tknNegCharClass;
    ++pos_;
  }
  std::string members;
  bool havePrev = false;
  uint8_t prev = 0;
  auto add = [&](uint8_t ch) {
    if (members.size() < MaxClassLength) members += char(ch);
    havePrev = true;
    prev = ch;
  };
  // one member character at pos, escapes resolved; pos moves past it
  auto member = [&](size_t& at) {
    uint8_t ch = uint8_t(s_[at++]);
    if (ch == '\\' && at < s_.size()) ch = EscapedChar(uint8_t(s_[at++]));
    return ch;
  };
  while (pos_ < s_.size()) {
    const uint8_t c = uint8_t(s_[pos_]);
    if (c == ']') {
      ++pos_;
      return ClassNode(token, members);
    }
    // A "-" forms a range only between two members, so in "[-a]" and "[a-]" it stands for itself.
    if (c == '-' && havePrev && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') {
      size_t at = pos_ + 1;
      const uint8_t second = member(at);
      if (IsAlphaNumeric(prev) && IsAlphaNumeric(second) && prev <= second) {
        // The lower end was added already, so "[a-d]" adds b, c and d here. A reversed range such
        // as "[z-a]" does not get here and yields z, "-" and a.
        for (int ch = prev + 1; ch <= second; ++ch) add(uint8_t(ch));
        pos_ = at;
        continue;
      }
      add('-');
      ++pos_;
      continue;
    }
    add(member(pos_));
  }
  RaiseRegExError(cbscExpandingClass);
}

// Adds no more nodes than characters read, plus the head, so the budget cannot run out and needs
// no cleanup here. Only one digit is read after a backslash: "\12" is ditto 1 and a literal 2.
TStPatRecord* Compiler::Replacement() {
  TStPatRecord* head = Node(tknNil);
  TStPatRecord* tail = head;
  auto append = [&](TStPatRecord* n) {
    tail->NextPattern = n;
    tail = n;
  };
  while (pos_ < s_.size()) {
    const uint8_t c = uint8_t(s_[pos_++]);
    if (c == '&') {
      append(Node(tknDitto, 0));
    } else if (c == '\\' && pos_ < s_.size()) {
      const uint8_t e = uint8_t(s_[pos_++]);
      if (e >= '1' && e <= '9') {
        append(Node(tknDitto, uint8_t(e - '0')));
      } else if (e == 'n') {
        append(Node(tknLitChar, '\r'));
        append(Node(tknLitChar, '\n'));
      } else if (e != 'z') {
        // "\z" adds no node, while "\&" and "\\" give the plain character.
        append(Node(tknLitChar, EscapedChar(e)));
      }
    } else {
      append(Node(tknLitChar, c));
    }
  }
  return head;
}

// Numbers the nodes, builds the class tables and notes what the search may skip.
void Prepare(TStCompiledPattern& out) {
  std::vector<TStPatRecord*> work{out.Head};
  std::vector<const TStPatRecord*> classes;
  int32_t index = 0, nesting = 0;
  while (!work.empty()) {
    TStPatRecord* p = work.back();
    const bool nested = p != out.Head;
    work.pop_back();
    for (; p; p = p->NextPattern) {
      // Numbers run across nested lists too. The match memo combines this number with a position
      // into its key, so two nodes sharing one would mix up their failures.
      p->Index = index++;
      if (p->Token == tknClosure) ++out.ClosureCount;
      if (p->Token == tknClosure || p->Token == tknMaybeOne || p->Token == tknGroup) ++nesting;
      if (nested && (p->Token == tknBegTag || p->Token == tknEndTag)) out.TagInGroup = true;
      if (p->StrPtr) classes.push_back(p);
      if (p->NestedPattern) work.push_back(p->NestedPattern);
    }
  }
  // This counts all such nodes, not their depth, because closures in sequence also recurse: each
  // one searches the rest of its list. The head is already stored in the pattern, whose destructor
  // releases it.
  if (nesting > MaxNestingNodes) RaiseRegExError(cbscPatternTooLarge);
  out.NodeCount = index;
  out.Classes.assign(size_t(index), {});
  // Each table holds 256 bits in four words: "A" is 65, so it sets bit 1 of word 1.
  for (const TStPatRecord* p : classes)
    for (unsigned char c : *p->StrPtr) out.Classes[size_t(p->Index)][c >> 6] |= uint64_t(1) << (c & 63);
  const TStPatRecord* first = out.Head ? out.Head->NextPattern : nullptr;
  // With an alternative behind the first element, a match could start differently, so neither
  // shortcut applies. "a+" gets the literal from its leading copy, while "a*" starts with a
  // closure and gets none.
  if (first && !first->NextOK) {
    out.AnchoredAtStart = first->Token == tknBegOfLine;
    if (first->Token == tknLitChar) out.FirstLiteral = first->OneChar;
  }
}

}  // namespace

// Expects a fresh pattern: an old Head would be overwritten without being released, and
// ClosureCount would keep adding up.
void CompilePattern(TStCompiledPattern& out, TStNodeHeap& heap, const std::string& text, bool ignoreCase,
                    bool replacement) {
  out.Heap = &heap;
  out.Text = text;
  out.IgnoreCase = ignoreCase;
  // Replacement text keeps its case even when the search ignores it.
  Compiler compiler(heap, text, ignoreCase && !replacement);
  out.Head = replacement ? compiler.Replacement() : compiler.Pattern();
  Prepare(out);
}
