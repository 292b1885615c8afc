// TKVTextModel: inserting and deleting characters, caret moves, selection, formatting and keys.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "imaging/vector/text_control_model.h"
#include "imaging/view/view_rounding.h"

// text_ and index_ hold one entry per character, and the five layout caches hold one more for the
// position after the last. An insertion opens the same slot in all of them, with -1 in the caches
// and a placeholder 0 in index_ that SaveCharInfo replaces.
void TKVTextModel::AddChar(uint8_t c) {
  if (cacheX_.size() != text_.size() + 1) ResizeCaches();
  Caret = std::clamp(Caret, 0, Length());
  const size_t at = size_t(Caret);
  text_.insert(at, 1, char(c));
  index_.insert(index_.begin() + ptrdiff_t(at), 0);
  for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_})
    cache->insert(cache->begin() + ptrdiff_t(at), -1);
  SaveCharInfo(Caret, CurrentFormat);
  ResetCache(Caret, Length() + 1 - Caret);
  ++Caret;
}

// Inserts a run of characters at the caret. A non-null records must hold one TKVCharInfo for each
// character; they are copied bytewise because a char buffer need not be aligned, and the last one
// stays behind as CurrentFormat.
void TKVTextModel::AddChars(const std::string& chars, const char* records) {
  if (chars.empty()) return;
  if (cacheX_.size() != text_.size() + 1) ResizeCaches();
  Caret = std::clamp(Caret, 0, Length());
  const size_t at = size_t(Caret), n = chars.size();
  text_.insert(at, chars);
  index_.insert(index_.begin() + ptrdiff_t(at), n, 0);
  for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_})
    cache->insert(cache->begin() + ptrdiff_t(at), n, -1);
  int32_t record = -1;  // the previous character's, taken again without a search
  for (size_t k = 0; k < n; ++k) {
    if (records) std::memcpy(&CurrentFormat, records + sizeof(TKVCharInfo) * k, sizeof(TKVCharInfo));
    // A character whose format equals the previous one's shares its record by raising the count,
    // so 1000 characters of one format need a single SaveCharInfo call.
    if (record >= 0 && list_[size_t(record)] == CurrentFormat) {
      ++list_[size_t(record)].RefCount;
      index_[at + k] = record;
    } else {
      SaveCharInfo(int32_t(at + k), CurrentFormat);
      record = index_[at + k];
    }
  }
  ResetCache(Caret, Length() + 1 - Caret);
  Caret += int32_t(n);
}

// An index outside the text changes nothing, so Delete at the end has no effect. Caret is not
// adjusted here. A record whose count falls to 0 stays in list_, which keeps the numbers held in
// index_ valid.
int32_t TKVTextModel::DelChar(int32_t index) {
  if (index < 0 || index >= Length()) return index;
  const size_t at = size_t(index);
  TKVCharInfo& record = list_[size_t(index_[at])];
  if (record.RefCount > 0) --record.RefCount;
  text_.erase(at, 1);
  index_.erase(index_.begin() + ptrdiff_t(at));
  // The text is already one shorter here, so caches that were in step have two entries more than
  // it; any other size means they must be rebuilt.
  if (cacheX_.size() != text_.size() + 2) {
    ResizeCaches();
  } else {
    for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_}) cache->erase(cache->begin() + ptrdiff_t(at));
    ResetCache(index, Length() + 1 - index);
  }
  return index;
}

void TKVTextModel::RemoveSelected() {
  const int32_t start = std::clamp(selStart_, 0, Length()), end = std::clamp(selEnd_, 0, Length());
  if (end <= start) return;
  // As DelChar from the last to the first, the text after the selection moved once.
  const size_t from = size_t(start), n = size_t(end - start);
  for (size_t i = from; i < from + n; ++i) {
    TKVCharInfo& record = list_[size_t(index_[i])];
    if (record.RefCount > 0) --record.RefCount;
  }
  text_.erase(from, n);
  index_.erase(index_.begin() + ptrdiff_t(from), index_.begin() + ptrdiff_t(from + n));
  if (cacheX_.size() != text_.size() + n + 1) {
    ResizeCaches();
  } else {
    for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_})
      cache->erase(cache->begin() + ptrdiff_t(from), cache->begin() + ptrdiff_t(from + n));
    ResetCache(start, Length() + 1 - start);
  }
  Caret = start;
  ResetSelection();
}

// ---- caret ----

bool TKVTextModel::GoBackIdx(int32_t& i) const {
  if (i <= 0) return false;
  --i;
  return true;
}

void TKVTextModel::GoForwardIdx(int32_t& i) const {
  if (i < Length()) ++i;
}

