// Mouse gestures of a view with a window, driven through the window with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cstdio>
#include <QWidget>
#include <memory>
#include <vector>

#include "imaging/processing/pending_routines.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "platform/control.h"
#include "platform/cursors.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Lets the tables and tests spell a set as a plain list of items; an empty list gives the empty
// set.
TKVMouseInteract Set(std::initializer_list<TKVMouseInteractItem> items) {
  TKVMouseInteract set;
  for (auto item : items) set.Include(item);
  return set;
}

// A 400 x 300 client showing an image of the given size at 100 percent.
class Mouse : public ::testing::Test, protected TWindowMouse {
protected:
  // Replaces the view, its owner and the form, so pointers taken from the earlier view are dead
  // afterwards. The old view goes first, while its owner and form still exist.
  void Show(int32_t width, int32_t height) {
    KVInitViewGlobals();
    view.reset();
    owner.reset();
    form.reset();
    owner = std::make_unique<TComponent>();
    view = std::make_unique<TKelvoraView>(owner.get());
    form = ShowWithClient(*view, 400, 300, clGray);
    FillPattern(*view, width, height, 3);
    // The tests use client coordinates as bitmap coordinates, which needs the image to start in
    // the client's top-left corner.
    view->SetCenter(false);
    // Gives the selection mask the size of the image, which Selected() relies on.
    view->Update();
    Repaint();
  }
  void SetUp() override { Show(400, 300); }
  // A cursor source set by a test may refer to that test's local variables, which are gone by now,
  // so it is dropped before anything else. Pending routines are reset while the view still exists.
  void TearDown() override {
    SetCursorPosSource({});
    KVResetPendingRoutines();
    view.reset();
    owner.reset();
    form.reset();
  }
  void Repaint() {
    view->Repaint();
    ProcessEvents();
  }
  // Asks the current view each time, so gestures reach the new window after a second Show.
  QWidget* Window() override { return view->AllocatedHandle(); }
  // Counts the set mask pixels with the right and bottom limits excluded: Selected(10, 10, 60, 40)
  // looks at 50 x 30 = 1500 pixels. The default limits fit the 400 x 300 image; on a larger one
  // they cover only its top-left part.
  int32_t Selected(int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = 400, int32_t y2 = 300) {
    int32_t n = 0;
    for (int32_t y = y1; y < y2; ++y)
      for (int32_t x = x1; x < x2; ++x) n += view->GetSelectionMask()->GetPixel(x, y) != 0;
    return n;
  }

  // Declared in this order so that default destruction, which runs backwards, also removes the
  // view first and the form last.
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TComponent> owner;
  std::unique_ptr<TKelvoraView> view;
};

}  // namespace

// When two items exclude each other, one that is new in the value beats one the view already had:
// with miSelectPolygon set, adding miZoom leaves miZoom. When both are new, a fixed preference
// decides, and the same pair set from empty leaves miSelectPolygon.
TEST_F(Mouse, TheInteractionSetKeepsItsItemsCompatible) {
  struct {
    // The arrays behind these lists live as long as the table because it is initialized as an
    // aggregate; giving the struct a constructor would end that.
    std::initializer_list<TKVMouseInteractItem> before, value, stored;
  } cases[] = {
      {{}, {miZoom, miSelectMagicWand}, {miZoom}},
      {{}, {miScroll, miSelect}, {miScroll}},
      {{}, {miZoom, miSelectPolygon}, {miSelectPolygon}},
      {{miSelectPolygon}, {miZoom, miSelectPolygon}, {miZoom}},
      {{}, {miZoom, miMoveLayers}, {miZoom}},
      {{}, {miSelect, miSelectCircle, miZoom}, {miZoom, miSelect}},
      {{miSelect}, {miSelect, miSelectCircle, miZoom}, {miZoom, miSelectCircle}},
      {{}, {miSelectMagicWand, miMoveLayers}, {miSelectMagicWand}},
      {{}, {miMoveLayers, miResizeLayers, miSelect}, {miSelect}},
      {{miSelect}, {miSelect, miMoveLayers, miResizeLayers}, {miMoveLayers, miResizeLayers}},
      {{miZoom, miSelect}, {miSelect}, {miSelect}},
  };
  for (const auto& c : cases) {
    view->SetMouseInteract(Set(c.before));
    view->SetMouseInteract(Set(c.value));
    EXPECT_EQ(view->GetMouseInteract(), Set(c.stored)) << view->GetMouseInteract().Bits();
  }
}

