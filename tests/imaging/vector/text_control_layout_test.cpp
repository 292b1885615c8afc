#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/imaging/vector/text_control_test_support.h"

namespace {
std::string Drawn(const TFixedSurface& surface) {
  std::string s;
  for (const TDrawnChar& d : surface.Glyphs()) s += d.c;
  return s;
}

const TDrawnChar* Find(const TFixedSurface& surface, char c) {
  for (const TDrawnChar& d : surface.drawn)
    if (d.c == c) return &d;
  return nullptr;
}

// Counts the characters measured, and shows the rows from top to bottom only.
class TCountingSurface : public TFixedSurface {
public:
  explicit TCountingSurface(int64_t top = INT64_MIN, int64_t bottom = INT64_MAX) : top(top), bottom(bottom) {}
  int32_t CharWidth(uint8_t c) override {
    ++measured;
    return TFixedSurface::CharWidth(c);
  }
  int64_t ShownTop() override { return top; }
  int64_t ShownBottom() override { return bottom; }
  int64_t measured = 0;
  int64_t top, bottom;
};

// Words of five letters, each followed by a blank, count characters in all.
std::string Words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i % 6 == 5 ? ' ' : char('a' + i % 26);
  return text;
}

// drawn from the given position on holds the expected glyphs at their places.
void ExpectGlyphsFrom(const std::vector<TDrawnChar>& drawn, size_t from, const std::vector<TDrawnChar>& expected) {
  ASSERT_GE(drawn.size(), from + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(drawn[from + i].c, expected[i].c) << i;
    EXPECT_EQ(drawn[from + i].x, expected[i].x) << i;
    EXPECT_EQ(drawn[from + i].y, expected[i].y) << i;
  }
}
}  // namespace

// Box 102 wide: 100 available, text from x0 = 1; a line holds 9 characters of 10.
TEST(TextLayout, WrapsAtTheLastBlankOrBreaksAWordThatDoesNotFit) {
  struct Case {
    std::string text, lines;
  } cases[] = {
      {"aaaa bbbb cccc", "aaaa\nbbbb cccc"},
      {"abcdefghijkl", "abcdefghi\njkl"},
      {"ab\n\ncd", "ab\n\ncd"},
      {"WW", "W\nW"},  // wider than the box: one a line, and the layout ends
  };
  for (const Case& c : cases) {
    TTestModel model(c.text);
    model.RecordLayoutText = true;
    model.Layout();
    EXPECT_EQ(model.LayoutText, c.lines) << c.text;
  }
  TTestModel model("aaaa bbbb cccc");
  model.Layout();
  const TDrawnChar* b = Find(model.surface, 'b');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x, 1);
  EXPECT_EQ(b->y, 1 + 20 + 20 - 4);  // second line's baseline
  EXPECT_EQ(model.surface.Glyphs().front().y, 1 + 20 - 4);
}

TEST(TextLayout, AlignmentOffsetsAndJustification) {
  struct Case {
    TKVAlignment align;
    std::string text;
    char probe;
    int32_t x;
  } cases[] = {
      {kvjLeft, "abc", 'a', 1},
      {kvjRight, "abc", 'a', 1 + 100 - 31 - 1},  // aw - e - 1, e = 1 + 30
      {kvjCenter, "abc", 'a', 1 + (100 - 31) / 2},
      {kvjJustify, "aaaa bbbb cccc", 'a', 1},
      {kvjJustify, "aaaa bbbb cccc", 'c', 1 + 50},  // the last line keeps its places
  };
  for (const Case& c : cases) {
    TTestModel model;
    model.Alignment = c.align;
    model.SetTextData(c.text, std::nullopt, {});
    model.Init();
    model.Layout();
    EXPECT_EQ(Find(model.surface, c.probe)->x, c.x) << int(c.align) << c.text;
  }
  // The wrapped line stretches by aw / (e + 1): its fourth 'a' from 30 to trunc(30 x 100 / 42).
  TTestModel model;
  model.Alignment = kvjJustify;
  model.SetTextData("aaaa bbbb cccc", std::nullopt, {});
  model.Init();
  model.Layout();
  std::vector<int32_t> xs;
  for (const TDrawnChar& d : model.surface.Glyphs())
    if (d.c == 'a') xs.push_back(d.x);
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_EQ(xs[3], 1 + 30 * 100 / 42);
}

