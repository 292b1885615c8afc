// Mouse editing of a shown vector view at 100 %, driven through its window: insertion, grips,
// selection, polylines and angles, undo, the measure hint and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/vector/text_control.h"
#include "imaging/vector/vector_text_edit.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/view_globals.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
TRect RectOf(TKelvoraVect& view, int32_t h) {
  const TKVVObject& o = *view.GetObj(h);
  return TRect{o.x1, o.y1, o.x2, o.y2};
}

// A 400 x 300 white image filling a 400 x 300 client: client and bitmap pixels coincide.
class VectorMouse : public ::testing::Test, protected TWindowMouse {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TCountingVect>();
    form = ShowWithClient(*view, 400, 300, clGray);
    view->GetKVBitmap()->Allocate(400, 300, kv24RGB);
    view->GetKVBitmap()->Fill(0xFFFFFF);
    view->SetCenter(false);
    view->Update();
    ProcessEvents();
  }
  void TearDown() override {
    view.reset();
    form.reset();
  }
  QWidget* Window() override { return view->AllocatedHandle(); }
  void Mode(std::initializer_list<TKVMouseInteractVtItems> items) {
    TKVMouseInteractVt set;
    for (auto item : items) set.Include(item);
    view->SetMouseInteractVt(set);
  }
  int32_t AddBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObjectKind kind = kvkBOX) {
    TKVVObject o;
    o.Kind = kind;
    o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
    return view->AddVObject(o);
  }
  int32_t AddPolyline(std::vector<TPoint> points) {
    TKVVObject o;
    o.Kind = kvkPOLYLINE;
    const int32_t h = view->AddVObject(o);
    for (const TPoint& p : points) view->AddPolyLinePoint(h, p.x, p.y);
    return h;
  }
  std::vector<int32_t> Selection() {
    std::vector<int32_t> s;
    for (int32_t i = 0; i < view->GetSelObjectsCount(); ++i) s.push_back(view->GetSelObjects(i));
    return s;
  }
  void Key(Qt::Key key) { QTest::keyClick(Window(), key); }

  std::unique_ptr<QWidget> form;
  std::unique_ptr<TCountingVect> view;
};
}  // namespace

TEST_F(VectorMouse, BoxesAreStampedByClicksAndDrawnByDrags) {
  struct {
    const char* name;
    bool unstamp;
    TPoint from, to;
    Qt::KeyboardModifiers mods;
    int32_t count;
    TRect rect;
  } cases[] = {
      {"click stamps the template's size", false, {100, 100}, {100, 100}, {}, 1, {100, 100, 163, 163}},
      {"no stamp", true, {100, 100}, {100, 100}, {}, 0, {}},
      {"a drag draws also without stamping", true, {10, 20}, {50, 40}, {}, 1, {10, 20, 50, 40}},
      {"leftwards and up", false, {50, 40}, {10, 20}, {}, 1, {10, 20, 50, 40}},
      {"Ctrl makes a square", false, {100, 100}, {60, 130}, Qt::ControlModifier, 1, {60, 60, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->RemoveAllObjects();
    view->GetObj(-1)->x1 = view->GetObj(-1)->y1 = 0;
    view->GetObj(-1)->x2 = view->GetObj(-1)->y2 = 63;
    Mode(c.unstamp ? std::initializer_list<TKVMouseInteractVtItems>{miPutBox, miUnStampMode}
                   : std::initializer_list<TKVMouseInteractVtItems>{miPutBox});
    int news = 0;
    view->OnNewObject = [&](void*, int32_t) { ++news; };
    view->ResetCounts();
    if (c.from == c.to)
      Click(c.from.x, c.from.y);
    else
      Drag(c.from, c.to, c.mods);
    ASSERT_EQ(view->GetObjectsCount(), c.count);
    EXPECT_EQ(news, c.count);
    if (c.count == 0) continue;
    const int32_t h = view->GetObjFromIndex(0);
    EXPECT_EQ(view->GetObjKind(h), kvkBOX);
    EXPECT_EQ(RectOf(*view, h), c.rect);
    EXPECT_EQ(Selection(), std::vector<int32_t>{h});
    EXPECT_EQ(view->changedEvents, 1);
    EXPECT_FALSE(view->GetDragging());
  }
}

TEST_F(VectorMouse, GripsMoveTheirCornersAndSides) {
  // Box (20,20)-(60,50): each grip dragged by (7, 5).
  struct {
    int grip;
    TPoint at;
    TRect rect;
  } cases[] = {
      {1, {20, 20}, {27, 25, 60, 50}}, {2, {60, 50}, {20, 20, 67, 55}}, {3, {40, 35}, {27, 25, 67, 55}},
      {4, {60, 20}, {20, 25, 67, 50}}, {5, {20, 50}, {27, 20, 60, 55}}, {6, {20, 35}, {27, 20, 60, 50}},
      {7, {60, 35}, {20, 20, 67, 50}}, {8, {40, 20}, {20, 25, 60, 50}}, {9, {40, 50}, {20, 20, 60, 55}},
  };
  Mode({miObjectSelect});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grip);
    view->RemoveAllObjects();
    const int32_t h = AddBox(20, 20, 60, 50);
    view->AddSelObject(h);
    int32_t grip = -1;
    EXPECT_EQ(view->FindSelGrip(c.at.x, c.at.y, grip), 0);
    EXPECT_EQ(grip, c.grip);
    Drag(c.at, TPoint{c.at.x + 7, c.at.y + 5});
    EXPECT_EQ(RectOf(*view, h), c.rect);
  }
}

