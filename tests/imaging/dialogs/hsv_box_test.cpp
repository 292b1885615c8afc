// The HSV colour box: clamping, its drawing and its mouse picks.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/dialogs/hsv_box.h"
#include "imaging/processing/color_spaces.h"
#include "tests/imaging/dialogs/control_mouse.h"

namespace {

// Checks the HSV colour box through its setters, its offscreen bitmap and mouse events sent to its
// window. Expected pixels are computed again with HSV2RGB, and Bytes copies the whole bitmap so
// that two drawings can be compared. At the starting size the saturation and value square takes
// columns 0 to 79 and the hue bar the last 20, with a gap of 5 between them.
TRGB At(const TBitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

std::vector<uint8_t> Bytes(const TBitmap& bitmap) {
  std::vector<uint8_t> bytes;
  // Takes only the three bytes of each pixel, so padding at the end of a row never counts as a
  // difference.
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + 3 * bitmap.GetWidth());
  return bytes;
}

TRGB Hsv(int h, int s, int v) {
  TRGB rgb;
  HSV2RGB(rgb, h, s, v);
  return rgb;
}

}  // namespace

TEST(HSVBox, SettersClampWithoutOnChangeAndSetRGBDerivesTheRest) {
  THSVBox box;
  int changes = 0;
  box.OnChange = [&](void*) { ++changes; };
  // Pointers to the setter and getter let one loop run every case. Hue clamps and does not wrap:
  // 360 is stored as 359, not 0.
  const struct {
    void (THSVBox::*set)(int32_t);
    int32_t (THSVBox::*get)() const;
    int32_t value, stored;
  } cases[] = {
      {&THSVBox::SetHue, &THSVBox::GetHue, 400, 359}, {&THSVBox::SetHue, &THSVBox::GetHue, -1, 0},
      {&THSVBox::SetHue, &THSVBox::GetHue, 360, 359}, {&THSVBox::SetSat, &THSVBox::GetSat, -5, 0},
      {&THSVBox::SetSat, &THSVBox::GetSat, 100, 99},  {&THSVBox::SetVal, &THSVBox::GetVal, 100, 99},
      {&THSVBox::SetVal, &THSVBox::GetVal, 42, 42},
  };
  for (const auto& c : cases) {
    (box.*c.set)(c.value);
    EXPECT_EQ((box.*c.get)(), c.stored) << c.value;
  }
  box.SetRGB(255, 0, 0);
  EXPECT_EQ(box.GetHue(), 0);
  EXPECT_EQ(box.GetSat(), 99);
  EXPECT_EQ(box.GetVal(), 99);
  EXPECT_EQ(box.GetColor(), 0x0000FF);
  EXPECT_EQ(changes, 0);
}

TEST(HSVBox, SquareAndBarPixelsAndGripsThatUndrawThemselves) {
  THSVBox box;
  box.SetHue(200);
  const TBitmap& bitmap = box.Bitmap();
  const int a = 105 - 5 - 20, h = 105;
  for (int c : {0, 13, 40, 79})
    for (int y : {0, 30, 77}) {
      // Value grows upwards, so rows are counted from the bottom. For column 40 and y 30, r is 74,
      // which gives saturation 50 and value int(70.47) = 70.
      const int r = h - 1 - y;
      const TRGB expected = Hsv(200, int(c * double(100.0f / a)), int(r * double(100.0f / h)));
      EXPECT_EQ(At(bitmap, c, y), expected) << c << "," << y;
    }
  for (int y : {0, 50, 90}) {
    const int r = h - 1 - y;
    EXPECT_EQ(At(bitmap, 95, y), Hsv(int(r * double(360.0f / h)), 99, 99)) << y;
  }
  const TColor gap = ColorToRGB(clBtnFace);
  EXPECT_EQ(At(bitmap, 82, 40), (TRGB{uint8_t(gap >> 16), uint8_t(gap >> 8), uint8_t(gap)}));

  box.SetSat(40);
  box.SetVal(60);
  const std::vector<uint8_t> before = Bytes(bitmap);
  // Moving the value moves the grip. Going back to 60 restores the exact bytes only if the old
  // grip is undrawn first.
  box.SetVal(10);
  EXPECT_NE(Bytes(bitmap), before);
  box.SetVal(60);
  EXPECT_EQ(Bytes(bitmap), before);
}

TEST(HSVBox, MousePicksInTheSquareAndTheBarNotInTheGap) {
  THSVBox box;
  TControlOnForm on(box);
  int changes = 0;
  box.OnChange = [&](void*) { ++changes; };
  const int a = 80;

  on.Press(a + 2, 30);  // the gap
  // The press decides which part is dragged. It landed in the gap, so this move is ignored
  // although (10, 10) lies in the square.
  on.Drag(10, 10);
  on.Release(10, 10);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(box.GetColor(), 0);

  on.Press(0, 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box.GetSat(), 0);
  EXPECT_EQ(box.GetVal(), 99);
  on.Drag(100, 52);  // into the bar: the square's right edge
  on.Release(100, 52);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(box.GetSat(), 99);
  EXPECT_EQ(box.GetVal(), 99 - 50);  // Round(52 / 104 x 99) = Round(49.5)
  EXPECT_EQ(box.GetHue(), 0);

  on.Press(100, 0);
  EXPECT_EQ(box.GetHue(), 359);
  // A point far below the box counts as its bottom row, hue 0. Press and drag add one change each
  // and the release none, so the total is 4.
  on.Drag(300, 400);
  on.Release(300, 400);
  EXPECT_EQ(box.GetHue(), 0);
  EXPECT_EQ(changes, 4);
  const TRGB red = Hsv(0, 99, 49);
  EXPECT_EQ(box.GetColor(), red.r | red.g << 8 | red.b << 16);
}

TEST(HSVBox, TooWideABarOrAOnePixelBoxIgnoresTheMouse) {
  THSVBox box;
  TControlOnForm on(box);
  int changes = 0;
  box.OnChange = [&](void*) { ++changes; };
  // 105 - 5 - 101 leaves a square of width -1.
  box.SetHueBarWidth(101);
  on.Press(1, 1);
  on.Drag(50, 50);
  on.Release(50, 50);
  EXPECT_EQ(changes, 0);

  box.SetHueBarWidth(20);
  // With one row, height - 1 is 0, and that is the divisor of a pick (104 in the case above).
  box.SetBounds(0, 0, 105, 1);
  on.Press(10, 0);
  on.Drag(100, 0);
  on.Release(100, 0);
  box.SetVal(50);
  EXPECT_EQ(changes, 0);
}
