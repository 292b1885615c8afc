/*
 * Checks the pixels a view draws, either composed by PaintToEx into a 24-bit bitmap or read back
 * from the canvas of a shown window. The fixture fixes the client at 400 x 300 over a red
 * background, so centring offsets and scroll positions in the tests can be worked out by hand.
 * Most expectations go through the view's own coordinate tables and offsets, which tie each client
 * pixel to an image pixel. Other tests compare two whole frames byte for byte, or probe single
 * pixels of grips, shading and grid. The last test needs no window and covers how a layer is
 * assigned.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "imaging/view/image_view.h"
#include "imaging/view/view_background.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Reads the row as packed three-byte pixels, so the bitmap must be 24-bit; neither x nor y is
// checked.
TRGB At(const TBitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(bitmap.ScanLine(y))[x];
}

TRGB Rgb(TColor color) { return TColor2TRGB(color); }

// A view of 400 x 300 client pixels in a shown window.
class PaintedView : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TRecordingView>();
    form = ShowWithClient(*view, 400, 300, clRed);
    ASSERT_EQ(view->GetClientWidth(), 400);
    ASSERT_EQ(view->GetClientHeight(), 300);
  }
  // The view goes before the form: a QWidget deletes its children, so a view parented to the form
  // would otherwise be deleted twice. The members are declared in the order that gives the same
  // sequence on implicit destruction.
  void TearDown() override {
    view.reset();
    form.reset();
  }

  // The whole view composed into a client-sized bitmap.
  TBitmap Compose() {
    // Fuchsia differs from the red background, so background pixels the paint fails to reach show
    // up as mismatches.
    TBitmap frame = Bitmap24(400, 300, clFuchsia);
    view->PaintToEx(&frame, nullptr, nullptr);
    return frame;
  }

  std::unique_ptr<QWidget> form;
  std::unique_ptr<TRecordingView> view;
};

// The drawn part equals the image's pixels through the coordinate tables; background elsewhere.
void ExpectShowsImage(TKelvoraView& view, const TBitmap& frame) {
  // Each table entry gives the image column or row shown at that distance from the drawn part's
  // origin. The length checks must pass before the loop indexes the tables; a failing ASSERT
  // leaves this helper, not the calling test.
  const auto xs = view.GetXScr2BmpWindow(), ys = view.GetYScr2BmpWindow();
  ASSERT_EQ(xs.length, view.GetDrawnWidth());
  ASSERT_EQ(ys.length, view.GetDrawnHeight());
  const int32_t ox = view.GetOffsetX(), oy = view.GetOffsetY();
  const TRGB bg = Rgb(view.GetBackground());
  int mismatches = 0;
  for (int32_t y = 0; y < frame.GetHeight(); ++y)
    for (int32_t x = 0; x < frame.GetWidth(); ++x) {
      // The drawn part is half-open: with offset 150 and length 100 it covers columns 150 to 249.
      const bool inside = x >= ox && x < ox + xs.length && y >= oy && y < oy + ys.length;
      const TRGB want = inside ? PixelOf(*view.GetKVBitmap(), xs.data[x - ox], ys.data[y - oy]) : bg;
      // The counter rises just for differing pixels, and the first four are reported one by one;
      // the total is checked after the loop, so a wholly wrong frame does not flood the log.
      if (!(At(frame, x, y) == want) && ++mismatches < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(mismatches, 0);
}
}  // namespace

// The offsets are half the free space: (400 - 100) / 2 = 150 and (300 - 50) / 2 = 125. The last
// image pixel therefore lands at 249, 174, and the pixels beside the first and last ones must
// already be background.
TEST_F(PaintedView, ASmallImageIsCentredOverTheBackground) {
  FillPattern(*view, 100, 50, 3);
  view->Update();
  const TBitmap frame = Compose();
  EXPECT_EQ(view->GetOffsetX(), 150);
  EXPECT_EQ(view->GetOffsetY(), 125);
  EXPECT_TRUE(At(frame, 150, 125) == PixelOf(*view->GetKVBitmap(), 0, 0));
  EXPECT_TRUE(At(frame, 249, 174) == PixelOf(*view->GetKVBitmap(), 99, 49));
  EXPECT_TRUE(At(frame, 149, 125) == Rgb(clRed));
  EXPECT_TRUE(At(frame, 250, 174) == Rgb(clRed));
  ExpectShowsImage(*view, frame);
}

// The chessboard leaves out what an opaque image copied 1:1 covers: each frame, also of a part
// only, equals the one composed over a chessboard laid everywhere first (by a handler).
TEST_F(PaintedView, TheChessboardLeftOutUnderTheImageGivesTheSameFrame) {
  // The cell size and brush style must match those the handler passes to KVDrawBackground below,
  // or the two frames would differ for reasons unrelated to the image.
  view->SetChessboardStyle(12, bsSolid);
  view->SetBackgroundStyle(kvbsChessboard);
  view->SetEnableAlphaChannel(true);
  // A fixed seed repeats the same rounds from run to run, so a failing round number in the trace
  // can be replayed.
  std::mt19937 random(58);
  // Yields 0 to n - 1; n must be above zero because it is the divisor.
  auto below = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
  TBitmap* target = nullptr;
  // Lays the chessboard from the origin to the rectangle's far corner without regard to the image.
  // It captures target by reference, so the pointer must be set before the handler is installed.
  // Setting handled reports the background as already drawn.
  auto everywhere = [&](void*, TCanvas* canvas, TRect rect, bool& handled) {
    KVDrawBackground({}, canvas, target, kvbsChessboard, view->GetBackground(), 0, 0, rect.Right, rect.Bottom, 0, 0,
                     0, 0, 12, bsSolid, clBlack, nullptr, kvwoNormal);
    handled = true;
  };
  // The different divisors mix the conditions. Round 8, for example, has a layer transparency of
  // 180, no alpha channel, zoom 100 and a partial update, while round 13 has random alpha, an
  // opaque layer and a full update.
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // A large image may exceed the 400 x 300 client and scroll; a small one fits at zoom 100.
    const bool large = round % 4 == 3;  // scrolled, or centred with the chessboard around
    FillPattern(*view, 1 + below(large ? 640 : 400), 1 + below(large ? 480 : 300), round);
    view->Update();
    TKVBitmap& image = *view->GetKVBitmap();
    // At 180 the background shines through the layer, so the chessboard has to be present under
    // the image.
    view->GetLayer(0)->Transparency = round % 9 == 8 ? 180 : 255;
    // At 150 the image is no longer copied 1:1, which takes the frame out of the case where the
    // chessboard may be left out.
    view->SetZoom(round % 5 == 4 ? 150 : 100);
    view->SetViewX(below(400));
    view->SetViewY(below(300));
    if (round % 7 == 6) {  // partly transparent pixels
      TKVBitmap& alpha = *image.GetAlphaChannel();
      for (int32_t y = 0; y < alpha.GetHeight(); ++y)
        for (int32_t x = 0; x < alpha.GetWidth(); ++x) alpha.GetScanLine(y)[x] = uint8_t(below(256));
      // Full has to agree with the values just written: it is cleared for random alpha, and set
      // below where the whole channel is 255.
      alpha.Full = false;
    } else if (round % 2 == 1) {
      image.GetAlphaChannel()->Fill(255);
      image.GetAlphaChannel()->Full = true;
    } else {
      image.RemoveAlphaChannel();
    }
    // Left is at most 199 and Top at most 149, so the divisors for the size stay at 201 and 151 or
    // more. Width or height can come out as 0, which also tries empty update rectangles.
    TRect part = Rect(below(200), below(150), 0, 0);
    part.Right = part.Left + below(400 - part.Left);
    part.Bottom = part.Top + below(300 - part.Top);
    const TRect* update = round % 2 == 0 ? &part : nullptr;
    // Both frames start from the same colour, so pixels outside a partial update compare equal
    // when neither paint touches them.
    TBitmap frame = Bitmap24(400, 300, clFuchsia), expected = Bitmap24(400, 300, clFuchsia);
    view->PaintToEx(&frame, nullptr, update);
    target = &expected;
    view->OnDrawBackground = everywhere;
    view->PaintToEx(&expected, nullptr, update);
    // Removed again so that the next round's first frame uses the view's own background drawing.
    view->OnDrawBackground = nullptr;
    int wrong = 0;
    // Counts differing rows; 3 * 400 bytes are exactly the pixels of one row.
    for (int32_t y = 0; y < 300; ++y) wrong += std::memcmp(frame.ScanLine(y), expected.ScanLine(y), 3 * 400) != 0;
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PaintedView, ZoomedPixelsAreWholeBlocksAlsoAfterScrolling) {
  FillPattern(*view, 300, 200, 5);
  view->SetZoom(300);
  // At 300 percent the image is 900 x 600 and fills the client. Position 3 is a block boundary,
  // while 4 lies inside the block covering 3 to 5 and still has to show that block whole.
  for (int32_t viewX : {0, 3, 4}) {
    SCOPED_TRACE(viewX);
    view->SetViewX(viewX);
    const TBitmap frame = Compose();
    ExpectShowsImage(*view, frame);
    // The origin snaps to a pixel boundary: column 0 starts a whole 3-pixel block.
    const int32_t first = view->GetXScr2BmpWindow().data[0];
    for (int32_t x = 0; x < 3; ++x)
      for (int32_t y = 0; y < 3; ++y) EXPECT_TRUE(At(frame, x, y) == PixelOf(*view->GetKVBitmap(), first, 0));
    EXPECT_FALSE(At(frame, 3, 0) == At(frame, 2, 0));
  }
}

TEST_F(PaintedView, ReducedColumnsFollowTheTables) {
  FillPattern(*view, 600, 600, 1);
  // Without a filter each drawn pixel is a single image pixel picked by the tables; blending would
  // make the exact comparison impossible.
  view->SetZoomFilter(rfNone);
  // 600 pixels at 33.3 percent give 199.8, so the columns cannot be picked at one even step.
  view->SetZoom(33.3);
  ExpectShowsImage(*view, Compose());
}

TEST_F(PaintedView, AOnePixelImageShowsOnlyTheBackground) {
  view->Blank();
  *reinterpret_cast<TRGB*>(view->GetKVBitmap()->GetScanLine(0)) = Rgb(clBlue);
  view->SetZoom(400);
  view->SetDisplayGrid(true);
  const TBitmap frame = Compose();
  for (int32_t y = 0; y < 300; y += 7)
    for (int32_t x = 0; x < 400; x += 7) ASSERT_TRUE(At(frame, x, y) == Rgb(clRed)) << x << "," << y;
}

TEST_F(PaintedView, TheGridInvertsPixelBoundariesFrom400Percent) {
  view->GetKVBitmap()->Allocate(20, 20, kv24RGB);
  view->GetKVBitmap()->Fill(0);  // black: the grid shows white
  view->SetDisplayGrid(true);
  struct Case {
    double zoom;
    bool grid;
  } cases[] = {{400, true}, {399, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    view->SetZoom(c.zoom);
    const TBitmap frame = Compose();
    const int32_t ox = view->GetOffsetX(), oy = view->GetOffsetY();
    // At 400 percent the 80-pixel image starts at column 160, so image column 3 begins at 160 + 3
    // * 4 = 172. The probes 10 pixels into the image avoid the crossing grid lines, which fall at
    // 8 and 12, and the next column must be black because a line is one pixel wide.
    const int32_t column = view->XBmp2Scr(3);
    EXPECT_TRUE(At(frame, column, oy + 10) == Rgb(c.grid ? clWhite : clBlack));
    EXPECT_TRUE(At(frame, column + 1, oy + 10) == Rgb(clBlack));
    EXPECT_TRUE(At(frame, ox + 10, view->YBmp2Scr(5)) == Rgb(c.grid ? clWhite : clBlack));
  }
}

TEST_F(PaintedView, FilledSelectionInvertsExactlyTheSelectedPixels) {
  FillPattern(*view, 100, 50, 9);
  view->Update();
  view->SelectionBase = kvsbBitmap;
  // Include adds to the current options, so the view's other settings stay as they were.
  view->SetSelectionOptions(view->GetSelectionOptions().Include(kvsoFilled));
  view->Select(5, 10, 15, 20);
  const TBitmap frame = Compose();
  TKVBitmap& image = *view->GetKVBitmap();
  // The loop goes two pixels beyond the 10 x 10 selection on each side, so a selection one pixel
  // too large is caught too. The far edges 15 and 20 are exclusive. Complementing each channel
  // turns 200 into 55, for example; the cast drops the bits added by promotion to int.
  for (int32_t y = 8; y < 22; ++y)
    for (int32_t x = 3; x < 17; ++x) {
      const bool inside = x >= 5 && x < 15 && y >= 10 && y < 20;
      const TRGB p = PixelOf(image, x, y);
      const TRGB want = inside ? TRGB{uint8_t(~p.b), uint8_t(~p.g), uint8_t(~p.r)} : p;
      ASSERT_TRUE(At(frame, 150 + x, 125 + y) == want) << x << "," << y;
    }
}

TEST_F(PaintedView, TheWindowShowsTheComposedBufferAndTheVersionLineSurvivesAFailure) {
  FillPattern(*view, 100, 50, 3);
  view->Update();
  view->Repaint();
  ProcessEvents();
  TCanvas& surface = view->GetCanvas();
  EXPECT_TRUE(Rgb(surface.GetPixel(150, 125)) == PixelOf(*view->GetKVBitmap(), 0, 0));
  EXPECT_EQ(surface.GetPixel(10, 10), clRed);

  // The handler throws during the paint, and the version line must still reach the window.
  view->OnDrawBackBuffer = [](void*) { throw std::runtime_error("drawing failed"); };
  view->SetDrawVersion(true);
  view->Update();
  view->Repaint();
  ProcessEvents();
  // Black text on white sits in the bottom-right corner.
  int white = 0, black = 0;
  // The image ends at row 174 and the background is red, so white and black in this 100 x 15
  // corner come from the version line. Lower bounds are used because the glyph pixels depend on
  // the font.
  for (int32_t y = 285; y < 300; ++y)
    for (int32_t x = 300; x < 400; ++x) {
      const TColor p = surface.GetPixel(x, y);
      white += p == clWhite;
      black += p == clBlack;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, 20);
}

TEST_F(PaintedView, LayerGripsAndOuterShading) {
  FillPattern(*view, 200, 200, 2);
  view->Update();
  TKVLayer* layer = view->GetLayer(0);
  layer->ClientAreaBox = Rect(10, 10, 110, 60);
  TRect grips[8];
  // The order is the four corners clockwise from left-top, then left, right, top and bottom. Each
  // grip reaches 4 pixels either way from its point: the middle of the top side is (10 + 110) / 2
  // = 60, which gives 56 to 64.
  view->CalcLayerGripCoords(0, grips);
  const TRect expected[8] = {Rect(6, 6, 14, 14),   Rect(106, 6, 114, 14), Rect(106, 56, 114, 64), Rect(6, 56, 14, 64),
                             Rect(6, 31, 14, 39),  Rect(106, 31, 114, 39), Rect(56, 6, 64, 14),  Rect(56, 56, 64, 64)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grips[i], expected[i]) << i;

  TBitmap frame = Bitmap24(200, 100, clRed);
  view->DrawLayerGrips(&frame, 0);
  EXPECT_TRUE(At(frame, 6, 6) == Rgb(clBlack));
  EXPECT_TRUE(At(frame, 13, 13) == Rgb(clBlack));
  EXPECT_TRUE(At(frame, 10, 10) == Rgb(clWhite));
  EXPECT_TRUE(At(frame, 14, 14) == Rgb(clRed));

  TBitmap shaded = Bitmap24(200, 100, clRed);
  view->DrawLayerOuter(&shaded, 0);
  // The shading is a pixel checker: positions with an even x + y turn grey and the odd ones keep
  // their colour. The probes on the box border have even sums as well, so their red shows that the
  // box is spared, and not a gap in the pattern.
  const TRGB grey = Rgb(TColor(0x616161));
  EXPECT_TRUE(At(shaded, 0, 0) == grey);
  EXPECT_TRUE(At(shaded, 1, 1) == grey);
  EXPECT_TRUE(At(shaded, 1, 0) == Rgb(clRed));
  EXPECT_TRUE(At(shaded, 9, 11) == grey);
  EXPECT_TRUE(At(shaded, 10, 10) == Rgb(clRed));  // the box's border is inside
  EXPECT_TRUE(At(shaded, 110, 60) == Rgb(clRed));
  EXPECT_TRUE(At(shaded, 111, 61) == grey);
}

TEST_F(PaintedView, DisplayImageRectFillsTheClientAndIgnoresAnEmptyRectangle) {
  FillPattern(*view, 1000, 1000, 1);
  view->Update();
  // The rectangle is widened to the client's 4:3 ratio: 100 * 400 / 300 gives 133, and the extra
  // 33 is split into 16 on the left and 17 on the right.
  EXPECT_EQ(view->AdjustRectToAspectRatio(Rect(0, 0, 100, 100)), Rect(-16, 0, 117, 100));
  const double zoom = view->GetZoomX();
  view->DisplayImageRect(Rect(10, 10, 10, 60));
  EXPECT_EQ(view->GetZoomX(), zoom);
  // This part is 400 x 300, the size of the client, hence zoom 100 and a scroll position equal to
  // its corner.
  view->DisplayImageRect(Rect(100, 100, 500, 400));
  EXPECT_DOUBLE_EQ(view->GetZoomX(), 100.0);
  EXPECT_EQ(view->GetViewX(), 100);
  EXPECT_EQ(view->GetViewY(), 100);
}

TEST_F(PaintedView, DelayedFilterGivesTheUnfilteredFrameUntilFourOutlineRuns) {
  FillPattern(*view, 300, 200, 4);
  view->DelayZoomFilter = true;
  view->SetZoomFilter(rfFastLinear);
  view->SetZoom(200);
  view->SetZoom(250);
  // The zoom's own paint was the first of the four runs.
  ASSERT_EQ(view->GetDelayedFilterTicks(), 3);
  const TBitmap delayed = Compose();
  // Three more runs use up the countdown, after which composing applies the filter.
  for (int run = 0; run < 3; ++run) view->AniPolyFunc(true, true);
  EXPECT_EQ(view->GetDelayedFilterTicks(), 0);
  const TBitmap filtered = Compose();
  view->SetZoomFilter(rfNone);
  const TBitmap plain = Compose();
  // Compares pixel bytes row by row, leaving out row padding; both bitmaps must have the same
  // size.
  const auto same = [](const TBitmap& a, const TBitmap& b) {
    for (int32_t y = 0; y < a.GetHeight(); ++y)
      if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.GetWidth()) * 3) != 0) return false;
    return true;
  };
  EXPECT_TRUE(same(delayed, plain));
  EXPECT_FALSE(same(filtered, plain));
  // Choosing a filter does not restart the countdown: the very next frame is filtered.
  view->SetZoomFilter(rfFastLinear);
  EXPECT_TRUE(same(Compose(), filtered));
}

TEST(ViewLayer, AssignCopiesAnOwnedUserBlockAndFreesTheTargetsOwn) {
  TKVLayer source(nullptr, false, nullptr), target(nullptr, false, nullptr);
  source.UserData = std::malloc(8);
  std::memcpy(source.UserData, "sourceX", 8);
  // A length above zero marks the block as owned, so Assign must give the target its own copy; 8
  // covers the seven letters and the terminating zero.
  source.UserDataLen = 8;
  target.UserData = std::malloc(16);
  target.UserDataLen = 16;
  source.Operation = kvlAdd;
  source.UseResampleFilter = true;
  source.ResampleFilter = rfBicubic;
  source.PosX = 7;
  target.Assign(source);
  EXPECT_NE(target.UserData, source.UserData);
  EXPECT_EQ(target.UserDataLen, 8);
  EXPECT_EQ(std::memcmp(target.UserData, "sourceX", 8), 0);
  EXPECT_EQ(target.Operation, kvlAdd);
  EXPECT_TRUE(target.UseResampleFilter);
  EXPECT_EQ(target.ResampleFilter, rfBicubic);
  EXPECT_EQ(target.PosX, 7);

  // A block the source does not own is shared and never freed by the target.
  static char outside[4] = "abc";
  // Its length stays 0, so the pointer itself is handed over. The array is static, and freeing it
  // would be undefined behaviour.
  TKVLayer borrowing(nullptr, false, nullptr);
  borrowing.UserData = outside;
  target.Assign(borrowing);
  EXPECT_EQ(target.UserData, outside);
  EXPECT_EQ(target.UserDataLen, 0);
}
