/*
 * Exercises the layer stack of an image view: editing the list, choosing the current layer, hit
 * testing, merging two layers into one bitmap and painting the composition. The Layers fixture
 * works on a view that is never shown, so where screen boxes matter its tests write ClientAreaBox
 * by hand. WindowLayers puts the view in a 400 x 300 form, because its tests paint into a bitmap
 * and read pixels back at the view's offsets. The merge test needs no view and calls KVLayersMerge
 * on free-standing layers. Since GetKVBitmap follows the current layer, several tests depend on
 * which layer is current when they read or fill it.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Each test starts with a single 40 x 30 patterned layer at index 0, and the sizes expected below
// follow from that.
class Layers : public ::testing::Test {
protected:
  void SetUp() override {
    FillPattern(view, 40, 30, 1);
    view.Update();
  }
  // Names the layers in order, for comparing the list.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < view.GetLayersCount(); ++i) names.push_back(view.GetLayer(i)->Name);
    return names;
  }
  // The new layer also becomes the current one, so a test that needs another layer current has to
  // select it after its last Add.
  int32_t Add(const std::string& name) {
    const int32_t index = view.LayersAdd();
    view.GetLayer(index)->Name = name;
    return index;
  }

  TKelvoraView view;
};

// Allocating as kv24RGB is what makes the cast of each row to TRGB valid. Any earlier size or
// format of the image is replaced.
void Fill24(TKVBitmap& image, int32_t width, int32_t height, TRGB colour) {
  image.Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) reinterpret_cast<TRGB*>(image.GetScanLine(y))[x] = colour;
}

// Does no range or format check: the image must be 24-bit and x and y must lie inside it.
TRGB Pixel(TKVBitmap& image, int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(image.GetScanLine(y))[x]; }
}  // namespace

TEST_F(Layers, RemovalKeepsAtLeastOneLayerAndTheCurrentOne) {
  view.GetLayer(0)->Name = "0";
  // Removing the only layer has no effect, so the count stays at 1.
  view.LayersRemove(0);
  EXPECT_EQ(view.GetLayersCount(), 1);

  Add("1");
  view.LayersRemove(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(view.GetLayersCurrent(), 0);
  // The view's bitmap must be that of the surviving layer, not the one belonging to the removed
  // layer.
  EXPECT_EQ(view.GetKVBitmap(), view.GetLayer(0)->Bitmap);

  Add("x");
  Add("m");
  view.GetLayer(2)->IsMask = true;
  Add("3");
  // [1, x, m, 3]: x is masked by m. Removing it takes the mask along, 3 stays current.
  ASSERT_EQ(view.GetLayersCurrent(), 3);
  view.LayersRemove(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1", "3"}));
  // Two entries below the current layer went away (x and its mask m), so its index drops from 3 to
  // 1 while it remains the same layer.
  EXPECT_EQ(view.GetLayersCurrent(), 1);
  EXPECT_EQ(view.GetCurrentLayer()->Name, "3");
}

TEST_F(Layers, InsertingGoesBelowAMaskedLayerWithZeroedPixels) {
  view.GetLayer(0)->Name = "0";
  Add("a");
  Add("am");
  view.GetLayer(2)->IsMask = true;
  // Index 2 lies between a and its mask am. Inserting there would split the pair, so the new layer
  // lands below both, at index 1, and becomes current.
  view.LayersInsert(2);
  view.GetCurrentLayer()->Name = "new";
  EXPECT_EQ(Names(), (std::vector<std::string>{"0", "new", "a", "am"}));
  EXPECT_EQ(view.GetLayersCurrent(), 1);
  EXPECT_TRUE(Pixel(*view.GetKVBitmap(), 5, 5) == (TRGB{0, 0, 0}));
}

TEST_F(Layers, MovingAMaskedLayerUpTakesItsMask) {
  view.GetLayer(0)->Name = "0";
  Add("a");
  Add("am");
  view.GetLayer(2)->IsMask = true;
  Add("b");
  view.SetLayersCurrent(3);
  // The pair a, am moves as one block, and the target index is where a ends up: [0, a, am, b]
  // becomes [0, b, a, am] with a at 2. The current layer b is pushed from 3 to 1 but stays
  // current.
  view.LayersMove(1, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"0", "b", "a", "am"}));
  EXPECT_EQ(view.GetCurrentLayer()->Name, "b");
  view.LayersMove(2, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"0", "a", "am", "b"}));
  // An index beyond the list raises the list error instead of being ignored.
  EXPECT_THROW(view.LayersMove(7, 1), EListError);
}

TEST_F(Layers, SetLayersCurrentSkipsDownToASelectableLayer) {
  Add("1");
  Add("2");
  view.GetLayer(2)->Selectable = false;
  view.GetLayer(1)->Selectable = false;
  // Starts from layer 0, because the last Add left layer 2 current and the next call must show a
  // real change of selection.
  view.SetLayersCurrent(0);
  // Layers 2 and 1 both refuse selection, so the search goes down to 0. Once layer 1 is selectable
  // again, the same request stops at 1.
  view.SetLayersCurrent(2);
  EXPECT_EQ(view.GetLayersCurrent(), 0);
  view.GetLayer(1)->Selectable = true;
  view.SetLayersCurrent(2);
  EXPECT_EQ(view.GetLayersCurrent(), 1);
}

TEST_F(Layers, FindLayerAtFallsThroughTransparentPixels) {
  const int32_t top = Add("top");
  TKVLayer* layer = view.GetLayer(top);
  // Nothing has been painted, so both layers get the same screen box by hand. With identical
  // boxes, only the pixel's alpha decides which of them is hit.
  layer->ClientAreaBox = view.GetLayer(0)->ClientAreaBox = Rect(0, 0, 60, 60);
  view.GetLayer(0)->Selectable = true;
  TKVBitmap* alpha = layer->Bitmap->GetAlphaChannel();
  alpha->Fill(0);
  const int32_t x = layer->ConvXBmp2Scr(3), y = layer->ConvYBmp2Scr(3);
  EXPECT_EQ(view.FindLayerAt(x, y), 0);
  // With this option a fully transparent pixel counts as a hit, so the top layer is found at the
  // same point.
  view.SetSelectionOptions(view.GetSelectionOptions().Include(kvsoSelectTranspLayers));
  EXPECT_EQ(view.FindLayerAt(x, y), top);
  // x = 61 is past the right edge of both boxes, which gives -1 for no layer.
  EXPECT_EQ(view.FindLayerAt(61, 10), -1);
}

TEST_F(Layers, GripSquaresOfTheCurrentLayer) {
  // The box is 100 x 50, so the middle of its top side is (60, 10). The corner probes lie 4 pixels
  // off the corner, (106, 64) even below the box, so a grip reaches to both sides of the edge. The
  // centre (60, 35) belongs to no grip.
  view.GetLayer(0)->ClientAreaBox = Rect(10, 10, 110, 60);
  EXPECT_EQ(view.FindLayerGrip(60, 10), kvTopSide);
  EXPECT_EQ(view.FindLayerGrip(14, 14), kvLeftTop);
  EXPECT_EQ(view.FindLayerGrip(106, 64), kvRightBottom);
  EXPECT_EQ(view.FindLayerGrip(60, 35), kvNone);
}

TEST_F(Layers, SyncBringsEveryLayerToTheLargestSize) {
  const int32_t top = Add("big");
  view.GetLayer(top)->Bitmap->Allocate(50, 20, kv24RGB);
  // Width and height are maximised separately: 40 x 30 and 50 x 20 give 50 x 30, a size neither
  // layer had before.
  view.SetLayersSync(true);
  for (int32_t i = 0; i < view.GetLayersCount(); ++i) {
    EXPECT_EQ(view.GetLayer(i)->Bitmap->GetWidth(), 50);
    EXPECT_EQ(view.GetLayer(i)->Bitmap->GetHeight(), 30);
  }
  EXPECT_EQ(view.GetLayersWidth(), 50);
  TKVBitmap& base = *view.GetLayer(0)->Bitmap;
  // Column 45 lies beyond the base layer's original 40 columns, while column 5 below is original
  // image and stays opaque.
  EXPECT_EQ(base.GetAlphaChannel()->GetScanLine(5)[45], 0);  // grown area is transparent
  EXPECT_EQ(base.GetAlphaChannel()->GetScanLine(5)[5], 255);
}

// The steps share both layers and dest, so each position or transparency set here carries over
// until a later step changes it.
TEST(LayersMerge, CoverageAlphaAndBlending) {
  TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr);
  Fill24(*lower.Bitmap, 4, 4, TRGB{10, 20, 30});
  Fill24(*upper.Bitmap, 4, 4, TRGB{200, 100, 50});
  TKVBitmap dest;

  // Side by side, opaque: each pixel from its layer, background transparent where neither lies.
  upper.PosX = 4;
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, false);
  ASSERT_EQ(dest.GetWidth(), 8);
  ASSERT_EQ(dest.GetHeight(), 4);
  EXPECT_FALSE(dest.GetHasAlphaChannel());
  EXPECT_TRUE(Pixel(dest, 1, 1) == (TRGB{10, 20, 30}));
  EXPECT_TRUE(Pixel(dest, 5, 1) == (TRGB{200, 100, 50}));

  // The upper layer now covers rows 2 to 5 and the lower one rows 0 to 3. Pixel (5, 0) is right of
  // the lower layer and above the upper one, so it takes the background colour with alpha 0, and
  // dest needs an alpha channel.
  upper.PosY = 2;
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, false);
  ASSERT_TRUE(dest.GetHasAlphaChannel());
  EXPECT_TRUE(Pixel(dest, 5, 0) == TColor2TRGB(clBlue));
  EXPECT_EQ(dest.GetAlphaChannel()->GetScanLine(0)[5], 0);

  // Negative positions shift both layers.
  upper.PosX = -2;
  upper.PosY = 0;
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, false);
  // The upper layer spans columns -2 to 1 and the lower one 0 to 3, which makes 6 columns.
  // Everything shifts right by 2, so the lower layer's last column lands at 5.
  EXPECT_EQ(dest.GetWidth(), 6);
  EXPECT_TRUE(Pixel(dest, 0, 0) == (TRGB{200, 100, 50}));
  EXPECT_TRUE(Pixel(dest, 5, 0) == (TRGB{10, 20, 30}));

  // Half transparent over opaque.
  upper.PosX = 0;
  upper.Transparency = 128;
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, false);
  EXPECT_FALSE(dest.GetHasAlphaChannel());
  // The upper layer's weight is 128/255, about 0.502. For blue that gives 200 x 0.502 + 10 x
  // 0.498, about 105.4, rounded to 105.
  const double a2 = 128 / 255.0, k = 1 - a2;
  const TRGB p = Pixel(dest, 1, 1);
  EXPECT_EQ(p.b, uint8_t(std::nearbyint(200 * a2 + 10 * k)));
  EXPECT_EQ(p.g, uint8_t(std::nearbyint(100 * a2 + 20 * k)));
  EXPECT_EQ(p.r, uint8_t(std::nearbyint(50 * a2 + 30 * k)));

  // Cropped to the layers' union.
  upper.Transparency = 255;
  lower.PosX = 3;
  upper.PosX = 5;
  // The layers cover columns 3 to 8, so cropping leaves 6 columns starting with the lower layer.
  // Without cropping the result starts at column 0 and is 9 wide.
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, true);
  EXPECT_EQ(dest.GetWidth(), 6);
  EXPECT_TRUE(Pixel(dest, 0, 0) == (TRGB{10, 20, 30}));
  KVLayersMerge(&lower, &upper, nullptr, &dest, rfNone, clBlue, false);
  EXPECT_EQ(dest.GetWidth(), 9);
}

namespace {
// Painting needs a laid-out view, so this fixture hosts one in a visible form. The globals are
// initialised before the view is created.
class WindowLayers : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TKelvoraView>();
    form = ShowWithClient(*view, 400, 300, clGray);
  }
  void TearDown() override {
    // The view goes before the form that hosts it. The members are declared in the order that
    // would give the same sequence on implicit destruction.
    view.reset();
    form.reset();
  }
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TKelvoraView> view;
};
}  // namespace

TEST_F(WindowLayers, AMaskLayerShowsTheLowerLayerWhereItIsZero) {
  Fill24(*view->GetKVBitmap(), 100, 100, TColor2TRGB(clRed));
  view->Update();
  const int32_t upper = view->LayersAdd();
  Fill24(*view->GetLayer(upper)->Bitmap, 100, 100, TColor2TRGB(clBlue));
  const int32_t mask = view->LayersAdd();
  TKVLayer& maskLayer = *view->GetLayer(mask);
  maskLayer.IsMask = true;
  // The mask takes effect even though it is not visible itself: 255 in the left half keeps the
  // upper layer, 0 in the right half lets the base show through.
  maskLayer.Visible = false;
  // One byte per pixel, so a row can be indexed directly by x in the loop below.
  maskLayer.Bitmap->Allocate(100, 100, kv8g);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) maskLayer.Bitmap->GetScanLine(y)[x] = x < 50 ? 255 : 0;
  view->SetEnableAlphaChannel(true);
  view->SetLayersCurrent(0);
  TBitmap frame = Bitmap24(400, 300, clBlack);
  view->PaintToEx(&frame, nullptr, nullptr);
  const auto shown = [&](int32_t x, int32_t y) { return frame.Canvas().GetPixel(x, y); };
  const int32_t ox = view->GetOffsetX(), oy = view->GetOffsetY();
  // Opaque drawing rounds a channel by at most one.
  const auto near = [](TColor a, TColor b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 1) return false;
    return true;
  };
  EXPECT_TRUE(near(shown(ox + 10, oy + 10), clBlue));
  EXPECT_TRUE(near(shown(ox + 80, oy + 10), clRed));
  // The upper layer's own alpha came back afterwards.
  EXPECT_TRUE(!view->GetLayer(upper)->Bitmap->GetHasAlphaChannel() ||
              view->GetLayer(upper)->Bitmap->GetAlphaChannel()->GetScanLine(10)[80] == 255);
}

TEST_F(WindowLayers, GripsAndOuterOfTheCurrentLayerInTheComposition) {
  Fill24(*view->GetKVBitmap(), 100, 100, TColor2TRGB(clRed));
  view->Update();
  const int32_t top = view->LayersAdd();
  TKVLayer& layer = *view->GetLayer(top);
  Fill24(*layer.Bitmap, 20, 20, TColor2TRGB(clBlue));
  layer.PosX = 30;
  layer.PosY = 30;
  layer.DrawOuter = true;
  view->Update();
  TBitmap frame = Bitmap24(400, 300, clBlack);
  view->PaintToEx(&frame, nullptr, nullptr);
  const TRect box = layer.ClientAreaBox;
  // The box is in view coordinates: the layer's position 30 plus the view's offset, with right and
  // bottom exclusive at 30 + 20 = 50.
  EXPECT_EQ(box, Rect(view->GetOffsetX() + 30, view->GetOffsetY() + 30, view->GetOffsetX() + 50,
                      view->GetOffsetY() + 50));
  EXPECT_EQ(frame.Canvas().GetPixel(box.Left + 5, box.Top + 5), clBlue);
  // The frame's corner is outside the layer, so it shows what DrawOuter paints there and not the
  // black the frame was filled with.
  EXPECT_EQ(frame.Canvas().GetPixel(0, 0), TColor(0x616161));
}

TEST_F(Layers, ALayerFromTheSelectionHoldsItsPixelsAtItsPlace) {
  // Makes the selection coordinates bitmap pixels, so 5 to 15 yields a layer 10 pixels wide placed
  // at 5.
  view.SelectionBase = kvsbBitmap;
  view.Select(5, 6, 15, 16);
  // Read before the layer is created, because afterwards GetKVBitmap refers to the new current
  // layer.
  const TRGB corner = Pixel(*view.GetKVBitmap(), 5, 6);
  const int32_t index = view.LayersCreateFromSelection();
  EXPECT_EQ(index, 1);
  EXPECT_EQ(view.GetLayersCurrent(), 1);
  TKVLayer& layer = *view.GetLayer(1);
  EXPECT_EQ(layer.Bitmap->GetWidth(), 10);
  EXPECT_EQ(layer.PosX, 5);
  EXPECT_EQ(layer.PosY, 6);
  EXPECT_TRUE(Pixel(*layer.Bitmap, 0, 0) == corner);
}

TEST_F(WindowLayers, AMagnifierShowsTheAreaAroundItsCentreEnlarged) {
  FillPattern(*view, 100, 100, 3);
  view->Update();
  const int32_t top = view->LayersAdd();
  TKVLayer& lens = *view->GetLayer(top);
  Fill24(*lens.Bitmap, 20, 20, TColor2TRGB(clBlue));
  lens.PosX = lens.PosY = 40;
  lens.Magnify.Enabled = true;
  lens.Magnify.Source = kvmBackgroundLayer;
  lens.Magnify.Rate = 0.5;  // below 1: an ordinary layer
  // Making the base current also lets GetKVBitmap return the background further down, which the
  // lens pixels are compared with.
  view->SetLayersCurrent(0);
  TBitmap frame = Bitmap24(400, 300, clBlack);
  view->PaintToEx(&frame, nullptr, nullptr);
  const int32_t ox = view->GetOffsetX(), oy = view->GetOffsetY();
  EXPECT_EQ(frame.Canvas().GetPixel(ox + 41, oy + 41), clBlue);

  lens.Magnify.Rate = 2.0;
  view->PaintToEx(&frame, nullptr, nullptr);
  TKVBitmap& base = *view->GetKVBitmap();
  const auto shown = [&](int32_t x, int32_t y) { return TColor2TRGB(frame.Canvas().GetPixel(ox + x, oy + y)); };
  // 11 source pixels (45..55) over 20: pixel i shows 45 + trunc(i x 11 / 20).
  EXPECT_TRUE(shown(40, 40) == PixelOf(base, 45, 45));
  EXPECT_TRUE(shown(42, 40) == PixelOf(base, 46, 45));
  EXPECT_TRUE(shown(59, 59) == PixelOf(base, 55, 55));

  lens.Magnify.Style = kvmEllipse;
  view->SetEnableAlphaChannel(true);
  view->PaintToEx(&frame, nullptr, nullptr);
  EXPECT_TRUE(shown(40, 40) == PixelOf(base, 40, 40));  // outside the ellipse: the image below
  // Pixel 10 of the lens shows 45 + trunc(110 / 20) = 50, so at the centre the enlarged image
  // meets the original position.
  EXPECT_TRUE(shown(50, 50) == PixelOf(base, 45 + 10 * 11 / 20, 45 + 10 * 11 / 20));
}
