// TKVTextModel: formatted text without a window. Every character of a Windows-1252 string
// carries the index of a shared TKVCharInfo record; the model edits the string and the records,
// keeps a caret and a selection, and lays the text out in a box through a TKVTextSurface, which
// measures and draws (a canvas, or fixed metrics in tests).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/vector/vector_view.h"
#include "platform/graphics_objects.h"
#include "platform/key_codes.h"

class TClipboard;

// What the layout measures and draws with. The format set last applies to what follows.
class TKVTextSurface {
public:
  virtual ~TKVTextSurface() = default;
  TFont Font;
  TBrush Brush;
  TPen Pen;
  // One character in Font.
  virtual int32_t CharWidth(uint8_t c) = 0;
  // Cell height and internal leading of Font.
  virtual void CharMetrics(int32_t& height, int32_t& leading) = 0;
  // One character with its baseline at y, its cell filled by a solid Brush.
  virtual void DrawChar(int32_t x, int32_t y, uint8_t c) = 0;
  // The box, outlined with Pen and filled with Brush; right and bottom edges excluded.
  virtual void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  // The first row shown and the row below the last: what is drawn outside them is not seen.
  virtual int64_t ShownTop() { return INT64_MIN; }
  virtual int64_t ShownBottom() { return INT64_MAX; }
};

// The font name of a record in UTF-8 (stored as a length byte and up to 255 Windows-1252 bytes).
std::string KVCharInfoFontName(const TKVCharInfo& info);
void KVSetCharInfoFontName(TKVCharInfo& info, const std::string& name);
// Drops the formats no character uses, renumbering the index, and counts each one's users.
void KVRemoveUnreferenced(std::vector<int32_t>& index, std::vector<TKVCharInfo>& list);

class TKVTextModel {
public:
  TKVTextModel();
  virtual ~TKVTextModel() = default;

  // ---- the text, lent by its owner ----
  // Takes a text with its format indexes (one per character; absent: all record 0) and records.
  void SetTextData(std::string text, std::optional<std::vector<int32_t>> index, std::vector<TKVCharInfo> list);
  // Gives them back (index: one entry per character and a closing 0) and keeps an empty text.
  void TakeTextData(std::string& text, std::optional<std::vector<int32_t>>& index, std::vector<TKVCharInfo>& list);
  // Makes the lent data usable: caret and selection 0; indexes outside the list become 0; an
  // empty list gets record 0 from the control's font; counts follow the indexes.
  void Init();
  const std::string& Text() const { return text_; }
  int32_t Length() const { return int32_t(text_.size()); }
  const std::vector<int32_t>& CharIndex() const { return index_; }
  const std::vector<TKVCharInfo>& CharInfoList() const { return list_; }

  // ---- records ----
  // First record equal to info over the 276 bytes after the count; -1 when none.
  int32_t FindCharInfo(const TKVCharInfo& info) const;
  // Character index uses info's format: the equal record or a new one, its count + 1.
  void SaveCharInfo(int32_t index, const TKVCharInfo& info);
  // The record of character clamp(index, 0, length - 1); nothing with an empty text.
  void CopyCharInfoTo(int32_t index, TKVCharInfo& info) const;
  // The character's format on the surface (the control's font and text brush when locked).
  void RestoreCharInfo(int32_t index, TKVTextSurface& surface) const;
  // Drops records no character uses, renumbering the indexes; counts are recounted.
  void RemoveUnreferenced();
  TKVCharInfo CurrentFormat;

  // ---- editing ----
  void AddChar(uint8_t c);
  // As AddChar for each character in turn, the text after the caret moved once: with records
  // (280 bytes a character) each character's record becomes the current format first.
  void AddChars(const std::string& chars, const char* records);
  // Removes character index when it exists; returns index.
  int32_t DelChar(int32_t index);
  void RemoveSelected();
  void ResetSelection() { selStart_ = selEnd_ = 0; }
  void ResetCache(int32_t index, int32_t count);
  bool GoBackIdx(int32_t& i) const;
  void GoForwardIdx(int32_t& i) const;
  void GoWordBackIdx(int32_t& i) const;
  void GoWordForwardIdx(int32_t& i) const;
  void MoveHome();
  void MoveEnd();
  void MoveUp();
  void MoveDown();
  void MoveTo(int32_t x, int32_t y);
  void SStop(int32_t oldCaret, TShiftState shift);
  void IncFontSize();
  void DecFontSize();
  void SwitchFontStyle(TFontStyle style);
  void SetXFont(const TFont& font);
  void SetXBackColor(TColor color);
  void InsertAlign(TKVAlignment alignment);
  void SetFontLocked(bool value);
  bool GetFontLocked() const { return fontLocked_; }
  // The editing keys; false for a key the model does not use.
  bool EditKeyDown(uint16_t key, TShiftState shift);
  // A typed character: code 32 or more other than 127 replaces the selection.
  void EditKeyPress(uint8_t c);
  // Selects the word at the caret.
  void SelectWord(TShiftState shift);
  // Mouse selection from the last click point; extend keeps the selection's other end.
  void ClickAt(int32_t x, int32_t y, bool extend, TShiftState shift);
  void DragTo(int32_t x, int32_t y, TShiftState shift);

  // ---- clipboard ----
  // False, the clipboard untouched, for a selection longer than a block carries
  // (kKVVMaxTextLength characters).
  bool CopyToClipboard(TClipboard& clipboard);
  void PasteFromClipboard(TClipboard& clipboard);

