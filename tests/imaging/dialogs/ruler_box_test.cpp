// The ruler box: grip geometry, limits, labels, the grip list and the mouse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/dialogs/ruler_box.h"
#include "tests/imaging/dialogs/control_mouse.h"

namespace {

// Drives a ruler control through its setters and simulated mouse calls and compares grip outlines,
// positions, labels and events with numbers worked out by hand. A grip sits at pixel (position -
// view position) x dots per unit, and the mouse tests press at the pixel this gives. Those tests
// put the control on a form, then press, drag and release in client coordinates while callbacks
// fill local variables. Auto scrolling reads the cursor from a replaceable source, and its ticks
// are called by hand, so the test doesn't wait for a timer.
std::vector<std::pair<int, int>> Points(const std::vector<TPoint>& points) {
  std::vector<std::pair<int, int>> pairs;
  for (const TPoint& p : points) pairs.emplace_back(p.x, p.y);
  return pairs;
}

// Replaces the global cursor source for the length of a scope. It keeps the pointer, not a copy,
// so a test can move the cursor between ticks by assigning to its variable, which has to outlive
// this object.
struct TCursorAt {
  explicit TCursorAt(TPoint* point) {
    SetCursorPosSource([point] { return *point; });
  }
  // Without this reset, later tests would read the cursor through a pointer to a dead local.
  ~TCursorAt() { SetCursorPosSource({}); }
};

}  // namespace

TEST(RulerBox, GripPolygonsOfEveryKindBothWays) {
  // 300 x 40 with the default font: ruler height Trunc(11 x 1.7) + 3 = 21; grip at pixel 50.
  using P = std::vector<std::pair<int, int>>;
  // The shapes span 6 pixels to each side of the grip's pixel and 18 in height. Upward ones run
  // from the bottom row 39 to the tip at 21, the ruler height; downward ones run from row 0 to the
  // tip at 18. The order of the points is part of the expectation.
  const struct {
    TGripKind kind;
    TGripsDir dir;
    P points;
  } cases[] = {
      {gkTriangle, gdUp, {{44, 39}, {56, 39}, {50, 21}}},
      {gkTriangle, gdDown, {{44, 0}, {56, 0}, {50, 18}}},
      {gkLeftTriangle, gdUp, {{44, 39}, {50, 39}, {50, 21}}},
      {gkLeftTriangle, gdDown, {{44, 0}, {50, 0}, {50, 18}}},
      {gkRightTriangle, gdUp, {{50, 39}, {56, 39}, {50, 21}}},
      {gkRightTriangle, gdDown, {{50, 0}, {56, 0}, {50, 18}}},
      {gkArrow, gdUp, {{47, 39}, {53, 39}, {53, 27}, {56, 27}, {50, 21}, {44, 27}, {47, 27}}},
      {gkArrow, gdDown, {{47, 0}, {53, 0}, {53, 12}, {56, 12}, {50, 18}, {44, 12}, {47, 12}}},
      {gkArrow2, gdUp, {{44, 39}, {56, 39}, {56, 30}, {50, 21}, {44, 30}}},
      {gkArrow2, gdDown, {{44, 0}, {56, 0}, {56, 9}, {50, 18}, {44, 9}}},
  };
  TRulerBox ruler;
  ASSERT_EQ(ruler.GetRulerHeight(), 21);
  ruler.SetDotPerUnit(2);
  // Position 25 at 2 dots per unit, with the view starting at 0, is pixel 50.
  ruler.SetGripsPos(0, 25);
  for (const auto& c : cases) {
    ruler.SetGripsKind(0, c.kind);
    ruler.SetGripsDir(c.dir);
    EXPECT_EQ(Points(ruler.GetGripPoly(0)), c.points) << int(c.kind) << " " << int(c.dir);
  }
  ruler.SetGripsDir(gdUp);
  ruler.SetGripsKind(0, gkTriangle);
  // Right and bottom are exclusive: the outline reaches x 56 and y 39, so the rectangle ends at 57
  // and 40.
  EXPECT_EQ(ruler.GetGripRect(0), (TRect{44, 21, 57, 40}));
}

TEST(RulerBox, OverlappingGripsGiveTheHigherIndex) {
  TRulerBox ruler;
  ruler.SetGripsCount(2);
  ruler.SetGripsPos(0, 50);
  ruler.SetGripsPos(1, 55);
  // At 1 dot per unit the grips span 44 to 56 and 49 to 61, so x 53 lies in both and the higher
  // index wins. The next point, x 45, is left of the second grip.
  EXPECT_EQ(ruler.GetClickedGrip(53, 35), 1);
  EXPECT_EQ(ruler.GetClickedGrip(45, 38), 0);
  EXPECT_EQ(ruler.GetClickedGrip(100, 38), -1);
  EXPECT_EQ(ruler.GetClickedGrip(50, 10), -1);  // the scale band
}