TEST(TextLayout, CaretGeometry) {
  TTestModel model("aaaa bbbb cccc");
  model.Caret = 7;
  model.Layout();
  EXPECT_EQ(std::vector<int32_t>({model.CaretX, model.CaretY, model.CaretHeight}), std::vector<int32_t>({21, 21, 20}));
  model.Caret = 14;
  model.Layout();
  EXPECT_EQ(std::vector<int32_t>({model.CaretX, model.CaretY}), std::vector<int32_t>({91, 21}));
  TTestModel feed("ab\n");
  feed.Caret = 3;
  feed.Layout();
  EXPECT_EQ(std::vector<int32_t>({feed.CaretX, feed.CaretY}), std::vector<int32_t>({1, 21}));
  TTestModel empty;
  empty.Layout();
  EXPECT_EQ(std::vector<int32_t>({empty.CaretX, empty.CaretY, empty.CaretHeight}), std::vector<int32_t>({1, 1, 20}));
}

TEST(TextLayout, AutoSizeGrowsByALineAndEndsTheDrawing) {
  TTestModel model("aaaa bbbb cccc");
  model.Layout(102, 30);
  EXPECT_TRUE(model.grown.empty());
  EXPECT_EQ(Drawn(model.surface), "aaaa");  // the second line's baseline lies below the box
  model.AutoSize = true;
  model.Layout(102, 30);
  ASSERT_FALSE(model.grown.empty());
  EXPECT_EQ(model.grown[0], 20);
}

TEST(TextLayout, ZoomScalesPositionsFontsAndCaret) {
  TTestModel model("aaaa bbbb cccc");
  model.Zoom = 2;
  model.Caret = 7;
  model.Layout();
  const TDrawnChar* b = Find(model.surface, 'b');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x, 2);
  EXPECT_EQ(b->y, 2 * 37);
  EXPECT_EQ(b->fontHeight, -40);
  EXPECT_EQ(model.CaretX, 42);
  EXPECT_EQ(model.CaretY, 42);
  EXPECT_EQ(model.CaretHeight, 40);
}

TEST(TextLayout, TallFontsKeepTheirLineHeight) {
  TTestModel model;
  model.Font.SetHeight(-300);
  model.SetTextData("a\nb", std::nullopt, {});
  model.Init();
  model.Layout(102, 1000);
  EXPECT_EQ(Find(model.surface, 'b')->y - Find(model.surface, 'a')->y, 300);
}

TEST(TextLayout, SelectedCharactersAreInverted) {
  TTestModel model("abc");
  model.SetSelection(1, 2);
  model.Layout();
  const auto glyphs = model.surface.Glyphs();
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].fontColor, glyphs[2].fontColor);
  EXPECT_EQ(glyphs[1].fontColor, TColor(uint32_t(glyphs[0].fontColor) ^ 0xFFFFFF));
  EXPECT_EQ(glyphs[1].brushStyle, bsSolid);
}

// A layout for drawing stops at the first line below the box: a million characters in a 60 x 60
// box are measured a line past what shows, and draw what a short text draws. The editor's layout,
// the layout text, auto size and a caret further down still lay out every line.
TEST(TextLayout, DrawingMeasuresOnlyTheLinesTheBoxShows) {
  const std::string text = Words(1000000);
  TTestModel shortText(text.substr(0, 300));
  shortText.LayoutShownOnly = true;
  TCountingSurface few;
  shortText.PaintTo(few, 0, 0, 60, 60);
  ASSERT_FALSE(few.drawn.empty());
  for (int needs = 0; needs < 5; ++needs) {
    SCOPED_TRACE(needs);
    TTestModel model(text);
    model.LayoutShownOnly = needs != 1;
    model.RecordLayoutText = needs == 2;
    model.AutoSize = needs == 3;
    if (needs == 4) model.Caret = 500;
    TCountingSurface surface;
    model.PaintTo(surface, 0, 0, 60, 60);
    if (needs == 0) {
      EXPECT_LT(surface.measured, 100);
      ASSERT_EQ(surface.drawn.size(), few.drawn.size());
      ExpectGlyphsFrom(surface.drawn, 0, few.drawn);
    } else if (needs == 4) {
      EXPECT_GT(surface.measured, 500);
      EXPECT_LT(surface.measured, 1000);
    } else if (needs != 3) {
      EXPECT_GE(surface.measured, 1000000);
    }
  }
}

