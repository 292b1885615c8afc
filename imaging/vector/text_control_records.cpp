// TKVTextModel: the lent text, the shared format records and the clipboard exchange.
#include <algorithm>
#include <cstring>

#include "imaging/vector/text_control.h"
#include "imaging/vector/text_control_model.h"
#include "imaging/vector/vector_codec.h"
#include "platform/clipboard.h"
#include "platform/codepage_1252.h"

// Holds a text with one format index per character into a shared list of format records, and moves
// both through the clipboard. The owner lends the data with SetTextData, Init then repairs the
// indexes and counts the references, and TakeTextData hands the data back and leaves the model
// empty. Five layout caches run parallel to the text and are reset to -1. Copying offers plain
// text beside a private block that carries the records, and pasting tries the block first.
const char* const KVTEXTMEMOCLIPFORMAT_NAME = "KELVORA TEXTMEMO";
TClipboardFormat KVTEXTMEMOCLIPFORMAT = KVRegisterTextMemoFormat();

TClipboardFormat KVRegisterTextMemoFormat() { return RegisterClipboardFormat(KVTEXTMEMOCLIPFORMAT_NAME); }

TClipboardFormat KVPlainTextFormat() { return RegisterClipboardFormat("text/plain"); }

std::string KVCharInfoFontName(const TKVCharInfo& info) {
  return Cp1252ToUtf8(std::string(reinterpret_cast<const char*>(info.FontName + 1), info.FontName[0]));
}

// FontName is a length byte followed by up to 255 CP1252 bytes; a longer name is cut. The field is
// zeroed first so no bytes of an older name remain in a record that CopyToClipboard writes out
// raw.
void KVSetCharInfoFontName(TKVCharInfo& info, const std::string& utf8) {
  const std::string name = Utf8ToCp1252(utf8);
  const size_t n = std::min<size_t>(name.size(), 255);
  std::memset(info.FontName, 0, sizeof(info.FontName));
  info.FontName[0] = uint8_t(n);
  std::memcpy(info.FontName + 1, name.data(), n);
}

TKVTextModel::TKVTextModel() {
  CharInfoFromFont(CurrentFormat);
  ResizeCaches();
}

// Takes the data unchecked; Init must run before the indexes are relied on. indexLent_ remembers
// whether an index came in at all, so that TakeTextData can give back none.
void TKVTextModel::SetTextData(std::string text, std::optional<std::vector<int32_t>> index,
                               std::vector<TKVCharInfo> list) {
  text_ = std::move(text);
  indexLent_ = index.has_value();
  index_ = index ? std::move(*index) : std::vector<int32_t>{};
  list_ = std::move(list);
}

void TKVTextModel::TakeTextData(std::string& text, std::optional<std::vector<int32_t>>& index,
                                std::vector<TKVCharInfo>& list) {
  if (LayoutShownOnly) {
    if (indexLent_) index = std::move(index_);
    else index.reset();
  } else {
    // Sized while text_ still holds the characters: a text of 5 gives 6 entries, the last one 0.
    index_.resize(text_.size() + 1, 0);
    index_.back() = 0;
    index = std::move(index_);
  }
  text = std::move(text_);
  list = std::move(list_);
  text_.clear();
  index_.clear();
  list_.clear();
  Caret = 0;
  ResetSelection();
  ResizeCaches();
}

void TKVTextModel::CharInfoFromFont(TKVCharInfo& info) const {
  info = TKVCharInfo{};
  KVSetCharInfoFontName(info, Font.Name);
  info.FontHeight = Font.GetHeight();
  info.FontStyle = uint8_t(Font.Style.Bits() & 0x0F);
  info.FontColor = Font.Color;
  info.BackColor = TextBrush.Color;
  info.BrushStyle = TextBrush.Style;
  info.Align = Alignment;
}

void TKVTextModel::Init() {
  Caret = 0;
  ResetSelection();
  CharInfoFromFont(fontFormat_);
  // In this mode the lent index and list stay untouched, so TakeTextData can return them as they
  // came.
  if (LayoutShownOnly) {
    for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_}) cache->clear();
    CurrentFormat = fontFormat_;
    return;
  }
  index_.resize(text_.size(), 0);
  // Without this record the loop below would index an empty list.
  if (list_.empty() && !text_.empty()) {
    list_.emplace_back();
    CharInfoFromFont(list_.back());
  }
  for (TKVCharInfo& record : list_) record.RefCount = 0;
  for (int32_t& i : index_) {
    // With 3 records, an index of 7 or -1 becomes 0.
    if (i < 0 || size_t(i) >= list_.size()) i = 0;
    ++list_[size_t(i)].RefCount;
  }
  ResizeCaches();
  CharInfoFromFont(CurrentFormat);
}

void TKVTextModel::ResizeCaches() {
  const size_t n = text_.size() + 1;
  for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_}) cache->assign(n, -1);
}

void TKVTextModel::GrowCaches(size_t n) {
  if (cacheX_.size() >= n) return;
  for (auto* cache : {&cacheX_, &cacheTop_, &cacheW_, &cacheH_, &cacheLead_}) cache->resize(n, -1);
}

const TKVCharInfo& TKVTextModel::FormatOf(int32_t i) const {
  // Indexes outside the list read as record 0, as Init makes them.
  size_t record = size_t(i) < index_.size() ? size_t(index_[size_t(i)]) : 0;
  // A negative index turns into a huge size_t, so it ends here as well.
  if (record >= list_.size()) record = 0;
  return list_.empty() ? fontFormat_ : list_[record];
}