// At 20 percent the 2000 x 1500 image measures exactly 400 x 300, which is why the position is
// checked only from that zoom up.
TEST_F(Mouse, ClickZoomStepsAndKeepsTheClickedPixel) {
  Show(2000, 1500);
  view->SetMouseInteract(Set({miZoom}));
  // Above 100 percent a click moves by 100 but does not step over 100 on the way down, so 150 goes
  // to 100 and not to 50. Below 100 the steps are smaller, and at 2 a right click changes nothing.
  struct {
    double from;
    Qt::MouseButton button;
    double to;
  } cases[] = {{1, Qt::LeftButton, 2},   {250, Qt::LeftButton, 350}, {60, Qt::LeftButton, 75},
               {100, Qt::LeftButton, 200}, {250, Qt::RightButton, 150}, {200, Qt::RightButton, 100},
               {150, Qt::RightButton, 100}, {100, Qt::RightButton, 75}, {2, Qt::RightButton, 2}};
  for (const auto& c : cases) {
    view->SetZoom(c.from);
    Repaint();
    // A pixel inside the drawn image.
    const int32_t x = std::min(view->GetOffsetX() + view->GetDrawnWidth() / 3, 399);
    const int32_t y = std::min(view->GetOffsetY() + view->GetDrawnHeight() / 3, 299);
    // The bitmap pixel under the mouse before the click, which should still be there after it,
    // give or take one for rounding.
    const int32_t bx = view->XScr2Bmp(x), by = view->YScr2Bmp(y);
    int zooms = 0;
    view->OnViewChange = [&](void*, int32_t change) { zooms += change == 1; };
    Click(x, y, c.button);
    // The handler refers to a counter local to this pass, so it must be gone before the next
    // SetZoom.
    view->OnViewChange = nullptr;
    EXPECT_EQ(view->GetZoomX(), c.to) << c.from;
    EXPECT_EQ(view->GetZoomY(), c.to) << c.from;
    EXPECT_EQ(zooms > 0, c.from != c.to) << c.from;
    // Where the image still covers the client at the new zoom.
    if (c.to != c.from && c.to >= 20) {
      EXPECT_NEAR(view->XScr2Bmp(x), bx, 1) << c.from;
      EXPECT_NEAR(view->YScr2Bmp(y), by, 1) << c.from;
    }
  }
}

// The click falls outside the 10..50 rectangle, where miSelect alone would remove the selection;
// with miZoom in the set it zooms and the selection stays. The handler gets the proposed zoom by
// reference, so its 300 replaces the usual step to 200.
TEST_F(Mouse, TheZoomHandlerMayChangeTheStepAndAClickOnASelectionZoomsFirst) {
  view->SetMouseInteract(Set({miZoom, miSelect}));
  view->Select(10, 10, 50, 50);
  view->OnZoomIn = [](void*, double& zoom) { zoom = 300; };
  Click(100, 100);
  EXPECT_EQ(view->GetZoomX(), 300);
  EXPECT_TRUE(view->GetSelected());
}

