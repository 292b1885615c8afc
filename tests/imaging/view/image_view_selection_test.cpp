/*
 * Checks that a selection's two forms, an outline of points and a mask of pixels, stay in step
 * while it is drawn, added to, moved, resized, inverted, saved and loaded. Outline points lie on
 * pixel edges and may equal the image size, whereas mask positions stop one short of it. One
 * fixture works on a windowless view and counts mask pixels; the other shows a 400 x 300 window
 * and reads grips and moving dashes from its canvas. The stream tests pin the byte layout and then
 * damage single fields of it to see the load refused.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/processing/pending_routines.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "imaging/core/view_globals.h"
#include "platform/stream.h"
#include "platform/timer.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// A windowless view of an image, selections in bitmap coordinates.
class Selections : public ::testing::Test {
protected:
  void SetUp() override {
    FillPattern(view, 100, 100, 1);
    view.Update();
    view.SelectionBase = kvsbBitmap;
  }
  // Counts nonzero mask pixels in a rectangle whose right and bottom are exclusive. Testing for
  // nonzero works at both mask depths, where a selected pixel is 1 or 255.
  int32_t Count(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t n = 0;
    for (int32_t y = y1; y < y2; ++y)
      for (int32_t x = x1; x < x2; ++x) n += view.GetSelectionMask()->GetPixel(x, y) != 0;
    return n;
  }
  int32_t Selected() { return Count(0, 0, view.GetLayersWidth(), view.GetLayersHeight()); }
  // Returns a copy, so a test can keep an outline and compare it after the view's own array has
  // changed.
  std::vector<TPoint> Points() {
    return std::vector<TPoint>(view.GetPolySelArray(), view.GetPolySelArray() + view.GetPolySelCount());
  }

  TKelvoraView view;
};

// Rewinds first, because the stream stands at its end after writing; reading leaves it there
// again.
std::vector<uint8_t> Bytes(TMemoryStream& stream) {
  std::vector<uint8_t> bytes(size_t(stream.GetSize()));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

// An empty vector may have a null data pointer, so nothing is written for it. The rewind lets a
// load start at the first byte.
void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
}

// Overwrites four bytes in the machine's byte order. memcpy is used because the offsets, 61 for
// instance, need not be aligned; the caller keeps at + 4 within the vector.
void Put32(std::vector<uint8_t>& bytes, size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
}  // namespace

TEST_F(Selections, RectanglesEllipsesAndAddedOutlines) {
  // Zero width selects nothing, even though the height is 40.
  view.Select(10, 10, 10, 50);
  EXPECT_FALSE(view.GetSelected());
  EXPECT_EQ(Selected(), 0);

  view.Select(0, 0, 5, 5);
  EXPECT_TRUE(view.GetSelected());
  EXPECT_EQ(Selected(), 25);
  // The last selected column is 4, while the outline's right edge stands at 5.
  EXPECT_EQ(view.GetSelX2(), 4);
  EXPECT_EQ(Points(), (std::vector<TPoint>{{0, 0}, {5, 0}, {5, 5}, {0, 5}}));

  // Adding keeps the first outline and separates the second with a break point: 4 + 1 + 4 = 9
  // points, and 25 + 100 = 125 pixels.
  view.Select(20, 20, 30, 30, kvspAdd);
  const auto points = Points();
  ASSERT_EQ(points.size(), 9u);
  EXPECT_TRUE(KVIsBreak(points[4]));
  EXPECT_EQ(Selected(), 125);
  EXPECT_EQ(Count(20, 20, 30, 30), 100);

  // With no mode given, the new outline replaces the nine earlier points; so small an ellipse
  // comes down to three.
  view.SelectEllipse(50, 50, 4, 4);
  EXPECT_EQ(view.GetPolySelCount(), 3);

  // The ratio sets the height from the width: 100 * 0.5 = 50 rows instead of the 80 asked for, so
  // the last row is 49.
  view.SetSelectionAspectRatio(0.5);
  view.Select(0, 0, 100, 80);
  EXPECT_EQ(Count(0, 0, 100, 100), 100 * 50);
  EXPECT_EQ(view.GetSelY2(), 49);
}

TEST_F(Selections, RoundedRectanglesRunClockwiseAndCutTheirCorners) {
  view.SelectRoundRect(10, 10, 50, 40, 4, 3);
  const auto points = Points();
  // Each corner contributes the product of its two radii, 4 * 3 = 12 points, so corner k occupies
  // indices 12k to 12k + 11. The probes below sit at the ends of these runs.
  ASSERT_EQ(points.size(), 4u * 12);
  // Left-top curve ends on the top edge; the right-top one, reversed, starts there.
  EXPECT_EQ(points[11], (TPoint{14, 10}));
  EXPECT_EQ(points[12], (TPoint{46, 10}));
  EXPECT_EQ(points[23], (TPoint{50, 12}));  // the curve's start is not emitted
  EXPECT_EQ(points[35], (TPoint{46, 40}));
  EXPECT_EQ(points[36], (TPoint{14, 40}));
  // The left-bottom curve would start at 40 - 3 = 37; that start is left out, so the run ends at
  // 38.
  EXPECT_EQ(points[47], (TPoint{10, 38}));

  view.SelectRoundRect(10, 10, 50, 40, 10, 10);
  const auto in = [&](int32_t x, int32_t y) { return view.GetSelectionMask()->GetPixel(x, y) != 0; };
  // The far edges 50 and 40 are exclusive, so the outermost pixels are column 49 and row 39.
  for (const TPoint corner : {TPoint{10, 10}, TPoint{49, 10}, TPoint{49, 39}, TPoint{10, 39}})
    EXPECT_FALSE(in(corner.x, corner.y)) << corner.x << "," << corner.y;
  for (const TPoint side : {TPoint{30, 10}, TPoint{10, 25}, TPoint{49, 25}, TPoint{30, 39}, TPoint{30, 25}})
    EXPECT_TRUE(in(side.x, side.y)) << side.x << "," << side.y;
  EXPECT_LT(Selected(), 40 * 30);
  // Each corner can lose at most its 10 x 10 square, which bounds the loss at 4 * 100 pixels.
  EXPECT_GT(Selected(), 40 * 30 - 4 * 100);

  // Radii of 20 give 4 * 20 * 20 = 1600 points. The rectangle starts left of the image, so its
  // points must be brought into 0 to 100, where 100 is the image's far edge.
  view.SelectRoundRect(-10, 0, 90, 60, 20, 20, kvspReplace);
  EXPECT_EQ(view.GetPolySelCount(), 1600);
  for (const TPoint& p : Points()) EXPECT_TRUE(p.x >= 0 && p.x <= 100 && p.y >= 0 && p.y <= 100);
}

TEST_F(Selections, PolygonCopiesWorkOnTheClassLibraryImage) {
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(20, 20);
  source.Canvas().Brush.Color = clRed;
  source.Canvas().FillRect(Rect(0, 0, 20, 20));
  const TPoint triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  // The triangle is shifted by 5, 5 in the view. Pixel 6, 6 is then its point 1, 1 and gets
  // copied, while 14, 14 is its point 9, 9 beyond the slanted side.
  view.CopyFromPolygon(&source, triangle, 3, {5, 5});
  EXPECT_EQ(view.GetFBitmap()->Canvas().GetPixel(6, 6), clRed);
  EXPECT_NE(view.GetFBitmap()->Canvas().GetPixel(14, 14), clRed);
  // The same pixel is read through the other bitmap object, which must see the copy as well. TRGB
  // holds blue first, so this value is red.
  EXPECT_EQ(PixelOf(*view.GetKVBitmap(), 6, 6), (TRGB{0, 0, 255}));

  TBitmap dest;
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(20, 20);
  dest.Canvas().Brush.Color = clBlue;
  dest.Canvas().FillRect(Rect(0, 0, 20, 20));
  // Copies the other way: the view's pixel 6, 6, red since the first copy, arrives at 1, 1. Pixel
  // 9, 9 lies outside the triangle and keeps the destination's blue.
  view.CopyToPolygon(&dest, triangle, 3, {5, 5});
  EXPECT_EQ(dest.Canvas().GetPixel(1, 1), clRed);
  EXPECT_EQ(dest.Canvas().GetPixel(9, 9), clBlue);

  // Both copies work on the class library bitmap, so with that turned off they must throw. This
  // comes last because the checks above need it.
  view.SetLegacyBitmap(false);
  EXPECT_THROW(view.CopyFromPolygon(&source, triangle, 3, {5, 5}), Exception);
  EXPECT_THROW(view.CopyToPolygon(&dest, triangle, 3, {5, 5}), Exception);
}

TEST_F(Selections, MovingStopsAtTheEdgeUnlessBordersMayBeCut) {
  view.Select(10, 10, 30, 30);
  // The move stops at column 0 and the selection keeps its width of 20, so its last column is 19.
  view.MoveSelection(-50, 0);
  EXPECT_EQ(view.GetSelX1(), 0);
  EXPECT_EQ(view.GetSelX2(), 19);

  view.SetSelectionOptions(view.GetSelectionOptions().Include(kvsoCutBorders));
  view.Select(10, 10, 30, 30);
  view.SelectMoveEx(0, -15, 0);
  // Handle 1 is the outline of the selection itself. Its box may leave the image here: 10 - 15 =
  // -5 and 30 - 15 = 15.
  const TKVAnimPolygon* main = view.GetAnimPolygon(1);
  EXPECT_EQ(main->box.Left, -5);  // hangs over the left edge
  EXPECT_EQ(main->box.Right, 15);

  view.Select(0, 0, 50, 50);
  view.MoveSelection(10, 0);
  // The vacated columns have to be cleared, not just the new place filled; the total of 2500
  // confirms that nothing was selected twice over.
  EXPECT_EQ(Count(0, 0, 10, 100), 0);
  EXPECT_EQ(Count(10, 0, 60, 50), 2500);
  EXPECT_EQ(Selected(), 2500);
}

TEST_F(Selections, InvertingFullHalfAndEmpty) {
  // Inverting an empty selection leaves it empty instead of selecting the whole image.
  view.InvertSelection();
  EXPECT_EQ(Selected(), 0);
  EXPECT_FALSE(view.GetSelected());

  view.Select(0, 0, 50, 100);
  view.InvertSelection();
  EXPECT_EQ(Count(0, 0, 50, 100), 0);
  EXPECT_EQ(Count(50, 0, 100, 100), 5000);

  // Inverting a full selection leaves no pixel, and the view must then report that nothing is
  // selected.
  view.Select(0, 0, 100, 100);
  view.InvertSelection();
  EXPECT_FALSE(view.GetSelected());
  EXPECT_EQ(Selected(), 0);
}

TEST_F(Selections, ResizingThroughTheOppositeCornerMirrorsTheGrip) {
  view.Select(10, 10, 30, 30);
  // A windowless view maps client to bitmap 1:1 at zoom 100 from the centred origin.
  const int32_t cx = view.XBmp2Scr(50), cy = view.YBmp2Scr(50);
  // The left-top grip is dragged past the opposite corner at 30, 30 to 50, 50. The fixed corner
  // becomes the new left-top, so the box runs from 30 to 50 and the hand now holds the
  // right-bottom grip.
  const TKVGrip grip = view.SelectResizeEx(kvLeftTop, cx, cy, false);
  EXPECT_EQ(grip, kvRightBottom);
  const TKVAnimPolygon* main = view.GetAnimPolygon(1);
  EXPECT_LT(main->box.Left, main->box.Right);
  EXPECT_LT(main->box.Top, main->box.Bottom);
  EXPECT_EQ(main->box.Left, 30);
  EXPECT_EQ(main->box.Right, 50);
}

// A corner answers up to 5 pixels away in both directions and not at 6. A side answers up to 2
// pixels from its line and not at 3. The sides are probed at their middle, 15 pixels from the
// corners, where no corner square can take the hit.
TEST_F(Selections, GripsAreCornerSquaresAndThreePixelSides) {
  view.Select(10, 10, 40, 40);
  const int32_t l = view.XBmp2Scr(10), t = view.YBmp2Scr(10), r = view.XBmp2Scr(40), b = view.YBmp2Scr(40);
  EXPECT_EQ(view.GetGripAt(l + 5, t - 5), kvLeftTop);
  EXPECT_EQ(view.GetGripAt(r, t), kvRightTop);
  EXPECT_EQ(view.GetGripAt(r - 5, b + 5), kvRightBottom);
  EXPECT_EQ(view.GetGripAt(l, b), kvLeftBottom);
  EXPECT_EQ(view.GetGripAt(l + 6, t + 6), kvNone);
  EXPECT_EQ(view.GetGripAt(l + 2, (t + b) / 2), kvLeftSide);
  EXPECT_EQ(view.GetGripAt(l + 3, (t + b) / 2), kvNone);
  EXPECT_EQ(view.GetGripAt(r - 2, (t + b) / 2), kvRightSide);
  EXPECT_EQ(view.GetGripAt((l + r) / 2, t - 2), kvTopSide);
  EXPECT_EQ(view.GetGripAt((l + r) / 2, b + 2), kvBottomSide);
}

// Either direction of travel counts as a rectangle. Refused are three points, a slanted edge, an
// edge of zero length, and a fifth point that closes the outline explicitly.
TEST(IsRectangle, FourAlternatingNonEmptyEdges) {
  struct Case {
    std::vector<TPoint> points;
    bool rectangle;
  } cases[] = {
      {{{0, 0}, {5, 0}, {5, 5}, {0, 5}}, true},
      {{{0, 0}, {0, 5}, {5, 5}, {5, 0}}, true},
      {{{0, 0}, {5, 0}, {5, 5}}, false},
      {{{0, 0}, {5, 0}, {5, 5}, {1, 5}}, false},
      {{{0, 0}, {5, 0}, {5, 0}, {0, 5}}, false},
      {{{0, 0}, {5, 0}, {6, 5}, {0, 5}}, false},
      {{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_IsRectangle(c.points.data(), int32_t(c.points.size())), c.rectangle) << c.points.size();
}

TEST(SelectionStream, A1BitSelectionOf10x4IsStoredFieldByField) {
  TKelvoraView view;
  FillPattern(view, 10, 4, 1);
  view.Update();
  view.SelectionBase = kvsbBitmap;
  view.Select(1, 1, 9, 3);
  TMemoryStream stream;
  view.SaveSelectionToStream(stream);
  std::vector<uint8_t> want;
  // Appends the four bytes of a value in the machine's byte order.
  const auto add = [&](int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    want.insert(want.end(), p, p + 4);
  };
  // The values are width, height and point count, then the four corner points, then the selection
  // rectangle with exclusive far edges: 15 values or 60 bytes.
  for (int32_t v : {10, 4, 4, 1, 1, 9, 1, 9, 3, 1, 3, 1, 1, 9, 3}) add(v);
  want.push_back(1);  // selected
  add(1);             // depth
  // Unlike the rectangle above, the mask box has inclusive far edges: columns 1 to 8, rows 1 to 2.
  for (int32_t v : {1, 1, 8, 2}) add(v);
  want.push_back(0);  // not full
  // Rows bottom-up, 4 bytes each: columns 1..8 of rows 1 and 2.
  const uint8_t empty[4] = {0, 0, 0, 0}, band[4] = {0x7F, 0x80, 0, 0};
  for (const uint8_t* row : {empty, band, band, empty}) want.insert(want.end(), row, row + 4);
  // 60 bytes of numbers, the selected flag, 4 for the depth, 16 for the box, the full flag and 16
  // for the rows make 98. ASSERT catches a wrong expectation before the contents are compared.
  ASSERT_EQ(want.size(), 98u);
  EXPECT_EQ(Bytes(stream), want);
}

TEST_F(Selections, SavedSelectionsComeBackAndEmptyTheStack) {
  view.Select(5, 5, 25, 35);
  view.SaveSelection();
  view.DeSelect();
  EXPECT_EQ(Selected(), 0);
  // Restoring takes the entry off the stack, which is why a second call at the end finds nothing
  // and returns false.
  EXPECT_TRUE(view.RestoreSelection());
  EXPECT_EQ(view.GetSavedSelectionCount(), 0);
  EXPECT_EQ(Count(5, 5, 25, 35), 600);
  EXPECT_EQ(Selected(), 600);
  EXPECT_EQ(Points(), (std::vector<TPoint>{{5, 5}, {25, 5}, {25, 35}, {5, 35}}));
  EXPECT_FALSE(view.RestoreSelection());
}

TEST(SelectionStream, ALargerSelectionStaysInsideASmallerImage) {
  TKelvoraView big, small;
  FillPattern(big, 200, 200, 1);
  FillPattern(small, 100, 100, 1);
  big.Update();
  small.Update();
  big.SelectionBase = small.SelectionBase = kvsbBitmap;
  // The selection lies wholly beyond the smaller image's 100 x 100, so loading it unchanged would
  // leave no pixel inside. The test leaves open where it ends up, and requires that it is not
  // empty and stays within bounds.
  big.Select(120, 120, 180, 190);
  TMemoryStream stream;
  big.SaveSelectionToStream(stream);
  stream.SetPosition(0);
  ASSERT_TRUE(small.LoadSelectionFromStream(stream));
  TKVMask& mask = *small.GetSelectionMask();
  EXPECT_EQ(mask.GetWidth(), 100);
  EXPECT_EQ(mask.GetHeight(), 100);
  EXPECT_FALSE(mask.IsEmpty());
  EXPECT_LE(mask.X2, 99);
  EXPECT_LE(mask.Y2, 99);
  for (int32_t i = 0; i < small.GetPolySelCount(); ++i) {
    // Points may equal 100, the far edge, while the mask box above must stop at pixel 99.
    EXPECT_LE(small.GetPolySel(i).x, 100);
    EXPECT_LE(small.GetPolySel(i).y, 100);
  }
}

TEST(SelectionStream, TheViewTakesTheStreamsDepthAndValue) {
  // Runs both ways, with the target starting at the depth the stream does not have, so a target
  // that kept its own depth would fail.
  for (const int32_t depth : {8, 1}) {
    const int32_t other = depth == 8 ? 1 : 8, value = depth == 8 ? 255 : 1;
    TKelvoraView source, target;
    FillPattern(source, 100, 100, 1);
    FillPattern(target, 100, 100, 1);
    source.Update();
    target.Update();
    source.SelectionBase = target.SelectionBase = kvsbBitmap;
    source.SetSelectionMaskDepth(depth);
    target.SetSelectionMaskDepth(other);
    source.Select(10, 10, 30, 20);
    TMemoryStream stream;
    source.SaveSelectionToStream(stream);
    stream.SetPosition(0);
    ASSERT_TRUE(target.LoadSelectionFromStream(stream));
    EXPECT_EQ(target.GetMaskDepth(), depth);
    EXPECT_EQ(target.GetSelectionValue(), value);
    TKVMask& mask = *target.GetSelectionMask();
    EXPECT_EQ(mask.GetPixel(15, 15), value);
    // Inverting writes new pixels, which shows that the target now uses the stream's value and did
    // not merely copy the loaded pixels.
    target.InvertSelection();
    EXPECT_EQ(mask.GetPixel(50, 50), value) << depth;
    EXPECT_EQ(mask.GetPixel(15, 15), 0);
    FillPattern(target, 60, 50, 1);  // a size change keeps the depth
    target.Update();
    // The mask is fetched again instead of through the earlier reference, because the image size
    // has changed in between.
    EXPECT_EQ(target.GetSelectionMask()->GetBitsPerPixel(), depth);
    target.Select(1, 1, 5, 5);
    EXPECT_EQ(target.GetSelectionMask()->GetPixel(2, 2), value);
  }
}

TEST_F(Selections, BadStreamsAreRefusedAndChangeNothing) {
  view.Select(2, 2, 8, 6);
  TMemoryStream saved;
  view.SaveSelectionToStream(saved);
  const std::vector<uint8_t> valid = Bytes(saved);
  view.Select(30, 30, 40, 40);
  // The current selection differs from the saved one, 100 pixels against 24, so even a partly
  // applied stream would show up.
  const auto before = Points();
  // Tries the same bytes as a load and as a merge. Both must return false and leave the outline
  // and the mask as they were.
  const auto check = [&](const std::vector<uint8_t>& bytes, const char* what) {
    TMemoryStream stream;
    Fill(stream, bytes);
    EXPECT_FALSE(view.LoadSelectionFromStream(stream)) << what;
    stream.SetPosition(0);
    EXPECT_FALSE(view.MergeSelectionFromStream(stream)) << what;
    EXPECT_EQ(Points(), before) << what;
    EXPECT_EQ(Selected(), 100) << what;
  };
  // Cuts the valid stream at each length from 0 up to one byte short, so the end falls inside
  // every field once.
  for (size_t n = 0; n < valid.size(); ++n) check(std::vector<uint8_t>(valid.begin(), valid.begin() + n), "truncated");
  std::vector<uint8_t> bytes = valid;
  // The point count follows width and height at offset 8. A value this large must be refused, as
  // the stream cannot hold that many points.
  Put32(bytes, 8, INT32_MAX);
  check(bytes, "point count");
  bytes = valid;
  Put32(bytes, 0, 1000000);
  check(bytes, "width");
  bytes = valid;
  // The depth comes after 12 bytes of header, four points of 8 bytes, the 16-byte rectangle and
  // the selected flag, at offset 61. The test expects 4 to be refused; 1 and 8 are the depths used
  // elsewhere here.
  Put32(bytes, 12 + 8 * 4 + 16 + 1, 4);
  check(bytes, "depth");
  bytes = valid;
  // Past the 4 depth bytes, the box's third value is its inclusive right column, at offset 73. The
  // mask is 100 wide, so 100 is the first value out of range.
  Put32(bytes, 12 + 8 * 4 + 16 + 1 + 4 + 8, 100);  // mask box right past the mask
  check(bytes, "mask box");
  TMemoryStream good;
  Fill(good, valid);
  // The unchanged bytes still load, so the refusals above come from the damage. This runs last
  // because it replaces the selection the checks compare with.
  EXPECT_TRUE(view.LoadSelectionFromStream(good));
  EXPECT_EQ(Selected(), 24);
}

namespace {
// A 400 x 300 client in a shown window.
class WindowSelections : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TRecordingView>();
    form = ShowWithClient(*view, 400, 300, clGray);
    view->GetKVBitmap()->Allocate(200, 200, kv24RGB);
    // Plain grey sets off the black and white of grips and outline. The image is centred at 100,
    // 50 in the client.
    view->GetKVBitmap()->Fill(double(0x808080));
    view->Update();
    view->SelectionBase = kvsbBitmap;
    view->Repaint();
    ProcessEvents();
  }
  void TearDown() override {
    view.reset();
    form.reset();
  }
  // Reads what the window currently shows, including grips and outlines drawn on it outside a
  // paint.
  TColor Shown(int32_t x, int32_t y) { return view->GetCanvas().GetPixel(x, y); }

  std::unique_ptr<QWidget> form;
  std::unique_ptr<TRecordingView> view;
};
}  // namespace

TEST_F(WindowSelections, GripsAtCornersAndMidpointsAndTheMaskOutline) {
  view->Select(20, 20, 120, 80);
  view->Repaint();
  ProcessEvents();
  const int32_t l = view->XBmp2Scr(20), t = view->YBmp2Scr(20), r = view->XBmp2Scr(120), b = view->YBmp2Scr(80);
  for (const TPoint c : {TPoint{l, t}, TPoint{r, t}, TPoint{r, b}, TPoint{l, b}, TPoint{(l + r) / 2, t},
                         TPoint{l, (t + b) / 2}}) {
    // A grip covers 10 x 10 pixels, from 5 before its point to 4 after it, with a black border and
    // a white inside.
    EXPECT_EQ(Shown(c.x - 5, c.y - 5), clBlack) << c.x << "," << c.y;
    EXPECT_EQ(Shown(c.x + 4, c.y + 4), clBlack);
    EXPECT_EQ(Shown(c.x - 3, c.y + 2), clWhite);
  }
  // The mask outline runs along the selected area's edge, away from the grips.
  int outline = 0;
  // Walks the top edge from beside the corner grip to just before the middle one: with l = 120 and
  // r = 220 these are columns 130 to 161, clear of the grips' own black and white.
  for (int32_t x = l + 10; x < r - 10 && x < (l + r) / 2 - 8; ++x) {
    const TColor c = Shown(x, t);
    outline += c == clBlack || c == clWhite;
  }
  EXPECT_GT(outline, 10);
}

TEST_F(WindowSelections, AnAddedPolygonShowsFourPixelDashesFromItsPhase) {
  const TKVAnimPolygonHandle h = view->AnimPolygonNew(clRed, clBlue, true, false);
  for (TPoint p : {TPoint{10, 10}, TPoint{20, 10}, TPoint{20, 20}}) view->AnimPolygonAddPtEx(h, p.x, p.y);
  // Pixel i of the walk takes its colour from (i + 2) / 4: an even result gives the first colour,
  // an odd one the second. Pixels 2 to 5 are blue, 6 to 9 red and 10 to 13 blue again, so the
  // colour turns red 4 pixels below the corner.
  view->GetAnimPolygon(h)->phase = 2;
  view->AniPolyFunc(false, true);
  const int32_t x0 = view->XBmp2Scr(10), y0 = view->YBmp2Scr(10), x1 = view->XBmp2Scr(20);
  // Counter starts at 2: two pixels of colour 1, then four of colour 2, ...
  const TColor row[] = {clRed, clRed, clBlue, clBlue, clBlue, clBlue, clRed, clRed, clRed, clRed};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Shown(x0 + i, y0), row[i]) << i;
  // The dashes run on around the corner: pixel 10 of the walk is the corner itself.
  EXPECT_EQ(Shown(x1, y0), clBlue);
  EXPECT_EQ(Shown(x1, y0 + 1), clBlue);
  EXPECT_EQ(Shown(x1, y0 + 2), clBlue);
  EXPECT_EQ(Shown(x1, y0 + 3), clBlue);
  EXPECT_EQ(Shown(x1, y0 + 4), clRed);
}

TEST_F(WindowSelections, ATickRunsTheOutlineOnceAndNeverPaints) {
  view->Select(20, 20, 120, 80);
  int paints = 0;
  view->OnPaint = [&](void*) { ++paints; };
  const int32_t phase = view->GetOutlinePhase();
  EXPECT_TRUE(view->GetAnimationTimer()->GetEnabled());
  EXPECT_EQ(view->GetAnimationTimer()->GetInterval(), 210u);
  // Called directly, so the test need not wait for the timer. One tick moves the phase by one step
  // and must not cause a paint, as the counter shows.
  view->TimerEvent();
  EXPECT_EQ(view->GetOutlinePhase(), phase + 1);
  EXPECT_EQ(paints, 0);
}

TEST_F(WindowSelections, NothingIsRedrawnOnALockedCanvas) {
  view->Select(20, 20, 120, 80);
  const int32_t l = view->XBmp2Scr(20), t = view->YBmp2Scr(20);
  TCanvas& canvas = view->GetCanvas();
  // Paints over the left-top grip in a colour that neither grips nor outline use, so black at its
  // corner means it was drawn again.
  const auto cover = [&] {
    canvas.Brush.Color = clLime;
    canvas.FillRect(Rect(l - 10, t - 10, l + 10, t + 10));
  };
  cover();
  canvas.Lock();
  view->AniPolyFunc(false, true);
  EXPECT_EQ(Shown(l - 5, t - 5), clLime);
  // With the second argument false the run draws in spite of the lock; with true, as above, it
  // leaves a locked canvas alone.
  view->AniPolyFunc(false, false);  // a paint's own run draws on its locked canvas
  EXPECT_EQ(Shown(l - 5, t - 5), clBlack);
  cover();
  canvas.Unlock();
  view->AniPolyFunc(false, true);
  EXPECT_EQ(Shown(l - 5, t - 5), clBlack);
}

TEST_F(Selections, TheMagicWandOutlinesOrMasksRegionsAndAddsOrReplaces) {
  // Grey, with a black 20 x 20 square in the corner, a red 10 x 10 one and a lone black pixel.
  TKVBitmap* image = view.GetKVBitmap();
  // Both corners are inclusive here, unlike in Select, so 0 to 19 makes 20 pixels.
  const auto paint = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB colour) {
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) reinterpret_cast<TRGB*>(image->GetScanLine(y))[x] = colour;
  };
  paint(0, 0, 99, 99, TRGB{200, 200, 200});
  paint(0, 0, 19, 19, TRGB{0, 0, 0});
  paint(50, 50, 59, 59, TRGB{0, 0, 255});
  paint(30, 30, 30, 30, TRGB{0, 0, 0});
  // The pixels were written straight into the scan lines, so the view has to be told about the
  // change.
  view.Update();

  view.SelectMagicWand(500, 5);  // outside the image: nothing
  EXPECT_FALSE(view.GetSelected());
  view.SelectMagicWand(5, 5);
  const std::vector<TPoint> square = Points();
  ASSERT_FALSE(square.empty());
  EXPECT_EQ(square.front(), (TPoint{0, 0}));
  for (const TPoint& p : square) EXPECT_TRUE(p.x >= 0 && p.x <= 20 && p.y >= 0 && p.y <= 20);
  EXPECT_EQ(Selected(), 400);
  EXPECT_EQ(Count(0, 0, 20, 20), 400);
  view.SelectMagicWand(55, 55, kvspAdd);
  // The red square's outline has as many points as the black one's, although it is half as wide;
  // with the break point between them that makes 2n + 1.
  EXPECT_EQ(view.GetPolySelCount(), 2 * int32_t(square.size()) + 1);
  EXPECT_EQ(Selected(), 500);
  view.SelectMagicWand(55, 55, kvspReplace);
  EXPECT_EQ(view.GetPolySelCount(), int32_t(square.size()));
  EXPECT_EQ(Selected(), 100);

  // In the mask modes the outline stays empty, so a point count of 0 does not mean that nothing is
  // selected.
  view.MagicWandMode = kvwExclusive;  // the connected region as a mask
  view.SelectMagicWand(3, 4);
  EXPECT_EQ(Selected(), 400);
  EXPECT_EQ(view.GetPolySelCount(), 0);
  view.MagicWandMode = kvwGlobal;  // every similar pixel
  view.SelectMagicWand(3, 4);
  // The lone black pixel at 30, 30 joins the 400 of the square, though it is not connected to it.
  EXPECT_EQ(Selected(), 401);
  EXPECT_EQ(Count(30, 30, 31, 31), 1);
  EXPECT_EQ(view.GetPolySelCount(), 0);
  EXPECT_TRUE(view.GetSelected());
}

TEST_F(WindowSelections, TheMaskOutlineStaysAwayForTwoRunsAfterAZoom) {
  view->Select(20, 20, 120, 80);
  view->SetZoom(120);  // the image still fits the client
  // The coordinates are computed anew at each call. The columns keep clear of the corner and
  // middle grips, whose black and white would otherwise be counted: at this zoom they run from 124
  // to 153.
  const auto outlinePixels = [&] {
    const int32_t l = view->XBmp2Scr(20), t = view->YBmp2Scr(20), r = view->XBmp2Scr(120);
    int n = 0;
    for (int32_t y = t; y <= t + 1; ++y)  // the edge row, rounded either way
      for (int32_t x = l + 20; x < (l + r) / 2 - 10; ++x) {
        const TColor c = Shown(x, y);
        n += c == clBlack || c == clWhite;
      }
    return n;
  };
  // The zoom's own paint was the first run.
  EXPECT_EQ(view->GetOutlineDelayTicks(), 1);
  EXPECT_EQ(outlinePixels(), 0);
  view->AniPolyFunc(false, true);
  EXPECT_EQ(outlinePixels(), 0);
  // The second run used up the delay without drawing the outline, so this third one is the first
  // to show it.
  view->AniPolyFunc(false, true);
  EXPECT_GT(outlinePixels(), 10);
}