TEST_F(VectorMouse, GripDragsKeepAspectOrderCornersAndMovePastTheBorder) {
  Mode({miObjectSelect});
  // Alt on grip 2 keeps the 40 x 30 proportion the box had at the press; so does the aspect flag.
  for (bool force : {false, true}) {
    view->RemoveAllObjects();
    const int32_t h = AddBox(20, 20, 60, 50);
    view->AddSelObject(h);
    view->ForceAltKey = force;
    Drag({60, 50}, {80, 53}, force ? Qt::NoModifier : Qt::AltModifier);
    EXPECT_EQ(RectOf(*view, h), (TRect{20, 20, 80, 65})) << force;
  }
  view->ForceAltKey = false;
  // The move grip takes the box past the image's corner.
  view->RemoveAllObjects();
  int32_t h = AddBox(20, 20, 60, 50);
  view->AddSelObject(h);
  Drag({40, 35}, {-30, -30});
  EXPECT_EQ(RectOf(*view, h), (TRect{-20, -15, 20, 15}));
  // A corner dragged past the opposite one is ordered at the release, a line's end is not.
  for (TKVVObjectKind kind : {kvkBOX, kvkLINE}) {
    view->RemoveAllObjects();
    h = AddBox(20, 20, 60, 50, kind);
    view->AddSelObject(h);
    Drag({20, 20}, {70, 60});
    EXPECT_EQ(RectOf(*view, h), kind == kvkBOX ? (TRect{60, 50, 70, 60}) : (TRect{70, 60, 60, 50})) << int(kind);
  }
  // An object that cannot be sized, and an angle, only move from any grip.
  view->RemoveAllObjects();
  h = AddBox(20, 20, 60, 50);
  view->SetObjStyle(h, TKVVStyle{kvvsSelectable, kvvsMoveable, kvvsVisible});
  view->AddSelObject(h);
  Drag({60, 50}, {67, 55});
  EXPECT_EQ(RectOf(*view, h), (TRect{27, 25, 67, 55}));
  view->RemoveAllObjects();
  TKVVObject angle;
  angle.Kind = kvkANGLE;
  angle.AnglePoints[0] = {20, 50}, angle.AnglePoints[1] = {40, 35}, angle.AnglePoints[2] = {60, 50};
  angle.x1 = 20, angle.y1 = 20, angle.x2 = 60, angle.y2 = 50;
  h = view->AddVObject(angle);
  view->AddSelObject(h);
  Drag({60, 50}, {67, 55});
  EXPECT_EQ(RectOf(*view, h), (TRect{27, 25, 67, 55}));
  EXPECT_EQ(view->GetObj(h)->AnglePoints[1], (TPoint{47, 40}));
}