// A negative line space moves lines up, or less far down: a drawing still stops once the lines
// that follow cannot reach the box (surface height 20, leading 4). It draws what laying out every
// line draws, bar lines wholly above the box.
TEST(TextLayout, DrawingStopsWhereLinesCannotComeBackIntoTheBox) {
  const std::string text = Words(1000000);
  struct TCase {
    int32_t spacing, fixedHeight;
  } cases[] = {
      {-3, 0},    // overlapping lines, 17 pixels apart
      {-30, 0},   // each line 10 pixels above the one before
      {-5, 20},   // fixed height: 15 apart
      {-40, 20},  // 20 above
      {-10, -10},  // a negative fixed height makes lines 0 high: 10 above
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spacing << " " << c.fixedHeight);
    const auto configure = [&](TTestModel& model) {
      model.LineSpacing = c.spacing;
      model.FixedLineHeight = c.fixedHeight;
    };
    TTestModel full(text.substr(0, 3000));
    configure(full);
    TFixedSurface everyLine;
    full.PaintTo(everyLine, 0, 0, 60, 60);
    TTestModel model(text);
    configure(model);
    model.LayoutShownOnly = true;
    model.Init();
    TCountingSurface surface;
    model.PaintTo(surface, 0, 0, 60, 60);
    EXPECT_LT(surface.measured, 1000);
    EXPECT_LT(model.LaidOutTableSize(), 1000u);
    // The same glyphs at the same places, but for lines whose glyphs stay above the box.
    std::vector<TDrawnChar> expected;
    for (const TDrawnChar& d : everyLine.drawn)
      if (d.y + 20 > 0) expected.push_back(d);
    ASSERT_FALSE(expected.empty());
    ExpectGlyphsFrom(surface.drawn, 0, expected);
    for (size_t i = expected.size(); i < surface.drawn.size(); ++i) EXPECT_LE(surface.drawn[i].y + 20, 0) << i;
  }
}

// The largest cell among the formats the text uses bounds how far a line's glyphs reach: with a
// 60-pixel format at the end of the text, lines go on until that much above the box.
TEST(TextLayout, DrawingAboveTheBoxReachesAsFarAsTheTallestFormat) {
  std::string text(200000, 'a');
  for (size_t i = 5; i < text.size(); i += 6) text[i] = ' ';
  TKVCharInfo small{}, tall{};
  KVSetCharInfoFontName(small, "Arial");
  small.FontHeight = -20;
  tall = small;
  tall.FontHeight = -60;
  std::vector<int32_t> index(text.size(), 0);
  index.back() = 1;
  for (const bool withTall : {false, true}) {
    TTestModel model;
    model.SetTextData(text, withTall ? std::optional(index) : std::nullopt, withTall ? std::vector{small, tall} : std::vector{small});
    model.LayoutShownOnly = true;
    model.Init();
    model.LineSpacing = -70;  // lines of the small format 50 above the one before
    TFixedSurface surface;
    model.PaintTo(surface, 0, 0, 60, 60);
    EXPECT_LT(model.LaidOutTableSize(), 100u);
    int32_t highest = INT32_MAX;
    for (const TDrawnChar& d : surface.drawn) highest = std::min(highest, d.y);
    // Baselines 17, -33, -83, ...: a line's glyphs reach at most two of the tallest cells below its top.
    EXPECT_EQ(highest, withTall ? -83 : 17) << withTall;
  }
}

