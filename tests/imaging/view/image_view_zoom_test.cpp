// Geometry of the view: zoom, origin, fitting, scroll bars, coordinate tables, scrolling and the
// wheel, on a view whose client size the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "platform/messages.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// A client of the size the test sets, laid out as if it had a window; records paints and view
// changes.
class TGeometryView : public TKelvoraView {
public:
  explicit TGeometryView(int32_t clientWidth = 400, int32_t clientHeight = 300)
      : clientWidth(clientWidth), clientHeight(clientHeight) {
    KVInitViewGlobals();
    // The globals are filled before the bounds are set, since the layout takes frame and scroll
    // bar sizes from them.
    SetBounds(0, 0, clientWidth, clientHeight);
    OnViewChange = [this](void*, int32_t change) { changes.push_back(change); };
  }
  int32_t GetClientWidth() override { return clientWidth; }
  int32_t GetClientHeight() override { return clientHeight; }
  // Claims a window so that scroll bars and scrolling behave as in a parented view, although no
  // widget is created.
  bool HasParentWindow() const override { return true; }

  // An image of the size, laid out.
  void Image(int32_t width, int32_t height) {
    FillPattern(*this, width, height, 3);
    Update();
    // Forgets the changes caused by loading, so a test counts just those from its own calls.
    changes.clear();
  }

  // Selects the box (x1, y1)-(x2, y2), corners included.
  void SelectBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TKVMask* mask = GetSelectionMask();
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) mask->SetPixel(x, y, 1);
    // The mask is written directly, so the flag that marks a selection as present has to be set by
    // hand.
    selected_ = true;
  }

  int32_t clientWidth, clientHeight;
  std::vector<int32_t> changes;
  int paints = 0;

protected:
  void Paint() override { ++paints; }
};

TScrollBarState Bar(TKelvoraView& view, int32_t bar) { return view.GetScrollBar(bar); }

}  // namespace

TEST(ViewZoom, AutoFitUsesTheFitValueWithoutScrollBars) {
  TGeometryView view;
  // The outer size is the client plus the frame, so a fit computed from the bounds less the frame
  // sees the same 400 x 300 as the overridden client size.
  view.SetBounds(0, 0, 400 + 2 * gEdgeX, 300 + 2 * gEdgeY);
  view.AutoFit = true;
  view.Image(1000, 500);
  // The smaller ratio wins: 400 / 1000 is 40 % and 300 / 500 is 60 %. At 40 % the image measures
  // 400 x 200, so neither axis needs scrolling.
  EXPECT_DOUBLE_EQ(view.GetFitValue(), 40.0);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 40.0);
  EXPECT_DOUBLE_EQ(view.GetZoomY(), 40.0);
  EXPECT_EQ(view.GetViewX(), 0);
  EXPECT_EQ(view.GetViewY(), 0);
  EXPECT_FALSE(view.GetHScrollBarShown());
  EXPECT_FALSE(Bar(view, SB_HORZ).Visible);
  EXPECT_FALSE(Bar(view, SB_VERT).Visible);
  EXPECT_FALSE(view.RequiresScrollBars());
}

TEST(ViewZoom, InvalidAndRepeatedZoomsChangeNothing) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetZoom(200);
  EXPECT_EQ(view.changes, std::vector<int32_t>{1});
  const int paints = view.paints;
  const int32_t x = view.GetViewX();
  // Zero, a negative value and the current zoom are each ignored: no event, no paint, no moved
  // origin. The per-axis setters below follow the same rule.
  for (double zoom : {0.0, -5.0, 200.0}) view.SetZoom(zoom);
  view.SetZoomX(-1);
  view.SetZoomY(200);
  EXPECT_EQ(view.changes, std::vector<int32_t>{1});
  EXPECT_EQ(view.paints, paints);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 200);
  EXPECT_EQ(view.GetViewX(), x);
}