TEST_F(Mouse, SelectToolDragsAddsWithShiftAndRemovesByClick) {
  view->SetMouseInteract(Set({miSelect}));
  view->SelectionBase = kvsbBitmap;  // the application's; the gesture works in client pixels
  int changes = 0, changing = 0;
  view->OnSelectionChange = [&](void*) { ++changes; };
  // Both events share one counter, and both check that a handler sees the application's
  // SelectionBase even in the middle of the gesture.
  view->OnBeforeSelectionChange = view->OnSelectionChanging = [&](void*) {
    ++changing;
    EXPECT_EQ(view->SelectionBase, kvsbBitmap);
  };
  Drag({10, 10}, {60, 40});
  EXPECT_GE(changing, 3);
  EXPECT_EQ(view->SelectionBase, kvsbBitmap);
  EXPECT_EQ(Selected(), 50 * 30);
  EXPECT_EQ(Selected(10, 10, 60, 40), 50 * 30);
  EXPECT_EQ(changes, 1);

  Drag({100, 100}, {120, 120}, Qt::ShiftModifier);
  // The shift drag adds 20 x 20 = 400 pixels to the 1500. The outline list then has nine entries
  // for eight corners, so its count is not a count of corners.
  EXPECT_EQ(Selected(), 50 * 30 + 20 * 20);
  EXPECT_EQ(view->GetPolySelCount(), 9);

  Click(200, 200);
  EXPECT_FALSE(view->GetSelected());
  EXPECT_EQ(Selected(), 0);
  // One change for each finished gesture: the drag, the added rectangle and the removing click.
  EXPECT_EQ(changes, 3);
}

TEST_F(Mouse, DraggingInsideMovesTheSelection) {
  view->SetMouseInteract(Set({miSelect}));
  Drag({10, 10}, {60, 40});
  // Starts inside the rectangle, so it moves it by (10, 5), from 10..60 x 10..40 to 20..70 x
  // 15..45. Equal counts inside that area and over the whole image show that nothing was left
  // behind.
  Drag({30, 20}, {40, 25});
  EXPECT_EQ(Selected(20, 15, 70, 45), 50 * 30);
  EXPECT_EQ(Selected(), 50 * 30);
  EXPECT_EQ(view->GetPolySel(0), (TPoint{20, 15}));

  // Not a rectangle: the mask itself moves.
  view->SelectionBase = kvsbBitmap;
  view->SelectEllipse(200, 150, 40, 40);
  const int32_t before = Selected();
  view->SelectionBase = kvsbClientArea;
  Drag({200, 150}, {210, 150});
  EXPECT_EQ(Selected(), before);
  EXPECT_EQ(Selected(190, 130, 231, 171), before);
  // Near the left end of the ellipse before the move by 10, so it must be cleared now.
  EXPECT_EQ(view->GetSelectionMask()->GetPixel(182, 150), 0);
}

// An aspect ratio of 0 selects the fixed size, 100 x 100 by default, placed around the click: the
// left edge is 200 - 50 = 150. A rectangle lasts only while the button is down, whereas a circle
// of radius 50 stays.
TEST_F(Mouse, FixedSizeClickShowsAndRemovesTheRectangle) {
  view->SetMouseInteract(Set({miSelect}));
  view->SetSelectionAspectRatio(0);
  int changes = 0;
  view->OnSelectionChange = [&](void*) { ++changes; };
  Press(200, 150);
  EXPECT_EQ(view->GetSelX1(), 150);
  EXPECT_EQ(view->GetSelX2(), 248);
  Release(200, 150);
  EXPECT_FALSE(view->GetSelected());
  EXPECT_EQ(changes, 1);

  // The fixed circle, centred on the click, stays.
  view->SetMouseInteract(Set({miSelectCircle}));
  Click(200, 150);
  EXPECT_TRUE(view->GetSelected());
  EXPECT_EQ(view->GetSelectionMask()->GetPixel(200, 150), 1);
  EXPECT_EQ(view->GetSelectionMask()->GetPixel(200, 150 + 45), 1);
  EXPECT_EQ(view->GetSelectionMask()->GetPixel(200, 150 + 55), 0);
  EXPECT_EQ(changes, 2);
}