TEST(RulerBox, LimitsCorrectValuesAndReportOnceMore) {
  TRulerBox ruler;
  TControlOnForm on(ruler);
  std::vector<double> reported;
  // The handler reads the position back at the time of the report, so the list shows what a
  // listener would see.
  ruler.OnRulerPosChange = [&](void*, int32_t grip) { reported.push_back(ruler.GetGripsPos(grip)); };
  ruler.SetViewMin(0);
  ruler.SetViewMax(255);
  EXPECT_EQ(ruler.GetGripsMax(0), 255);
  ruler.SetGripsPos(0, 100);
  EXPECT_EQ(reported, (std::vector<double>{100}));
  reported.clear();
  ruler.SetGripsPos(0, 300);
  // A corrected value is reported twice, and the position already reads 255 at the first report.
  EXPECT_EQ(reported, (std::vector<double>{255, 255}));

  ruler.SetGripsPos(0, 250);
  reported.clear();
  on.Press(250, 35);
  // The drag adds 40 units to 250, which the limit cuts from 290 to 255. Pixel 290 is still inside
  // the 300 wide control, so the view doesn't scroll.
  on.Drag(290, 35);
  on.Release(290, 35);
  EXPECT_EQ(ruler.GetGripsPos(0), 255);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 255);

  ruler.SetGripsMin(0, 10);
  ruler.SetGripsMax(0, 10);  // equal limits: none
  reported.clear();
  // With minimum and maximum both 10 the value isn't limited, so 400 is kept and reported once.
  ruler.SetGripsPos(0, 400);
  EXPECT_EQ(reported, (std::vector<double>{400}));
}

TEST(RulerBox, LabelTexts) {
  TRulerBox ruler;
  EXPECT_EQ(ruler.LabelText(32), "32");
  EXPECT_EQ(ruler.LabelText(0.5), "0.5");
  ruler.SetHexLabels(true);
  EXPECT_EQ(ruler.LabelText(255), "FF");
  EXPECT_EQ(ruler.LabelText(0), "0");
  EXPECT_EQ(ruler.LabelText(-16), "-10");
  // Hex labels drop the fraction: 4096.9 becomes 4096, which is 1000 in hex. Negative values keep
  // a minus sign before the digits of their magnitude.
  EXPECT_EQ(ruler.LabelText(4096.9), "1000");
}

TEST(RulerBox, GripsCountAddsNewGripsAndKeepsTheFirst) {
  TRulerBox ruler;
  ruler.SetViewMin(-5);
  ruler.SetViewMax(70);
  ruler.SetGripsPos(0, 7);
  ruler.SetBackground(0x123456);
  // New grips take the background colour and the view limits in force now, so those are set before
  // the count grows. Their position starts at 0, not at that of the first grip.
  ruler.SetGripsCount(3);
  ASSERT_EQ(ruler.GetGripsCount(), 3);
  for (int i : {1, 2}) {
    EXPECT_EQ(ruler.GetGripsPos(i), 0);
    EXPECT_EQ(ruler.GetGripsCol(i), 0x123456);
    EXPECT_EQ(ruler.GetGripsMin(i), -5);
    EXPECT_EQ(ruler.GetGripsMax(i), 70);
  }
  ruler.SetGripsCol(0, 0xFF);
  ruler.SetGripsCount(1);
  ASSERT_EQ(ruler.GetGripsCount(), 1);
  EXPECT_EQ(ruler.GetGripsPos(0), 7);
  EXPECT_EQ(ruler.GetGripsCol(0), 0xFF);
  EXPECT_EQ(ruler.GetGripsPos(1), 0);  // out of range
  // Writing to a grip that doesn't exist must simply return; there is nothing to check afterwards.
  ruler.SetGripsPos(1, 9);
}