TEST(ViewZoom, ZoomingInNearTheFarEdgeKeepsTheCentrePixel) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetViewXY(600, 0);
  ASSERT_EQ(view.GetViewX(), 600);
  ASSERT_EQ(view.XScr2Bmp(200), 800);
  view.SetZoom(400);
  // Column 800 lies under the client's centre. At 400 % it starts at zoomed column 3200, and 3200
  // - 200 gives the origin 3000.
  EXPECT_EQ(view.GetViewX(), 3000);
  EXPECT_EQ(view.XScr2Bmp(200), 800);
  int32_t maxX, maxY;
  view.GetMaxViewXY(maxX, maxY);
  // The zoomed size counts one pixel more than the image has: (1000 + 1) * 4 = 4004. The same
  // extra pixel gives 501 and 601 in the ranges of other tests.
  EXPECT_EQ(maxX, 4004 - 400);
  EXPECT_EQ(maxY, 4004 - 300);
}

TEST(ViewZoom, StretchGivesTwoZoomsAndPerAxisRanges) {
  TGeometryView view(390, 290);
  view.SetBounds(0, 0, 400, 300);
  view.Image(1000, 500);
  view.Stretch();
  // The zoom is a percentage, so width / 1000 * 100 shortens to width / 10, and height / 500 * 100
  // to height / 5. The sizes come from the outer bounds less the frame, not from the 390 x 290
  // client.
  EXPECT_DOUBLE_EQ(view.GetZoomX(), (400 - 2 * gEdgeX) / 10.0);
  EXPECT_DOUBLE_EQ(view.GetZoomY(), (300 - 2 * gEdgeY) / 5.0);
  view.SetZoomY(100);
  int32_t maxX, maxY;
  view.GetMaxViewXY(maxX, maxY);
  EXPECT_EQ(maxY, 501 - 290);
  EXPECT_EQ(maxX, 0);  // the width still fits the control, whatever the height does
}

TEST(ViewZoom, ScrollBarsFollowTheRange) {
  TGeometryView view;
  view.Image(100, 100);
  EXPECT_FALSE(Bar(view, SB_HORZ).Visible);
  view.SetScrollBarsAlwaysVisible(true);
  for (int32_t bar : {SB_HORZ, SB_VERT}) {
    EXPECT_TRUE(Bar(view, bar).Visible);
    // With nothing to scroll, a bar that is forced visible has both arrows disabled.
    EXPECT_EQ(Bar(view, bar).DisabledArrows, ESB_DISABLE_BOTH);
  }
  view.SetScrollBarsAlwaysVisible(false);
  EXPECT_FALSE(Bar(view, SB_HORZ).Visible);
  EXPECT_FALSE(Bar(view, SB_VERT).Visible);

  view.Image(1000, 1000);
  view.SetViewXY(300, 0);
  const TScrollBarState h = Bar(view, SB_HORZ);
  EXPECT_TRUE(h.Visible);
  EXPECT_EQ(h.DisabledArrows, ESB_ENABLE_BOTH);
  // The whole range, client 400 plus largest origin 601, is spread over the 65536 positions of a
  // 16-bit scroll bar. One position is thus 1001 / 65536 of a pixel, about 0.0153, which puts the
  // page at 26188 and origin 300 at position 19641.
  const double scale = (400.0 + 601) / 65536;
  EXPECT_DOUBLE_EQ(view.GetHScrollScale(), scale);
  EXPECT_EQ(h.Max, 65535);
  EXPECT_EQ(h.Page, int32_t(400 / scale));
  EXPECT_EQ(h.Pos, int32_t(300 / scale));
  view.SetScrollBars(ssVertical);
  EXPECT_FALSE(Bar(view, SB_HORZ).Visible);
}

TEST(ViewZoom, EmptyImagesFitAtOneHundred) {
  TGeometryView view;
  // A 0 x 0 image has no ratio to fit, so the fit, ideal and optimal zooms fall back to 100
  // instead of dividing by zero.
  view.GetKVBitmap()->Allocate(0, 0, kv24RGB);
  view.Update();
  double fx = 0, fy = 0;
  view.GetFitValueXY(fx, fy);
  EXPECT_EQ(fx, 100);
  EXPECT_EQ(fy, 100);
  EXPECT_EQ(view.GetFitValue(), 100);
  EXPECT_EQ(view.GetIdealZoom(), 100);
  EXPECT_EQ(view.GetOptimalZoom(0, 10, 100, 100, true, true), 100);
  view.Fit();
  EXPECT_EQ(view.GetZoomX(), 100);
}