// The press sets the centre. A move of 100 along both axes gives radius 100, not the diagonal 141,
// hence 2 * pi * 100 = 628 points. Radius 3 would give only 18, so the minimum of 50 applies.
TEST_F(Mouse, CirclesHaveTwoPiRPointsAndAtLeastFifty) {
  Show(1000, 1000);
  view->SetMouseInteract(Set({miSelectCircle}));
  Press(150, 150);
  Move(250, 250);
  EXPECT_EQ(view->GetPolySelCount(), 628);
  Move(153, 153);
  EXPECT_EQ(view->GetPolySelCount(), 50);
  Move(250, 50);
  Release(250, 50);
  EXPECT_EQ(view->GetPolySelCount(), 628);
  EXPECT_TRUE(view->GetSelectionMask()->GetPixel(150, 150) != 0);
  EXPECT_TRUE(view->GetSelectionMask()->GetPixel(150, 60) != 0);
  EXPECT_FALSE(view->GetSelectionMask()->GetPixel(60, 60) != 0);
}

TEST_F(Mouse, APolygonEndsWithTheDoubleClick) {
  view->SetMouseInteract(Set({miSelectPolygon}));
  int changes = 0;
  view->OnSelectionChange = [&](void*) { ++changes; };
  Click(10, 10);
  Click(100, 10);
  Click(100, 100);
  EXPECT_EQ(view->GetPolySelCount(), 3);
  EXPECT_EQ(Selected(), 0);  // still open
  DoubleClick(10, 100);
  EXPECT_EQ(changes, 1);
  // The ideal square has 90 x 90 = 8100 pixels; the limits 7225 and 8281 leave room for how edge
  // pixels are counted.
  EXPECT_GT(Selected(), 85 * 85);
  EXPECT_LT(Selected(), 91 * 91);
  // Ended: the next click starts a new polygon.
  Click(300, 200);
  EXPECT_EQ(view->GetPolySelCount(), 1);
}

// Had the fifth point (50, 50) stayed, it would cut a triangle of 90 * 40 / 2 = 1800 pixels out of
// the square and leave about 6300, below the limit of 7225.
TEST_F(Mouse, ChangingTheSetClosesAPolygonBeingDrawn) {
  view->SetMouseInteract(Set({miSelectPolygon}));
  for (TPoint p : {TPoint{10, 10}, TPoint{100, 10}, TPoint{100, 100}, TPoint{10, 100}, TPoint{50, 50}})
    Click(p.x, p.y);
  view->SetMouseInteract(Set({miSelect}));
  EXPECT_EQ(view->GetPolySelCount(), 4);  // the last point went
  EXPECT_GT(Selected(), 85 * 85);
}

// The distance is taken from the press point, not from the last move: at (180, 140) it is 20 and
// 10, doubled to 40 and 20; back at y = 150 the vertical scroll returns to 0.
TEST_F(Mouse, ScrollDragFollowsTheRate) {
  Show(1000, 1000);
  view->SetMouseInteract(Set({miScroll}));
  view->MouseScrollRate = 2;
  Press(200, 150);
  Move(180, 140);
  EXPECT_EQ(view->GetViewX(), 40);
  EXPECT_EQ(view->GetViewY(), 20);
  Release(170, 150);
  EXPECT_EQ(view->GetViewX(), 60);
  EXPECT_EQ(view->GetViewY(), 0);
}