TEST_F(VectorMouse, ClicksAndRectanglesSelect) {
  Mode({miObjectSelect});
  const int32_t a = AddBox(20, 20, 60, 50), b = AddBox(200, 100, 240, 140), c = AddBox(300, 200, 340, 240);
  // Far from everything: the nearest object.
  Click(390, 290);
  EXPECT_EQ(Selection(), std::vector<int32_t>{c});
  // Shift adds, and removes a selected one again.
  // (Points on the outlines away from the grips.)
  Click(210, 100, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), (std::vector<int32_t>{c, b}));
  Click(320, 205, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), std::vector<int32_t>{b});
  // A rectangle replaces the selection, with Shift it adds.
  Drag({10, 10}, {250, 150});
  EXPECT_EQ(Selection(), (std::vector<int32_t>{a, b}));
  Drag({250, 150}, {100, 70});
  EXPECT_EQ(Selection(), std::vector<int32_t>{b});
  Drag({290, 190}, {350, 250}, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), (std::vector<int32_t>{b, c}));
  // A press on a selected object waits for the release: a drag moves both, a click keeps only it.
  Press(210, 100);
  EXPECT_EQ(Selection(), (std::vector<int32_t>{b, c}));
  Release(210, 100);
  EXPECT_EQ(Selection(), std::vector<int32_t>{b});
  // Without SelectOnMouseDown nothing changes until the release.
  view->SelectOnMouseDown = false;
  Press(40, 35);
  EXPECT_EQ(Selection(), std::vector<int32_t>{b});
  Release(40, 35);
  EXPECT_EQ(Selection(), std::vector<int32_t>{a});
}