TEST(ViewCoords, TablesFollowTheirFormulas) {
  // One zoom above and one below 100 %, because the two directions use different formulas. When
  // enlarging, the client-to-bitmap table is a plain division and its inverse has to be searched;
  // when reducing, it is the other way round.
  for (double zoom : {300.0, 33.3}) {
    SCOPED_TRACE(zoom);
    TGeometryView view;
    view.Image(100, 100);
    view.SetZoom(zoom);
    const TKelvoraView::TCoordWindow scr = view.GetXScr2BmpWindow(), bmp = view.GetXBmp2ScrWindow();
    ASSERT_EQ(scr.length, view.GetDrawnWidth());
    ASSERT_GT(scr.length, 0);
    for (int32_t j = 0; j < scr.length; ++j) {
      // The smallest bitmap column shown at zoomed column j.
      int32_t expected = -1;
      if (zoom > 100) {
        // At 300 %, zoomed column 7 shows bitmap column trunc(700 / 300) = 2.
        expected = int32_t(std::trunc(j * 100 / zoom));
      } else {
        // At 33.3 %, bitmap columns 0 to 3 all land on zoomed column 0 (3 gives 0.999), and column
        // 4 is the first to land on 1, so entry 1 is 4.
        for (int32_t c = 0; expected < 0; ++c)
          if (int32_t(std::trunc(c * zoom / 100)) == j) expected = c;
      }
      // The cap is needed at the end of the image: at 300 % zoomed column 300 works out as 100,
      // one past the last bitmap column.
      ASSERT_EQ(scr.data[j], std::min(expected, 99)) << j;
    }
    for (int32_t c = 0; c < bmp.length; ++c) {
      int32_t expected = -1;
      if (zoom > 100) {
        // Finds the first zoomed column of the block: at 300 % bitmap column 2 covers 6 to 8, so
        // its entry is 6.
        for (int32_t j = 0; expected < 0; ++j)
          if (int32_t(std::trunc(j * 100 / zoom)) == c) expected = j;
      } else {
        expected = int32_t(std::trunc(c * zoom / 100));
      }
      ASSERT_EQ(bmp.data[c], expected) << c;
    }
  }
}

TEST(ViewCoords, QuantizingClampsBelowAndPassesBeyondTheImage) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetZoom(300);
  EXPECT_EQ(view.QuantizeViewX(-5), view.QuantizeViewX(0));
  // An origin is moved back to the start of its image pixel: at 300 % both 7 and 8 lie in the
  // block that begins at 6. Negative values count as 0, while values from the zoomed width on are
  // returned unchanged.
  EXPECT_EQ(view.QuantizeViewX(7), 6);
  EXPECT_EQ(view.QuantizeViewY(8), 6);
  EXPECT_EQ(view.QuantizeViewX(view.GetZoomedWidth()), view.GetZoomedWidth());
  EXPECT_EQ(view.QuantizeViewX(view.GetZoomedWidth() + 7), view.GetZoomedWidth() + 7);
}

TEST(ViewCoords, APartlyVisibleLastColumnIsDrawn) {
  TGeometryView view(401, 300);
  view.Image(1000, 1000);
  view.SetZoom(250);
  view.SetViewXY(0, 0);
  view.CalcPaintCoords();
  EXPECT_EQ(view.GetSrcX(), 0);
  // 401 / 2.5 is 160.4, so a 161st column is partly visible and has to be drawn. The drawn width
  // is then trunc(161 * 2.5) = 402, beyond the client by less than one zoomed pixel.
  EXPECT_EQ(view.GetSrcWidth(), 161);
  EXPECT_EQ(view.GetDrawnWidth(), 402);
  EXPECT_GT(view.GetDrawnWidth(), view.GetVisibleWidth());
  EXPECT_LT(view.GetDrawnWidth() - view.GetVisibleWidth(), 2.5);
}