TEST_F(Mouse, AutoScrollRunsToTheLimitAndTheFilterComesBack) {
  Show(1000, 1000);
  TPoint cursor{450, 150};
  // Refers to the local variable, so assigning to it later moves the simulated cursor. It starts
  // 50 pixels right of the client, and one call of MouseMoveScroll then scrolls to the horizontal
  // limit.
  SetCursorPosSource([&] { return view->ClientToScreen(cursor); });
  EXPECT_TRUE(view->MouseMoveScroll());
  int32_t maxX = 0, maxY = 0;
  view->GetMaxViewXY(maxX, maxY);
  EXPECT_EQ(view->GetViewX(), maxX);
  EXPECT_EQ(view->GetViewY(), 0);
  EXPECT_FALSE(view->GetScrollingByMouse());
  cursor = {200, 150};
  EXPECT_FALSE(view->MouseMoveScroll());

  view->SetZoomFilter(rfFastLinear);
  // With the delay on, a press switches the filter off for the length of the gesture and the
  // release brings it back.
  view->DelayZoomFilter = true;
  view->SetMouseInteract(Set({miSelect}));
  Press(100, 100);
  EXPECT_EQ(view->GetZoomFilter(), rfNone);
  cursor = {150, 120};
  Move(150, 120);
  Release(150, 120);
  EXPECT_EQ(view->GetZoomFilter(), rfFastLinear);
}

namespace {
// A 100 x 50 layer at (100, 100) above the 400 x 300 image.
class LayerMouse : public Mouse {
protected:
  void SetUp() override {
    Mouse::SetUp();
    view->SelectionBase = kvsbBitmap;  // the application's value
    // Owned by the view, so the pointer is valid only until the view is replaced.
    layer = view->GetLayer(view->LayersAdd());
    layer->Bitmap->Allocate(100, 50, kv24RGB);
    Reset();
  }
  void Reset() {
    // A width and height of 0 make the layer take the size of its bitmap, 100 x 50, which the
    // tests below start from.
    layer->PosX = 100, layer->PosY = 100, layer->Width = 0, layer->Height = 0;
    view->Update();
    Repaint();
  }
  TKVLayer* layer = nullptr;
};
}  // namespace

TEST_F(LayerMouse, EveryGripDraggedPastTheOppositeEdgeKeepsASize) {
  view->SetMouseInteract(Set({miResizeLayers}));
  for (int32_t grip = 0; grip < 8; ++grip) {
    Reset();
    TRect squares[8];
    view->CalcLayerGripCoords(view->GetLayersCurrent(), squares);
    const TPoint from{(squares[grip].Left + squares[grip].Right) / 2, (squares[grip].Top + squares[grip].Bottom) / 2};
    // Past the opposite edge of the 100 x 50 box (client 100..200, 100..150).
    const int32_t tx = from.x <= 100 ? 260 : from.x >= 200 ? 40 : from.x;
    const int32_t ty = from.y <= 100 ? 220 : from.y >= 150 ? 40 : from.y;
    Drag(from, {tx, ty});
    EXPECT_GE(layer->GetWidth(), 1) << grip;
    EXPECT_GE(layer->GetHeight(), 1) << grip;
    // Shows that the drag took hold of the grip at all.
    EXPECT_TRUE(layer->GetWidth() != 100 || layer->GetHeight() != 50) << grip;
  }
  // An ordinary drag of the right-bottom grip.
  Reset();
  Drag({200, 150}, {220, 160});
  EXPECT_EQ(layer->GetWidth(), 120);
  EXPECT_EQ(layer->GetHeight(), 60);
  EXPECT_EQ(layer->PosX, 100);
  // The left side moves the position with the edge.
  Reset();
  // The right edge stays at 200 while the left goes to 90, so the width becomes 110.
  Drag({100, 125}, {90, 125});
  EXPECT_EQ(layer->GetWidth(), 110);
  EXPECT_EQ(layer->PosX, 90);
}