TEST(RulerBox, AutoScrollStepsUntilRelease) {
  TRulerBox ruler;
  TControlOnForm on(ruler);
  ruler.SetDotPerUnit(2);
  ruler.SetGripsPos(0, 50);  // pixel 100
  TPoint cursor = ruler.ClientToScreen(TPoint{-10, 35});
  TCursorAt source(&cursor);
  int reports = 0;
  ruler.OnRulerPosChange = [&](void*, int32_t) { ++reports; };

  on.Press(100, 35);
  // Leaving the control on the left makes the first step at once: 0.5 unit, which is one pixel at
  // 2 dots per unit. Two ticks by hand then bring the view to -1.5, and with the drag's own report
  // that makes three.
  on.Drag(-5, 35);
  EXPECT_TRUE(ruler.AutoScrolling());
  EXPECT_DOUBLE_EQ(ruler.GetViewPos(), -0.5);
  EXPECT_DOUBLE_EQ(ruler.GetGripsPos(0), -0.5);  // offset 0 / 2 + ViewPos 0 - 0.5
  ruler.AutoScrollTick();
  ruler.AutoScrollTick();
  EXPECT_DOUBLE_EQ(ruler.GetViewPos(), -1.5);
  EXPECT_EQ(reports, 3);
  on.Release(-5, 35);
  EXPECT_FALSE(ruler.AutoScrolling());
  ruler.AutoScrollTick();
  EXPECT_DOUBLE_EQ(ruler.GetViewPos(), -1.5);

  // To the right, stopped by the cursor coming back.
  on.Press(ruler.GetXGripPos(0), 35);
  // Pixel 400 is past the right edge, so the view steps the other way, from -1.5 to -1.0.
  on.Drag(400, 35);
  const double after = ruler.GetViewPos();
  EXPECT_DOUBLE_EQ(after, -1.0);
  // The tick looks at the cursor source, not at the last drag position. With the cursor back at x
  // 150 it ends the scrolling and leaves the view where it was.
  cursor = ruler.ClientToScreen(TPoint{150, 35});
  ruler.AutoScrollTick();
  EXPECT_FALSE(ruler.AutoScrolling());
  EXPECT_DOUBLE_EQ(ruler.GetViewPos(), after);
  on.Release(150, 35);
}

TEST(RulerBox, ClickGripClickAndDoubleClickEvents) {
  TRulerBox ruler;
  TControlOnForm on(ruler);
  ruler.SetDotPerUnit(4);
  ruler.SetViewPos(10);
  // (20 - 10) x 4 = 40.
  ruler.SetGripsPos(0, 20);  // pixel 40
  std::vector<std::string> events;
  ruler.OnRulerGripClick = [&](void*, int32_t g) { events.push_back("click " + std::to_string(g)); };
  ruler.OnRulerGripDblClick = [&](void*, int32_t g) { events.push_back("double " + std::to_string(g)); };
  ruler.OnRulerClick = [&](void*, double ps) { events.push_back("band " + std::to_string(ps)); };

  on.Press(40, 35);
  on.Release(40, 35);
  on.DoubleClick(40, 35);
  // The release that ends a double click reports a click too, which is the second "click 0" in the
  // expected list.
  on.Release(40, 35);
  on.Press(41, 35);
  on.Release(42, 35);  // moved: no click
  // No grip lies here, so the position itself is reported: 200 / 4 + 10 = 60.
  on.Press(200, 35);
  on.Release(200, 35);
  EXPECT_EQ(events, (std::vector<std::string>{"click 0", "double 0", "click 0", "band " + std::to_string(60.0)}));
}

TEST(RulerBox, UnusableScalesAreIgnoredAndTinyOnesDrawAtOnce) {
  TRulerBox ruler;
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    ruler.SetFrequency(bad);
    ruler.SetLabelFreq(bad);
    ruler.SetDotPerUnit(bad);
  }
  EXPECT_EQ(ruler.GetFrequency(), 10);
  EXPECT_EQ(ruler.GetLabelFreq(), 40);
  EXPECT_EQ(ruler.GetDotPerUnit(), 1);
  // Tiny steps are positive and finite, so they are accepted. Added to a view position of 1e300,
  // such a step leaves a double unchanged, so a loop that counts marks by adding it would not end;
  // these calls have to return.
  ruler.SetFrequency(1e-300);
  ruler.SetLabelFreq(1e-300);
  ruler.SetViewPos(1e300);
  EXPECT_EQ(ruler.GetFrequency(), 1e-300);

  ruler.SetViewMin(5);
  ruler.SetViewMax(5);
  ruler.SetFitInView(true);  // an empty range keeps the scale
  EXPECT_EQ(ruler.GetDotPerUnit(), 1);
  ruler.SetViewMin(0);
  ruler.SetViewMax(150);
  // Fitting stays on and follows the changed limits: 300 pixels over 150 units give 2.
  EXPECT_EQ(ruler.GetDotPerUnit(), 2);
}