  // ---- layout and drawing ----
  // Lays the text out in a w x h box at (x, y), sizes unzoomed, and draws it.
  void PaintTo(TKVTextSurface& surface, int32_t x, int32_t y, int32_t w, int32_t h);

  // ---- state ----
  int32_t Caret = 0;
  int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
  int32_t GetSelStart() const { return selStart_; }
  int32_t GetSelEnd() const { return selEnd_; }
  void SetSelection(int32_t start, int32_t end) { selStart_ = start, selEnd_ = end; }
  bool HasSelection() const { return selEnd_ > selStart_; }
  bool InsertMode = true;
  TKVAlignment Alignment = kvjLeft;
  double Zoom = 1.0;
  TFont Font;
  TBrush TextBrush;
  TPen BorderPen;
  TBrush BackgroundBrush;
  bool AutoSize = false;
  int32_t LineSpacing = 0;
  int32_t FixedLineHeight = 0;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  bool DrawingAlpha = false;
  bool RecordLayoutText = false;
  // A model for drawing only, set before the text is lent: the lent indexes are read as they are
  // (absent: all record 0) and given back unchanged, the layout tables hold only the characters
  // laid out, and lines that lie past the box (or below what the surface shows), with all lines
  // after them, are not laid out unless auto size, the layout text or the caret needs them.
  // Lines that a negative spacing keeps in the box are laid out only as many as would fit in it a
  // pixel apart; lines above what the surface shows are laid out but not drawn, kUnseenLayoutChars
  // characters of them at most besides the box's width for each row shown: a text reaching the
  // shown rows only past that draws none of its lines.
  bool LayoutShownOnly = false;
  static constexpr int64_t kUnseenLayoutChars = int64_t(1) << 18;
  // Not owned; when set, the unseen characters laid out also come from this count, shared by the
  // memos of one paint: once it is spent, a memo reaching the shown rows only past unseen lines
  // draws none of them.
  int64_t* SharedUnseenChars = nullptr;
  // Characters laid out by drawings on this thread so far: the work the bounds above limit.
  static int64_t CharsLaidOut();
  std::string LayoutText;
  // Where the layout put each character (client pixels; -1 before the first layout).
  int32_t CharX(int32_t i) const { return size_t(i) < cacheX_.size() ? cacheX_[size_t(i)] : -1; }
  int32_t CharTop(int32_t i) const { return size_t(i) < cacheTop_.size() ? cacheTop_[size_t(i)] : -1; }
  // Entries the layout tables hold.
  size_t LaidOutTableSize() const { return cacheX_.size(); }

protected:
  // The layout needs another pixels rows: true when the owner grew (a visible auto-size control).
  virtual bool GrowHeight(int32_t pixels) { return false; }
  virtual void Changed() {}
  virtual bool ChooseFont(TFont& font) { return false; }
  virtual bool ChooseColor(TColor& color) { return false; }
  virtual TClipboard* GetClipboard() { return nullptr; }

private:
  // Caret to the last click, then to (x, y), selecting what lies between.
  void SelectFromLastClickTo(int32_t x, int32_t y, TShiftState shift);
  struct TLine;
  struct TCell;
  void CharInfoFromFont(TKVCharInfo& info) const;
  // The format of character i: its record, or the control's font where it has none.
  const TKVCharInfo& FormatOf(int32_t i) const;
  void ResizeCaches();
  // The layout tables reach at least n characters.
  void GrowCaches(size_t n);
  void Measure(int32_t i, TKVTextSurface& surface);
  // Lays out the characters from start; returns the next line's start.
  int32_t MeasureLine(int32_t start, int32_t aw, int32_t x0, TKVTextSurface& surface, TLine& line);
  TKVAlignment LineAlignment(const TLine& line) const;
  // Lines move by their height plus the spacing. When no line moves up, a line starting below
  // the box is followed only by such lines (below); when none moves down, a line whose glyphs,
  // reaching reach below its top, stay above the box and the shownAbove rows the surface shows
  // above it is followed only by such lines (above).
  // With a negative spacing or height, at most lines lines are laid out.
  struct TLineStops {
    bool below = false, above = false;
    int64_t reach = 0;
    int64_t lines = INT64_MAX;
  };
  TLineStops LineStops(TKVTextSurface& surface, int64_t ah, int32_t y0, int64_t shownAbove) const;
  // The least and most cell heights of the formats the text uses, and the most a glyph reaches
  // from its baseline, in unzoomed rows, as drawn at Zoom.
  struct TCellRange {
    int64_t least, most, reach;
  };
  TCellRange CellRange(TKVTextSurface& surface) const;
  void DrawZoomed(TKVTextSurface& surface, const std::vector<TCell>& cells, int32_t x, int32_t y);
  void Moved(int32_t oldCaret, TShiftState shift);
  template <typename F>
  void FormatSelection(F&& change);
  void ChangeHeight(int32_t delta);
  bool Selected(int32_t i) const { return i >= selStart_ && i < selEnd_; }

  std::string text_;
  std::vector<int32_t> index_;
  std::vector<TKVCharInfo> list_;
  bool indexLent_ = false;
  TKVCharInfo fontFormat_;
  int32_t selStart_ = 0, selEnd_ = 0;
  int32_t lastClickX_ = 0, lastClickY_ = 0;
  bool fontLocked_ = false;
  // Per character: laid-out x and line top (-1 unknown); width, height, leading (-1 unmeasured).
  std::vector<int32_t> cacheX_, cacheTop_, cacheW_, cacheH_, cacheLead_;
};