// Lines that a negative spacing keeps in place never leave the box: a drawing lays out as many
// of them as the box and the reach above it hold a pixel apart, the same ones laying out every
// line would draw first.
TEST(TextLayout, DrawingStacksAtMostTheLinesTheBoxHoldsAPixelApart) {
  const std::string text = Words(1000000);
  struct TCase {
    int32_t spacing, fixedHeight;
  } cases[] = {{-20, 0}, {-10, 10}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spacing << " " << c.fixedHeight);
    TTestModel full(text.substr(0, 3000));
    full.LineSpacing = c.spacing, full.FixedLineHeight = c.fixedHeight;
    TFixedSurface everyLine;
    full.PaintTo(everyLine, 0, 0, 60, 60);
    TTestModel model(text);
    model.LineSpacing = c.spacing, model.FixedLineHeight = c.fixedHeight;
    model.LayoutShownOnly = true;
    model.Init();
    TCountingSurface surface;
    model.PaintTo(surface, 0, 0, 60, 60);
    EXPECT_LT(surface.measured, 1000);
    // Lines of "abcde" and of a blank alone, 58 + 1 + 40 + 2 of them at most.
    ASSERT_GT(surface.drawn.size(), 200u);
    ASSERT_LT(surface.drawn.size(), everyLine.drawn.size());
    ExpectGlyphsFrom(everyLine.drawn, 0, surface.drawn);
  }
}

// A box taller than what the surface shows: a drawing stops at the first line below the shown
// rows, and draws what laying out every line draws there.
TEST(TextLayout, DrawingStopsBelowWhatTheSurfaceShows) {
  const std::string text = Words(1000000);
  for (const double zoom : {1.0, 0.5}) {
    TTestModel full(text.substr(0, 3000));
    full.Zoom = zoom;
    TFixedSurface everyLine;
    full.PaintTo(everyLine, 0, 10, 60, 1000000000);
    TTestModel model(text);
    model.Zoom = zoom;
    model.LayoutShownOnly = true;
    model.Init();
    TCountingSurface surface(INT64_MIN, 80);
    model.PaintTo(surface, 0, 10, 60, 1000000000);
    EXPECT_LT(surface.measured, 1000) << zoom;
    std::vector<TDrawnChar> shown;
    for (const TDrawnChar& d : everyLine.drawn)
      if (d.y - 20 * zoom < 80) shown.push_back(d);  // the cell's top above row 80
    ExpectGlyphsFrom(surface.drawn, 0, shown);
    for (size_t i = shown.size(); i < surface.drawn.size(); ++i) EXPECT_GE(surface.drawn[i].y - 20 * zoom, 80) << i;
  }
}

// Lines above the rows a surface shows are laid out but not drawn: a box reaching far above the
// picture draws only the lines that reach into it, where laying out every line draws them.
TEST(TextLayout, DrawingLeavesOutLinesAboveWhatTheSurfaceShows) {
  const std::string text = Words(3000);
  TTestModel full(text);
  TFixedSurface everyLine;
  full.PaintTo(everyLine, 0, 0, 60, 100000);
  TTestModel model(text);
  model.LayoutShownOnly = true;
  model.Init();
  TCountingSurface surface(1000, 1100);
  model.PaintTo(surface, 0, 0, 60, 100000);
  // Glyphs reach from 16 above their baseline to 4 below it.
  std::vector<TDrawnChar> shown;
  for (const TDrawnChar& d : everyLine.drawn)
    if (d.y + 4 > 1000 && d.y - 16 < 1100) shown.push_back(d);
  ASSERT_FALSE(shown.empty());
  ASSERT_LE(surface.drawn.size(), shown.size() + 10);
  size_t at = 0;
  while (at < surface.drawn.size() && surface.drawn[at].y + 20 < 1000) ++at;  // within a cell's reach
  ASSERT_LE(at, 10u);
  ExpectGlyphsFrom(surface.drawn, at, shown);
}