// Moves to the start of the word before i; bytes up to 32, line breaks included, separate words.
// In "ab cd" from 5 it steps to 4, runs back to the space at 2 and comes forward to 3. The last
// line turns the -1 of an empty text into 0.
void TKVTextModel::GoWordBackIdx(int32_t& i) const {
  const int32_t len = Length();
  const auto at = [&](int32_t k) { return uint8_t(text_[size_t(k)]); };
  i = std::clamp(i, 0, len);
  if (i > 0) --i;
  while (i > 0 && i < len && at(i) < 33) --i;
  while (i > 0 && i < len && at(i) > 32) --i;
  if (i < len && at(i) <= 32) ++i;
  i = std::max(0, std::min(i, len - 1));
}

// Skips separators, then the word, and stops at the separator behind it: in "ab cd" 0 goes to 2.
// The result is capped at the last character, so 2 goes to 4, not 5.
void TKVTextModel::GoWordForwardIdx(int32_t& i) const {
  const int32_t len = Length();
  i = std::clamp(i, 0, len);
  while (i < len && uint8_t(text_[size_t(i)]) < 33) ++i;
  while (i < len && uint8_t(text_[size_t(i)]) > 32) ++i;
  i = std::max(0, std::min(i, len - 1));
}

// Walks back until a cached top lies above the caret's line. The line moves read the layout left
// by the last measurement, where -1 marks an unmeasured character.
void TKVTextModel::MoveHome() {
  const int32_t top = CaretY;
  while (Caret > 0 && cacheTop_[size_t(Caret - 1)] >= top) --Caret;
}

void TKVTextModel::MoveEnd() {
  const int32_t top = CaretY, len = Length();
  int32_t i = Caret;
  while (i < len && cacheTop_[size_t(i)] == top) ++i;
  // The scan stopped at the next line's first character; one step back puts the caret in front of
  // this line's last one, such as its line break.
  if (i < len) --i;
  Caret = std::max(i, Caret);
}

// Finds the last character of the line above, walks left to the caret's x and picks the nearer of
// two neighbours. With edges at 0, 10 and 20 and the caret at 17, it stops at 10 and then takes
// 20, which is 3 away instead of 7.
void TKVTextModel::MoveUp() {
  const int32_t top = CaretY, cx = CaretX;
  int32_t i = Caret - 1;
  while (i >= 0 && cacheTop_[size_t(i)] >= top) --i;
  if (i < 0 || cacheTop_[size_t(i)] < 0) return;
  const int32_t lineTop = cacheTop_[size_t(i)];
  while (i > 0 && cacheTop_[size_t(i - 1)] == lineTop && cacheX_[size_t(i)] > cx) --i;
  if (cacheTop_[size_t(i + 1)] == lineTop &&
      std::abs(int64_t(cacheX_[size_t(i + 1)]) - cx) < std::abs(int64_t(cacheX_[size_t(i)]) - cx))
    ++i;
  Caret = i;
}

void TKVTextModel::MoveDown() {
  const int32_t top = CaretY, cx = CaretX, len = Length();
  int32_t i = Caret;
  while (i < len && cacheTop_[size_t(i)] >= 0 && cacheTop_[size_t(i)] <= top) ++i;
  if (i >= len || cacheTop_[size_t(i)] <= top) return;
  const int32_t lineTop = cacheTop_[size_t(i)];
  while (i + 1 < len && cacheTop_[size_t(i + 1)] == lineTop && cacheX_[size_t(i)] < cx) ++i;
  if (i > 0 && cacheTop_[size_t(i - 1)] == lineTop &&
      std::abs(int64_t(cacheX_[size_t(i - 1)]) - cx) < std::abs(int64_t(cacheX_[size_t(i)]) - cx))
    --i;
  Caret = i;
}

void TKVTextModel::MoveTo(int32_t x, int32_t y) {
  const int32_t len = Length();
  int32_t i = 0;
  while (i < len && cacheTop_[size_t(i)] >= 0 && cacheTop_[size_t(i)] <= y) ++i;
  // i is the first character below the clicked line: its last character is the one before.
  if (i < len && i > 0) --i;
  while (i > 0 && cacheTop_[size_t(i - 1)] == cacheTop_[size_t(i)] && x < int64_t(cacheX_[size_t(i)]) - 1) --i;
  Caret = std::max(i, 0);
  CopyCharInfoTo(Caret - 1, CurrentFormat);
}

// Adjusts the selection after a caret move; without Shift it is cleared. A selEnd_ of 0 stands for
// none, so one begins at the old caret. Otherwise the end that the caret left follows it: with
// 2..5 selected, moving from 5 to 7 gives 2..7, from 5 to 3 gives 2..3 and from 2 to 3 gives 3..5.
void TKVTextModel::SStop(int32_t oldCaret, TShiftState shift) {
  if (!shift.Contains(ssShift)) {
    ResetSelection();
    return;
  }
  if (selEnd_ == 0) {
    selStart_ = oldCaret, selEnd_ = Caret;
  } else if (oldCaret < Caret) {
    (selEnd_ < Caret ? selEnd_ : selStart_) = Caret;
  } else {
    (Caret < selStart_ ? selStart_ : selEnd_) = Caret;
  }
  if (selEnd_ < selStart_) std::swap(selStart_, selEnd_);
}