TEST_F(LayerMouse, MovingALayerNotifiesSelectedMovingAndMoved) {
  view->SetMouseInteract(Set({miMoveLayers}));
  // With another layer current, the press has to select layer 1 first, which gives the leading
  // kvlSelected.
  view->LayersAdd();  // a third layer, current, elsewhere
  view->GetLayer(2)->Bitmap->Allocate(20, 20, kv24RGB);
  view->GetLayer(2)->PosX = 300;
  view->Update();
  Repaint();
  std::vector<TKVLayerEvent> events;
  view->OnLayerNotify = [&](void* sender, int32_t index, TKVLayerEvent event) {
    EXPECT_EQ(index, 1);
    EXPECT_EQ(static_cast<TKelvoraView*>(sender)->SelectionBase, kvsbBitmap);
    events.push_back(event);
  };
  Drag({150, 120}, {170, 110});
  EXPECT_EQ(view->GetLayersCurrent(), 1);
  EXPECT_EQ(events, (std::vector<TKVLayerEvent>{kvlSelected, kvlMoving, kvlMoving, kvlMoved}));
  EXPECT_EQ(layer->PosX, 120);
  EXPECT_EQ(layer->PosY, 90);
  EXPECT_EQ(view->SelectionBase, kvsbBitmap);

  // A locked layer becomes current but stays.
  layer->Locked = true;
  view->SetLayersCurrent(0);
  // Cleared after the change of the current layer, so that the list holds only what the drag
  // reports.
  events.clear();
  Drag({150, 100}, {180, 130});
  EXPECT_EQ(view->GetLayersCurrent(), 1);
  EXPECT_EQ(layer->PosX, 120);
  EXPECT_EQ(events, (std::vector<TKVLayerEvent>{kvlSelected}));
}

TEST_F(Mouse, TheMagicWandActsOnRelease) {
  view->SetMouseInteract(Set({miSelectMagicWand}));
  TKVBitmap* image = view->GetKVBitmap();
  // Makes a block of 100 equal pixels, written as 24-bit pixels directly into the image; the wand
  // should find exactly these, and only once the button is released.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) reinterpret_cast<TRGB*>(image->GetScanLine(y))[x] = TRGB{0, 0, 250};
  int changes = 0;
  view->OnSelectionChange = [&](void*) { ++changes; };
  Press(5, 6);
  EXPECT_EQ(Selected(), 0);
  Release(5, 6);
  EXPECT_EQ(Selected(), 100);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view->GetShownCursor(), view->GetCursor());
}

// Were the filter saved again by the right press, rfNone would replace the remembered rfFastLinear
// and the last release would restore the wrong one. The right click must not zoom either.
TEST_F(Mouse, ARightPressDuringALeftDragChangesNothingAndTheFilterSurvives) {
  view->SetMouseInteract(Set({miZoom, miSelect}));
  view->SetZoomFilter(rfFastLinear);
  view->DelayZoomFilter = true;
  Press(10, 10);
  EXPECT_EQ(view->GetZoomFilter(), rfNone);
  Press(10, 10, Qt::RightButton);
  Release(10, 10, Qt::RightButton);
  EXPECT_EQ(view->GetZoomX(), 100);
  Move(60, 40);
  Release(60, 40);
  EXPECT_EQ(view->GetZoomFilter(), rfFastLinear);
  EXPECT_EQ(Selected(), 50 * 30);
}

TEST_F(Mouse, HoverShowsGripAndMoveCursorsAndReportsThem) {
  view->SetMouseInteract(Set({miSelect}));
  // Done before the handlers are set, so they record only the four hover moves.
  Drag({100, 100}, {200, 150});
  std::vector<TKVGrip> grips;
  int inSel = 0;
  view->OnMouseInResizingGrip = [&](void*, TKVGrip grip) { grips.push_back(grip); };
  view->OnMouseInSel = [&](void*) { ++inSel; };
  Move(101, 99);
  EXPECT_EQ(view->GetShownCursor(), kvCursorSizeNWSE);
  Move(150, 150);
  EXPECT_EQ(view->GetShownCursor(), kvCursorSizeNS);
  Move(150, 125);
  EXPECT_EQ(view->GetShownCursor(), kvCursorMove);
  Move(300, 250);
  EXPECT_EQ(view->GetShownCursor(), view->GetCursor());
  // Each move reports its grip, kvNone included, so the inside and the outside position both add
  // an entry.
  EXPECT_EQ(grips, (std::vector<TKVGrip>{kvLeftTop, kvBottomSide, kvNone, kvNone}));
  EXPECT_EQ(inSel, 1);  // only (150, 125): the bottom edge is exclusive
}