TEST(ViewCoords, ClientAndBitmapConversionsAgree) {
  for (double zoom : {100.0, 200.0, 300.0}) {
    TGeometryView view;
    view.Image(1000, 1000);
    view.SetZoom(zoom);
    view.SetViewXY(7, 5);
    SCOPED_TRACE(zoom);
    ASSERT_GT(view.GetDrawnWidth(), 0);
    for (int32_t x = view.GetOffsetX(); x < view.GetOffsetX() + view.GetDrawnWidth(); ++x) {
      const int32_t b = view.XScr2Bmp(x);
      // Each client column must lie within the block of the bitmap column it maps to. At 300 % the
      // origin 7 is moved to 6, so client columns 0 to 2 belong to bitmap column 2 and client
      // column 3 begins the next.
      ASSERT_LE(view.XBmp2Scr(b), x) << x;
      ASSERT_LT(x, view.XBmp2Scr(b + 1)) << x;
    }
    for (int32_t y = view.GetOffsetY(); y < view.GetOffsetY() + view.GetDrawnHeight(); ++y) {
      const int32_t b = view.YScr2Bmp(y);
      ASSERT_LE(view.YBmp2Scr(b), y) << y;
      ASSERT_LT(y, view.YBmp2Scr(b + 1)) << y;
    }
  }
}

// Bitmap columns at the int32 limits convert in order at every zoom, to the saturated client ends
// above 100 % (the mirrored INT32_MIN is past INT32_MAX).
TEST(ViewCoords, ColumnsAtTheInt32LimitsConvertToTheClientEnds) {
  for (double zoom : {25.0, 200.0, 300.0, 1600.0}) {
    TGeometryView view;
    view.Image(1000, 1000);
    view.SetZoom(zoom);
    SCOPED_TRACE(zoom);
    ASSERT_GT(view.GetDrawnWidth(), 0);
    if (zoom > 100) {
      EXPECT_EQ(view.XBmp2Scr(INT32_MIN), INT32_MIN);
      EXPECT_EQ(view.YBmp2Scr(INT32_MIN), INT32_MIN);
      EXPECT_EQ(view.XBmp2Scr(INT32_MAX), INT32_MAX);
    }
    // Neighbouring columns may share a client column, through reduction or saturation, so equality
    // is allowed here. The checks below compare columns far apart and demand strict order.
    EXPECT_LE(view.XBmp2Scr(INT32_MIN), view.XBmp2Scr(INT32_MIN + 1));
    EXPECT_LT(view.XBmp2Scr(INT32_MIN + 1), view.XBmp2Scr(-1000000));
    EXPECT_GT(view.YBmp2Scr(INT32_MAX), view.YBmp2Scr(1000000));
  }
}

TEST(ViewScroll, LineAndPageStepsScaleWithTheZoom) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetZoom(250);
  view.SetViewXY(100, 100);
  view.DoHorizScroll(kvscLineDown, 0);
  // The step is cut to whole pixels before it is multiplied: one line at 250 % is 2, not 2.5.
  // Three lines below are therefore 6, which takes 102 to 96.
  EXPECT_EQ(view.GetViewX(), 102);
  view.HScrollBarParams.LineStep = 3;
  view.DoHorizScroll(kvscLineUp, 0);
  EXPECT_EQ(view.GetViewX(), 96);
  view.DoVertScroll(kvscPageDown, 0);
  // The page step is still at its default here, which moves by the client height: 100 + 300.
  EXPECT_EQ(view.GetViewY(), 400);
  view.VScrollBarParams.PageStep = 10;
  view.DoVertScroll(kvscPageUp, 0);
  // A PageStep of 10 counts zoomed pixels of 2, so the view moves up by 20.
  EXPECT_EQ(view.GetViewY(), 380);
  view.DoVertScroll(kvscBottom, 0);
  int32_t maxX, maxY;
  view.GetMaxViewXY(maxX, maxY);
  EXPECT_EQ(view.GetViewY(), maxY);
  // Top ignores the position passed along, while kvscPosition uses it and clamps it at 0.
  view.DoVertScroll(kvscTop, 55);
  EXPECT_EQ(view.GetViewY(), 0);
  view.DoVertScroll(kvscPosition, -40);
  EXPECT_EQ(view.GetViewY(), 0);
}