void TKVTextModel::Moved(int32_t oldCaret, TShiftState shift) {
  if (Caret == oldCaret) return;
  CopyCharInfoTo(Caret - 1, CurrentFormat);
  SStop(oldCaret, shift);
  Changed();
}

// ---- formatting ----

template <typename F>
void TKVTextModel::FormatSelection(F&& change) {
  const int32_t start = std::clamp(selStart_, 0, Length()), end = std::clamp(selEnd_, 0, Length());
  for (int32_t i = start; i < end; ++i) {
    TKVCharInfo info = list_[size_t(index_[size_t(i)])];
    change(info);
    TKVCharInfo& old = list_[size_t(index_[size_t(i)])];
    if (old.RefCount > 0) --old.RefCount;
    SaveCharInfo(i, info);
  }
  // The typing format changes too, with or without a selection.
  change(CurrentFormat);
  if (end > start) ResetCache(start, Length() + 1 - start);
}

// Changes the size by delta in either sign convention: with a delta of 1, -12 becomes -13 and 12
// becomes 13. A result of 0 is stored as 1.
void TKVTextModel::ChangeHeight(int32_t delta) {
  FormatSelection([delta](TKVCharInfo& info) {
    const int64_t h = info.FontHeight;
    int64_t result = h < 0 ? h - delta : h > 0 ? h + delta : 0;
    result = std::clamp<int64_t>(result, INT32_MIN, INT32_MAX);
    info.FontHeight = result == 0 ? 1 : int32_t(result);
  });
}

void TKVTextModel::IncFontSize() { ChangeHeight(1); }

void TKVTextModel::DecFontSize() { ChangeHeight(-1); }

void TKVTextModel::SwitchFontStyle(TFontStyle style) {
  const uint8_t bit = uint8_t(1u << style);
  bool add = !(CurrentFormat.FontStyle & bit);
  // The first selected character decides for the whole selection, so bold text followed by plain
  // text turns plain throughout.
  if (HasSelection() && selStart_ < Length())
    add = !(list_[size_t(index_[size_t(std::max(selStart_, 0))])].FontStyle & bit);
  FormatSelection([&](TKVCharInfo& info) { info.FontStyle = add ? info.FontStyle | bit : info.FontStyle & ~bit; });
}

void TKVTextModel::SetXFont(const TFont& font) {
  FormatSelection([&](TKVCharInfo& info) {
    KVSetCharInfoFontName(info, font.Name);
    info.FontHeight = font.GetHeight();
    info.FontStyle = uint8_t(font.Style.Bits() & 0x0F);
    info.FontColor = font.Color;
  });
}

void TKVTextModel::SetXBackColor(TColor color) {
  FormatSelection([&](TKVCharInfo& info) { info.BackColor = color; });
}

// Alignment applies to the whole paragraph, so the selection is lent to FormatSelection for the
// text between two line breaks and then put back. For "ab", a line break and "cd" with the caret
// at 4, that range is 3..5.
void TKVTextModel::InsertAlign(TKVAlignment alignment) {
  const int32_t len = Length();
  const int32_t caret = std::clamp(Caret, 0, len);
  int32_t start = caret, end = caret;
  while (start > 0 && text_[size_t(start - 1)] != '\n') --start;
  while (end < len && text_[size_t(end)] != '\n') ++end;
  const int32_t selStart = selStart_, selEnd = selEnd_;
  selStart_ = start, selEnd_ = end;
  FormatSelection([&](TKVCharInfo& info) { info.Align = alignment; });
  selStart_ = selStart, selEnd_ = selEnd;
}

void TKVTextModel::SetFontLocked(bool value) {
  fontLocked_ = value;
  ResetCache(0, Length() + 1);
  Changed();
}

// ---- keys and mouse ----