TEST_F(VectorMouse, PolylinesAreClickedAndEditedPointByPoint) {
  Mode({miPutPolyLine});
  int news = 0;
  view->OnNewObject = [&](void*, int32_t) { ++news; };
  Click(10, 10);
  Click(100, 10);
  Click(100, 80);
  EXPECT_EQ(news, 0);
  DoubleClick(10, 80);
  ASSERT_EQ(view->GetObjectsCount(), 1);
  EXPECT_EQ(news, 1);
  const int32_t h = view->GetObjFromIndex(0);
  ASSERT_EQ(view->GetObjPolylinePointsCount(h), 4);
  EXPECT_EQ(view->GetObjPolylinePoints(h, 3), (TPoint{10, 80}));
  EXPECT_EQ(RectOf(*view, h), (TRect{10, 10, 100, 80}));
  EXPECT_EQ(Selection(), std::vector<int32_t>{h});
  Click(200, 200);
  EXPECT_EQ(view->GetObjectsCount(), 2) << "a click after the double click starts a new polyline";

  // Ctrl+click on a point deletes it down to 2 points; the deletion can be undone.
  Mode({miEditPolyline});
  view->RemoveAllObjects();
  int32_t p = AddPolyline({{10, 10}, {100, 10}, {100, 80}});
  view->AddSelObject(p);
  ProcessEvents();
  view->ObjAutoUndo = true;
  Click(100, 10, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(view->GetObjPolylinePointsCount(p), 2);
  EXPECT_EQ(view->GetObjPolylinePoints(p, 1), (TPoint{100, 80}));
  ASSERT_EQ(view->GetObjUndoCount(), 1);
  view->ObjUndo();
  EXPECT_EQ(view->GetObjPolylinePointsCount(view->GetObjFromIndex(0)), 3);
  view->ObjClearAllUndo();
  view->ObjAutoUndo = false;
  p = view->GetObjFromIndex(0);
  view->UnSelAllObjectsNU();
  view->AddSelObject(p);
  view->Repaint();
  Click(100, 10, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(view->GetObjPolylinePointsCount(p), 2);
  view->Repaint();
  ProcessEvents();
  Click(100, 80, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(view->GetObjPolylinePointsCount(p), 2);

  // A click on a segment inserts the point there, also on a polyline squashed to no width.
  struct {
    const char* name;
    TRect rect;
    TPoint click;
    size_t index;
    TPoint stored;
  } cases[] = {
      {"stretched twice, flat", {10, 10, 210, 10}, {60, 10}, 1, {25, 0}},
      {"squashed to no width", {50, 10, 50, 110}, {50, 60}, 2, {0, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->RemoveAllObjects();
    p = AddPolyline({{0, 0}, {100, 0}, {100, 100}});
    view->SetObjRect(p, c.rect);
    view->AddSelObject(p);
    view->Repaint();
    ProcessEvents();
    Click(c.click.x, c.click.y);
    ASSERT_EQ(view->GetObjPolylinePointsCount(p), 4);
    EXPECT_EQ(view->GetObj(p)->PolylinePoints[c.index], c.stored);
    EXPECT_EQ(RectOf(*view, p), c.rect);
  }
}

TEST_F(VectorMouse, ThreeClicksMakeAnAngle) {
  Mode({miPutAngle});
  int news = 0;
  view->OnNewObject = [&](void*, int32_t) { ++news; };
  Click(50, 150);
  Click(50, 50);
  EXPECT_EQ(news, 0);
  Click(150, 50);
  ASSERT_EQ(view->GetObjectsCount(), 1);
  EXPECT_EQ(news, 1);
  const int32_t h = view->GetObjFromIndex(0);
  const TKVVObject& a = *view->GetObj(h);
  EXPECT_EQ(a.AnglePoints[0], (TPoint{50, 150}));
  EXPECT_EQ(a.AnglePoints[1], (TPoint{50, 50}));
  EXPECT_EQ(a.AnglePoints[2], (TPoint{150, 50}));
  EXPECT_DOUBLE_EQ(view->GetAngleValue(h), 90.0);
  EXPECT_EQ(RectOf(*view, h), (TRect{-50, -50, 150, 150}));
  EXPECT_EQ(Selection(), std::vector<int32_t>{h});
}

TEST_F(VectorMouse, AutoUndoKeepsOneSnapshotPerChangeAndDragEventsFireOnce) {
  view->ObjAutoUndo = true;
  Mode({miObjectSelect});
  const int32_t a = AddBox(20, 20, 60, 50), b = AddBox(100, 20, 140, 50);
  view->ObjSaveUndo();
  view->AddSelObject(a);
  view->AddSelObject(b);
  // A click changes nothing and leaves the list as it was, also when it is full.
  Click(40, 35);
  EXPECT_EQ(view->GetObjUndoCount(), 1);
  view->SetObjUndoLimit(5);
  view->AddSelObject(b);
  // A drag: one snapshot, one before-change event; the handler's step holds for the next object.
  int moveEvents = 0;
  view->OnObjectMoveResize = [&](void*, int32_t, int32_t grip, int32_t& dx, int32_t&) {
    ++moveEvents;
    EXPECT_EQ(grip, 3);
    dx = 0;
  };
  view->ResetCounts();
  Drag({40, 35}, {50, 45});
  EXPECT_EQ(view->GetObjUndoCount(), 2);
  EXPECT_EQ(view->beforeEvents, 1);
  EXPECT_EQ(view->changedEvents, 1);
  EXPECT_EQ(moveEvents, 4);
  EXPECT_EQ(RectOf(*view, a), (TRect{20, 30, 60, 60}));
  EXPECT_EQ(RectOf(*view, b), (TRect{100, 30, 140, 60}));
  view->ObjUndo();
  EXPECT_EQ(RectOf(*view, view->GetObjFromIndex(0)), (TRect{20, 20, 60, 50}));
  EXPECT_EQ(RectOf(*view, view->GetObjFromIndex(1)), (TRect{100, 20, 140, 50}));
}

TEST_F(VectorMouse, DragLengthHintCountsBothEndsEitherWay) {
  Mode({miDragLen});
  std::vector<std::string> hints;
  view->OnMeasureHint = [&](void*, std::string& text, double) { hints.push_back(text); };
  std::vector<double> ends;
  view->OnDragLenEnd = [&](void*, double value) { ends.push_back(value); };
  for (int32_t to : {110, 90}) {
    SCOPED_TRACE(to);
    hints.clear();
    Drag({100, 100}, {to, 100});
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(hints.back(), "11.05 pixels");
    EXPECT_FALSE(view->GetHintShown());
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(ends[0], std::sqrt(122.0), 1e-9);
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(view->GetObjectsCount(), 0);
}

TEST_F(VectorMouse, KeysResizeAndFocusEndOrStartEditing) {
  TKVVObject text;
  text.Kind = kvkTEXT;
  text.x1 = 10, text.y1 = 10, text.x2 = 100, text.y2 = 30;
  text.Text = "abc";
  text.LogFont = TestFont("Arial", -12);
  const int32_t t = view->AddVObject(text);
  TKVVObject memo = text;
  memo.Kind = kvkMEMO;
  memo.y1 = 50, memo.y2 = 90;
  const int32_t m = view->AddVObject(memo);
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  // F2 edits the first selected text; the focus coming back to the view goes on to the editor.
  view->AddSelObject(t);
  view->SetFocus();
  Key(Qt::Key_F2);
  ASSERT_EQ(view->GetObjTextEditMode(), t);
  view->SetFocus();
  ProcessEvents();
  EXPECT_TRUE(view->GetTextEdit().Focused());
  // A resize ends editing and insertion.
  Mode({miPutPolyLine});
  Click(200, 200);
  Click(220, 200);
  view->SetObjTextEditMode(t);
  view->SetBounds(0, 0, 390, 290);
  ProcessEvents();
  EXPECT_FALSE(view->IsEditMode());
  Click(250, 250);
  EXPECT_EQ(view->GetObjectsCount(), 4) << "the resize ended the polyline: the click starts another";
  // Esc on the view ends a memo's editing.
  view->SetObjTextEditMode(m);
  ASSERT_EQ(view->GetObjTextEditMode(), m);
  view->SetFocus();
  ProcessEvents();
  EXPECT_TRUE(view->GetMemoEditor().Focused());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(view->IsEditMode());
}

TEST(VectorMouseHit, DistancesToEveryKind) {
  TKelvoraVect view;
  TKVVObject o;
  o.x1 = 10, o.y1 = 10, o.x2 = 50, o.y2 = 30;
  struct {
    const char* name;
    TKVVObjectKind kind;
    int32_t penWidth;
    TBrushStyle brush;
    TPoint at;
    double dist;
  } cases[] = {
      {"line", kvkLINE, 1, bsClear, {30, 30}, 400 / std::sqrt(2000.0)},
      {"wide line", kvkLINE, 6, bsClear, {11, 12}, 0},
      {"wide line past the pen", kvkLINE, 6, bsClear, {0, 10}, 7},
      {"ruler", kvkRULER, 6, bsClear, {0, 10}, 10},
      {"box side", kvkBOX, 1, bsClear, {30, 25}, 5},
      {"filled box", kvkBOX, 1, bsSolid, {30, 25}, 0},
      {"text inside", kvkTEXT, 1, bsClear, {30, 25}, 0},
      {"bitmap outside", kvkBITMAP, 1, bsClear, {30, 40}, 10},
      {"ellipse outline", kvkELLIPSE, 1, bsClear, {50, 20}, 0},
      {"no kind", kvkNONE, 1, bsClear, {30, 20}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    o.Kind = c.kind;
    o.PenWidth = c.penWidth;
    o.BrushStyle = c.brush;
    EXPECT_NEAR(view.CalcDistPtObj(&o, c.at.x, c.at.y), c.dist, 1e-6);
  }
  // A filled ellipse measures to its spokes, an empty one to its outline.
  o.Kind = kvkELLIPSE;
  EXPECT_GT(view.CalcDistPtObj(&o, 30, 20), 8);
  o.BrushStyle = bsSolid;
  EXPECT_EQ(view.CalcDistPtObj(&o, 30, 20), 0);
  // A radius from a file does not hang the hover.
  o.x1 = o.y1 = -(1 << 30);
  o.x2 = o.y2 = 1 << 30;
  EXPECT_LT(view.CalcDistPtObj(&o, 0, 0), 1e9);
  o.BrushStyle = bsClear;
  EXPECT_GT(view.CalcDistPtObj(&o, 0, 0), 1e8);
}

// A cancel (here a mode change) ends an insertion: an angle before its third click and a polyline
// of one point cannot stand alone and go; a polyline of two points stays as it is.
TEST_F(VectorMouse, ACancelledInsertionDropsWhatCannotStandAlone) {
  int changes = 0;
  view->OnVectorialChanged = [&](void*) { ++changes; };
  Mode({miPutAngle});
  Click(50, 150);
  Click(50, 50);
  ASSERT_EQ(view->GetObjectsCount(), 1);
  Mode({miPutPolyLine});
  EXPECT_EQ(view->GetObjectsCount(), 0);
  Click(10, 10);
  ASSERT_EQ(view->GetObjectsCount(), 1);
  Mode({miPutAngle});
  EXPECT_EQ(view->GetObjectsCount(), 0);
  EXPECT_EQ(changes, 0) << "nothing the host was told of";
  Mode({miPutPolyLine});
  Click(10, 10);
  Click(100, 10);
  Mode({miObjectSelect});
  ASSERT_EQ(view->GetObjectsCount(), 1);
  EXPECT_EQ(view->GetObjPolylinePointsCount(view->GetObjFromIndex(0)), 2);
  // Nothing is left to hit near the dropped angle's first point.
  double dist = 0;
  EXPECT_EQ(view->FindObjectAt(50, 150, dist), view->GetObjFromIndex(0));
}

// An object without a kind measures -1: it is neither the nearest object nor under the mouse.
TEST_F(VectorMouse, AnObjectWithoutAKindIsNeverHit) {
  const int32_t box = AddBox(100, 100, 150, 140);
  const int32_t none = AddBox(10, 10, 60, 40, kvkNONE);
  double dist = 0;
  EXPECT_EQ(view->FindObjectAt(30, 20, dist), box);
  EXPECT_EQ(view->FindNearObj(30, 20, false, dist), box);
  view->AddSelObject(none);
  int32_t grip = -1;
  EXPECT_EQ(view->FindSelGrip(300, 250, grip), -4);
  EXPECT_EQ(grip, 0);
  view->AddSelObject(box);
  EXPECT_EQ(view->FindSelGrip(150, 108, grip), 1);
  EXPECT_EQ(grip, 3) << "on the box's right side";
}

namespace {
int32_t HintPixels(TKelvoraVect& view) {
  const QImage shown = view.WindowSurface().DrawingImage();
  int32_t n = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) n += shown.pixel(x, y) == qRgb(255, 255, 0x60);
  return n;
}
}  // namespace

TEST_F(VectorMouse, MeasureHintShowsTheSelectionOrTheLastMeasure) {
  std::vector<std::string> hints;
  view->OnMeasureHint = [&](void*, std::string& text, double) { hints.push_back(text); };
  Mode({miLineLen});
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.back(), "0.00 pixels") << "nothing measured yet";
  for (TPoint p : {TPoint{0, 0}, TPoint{10, 0}, TPoint{10, 10}, TPoint{0, 10}}) view->AddSelPoint(p.x, p.y);
  view->EndSelect();
  Move(200, 150);
  EXPECT_EQ(hints.back(), "40.00 pixels");
  EXPECT_GT(HintPixels(*view), 0);
  // No selection measures 0: the last measure stays.
  view->DeSelect();
  Move(201, 150);
  EXPECT_EQ(hints.back(), "40.00 pixels");
  // The area in the unit squared; the handler's text is the one drawn.
  for (TPoint p : {TPoint{0, 0}, TPoint{10, 0}, TPoint{10, 10}, TPoint{0, 10}}) view->AddSelPoint(p.x, p.y);
  view->EndSelect();
  view->OnMeasureHint = [&](void*, std::string& text, double value) {
    hints.push_back(text);
    if (value == 100) text = "area";
  };
  Mode({miArea});
  EXPECT_EQ(hints.back(), "100.00 pixels\xC2\xB2");
  EXPECT_EQ(view->GetHintText(), "area");
  // A repaint draws it again, but not while the view has just scrolled or zoomed.
  view->Repaint();
  EXPECT_GT(HintPixels(*view), 0);
  view->SetZoom(200);
  while (view->GetOutlineDelayTicks() > 0) view->Repaint();
  view->SetViewXY(10, 10);
  EXPECT_EQ(HintPixels(*view), 0);
  view->Repaint();
  EXPECT_GT(HintPixels(*view), 0);
  // Leaving the measure modes takes it away.
  Mode({miObjectSelect});
  EXPECT_EQ(HintPixels(*view), 0);
}

// Point hits follow the object as the view shows it now, not as it was drawn last: after an
// undo (a new object, never drawn) and after a zoom, with object painting locked from then on.
TEST_F(VectorMouse, PolylinePointsAreHitWhereTheViewShowsThemWithoutAPaint) {
  for (const bool zoomed : {false, true}) {
    SCOPED_TRACE(zoomed);
    view->RemoveAllObjects();
    view->SetZoom(100);
    int32_t h = AddPolyline({{10, 10}, {100, 10}, {100, 80}});
    view->AddSelObject(h);
    view->Repaint();  // drawn at 100 %
    view->ObjLockPaint();
    if (zoomed) {
      view->SetZoom(200);
    } else {
      view->ObjSaveUndo();
      view->ObjUndo();
      h = view->GetObjFromIndex(0);
      view->AddSelObject(h);
    }
    Mode({miEditPolyline});
    ASSERT_EQ(view->GetObjPolylinePointsCount(h), 3);
    Click(view->XBmp2Scr(100), view->YBmp2Scr(10), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(view->GetObjPolylinePointsCount(h), 2);
    EXPECT_EQ(view->GetObjPolylinePoints(h, 1), (TPoint{100, 80}));
    // A click on the middle of the segment left inserts a point there.
    Click(view->XBmp2Scr(55), view->YBmp2Scr(45));
    EXPECT_EQ(view->GetObjPolylinePointsCount(h), 3);
    view->ObjUnLockPaint();
  }
}

TEST_F(VectorMouse, ADoubleClickInABoxModeStampsOneBox) {
  for (auto mode : {miPutBox, miPutEllipse, miPutLine}) {
    SCOPED_TRACE(int(mode));
    view->RemoveAllObjects();
    view->ObjClearAllUndo();
    view->ObjAutoUndo = true;
    view->SetObjUndoLimit(10);
    Mode({mode});
    DoubleClick(100, 100);
    EXPECT_EQ(view->GetObjectsCount(), 1);
    EXPECT_EQ(view->GetObjUndoCount(), 1);
  }
}

// A mouse move measures every object: a polyline of more points than the walk takes is measured
// through an even sample of them, so a point between samples is not seen.
TEST_F(VectorMouse, HoveringMeasuresAHugePolylineThroughASample) {
  view->ObjLockPaint();  // drawing ten million points is not what is measured here
  for (const int32_t count : {65536, 10000000}) {
    SCOPED_TRACE(count);
    view->RemoveAllObjects();
    TKVVObject o;
    o.Kind = kvkPOLYLINE;
    o.x1 = 0, o.y1 = 0, o.x2 = count - 1, o.y2 = 200;
    o.PolylineBox = TRect{0, 0, count - 1, 200};
    o.PolylinePoints.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) o.PolylinePoints[size_t(i)] = TPoint{i, 0};
    o.PolylinePoints[1] = TPoint{0, 200};  // a spike at the second point
    const int32_t h = view->AddVObject(o);
    EXPECT_EQ(view->CalcDistPtObj(view->GetObj(h), 0, 200), count <= 65536 ? 0.0 : 200.0);
    EXPECT_EQ(view->CalcDistPtObj(view->GetObj(h), 50, 7), 7.0);
    int32_t over = -1;
    view->OnObjectOver = [&](void*, int32_t hobj) { over = hobj; };
    Move(50, 7);
    EXPECT_EQ(over, h);
    view->OnObjectOver = nullptr;
  }
  view->ObjUnLockPaint();
}

// The polyline edit searches sift the points by the span the mouse square shows and find what a
// test of every point finds, at every zoom.
TEST_F(VectorMouse, EditSearchesFindWhatEveryPointFinds) {
  view->ObjLockPaint();
  std::mt19937 random(7);
  std::vector<TPoint> points;
  for (int i = 0; i < 60; ++i) points.push_back(TPoint{int32_t(random() % 400), int32_t(random() % 300)});
  const int32_t h = AddPolyline(points);
  view->SetObjPolylineClosed(h, true);
  view->SetObjRect(h, TRect{20, 10, 260, 190});  // scaled from its box
  view->AddSelObject(h);
  for (const double zoom : {37.0, 100.0, 250.0}) {
    SCOPED_TRACE(zoom);
    view->SetZoom(zoom);
    const TKVVObject& o = *view->GetObj(h);
    const size_t n = o.PolylinePoints.size();
    int pointHits = 0, segmentHits = 0;
    for (int32_t Y = -4; Y < 304; Y += 3) {
      for (int32_t X = -4; X < 404; X += 3) {
        int32_t point = -1, segment = -1;
        for (size_t i = 0; i < n && point < 0; ++i) {
          const TPoint p = view->PolylineClientPoint(o, i);
          if (std::abs(X - p.x) <= 3 && std::abs(Y - p.y) <= 3) point = int32_t(i);
        }
        for (size_t i = 0; i < n && segment < 0; ++i) {
          const TPoint a = view->PolylineClientPoint(o, i), b = view->PolylineClientPoint(o, (i + 1) % n);
          if (_DistPoint2Seg(X, Y, a.x, a.y, b.x, b.y) < 1.5) segment = int32_t(i);
        }
        ASSERT_EQ(view->FindPolylinePoint(X, Y), point) << X << "," << Y;
        ASSERT_EQ(view->FindPolylineIntraPoint(X, Y), segment) << X << "," << Y;
        pointHits += point >= 0, segmentHits += segment >= 0;
      }
    }
    EXPECT_GT(pointHits, 20);
    EXPECT_GT(segmentHits, 200);
  }
  view->ObjUnLockPaint();
}

// A polyline of a million points in the edit mode: a mouse move tests only the points and
// segments near the mouse where the view shows them.
TEST_F(VectorMouse, EditSearchesOfAMillionPointsTestOnlyWhatIsNear) {
  view->ObjLockPaint();
  TKVVObject o;
  o.Kind = kvkPOLYLINE;
  constexpr int32_t count = 1000000;
  // A zigzag: points 10 apart, two at the top, two at the bottom.
  o.x1 = 0, o.y1 = 0, o.x2 = (count - 1) * 10, o.y2 = 200;
  o.PolylineBox = TRect{o.x1, o.y1, o.x2, o.y2};
  o.PolylinePoints.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) o.PolylinePoints[size_t(i)] = TPoint{i * 10, (i / 2) % 2 * 200};
  const int32_t h = view->AddVObject(o);
  view->AddSelObject(h);
  Mode({miEditPolyline});
  EXPECT_EQ(view->FindPolylinePoint(view->XBmp2Scr(101), view->YBmp2Scr(199)), 10);
  EXPECT_EQ(view->PolylineHitTests(), 1u);
  // Point 9 (90, 0) to point 10 (100, 200) passes (95, 100).
  EXPECT_EQ(view->FindPolylinePoint(view->XBmp2Scr(95), view->YBmp2Scr(100)), -1);
  EXPECT_EQ(view->PolylineHitTests(), 0u);
  EXPECT_EQ(view->FindPolylineIntraPoint(view->XBmp2Scr(95), view->YBmp2Scr(100)), 9);
  EXPECT_EQ(view->PolylineHitTests(), 1u);
  Move(view->XBmp2Scr(175), view->YBmp2Scr(100));
  EXPECT_EQ(view->FindPolylineIntraPoint(view->XBmp2Scr(175), view->YBmp2Scr(100)), 17);
  EXPECT_LE(view->PolylineHitTests(), 2u);
  view->ObjUnLockPaint();
}