TEST(ViewScroll, ThumbTrackingFollowsTheParameters) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.HScrollBarParams.Tracking = false;
  const double scale = view.GetHScrollScale();
  // With tracking off, dragging the thumb moves nothing; the view follows when the thumb is
  // released, which arrives as SB_THUMBPOSITION.
  view.Perform(WM_HSCROLL, MakeScrollWParam(SB_THUMBTRACK, 20000), 0);
  EXPECT_EQ(view.GetViewX(), 0);
  view.Perform(WM_HSCROLL, MakeScrollWParam(SB_THUMBPOSITION, 20000), 0);
  // Scroll bar positions become pixels through the scale: 20000 * 1001 / 65536 is 305.5, cut to
  // 305.
  EXPECT_EQ(view.GetViewX(), int32_t(20000 * scale));
  view.Perform(WM_HSCROLL, MakeScrollWParam(SB_ENDSCROLL, 0), 0);
  EXPECT_EQ(view.GetViewX(), int32_t(20000 * scale));
  view.Perform(WM_VSCROLL, MakeScrollWParam(SB_LINEDOWN, 0), 0);
  EXPECT_EQ(view.GetViewY(), 1);
  view.Perform(WM_VSCROLL, MakeScrollWParam(SB_THUMBTRACK, 100), 0);  // vertical tracking is on
  EXPECT_EQ(view.GetViewY(), int32_t(100 * view.GetVScrollScale()));
}

TEST(ViewWheel, ZoomsByAPercentOfItselfAboutTheCentre) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.DoMouseWheelScroll(120, 10, 10, false);
  // A positive turn zooms out by 8 %, from 100 to 92.
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 92);
  view.SetZoom(10);
  view.DoMouseWheelScroll(120, 10, 10, false);
  // 8 % of 10 is just 0.8, yet the zoom moves by a whole 1. The same holds for the step back from
  // 9.
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 9);
  view.DoMouseWheelScroll(-120, 10, 10, false);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 10);
  view.MouseWheelParams.InvertWheel = true;
  view.DoMouseWheelScroll(120, 10, 10, false);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 11);
  // The handler may change the zoom about to be applied.
  view.OnZoomIn = [](void*, double& zoom) { zoom = 50; };
  view.DoMouseWheelScroll(120, 10, 10, false);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 50);
  view.AutoFit = true;
  const double fitted = view.GetZoomX();
  // Under AutoFit the zoom belongs to the fit, so the wheel leaves it alone.
  view.DoMouseWheelScroll(120, 10, 10, false);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), fitted);
}

TEST(ViewWheel, ScrollsVerticallyOrWithCtrlHorizontally) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.MouseWheelParams.Action = kvmwVScroll;
  view.DoMouseWheelScroll(-120, 0, 0, false);
  EXPECT_EQ(view.GetViewY(), 24);  // 8 % of 300
  EXPECT_EQ(view.GetViewX(), 0);
  view.DoMouseWheelScroll(-120, 0, 0, true);
  EXPECT_EQ(view.GetViewX(), 32);  // 8 % of 400
  view.MouseWheelParams.Variation = kvmwAbsolute;
  view.SetZoom(300);
  // Read after the zoom, which moves the origin to keep the centre in place.
  const int32_t y = view.GetViewY();
  view.DoMouseWheelScroll(120, 0, 0, false);
  EXPECT_EQ(view.GetViewY(), y - 24);  // 8 steps of 3 pixels
}