bool TKVTextModel::EditKeyDown(uint16_t key, TShiftState shift) {
  const bool ctrl = shift.Contains(ssCtrl);
  Caret = std::clamp(Caret, 0, Length());
  const int32_t old = Caret;
  switch (key) {
    case VK_BACK:
      if (HasSelection())
        RemoveSelected();
      else if (GoBackIdx(Caret))
        DelChar(Caret);
      Changed();
      return true;
    case VK_RETURN: AddChar('\n'); Changed(); return true;
    case VK_END: ctrl ? void(Caret = Length()) : MoveEnd(); Moved(old, shift); return true;
    case VK_HOME: ctrl ? void(Caret = 0) : MoveHome(); Moved(old, shift); return true;
    case VK_LEFT: ctrl ? GoWordBackIdx(Caret) : void(GoBackIdx(Caret)); Moved(old, shift); return true;
    case VK_RIGHT: ctrl ? GoWordForwardIdx(Caret) : GoForwardIdx(Caret); Moved(old, shift); return true;
    case VK_UP: MoveUp(); Moved(old, shift); return true;
    case VK_DOWN: MoveDown(); Moved(old, shift); return true;
    case VK_INSERT: InsertMode = !InsertMode; return true;
    case VK_DELETE:
      HasSelection() ? RemoveSelected() : void(DelChar(Caret));
      Changed();
      return true;
    default: break;
  }
  if (shift.Contains(ssShift) && (key == VK_F1 || key == VK_F1 + 1)) {
    key == VK_F1 ? DecFontSize() : IncFontSize();
    Changed();
    return true;
  }
  if (!ctrl) return false;
  TClipboard* clipboard = GetClipboard();
  switch (key) {
    case 'B': SwitchFontStyle(fsBold); break;
    case 'I': SwitchFontStyle(fsItalic); break;
    case 'U': SwitchFontStyle(fsUnderline); break;
    case 'L': InsertAlign(kvjLeft); break;
    case 'R': InsertAlign(kvjRight); break;
    case 'E': InsertAlign(kvjCenter); break;
    case 'J': InsertAlign(kvjJustify); break;
    case 'C':
      if (clipboard) CopyToClipboard(*clipboard);
      return true;
    case 'X':
      // a selection the clipboard cannot take is kept
      if (clipboard && !CopyToClipboard(*clipboard)) return true;
      RemoveSelected();
      break;
    case 'V':
      RemoveSelected();
      if (clipboard) PasteFromClipboard(*clipboard);
      break;
    case 'F': {
      if (fontLocked_) return true;
      TFont font;
      font.Name = KVCharInfoFontName(CurrentFormat);
      font.SetHeight(CurrentFormat.FontHeight);
      font.Style = TFontStyles::FromBits(CurrentFormat.FontStyle & 0x0F);
      font.Color = CurrentFormat.FontColor;
      if (ChooseFont(font)) SetXFont(font);
      break;
    }
    case 'G': {
      if (fontLocked_) return true;
      TColor color = CurrentFormat.BackColor;
      if (ChooseColor(color)) SetXBackColor(color);
      break;
    }
    default: return false;
  }
  Changed();
  return true;
}

void TKVTextModel::EditKeyPress(uint8_t c) {
  if (c >= 32 && c != 127) {
    // Must be read before RemoveSelected, which resets the selection.
    const bool hadSelection = HasSelection();
    RemoveSelected();
    // Overwriting takes the character at the caret, unless a selection was just replaced.
    if (!InsertMode && !hadSelection) DelChar(Caret);
    AddChar(c);
  }
  Changed();
}

// Goes back to a word's start and forward to its end. In "ab cd" with the caret at 4, start is 3,
// i ends at 4 and the caret at 5, which selects 3..5. Shift is added so that SStop extends the
// selection instead of clearing it.
void TKVTextModel::SelectWord(TShiftState shift) {
  if (text_.empty()) return;
  ResetSelection();
  int32_t i = std::clamp(Caret, 0, Length());
  GoWordBackIdx(i);
  const int32_t start = i;
  GoWordForwardIdx(i);
  while (i > 0 && uint8_t(text_[size_t(i)]) < 33) --i;
  Caret = i + 1;
  CopyCharInfoTo(i, CurrentFormat);
  SStop(start, shift + TShiftState{ssShift});
  Changed();
}

void TKVTextModel::SelectFromLastClickTo(int32_t x, int32_t y, TShiftState shift) {
  // The starting point is found again from the click's pixels, so the anchor holds even if the
  // caret has moved since.
  MoveTo(lastClickX_, lastClickY_);
  const int32_t old = Caret;
  MoveTo(x, y);
  if (Caret != old) {
    SStop(old, shift + TShiftState{ssShift});
    Changed();
  }
}

void TKVTextModel::ClickAt(int32_t x, int32_t y, bool extend, TShiftState shift) {
  if (extend) {
    SelectFromLastClickTo(x, y, shift);
  } else {
    ResetSelection();
    MoveTo(x, y);
  }
  lastClickX_ = x, lastClickY_ = y;
}

void TKVTextModel::DragTo(int32_t x, int32_t y, TShiftState shift) {
  // Each move rebuilds the selection from the last click, which dragging leaves unchanged, so
  // dragging back shrinks it.
  ResetSelection();
  SelectFromLastClickTo(x, y, shift);
}