// A fixed line height below the font's cell: a glyph stands on a baseline that far below its
// line's top and reaches up past it, so a line starting below the shown rows may still show.
// Drawing stops only where no glyph can reach back into them.
TEST(TextLayout, DrawingKeepsLinesBelowTheShownRowsWhoseGlyphsReachIntoThem) {
  const std::string text = Words(3000);
  TKVCharInfo tall{};
  KVSetCharInfoFontName(tall, "Arial");
  tall.FontHeight = -40;
  for (const double zoom : {1.0, 0.5, 2.0}) {
    SCOPED_TRACE(zoom);
    const auto paint = [&](bool shownOnly, TFixedSurface& surface) {
      TTestModel model;
      model.SetTextData(text, std::nullopt, {tall});
      model.FixedLineHeight = 10;
      model.Zoom = zoom;
      model.LayoutShownOnly = shownOnly;
      model.Init();
      model.PaintTo(surface, 0, 0, 60, 100000);
    };
    TFixedSurface everyLine;
    paint(false, everyLine);
    TCountingSurface surface(INT64_MIN, 80);
    paint(true, surface);
    std::vector<TDrawnChar> shown;
    for (const TDrawnChar& d : everyLine.drawn) {
      ASSERT_EQ(d.fontHeight, int32_t(-40 * zoom));
      if (d.y - 40 * zoom < 80) shown.push_back(d);  // the cell's top above row 80
    }
    // Some of them on lines starting below row 80.
    ASSERT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const TDrawnChar& d) { return d.y - 10 * zoom >= 80; }));
    ASSERT_LT(surface.drawn.size(), everyLine.drawn.size());
    ExpectGlyphsFrom(surface.drawn, 0, shown);
  }
}

// Lines that a negative spacing moves up leave the box through its top, and go on being drawn
// above it: a drawing stops only once their glyphs are above the rows the surface shows.
TEST(TextLayout, DrawingGoesOnAboveTheBoxAsFarAsTheSurfaceShows) {
  const std::string text = Words(3000);
  for (const double zoom : {1.0, 0.5}) {
    SCOPED_TRACE(zoom);
    const auto paint = [&](bool shownOnly, TFixedSurface& surface) {
      TTestModel model(text);
      model.LineSpacing = -30;  // each line 10 above the one before
      model.Zoom = zoom;
      model.LayoutShownOnly = shownOnly;
      model.Init();
      model.PaintTo(surface, 0, 200, 60, 60);
    };
    TFixedSurface everyLine;
    paint(false, everyLine);
    TCountingSurface surface(0, 400);
    paint(true, surface);
    // Glyphs reach 4 below their baseline; some seen lie above the box.
    std::vector<TDrawnChar> shown;
    for (const TDrawnChar& d : everyLine.drawn)
      if (d.y + 4 * zoom > 0) shown.push_back(d);
    ASSERT_TRUE(std::any_of(shown.begin(), shown.end(), [](const TDrawnChar& d) { return d.y < 150; }));
    ASSERT_LT(surface.drawn.size(), everyLine.drawn.size());
    ExpectGlyphsFrom(surface.drawn, 0, shown);
  }
}

// Zoomed out, a small font's height rounds to 0 and draws in the surface's default cell (20
// here), far taller than the font's cell zoomed: lines below the shown rows reach up into them.
TEST(TextLayout, DrawingZoomedOutKeepsLinesWhoseDefaultCellReachesIntoTheShownRows) {
  const std::string text = Words(6000);
  TKVCharInfo tiny{};
  KVSetCharInfoFontName(tiny, "Arial");
  tiny.FontHeight = -3;
  const auto paint = [&](bool shownOnly, TFixedSurface& surface) {
    TTestModel model;
    model.SetTextData(text, std::nullopt, {tiny});
    model.Zoom = 0.25;
    model.LayoutShownOnly = shownOnly;
    model.Init();
    model.PaintTo(surface, 0, 0, 60, 100000);
  };
  TFixedSurface everyLine;
  paint(false, everyLine);
  TCountingSurface surface(INT64_MIN, 80);
  paint(true, surface);
  std::vector<TDrawnChar> shown;
  for (const TDrawnChar& d : everyLine.drawn) {
    ASSERT_EQ(d.fontHeight, 0);
    if (d.y - 20 < 80) shown.push_back(d);
  }
  ASSERT_TRUE(std::any_of(shown.begin(), shown.end(), [](const TDrawnChar& d) { return d.y > 82; }));
  ASSERT_LT(surface.drawn.size(), everyLine.drawn.size());
  ExpectGlyphsFrom(surface.drawn, 0, shown);
}