TEST(ViewZoom, ZoomAtKeepsTheClickedPixelUnderTheMouse) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetViewXY(100, 50);
  const int32_t bx = view.XScr2Bmp(137), by = view.YScr2Bmp(91);
  view.ZoomAt(137, 91, 300, false);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 300);
  // At 300 % one image pixel covers 3 client pixels and the origin sits on a pixel boundary, so
  // the clicked pixel can be off by up to that much.
  EXPECT_LE(std::abs(view.XBmp2Scr(bx) - 137), 3);
  EXPECT_LE(std::abs(view.YBmp2Scr(by) - 91), 3);
  // With the last argument true, the clicked point is brought to the client's centre, column 200,
  // instead of staying under the mouse.
  view.ZoomAt(137, 91, 100, true);
  EXPECT_NEAR(view.XScr2Bmp(200), bx, 1);
}

TEST(ViewCoords, AHugeZoomHoldsOnlyTheDrawnWindow) {
  // A table for the whole image would need about 8 million entries at the first zoom and 800
  // million at the second, so the windows must cover just what is drawn.
  for (double zoom : {1e5, 1e7}) {
    TGeometryView view;
    view.Image(8000, 6000);
    view.SetZoom(zoom);
    view.SetViewXY(view.GetZoomedWidth() / 2 + 123, view.GetZoomedHeight() / 3 + 45);
    int32_t a, b, c, d, e, f, g, h;
    // The eight results are not used; the call comes first so that the tables read below belong to
    // the current origin.
    view.GetRenderRectangles(a, b, c, d, e, f, g, h);
    const TKelvoraView::TCoordWindow scr = view.GetXScr2BmpWindow(), bmp = view.GetXBmp2ScrWindow();
    ASSERT_EQ(scr.length, view.GetDrawnWidth());
    EXPECT_LE(scr.length, 400 + zoom / 100 + 1);  // the client and one zoomed pixel
    EXPECT_LE(bmp.length, 400 * 100 / zoom + 2);
    const int32_t q = view.QuantizeViewX(view.GetViewX());
    // Checks every 97th entry to keep the loop short. The product is formed in double because q *
    // 100 would overflow 32 bits at the larger zoom. Entries are relative to the window, hence q +
    // j.
    for (int32_t j = 0; j < scr.length; j += 97)
      ASSERT_EQ(scr.data[j], int32_t(std::trunc(double(int64_t(q) + j) * 100 / zoom))) << j;
    EXPECT_EQ(view.XScr2Bmp(view.GetOffsetX()), view.GetSrcX());
  }
}

// Each client column shows the bitmap column that the conversions name, at any zoom and origin:
// enlarged, the column's block contains the client column; reduced, the column starts there.
TEST(ViewCoords, ConversionsAreInversesAfterScrolling) {
  for (double zoom : {33.3, 66.7, 150.0, 250.0, 333.3}) {
    TGeometryView view(400, 300);
    view.Image(3001, 2003);
    view.SetZoom(zoom);
    for (int32_t step = 0; step < 40; ++step) {
      // The multipliers scatter 40 origins over the zoomed image, and the modulo keeps each
      // between 0 and the zoomed size inclusive, so some requests go past the scroll range.
      const int32_t vx = step * 4239 % (view.GetZoomedWidth() + 1), vy = step * 181 % (view.GetZoomedHeight() + 1);
      view.SetViewXY(vx, vy);
      int32_t a, b, c, d, e, f, g, h;
      view.GetRenderRectangles(a, b, c, d, e, f, g, h);
      const auto check = [&](int32_t client, int32_t drawn, int32_t offset, auto toBmp, auto toScr) {
        // The drawn size can exceed the client by part of a zoomed pixel, so the loop stops at
        // whichever ends first.
        for (int32_t col = offset; col < offset + std::min(drawn, client); ++col) {
          const int32_t bmpCol = toBmp(col);
          if (zoom > 100) {
            ASSERT_LE(toScr(bmpCol), col) << zoom << " origin " << vx << "," << vy << " column " << col;
            ASSERT_LT(col, toScr(bmpCol + 1)) << zoom << " origin " << vx << "," << vy << " column " << col;
          } else {
            ASSERT_EQ(toScr(bmpCol), col) << zoom << " origin " << vx << "," << vy << " column " << col;
          }
        }
      };
      check(400, view.GetDrawnWidth(), view.GetOffsetX(), [&](int32_t x) { return view.XScr2Bmp(x); },
            [&](int32_t x) { return view.XBmp2Scr(x); });
      check(300, view.GetDrawnHeight(), view.GetOffsetY(), [&](int32_t y) { return view.YScr2Bmp(y); },
            [&](int32_t y) { return view.YBmp2Scr(y); });
    }
  }
}

