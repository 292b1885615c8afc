/*
 * Orders names by reading order and, on top of that, item id lists of the namespace.
 * NaturalCompare walks two strings in step, handing digit runs to one helper and other characters
 * to a decoder and case folding. CompareIds walks two lists level by level: the kinds are ranked
 * first, then the names SortName picks are compared. It resolves each level the lists share,
 * because the parent's kind decides how names on the next level are read.
 */
#include "shell/namespace_compare.h"

#include <QChar>
#include <cstdint>
#include <cstring>

#include "shell/namespace_objects.h"
#include "shell/namespace_trash.h"

namespace {

constexpr char32_t kRawByteBase = 0x110000;  // past every code point

// The next character of UTF-8 text; an invalid byte becomes kRawByteBase + its value.
char32_t NextChar(std::string_view s, size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The lead byte gives the number of bytes that follow: 110xxxxx one, 1110xxxx two, 11110xxx
  // three. A stray continuation byte, or a sequence cut off by the end of the text, uses up one
  // byte only, so decoding resumes at the next.
  const int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + size_t(extra) >= s.size()) {
    ++i;
    return kRawByteBase + b;
  }
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kRawByteBase + b;
    }
    c = (c << 6) | (next & 0x3F);
  }
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms, surrogates and values past 0x10FFFF are rejected. C0 80 would decode to 0,
  // below the two-byte minimum of 0x80, so C0 comes out as 0x1100C0.
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kRawByteBase + b;
  }
  i += size_t(extra) + 1;
  return c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs at a[i] and b[j] by value and moves past them.
int CompareNumbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
  size_t ai = i, bj = j;
  while (ai < a.size() && a[ai] == '0') ++ai;
  while (bj < b.size() && b[bj] == '0') ++bj;
  size_t ae = ai, be = bj;
  while (ae < a.size() && IsDigit(a[ae])) ++ae;
  while (be < b.size() && IsDigit(b[be])) ++be;
  i = ae;
  j = be;
  // Without leading zeros the longer run is the larger number, so no value is computed that could
  // overflow: 10 beats 9 by length, while 12 and 15 are settled by their bytes. 007 and 7 are
  // equal here.
  if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
  int c = std::memcmp(a.data() + ai, b.data() + bj, ae - ai);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

char32_t Fold(char32_t c) { return c < kRawByteBase ? QChar::toCaseFolded(c) : c; }

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (int c = CompareNumbers(a, i, b, j)) return c;
      continue;
    }
    const unsigned char ba = static_cast<unsigned char>(a[i]), bb = static_cast<unsigned char>(b[j]);
    if (ba < 0x80 && bb < 0x80) {  // ASCII: folding is lowering A-Z
      ++i;
      ++j;
      const char32_t ca = ba >= 'A' && ba <= 'Z' ? ba + 32 : ba, cb = bb >= 'A' && bb <= 'Z' ? bb + 32 : bb;
      if (ca != cb) return ca < cb ? -1 : 1;
      continue;
    }
    char32_t ca = Fold(NextChar(a, i)), cb = Fold(NextChar(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // The string with characters left sorts later. If both end together, names that differ only in
  // case or leading zeros, such as a07 and a7, fall to the byte comparison, so 0 means identical
  // strings.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// Rank among siblings: Home, Computer, Trash first; "/" first under Computer; then folders.
int Rank(const ITEMIDLIST* id) {
  uint8_t kind = ILIdKind(id);
  std::string_view name = ILIdName(id);
  if (kind == ilkRoot) return name == "home" ? 0 : name == "computer" ? 1 : name == "trash" ? 2 : 3;
  if (kind == ilkVolume) return name == "/" ? 4 : 5;
  return kind == ilkDirectory ? 5 : 6;
}

}  // namespace

// The result may point into `buffer`, so two names being compared need a buffer each.
std::string_view TShellNamespace::SortName(TShellObjectKind parentKind, const ITEMIDLIST* id, std::string& buffer) {
  std::string_view name = ILIdName(id);
  if (parentKind == TShellObjectKind::Trash) {
    buffer.assign(name);
    if (!LooksLikeTrashEntry(buffer, TrashBases())) return name;
    buffer = TrashEntryDisplayName(buffer);
    return buffer;
  }
  if (ILIdKind(id) == ilkVolume)
    if (const TVolume* v = mounts_.FindVolume(std::string(name))) return v->Label;
  return name;
}

int TShellNamespace::CompareIds(const TShellObject& parent, const ITEMIDLIST* a, const ITEMIDLIST* b) {
  const TShellObject* level = &parent;  // null once the lists go below what resolves
  std::optional<TShellObject> stepped;
  std::string bufferA, bufferB;
  while (true) {
    bool endA = !ILIdSize(a), endB = !ILIdSize(b);
    // A list that ends first sorts before its extensions, so a folder precedes its contents.
    if (endA || endB) return endA && endB ? 0 : endA ? -1 : 1;
    int ra = Rank(a), rb = Rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    const TShellObjectKind kind = level ? level->Kind : TShellObjectKind::Entry;
    if (int c = NaturalCompare(SortName(kind, a, bufferA), SortName(kind, b, bufferB))) return c;
    // Items shown under the same name are still told apart by their stored names.
    int raw = ILIdName(a).compare(ILIdName(b));
    if (raw) return raw < 0 ? -1 : 1;
    if (level) {
      // Rank and stored name match at this point, so stepping along `a` serves both lists.
      stepped = Step(*level, a);
      level = stepped ? &*stepped : nullptr;
    }
    a = ILGetNext(a);
    b = ILGetNext(b);
  }
}