void TKVTextModel::ResetCache(int32_t index, int32_t count) {
  const int32_t n = int32_t(cacheX_.size());
  // Comparing i - index with count lets a caller pass a huge count to reach the end, where index +
  // count would overflow.
  for (int32_t i = std::max(index, 0); i < n && i - index < count; ++i)
    cacheX_[size_t(i)] = cacheTop_[size_t(i)] = cacheW_[size_t(i)] = cacheH_[size_t(i)] = cacheLead_[size_t(i)] = -1;
}

int32_t TKVTextModel::FindCharInfo(const TKVCharInfo& info) const {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i] == info) return int32_t(i);
  return -1;
}

// Reuses an equal record or appends one, whose count starts at 0 whatever info carried. The count
// of the record used before is not lowered; RemoveUnreferenced recounts from the index.
void TKVTextModel::SaveCharInfo(int32_t index, const TKVCharInfo& info) {
  int32_t record = FindCharInfo(info);
  if (record < 0) {
    list_.push_back(info);
    list_.back().RefCount = 0;
    record = int32_t(list_.size()) - 1;
  }
  ++list_[size_t(record)].RefCount;
  index_[size_t(index)] = record;
}

void TKVTextModel::CopyCharInfoTo(int32_t index, TKVCharInfo& info) const {
  if (text_.empty()) return;
  // The position is clamped, so -1 reads the first character and Length() the last.
  info = list_[size_t(index_[size_t(std::clamp(index, 0, Length() - 1))])];
}

namespace {
TBrushStyle SafeBrushStyle(uint8_t style) { return style <= bsDiagCross ? TBrushStyle(style) : bsSolid; }
}  // namespace

// A locked font takes everything from the control's own Font and TextBrush. Otherwise the
// character's record is used, or CurrentFormat for a position outside the text. With DrawingAlpha
// the surface keeps its colours.
void TKVTextModel::RestoreCharInfo(int32_t index, TKVTextSurface& surface) const {
  TFont& font = surface.Font;
  TBrush& brush = surface.Brush;
  if (fontLocked_) {
    font.Name = Font.Name;
    font.SetHeight(Font.GetHeight());
    font.Style = Font.Style;
    if (!DrawingAlpha) font.Color = Font.Color, brush.Color = TextBrush.Color;
    brush.Style = TextBrush.Style;
    return;
  }
  const TKVCharInfo& info = index >= 0 && index < Length() ? FormatOf(index) : CurrentFormat;
  font.Name = KVCharInfoFontName(info);
  font.SetHeight(info.FontHeight);
  font.Style = TFontStyles::FromBits(info.FontStyle & 0x0F);
  if (!DrawingAlpha) font.Color = info.FontColor, brush.Color = info.BackColor;
  brush.Style = SafeBrushStyle(info.BrushStyle);
}

// With records A, B, C and index 2, 0, 2 the counts are 1, 0, 2, so B goes, C becomes record 1 and
// the index reads 1, 0, 1.
void KVRemoveUnreferenced(std::vector<int32_t>& index, std::vector<TKVCharInfo>& list) {
  std::vector<int32_t> count(list.size(), 0);
  for (int32_t i : index)
    if (i >= 0 && size_t(i) < list.size()) ++count[size_t(i)];
  std::vector<int32_t> renumber(list.size(), 0);
  std::vector<TKVCharInfo> kept;
  for (size_t r = 0; r < list.size(); ++r) {
    if (count[r] == 0) continue;
    renumber[r] = int32_t(kept.size());
    kept.push_back(list[r]);
    kept.back().RefCount = count[r];
  }
  for (int32_t& i : index) i = i >= 0 && size_t(i) < renumber.size() ? renumber[size_t(i)] : 0;
  list = std::move(kept);
}

void TKVTextModel::RemoveUnreferenced() { KVRemoveUnreferenced(index_, list_); }

// ---- clipboard ----

bool TKVTextModel::CopyToClipboard(TClipboard& clipboard) {
  const int32_t start = std::clamp(selStart_, 0, Length()), end = std::clamp(selEnd_, 0, Length());
  if (end <= start) return true;
  const size_t n = size_t(end - start);
  // past what a block may carry (its records take 281 bytes a character) nothing is copied
  if (n > kKVVMaxTextLength) return false;
  // The block is n characters, a 0 and n records of 280 bytes. For n = 2 that is 563 bytes, with
  // records at offsets 3 and 283.
  std::string plain, block(281 * n + 1, '\0');
  for (size_t k = 0; k < n; ++k) {
    const char c = text_[size_t(start) + k];
    if (c == '\n') plain += '\r';
    plain += c;
    block[k] = c;
    std::memcpy(&block[n + 1 + 280 * k], &list_[size_t(index_[size_t(start) + k])], sizeof(TKVCharInfo));
  }
  clipboard.SetData({{KVPlainTextFormat(), Cp1252ToUtf8(plain)}, {KVTEXTMEMOCLIPFORMAT, std::move(block)}});
  return true;
}

void TKVTextModel::PasteFromClipboard(TClipboard& clipboard) {
  std::string data;
  if (clipboard.GetData(KVTEXTMEMOCLIPFORMAT, data)) {
    const size_t n = data.find('\0');
    // n characters, their 0 and n records; anything shorter is not taken.
    if (n != std::string::npos && n <= kKVVMaxTextLength && (data.size() - 1) / 281 >= n) {
      AddChars(data.substr(0, n), data.data() + n + 1);
      return;
    }
  }
  if (!clipboard.GetData(KVPlainTextFormat(), data)) return;
  std::string chars = Utf8ToCp1252(data);
  chars.resize(std::min(chars.size(), chars.find('\0')));
  // Undoes the CR that CopyToClipboard puts before each LF.
  std::erase(chars, '\r');
  AddChars(chars, nullptr);
}