TEST(ViewZoom, ZoomAndScrollArmTheDelayCounters) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SetZoom(200);
  EXPECT_EQ(view.GetDelayedFilterTicks(), 0);  // no filter to delay
  // The outline counter is armed by a zoom alone; the filter counter also needs DelayZoomFilter
  // and a zoom filter, as the next step shows.
  EXPECT_EQ(view.GetOutlineDelayTicks(), 2);
  view.DelayZoomFilter = true;
  view.SetZoomFilter(rfBicubic);
  view.SetZoom(300);
  EXPECT_EQ(view.GetDelayedFilterTicks(), 4);
  view.AutoFit = true;
  view.Update();  // the automatic zoom clears them
  EXPECT_EQ(view.GetDelayedFilterTicks(), 0);
  EXPECT_EQ(view.GetOutlineDelayTicks(), 0);
}

TEST(ViewZoom, FlatScrollBarsHideBothBarsWhenSwitchedOn) {
  TGeometryView view;
  view.Image(1000, 1000);
  ASSERT_TRUE(view.GetScrollBar(SB_HORZ).Visible);
  // Switching hides the bars once; the property itself stays on after they return.
  view.SetFlatScrollBars(true);
  EXPECT_TRUE(view.GetFlatScrollBars());
  EXPECT_FALSE(view.GetScrollBar(SB_HORZ).Visible);
  EXPECT_FALSE(view.GetScrollBar(SB_VERT).Visible);
  view.Update();  // the next layout shows them as needed
  EXPECT_TRUE(view.GetScrollBar(SB_VERT).Visible);
}

TEST(ViewZoom, ZoomEventsSeeTheApplicationsSelectionBase) {
  TGeometryView view;
  view.Image(1000, 1000);
  view.SelectionBase = kvsbBitmap;  // as mouse handling left it; the saved one is the application's
  std::vector<TKVSelectionBase> seen;
  view.OnZoomOut = [&](void* sender, double& zoom) {
    seen.push_back(static_cast<TKelvoraView*>(sender)->SelectionBase);
    zoom = 50;
  };
  ASSERT_EQ(view.GetSavedSelectionBase(), kvsbClientArea);
  view.DoMouseWheelScroll(120, 0, 0, false);
  // During the handler the saved base takes the place of the working one. Afterwards both have
  // their earlier values, so an event in the middle of a mouse action does not disturb it.
  EXPECT_EQ(seen, std::vector<TKVSelectionBase>{kvsbClientArea});
  EXPECT_EQ(view.SelectionBase, kvsbBitmap);
  EXPECT_EQ(view.GetSavedSelectionBase(), kvsbClientArea);
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 50);
}

TEST(ViewZoom, ZoomSelectionFillsTheControlWithTheBoxAndCentresIt) {
  TGeometryView view;
  view.Image(1000, 1000);
  // Corners are included, so 500 to 599 is 100 columns and 600 to 649 is 50 rows.
  view.SelectBox(500, 600, 599, 649);  // 100 x 50
  ASSERT_EQ(view.GetSelectionMask()->X1, 500);
  view.ZoomSelection(true);
  EXPECT_FALSE(view.GetSelected());
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 400);  // min(400 / 1, 300 / 0.5)
  EXPECT_EQ(view.XScr2Bmp(200), 550);      // the box's centre under the client's
  EXPECT_EQ(view.YScr2Bmp(150), 624);
  view.SelectBox(10, 10, 10, 40);  // one column: nothing
  // A box one column wide is rejected before anything changes: the selection stays and so does the
  // zoom of 400.
  view.ZoomSelection(false);
  EXPECT_TRUE(view.GetSelected());
  EXPECT_DOUBLE_EQ(view.GetZoomX(), 400);
}