// The press and each of the three moves add a point; the release closes the outline to a square of
// about 100 x 100 pixels.
TEST_F(Mouse, ALassoFollowsTheDragAndAClickRemovesIt) {
  view->SetMouseInteract(Set({miSelectLasso}));
  Press(50, 50);
  for (TPoint p : {TPoint{150, 50}, TPoint{150, 150}, TPoint{50, 150}}) Move(p.x, p.y);
  EXPECT_EQ(view->GetPolySelCount(), 4);
  Release(50, 150);
  EXPECT_GT(Selected(), 95 * 95);
  EXPECT_LT(Selected(), 101 * 101);
  Click(300, 250);
  EXPECT_FALSE(view->GetSelected());
}

// The 100 x 75 rectangle fits the 400 x 300 client four times both ways, hence 400 percent. The
// earlier selection is set aside during the drag and taken back afterwards, so no saved one may
// remain, even after a mere click.
TEST_F(Mouse, ZoomRectangleZoomsInAndGivesTheSelectionBack) {
  view->SetMouseInteract(Set({miSelectZoom}));
  view->Select(10, 10, 20, 20);
  Drag({100, 100}, {200, 175});
  EXPECT_EQ(view->GetZoomX(), 400);
  EXPECT_EQ(view->XScr2Bmp(0), 100);
  EXPECT_EQ(view->GetSavedSelectionCount(), 0);
  EXPECT_EQ(Selected(), 100);
  EXPECT_EQ(view->GetSelectionMask()->GetPixel(10, 10), 1);
  // A click draws no rectangle: the zoom stays.
  Click(50, 50);
  EXPECT_EQ(view->GetZoomX(), 400);
  EXPECT_EQ(view->GetSavedSelectionCount(), 0);
}

TEST_F(Mouse, TheRubberBandFollowsTheMouseAndLeavesNoTrace) {
  view->SetMouseInteract(Set({miSelectPolygon}));
  Click(10, 10);
  TBitmap* frame = view->GetBackBuffer();
  // The band is drawn by inversion on the window only, so a pixel under it is the complement of
  // the same pixel in the back buffer. The mask drops the high byte that the complement sets.
  const auto inverted = [&](int32_t x, int32_t y) {
    const TColor shown = view->GetCanvas().GetPixel(x, y), composed = frame->Canvas().GetPixel(x, y);
    return shown == (~composed & 0xFFFFFF);
  };
  Move(110, 10);
  EXPECT_TRUE(inverted(60, 10));
  Move(10, 110);
  // Moving on must restore the pixels of the old line before the new one is drawn.
  EXPECT_FALSE(inverted(60, 10));
  EXPECT_TRUE(inverted(10, 60));
}

// Each point snaps to the nearest horizontal, vertical or diagonal through the point stored before
// it, itself already snapped. From (100, 100), the click at (52, 47) is 48 left and 53 up, close
// to the diagonal, so x stays and y becomes 100 - 48 = 52.
TEST_F(Mouse, AltSnapsPolygonPointsToTheLastOne) {
  view->SetMouseInteract(Set({miSelectPolygon}));
  view->ForceAltKey = true;
  Click(10, 10);
  Click(100, 14);
  Click(103, 100);
  Click(52, 47);
  EXPECT_EQ(view->GetPolySel(1), (TPoint{100, 10}));
  EXPECT_EQ(view->GetPolySel(2), (TPoint{100, 100}));
  EXPECT_EQ(view->GetPolySel(3), (TPoint{52, 52}));  // on the diagonal through (100, 100)
}
