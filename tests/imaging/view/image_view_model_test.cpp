// The image view's state after construction, its selection mask and its simple setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imaging/view/image_view.h"
#include "platform/canvas.h"
#include "platform/control.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Looks at the raw bytes of the structure, any padding between its fields included, so it holds
// only when the whole object was cleared as memory. One field set to a nonzero value is enough to
// fail it.
bool IsZeroed(const TKVBitmapInfo& info) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  return std::all_of(bytes, bytes + sizeof(info), [](uint8_t b) { return b == 0; });
}

// A property's value beside its default, both as numbers.
struct TDefault {
  // Takes the two values in whatever types the caller has (bool, int, enum, double) and turns both
  // into double, so that one list can hold every row. A bool becomes 0 or 1 and an enum its
  // number, which means two different enums with equal numbers compare as equal.
  template <typename A, typename E>
  TDefault(const char* n, A a, E e) : name(n), actual(double(a)), expected(double(e)) {}
  // Points to a string literal of the table and is not copied; it labels the row when a check
  // fails.
  const char* name;
  double actual;
  double expected;
};
}  // namespace

// Only getters and public fields are read before the checks, so the result is the work of the
// constructor alone. A default changed in the constructor has to change in this table too, and a
// new property is covered only once it has a row.
TEST(ImageViewModel, ANewViewHasEveryDefaultAndNoEvent) {
  TKelvoraView view;
  // Values that are not plain numbers are first reduced to one: sets through Bits(), the wallpaper
  // and the mask through a bool, the popup menu through a comparison with nullptr.
  const std::vector<TDefault> defaults = {
      {"LayersSync", view.GetLayersSync(), false},
      {"LayersDrawBox", view.GetLayersDrawBox(), false},
      {"HScrollScale", view.GetHScrollScale(), 1.0},
      {"VScrollScale", view.GetVScrollScale(), 1.0},
      {"HScrollBarShown", view.GetHScrollBarShown(), false},
      {"VScrollBarShown", view.GetVScrollBarShown(), false},
      {"ScrollBarsAlwaysVisible", view.GetScrollBarsAlwaysVisible(), false},
      {"FlatScrollBars", view.GetFlatScrollBars(), false},
      {"AutoFit", view.AutoFit, false},
      {"AutoStretch", view.AutoStretch, false},
      {"AutoShrink", view.AutoShrink, false},
      {"ZoomFilter", view.GetZoomFilter(), rfNone},
      {"DelayZoomFilter", view.DelayZoomFilter, false},
      {"SavedZoomFilter", view.GetSavedZoomFilter(), rfNone},
      {"DelayedFilterTicks", view.GetDelayedFilterTicks(), 0},
      {"OutlineDelayTicks", view.GetOutlineDelayTicks(), 0},
      {"DelayedFilterReload", view.GetDelayedFilterReload(), 4},
      {"OutlineDelayReload", view.GetOutlineDelayReload(), 2},
      {"VScrollBar.LineStep", view.VScrollBarParams.LineStep, -1},
      {"VScrollBar.PageStep", view.VScrollBarParams.PageStep, -1},
      {"VScrollBar.Tracking", view.VScrollBarParams.Tracking, true},
      {"HScrollBar.LineStep", view.HScrollBarParams.LineStep, -1},
      {"HScrollBar.PageStep", view.HScrollBarParams.PageStep, -1},
      {"HScrollBar.Tracking", view.HScrollBarParams.Tracking, true},
      {"Wheel.InvertWheel", view.MouseWheelParams.InvertWheel, false},
      {"Wheel.Action", view.MouseWheelParams.Action, kvmwZoom},
      {"Wheel.Variation", view.MouseWheelParams.Variation, kvmwPercentage},
      {"Wheel.Value", view.MouseWheelParams.Value, 8},
      {"Wheel.ZoomPosition", view.MouseWheelParams.ZoomPosition, kvmwCenter},
      {"BackBuffer.Format", view.GetBackBuffer()->GetPixelFormat(), pf24bit},
      {"BackBuffer.Width", view.GetBackBuffer()->GetWidth(), 0},
      {"BackBuffer.Height", view.GetBackBuffer()->GetHeight(), 0},
      {"BackBufferRows", static_cast<double>(view.GetBackBufferRows().size()), 0},
      {"DibHeader zeroed", IsZeroed(view.GetDibHeader()), true},
      {"ForceDrawDib", view.GetForceDrawDib(), false},
      {"LastWindowId", static_cast<double>(view.GetLastWindowId()), 0},
      {"LayoutReentered", view.GetLayoutReentered(), false},
      {"InvalidateAfterLayout", view.GetInvalidateAfterLayout(), true},
      {"DrawVersion", view.GetDrawVersion(), false},
      {"DoubleBuffer", view.DoubleBuffer, true},
      {"BackgroundStyle", view.GetBackgroundStyle(), kvbsSolid},
      {"WallPaper empty", view.GetWallPaper().Empty(), true},
      {"WallPaperStyle", view.GetWallPaperStyle(), kvwoNormal},
      {"ChessboardSize", view.GetChessboardSize(), 16},
      {"ChessboardBrushStyle", view.GetChessboardBrushStyle(), bsSolid},
      {"GradientEndColor", static_cast<double>(view.GetGradientEndColor()), static_cast<double>(0xFF0000)},
      {"DisplayGrid", view.GetDisplayGrid(), false},
      {"Mask empty", view.GetSelectionMask()->IsEmpty(), true},
      {"MaskDepth", view.GetMaskDepth(), 1},
      {"SelectionValue", view.GetSelectionValue(), 1},
      {"SelectionBase", view.SelectionBase, kvsbClientArea},
      {"SavedSelectionBase", view.GetSavedSelectionBase(), kvsbClientArea},
      {"SelColor1", static_cast<double>(view.GetSelColor1()), static_cast<double>(clBlack)},
      {"SelColor2", static_cast<double>(view.GetSelColor2()), static_cast<double>(clWhite)},
      {"GripPenColor", static_cast<double>(view.GetGripPenColor()), static_cast<double>(clBlack)},
      {"GripBrushColor", static_cast<double>(view.GetGripBrushColor()), static_cast<double>(clWhite)},
      {"GripBrushStyle", view.GetGripBrushStyle(), bsSolid},
      {"GripSize", view.GetGripSize(), 5},
      {"ExtendedGrips", view.GetExtendedGrips(), true},
      {"SelectionAspectRatio", view.GetSelectionAspectRatio(), -1.0},
      {"FixedSelectionWidth", view.GetFixedSelectionWidth(), 100},
      {"FixedSelectionHeight", view.GetFixedSelectionHeight(), 100},
      {"VisibleSelection", view.GetVisibleSelection(), true},
      {"SavedSelections", view.GetSavedSelectionCount(), 0},
      {"MagicWandTolerance", view.MagicWandTolerance, 15},
      {"MagicWandMaxFilter", view.MagicWandMaxFilter, false},
      {"MagicWandMode", view.MagicWandMode, kvwInclusive},
      {"DelayTimer", view.GetDelayTimer(), -20},
      {"OutlinePhase", view.GetOutlinePhase(), 0},
      {"ResizingGrip", view.GetResizingGrip(), kvNone},
      {"MovingGrip", view.GetMovingGrip(), -1},
      {"MouseInteract", static_cast<double>(view.GetMouseInteract().Bits()), 0},
      {"MouseScrollRate", view.MouseScrollRate, 1.0},
      {"ZoomSelectionAspectRatio", view.ZoomSelectionAspectRatio, true},
      {"EnableShiftKey", view.EnableShiftKey, true},
      {"ForceAltKey", view.ForceAltKey, false},
      {"MovingLayer", view.GetMovingLayer(), -1},
      {"LayerGrip", view.GetLayerGrip(), kvNone},
      {"ScrollingByMouse", view.GetScrollingByMouse(), false},
      {"EnableAlphaChannel", view.GetEnableAlphaChannel(), false},
      {"Align", view.GetAlign(), alNone},
      {"Anchors", static_cast<double>(view.GetAnchors().Bits()), static_cast<double>(TAnchors{akLeft, akTop}.Bits())},
      {"DragMode", view.GetDragMode(), dmManual},
      {"DragCursor", view.GetDragCursor(), crDrag},
      {"ShowHint", view.GetShowHint(), false},
      {"ParentShowHint", view.GetParentShowHint(), true},
      {"PopupMenu", view.GetPopupMenu() == nullptr, true},
      {"TabStop", view.GetTabStop(), false},
  };
  // Comparing doubles exactly works because the defaults are whole numbers that a double holds
  // without rounding. EXPECT lets the loop go on, so one run names every default that differs.
  for (const TDefault& d : defaults) EXPECT_EQ(d.actual, d.expected) << d.name;

  // A handler converts to true once something is assigned to it, so a handler that the constructor
  // installed for the view's own use would show up here.
  const std::vector<std::pair<const char*, bool>> events = {
      {"OnViewChange", bool(view.OnViewChange)},
      {"OnPaint", bool(view.OnPaint)},
      {"OnDrawBackBuffer", bool(view.OnDrawBackBuffer)},
      {"OnSelectionChange", bool(view.OnSelectionChange)},
      {"OnSelectionChanging", bool(view.OnSelectionChanging)},
      {"OnBeforeSelectionChange", bool(view.OnBeforeSelectionChange)},
      {"OnMouseInSel", bool(view.OnMouseInSel)},
      {"OnMouseInResizingGrip", bool(view.OnMouseInResizingGrip)},
      {"OnZoomIn", bool(view.OnZoomIn)},
      {"OnZoomOut", bool(view.OnZoomOut)},
      {"OnLayerNotify", bool(view.OnLayerNotify)},
      {"OnSpecialKey", bool(view.OnSpecialKey)},
      {"OnDrawBackground", bool(view.OnDrawBackground)},
      {"OnDrawCanvas", bool(view.OnDrawCanvas)},
      {"OnDrawLayerBox", bool(view.OnDrawLayerBox)},
      {"OnDrawLayerGrip", bool(view.OnDrawLayerGrip)},
      {"OnDrawPolygon", bool(view.OnDrawPolygon)},
      {"OnTransitionStop", bool(view.OnTransitionStop)},
      {"OnImageChange", bool(view.OnImageChange)},
      {"OnDShowNewFrame", bool(view.OnDShowNewFrame)},
      {"OnDShowEvent", bool(view.OnDShowEvent)},
      {"OnStartDrag", bool(view.OnStartDrag)},
      {"OnDragOver", bool(view.OnDragOver)},
      {"OnDragDrop", bool(view.OnDragDrop)},
      {"OnEndDrag", bool(view.OnEndDrag)},
  };
  for (const auto& [name, assigned] : events) EXPECT_FALSE(assigned) << name;
}

// ---- the selection mask ----

namespace {
// Keeps its selection mask at 8 bits per pixel.
class TDeepMaskView : public TKelvoraView {
public:
  // Runs after the base constructor, which leaves the depth at 1, and before any Update, so the
  // first mask made for an image already gets 8 bits per pixel.
  TDeepMaskView() { maskDepth_ = 8; }
};
}  // namespace

// Update brings the mask in line with the image. A new image size gives a cleared mask of that
// size, while an Update at the same size must leave the pixels alone, or each refresh would lose
// the user's selection.
TEST(ImageViewMask, FollowsTheImageSizeAndKeepsItsPixelsOtherwise) {
  TKelvoraView view;
  EXPECT_TRUE(view.GetSelectionMask()->IsEmpty());
  EXPECT_EQ(view.GetMaskDepth(), 1);
  FillPattern(view, 40, 30, 1);
  view.Update();
  // Fetched once and used across both later updates: the view has to resize this same mask object,
  // not replace it, or the pointer would dangle.
  TKVMask* mask = view.GetSelectionMask();
  EXPECT_EQ(mask->GetWidth(), 40);
  EXPECT_EQ(mask->GetHeight(), 30);
  EXPECT_EQ(mask->GetBitsPerPixel(), 1);
  // Empty means that no pixel is set, not that the mask has no size: here it measures 40 x 30 and
  // is still empty.
  EXPECT_TRUE(mask->IsEmpty());
  mask->SetPixel(3, 4, 1);
  // The last column and row of a 40 x 30 mask, so the check also reaches the far corner.
  mask->SetPixel(39, 29, 1);
  view.Update();
  EXPECT_EQ(mask->GetPixel(3, 4), 1);
  EXPECT_EQ(mask->GetPixel(39, 29), 1);
  // One more column is enough to count as a new size; the pixel set at (3, 4) is gone after the
  // next Update although it lies inside both sizes.
  FillPattern(view, 41, 30, 1);
  view.Update();
  EXPECT_EQ(mask->GetWidth(), 41);
  EXPECT_EQ(mask->GetPixel(3, 4), 0);
  EXPECT_TRUE(mask->IsEmpty());
}

// The depth belongs to the view, not to the image: it has to outlast a 0 x 0 image, at which the
// mask shrinks to width 0, and apply again when an image of 12 x 8 arrives.
TEST(ImageViewMask, ASizeChangeReallocatesAtTheKeptDepthAlsoAcrossAnEmptyImage) {
  TDeepMaskView view;
  FillPattern(view, 20, 10, 1);
  view.Update();
  EXPECT_EQ(view.GetSelectionMask()->GetBitsPerPixel(), 8);
  // 200 needs more than one bit, so this pixel makes use of the deeper mask.
  view.GetSelectionMask()->SetPixel(1, 1, 200);
  view.GetKVBitmap()->Allocate(0, 0, kv24RGB);
  view.Update();
  EXPECT_EQ(view.GetSelectionMask()->GetWidth(), 0);
  // The new size still contains (1, 1), so the 0 read there below comes from a cleared mask and
  // not from a coordinate outside it.
  FillPattern(view, 12, 8, 1);
  view.Update();
  TKVMask* mask = view.GetSelectionMask();
  EXPECT_EQ(mask->GetBitsPerPixel(), 8);
  EXPECT_EQ(mask->GetWidth(), 12);
  EXPECT_EQ(mask->GetPixel(1, 1), 0);
  EXPECT_TRUE(mask->IsEmpty());
}

// The pixel is written straight into the mask, without a selection method, so DeSelect has to
// clear the mask itself and not just forget a recorded outline.
TEST(ImageViewMask, DeSelectEmptiesTheMask) {
  TKelvoraView view;
  FillPattern(view, 10, 10, 1);
  view.Update();
  view.GetSelectionMask()->SetPixel(5, 5, 1);
  // Without this check the test could pass on a mask that never took the pixel.
  ASSERT_FALSE(view.GetSelectionMask()->IsEmpty());
  view.DeSelect();
  EXPECT_TRUE(view.GetSelectionMask()->IsEmpty());
  EXPECT_EQ(view.GetSelectionMask()->GetPixel(5, 5), 0);
  EXPECT_FALSE(view.GetSelected());
}

// ---- setters ----

TEST(ImageViewSetters, StoreAndLayOutAsEachOneShould) {
  // One setter call with its expected effect. The functions take the view as an argument because
  // the loop below makes a new one for each case.
  struct TCase {
    const char* name;
    // Makes the one call under test.
    std::function<void(TRecordingView&)> set;
    // Reads the value back through the getters, so a setter that lays out but forgets to store
    // fails as well.
    std::function<bool(TRecordingView&)> stored;
    // The exact number of layouts the call may cause: 0 is as much a requirement as 1, since a
    // needless layout costs a redraw and a missed one leaves the old picture on screen.
    int layouts;
  };
  // The wallpaper case captures this picture by reference, so it has to outlive the loop over the
  // cases.
  TPicture picture;
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(3, 2);
  // A single marked pixel lets the wallpaper case check the contents of the copy and not just its
  // width of 3.
  source.Canvas().SetPixel(1, 1, clRed);
  picture.Assign(source);
  // The "unchanged" rows pass the value a new view already has. SetZoomFilter, SetCenter and
  // SetWallPaperStyle then do no layout, but SetBackgroundStyle does one even so.
  // SetChessboardStyle and SetLayersSync store a new value without any layout.
  const std::vector<TCase> cases = {
      {"SetBackgroundStyle unchanged", [](TRecordingView& v) { v.SetBackgroundStyle(kvbsSolid); },
       [](TRecordingView& v) { return v.GetBackgroundStyle() == kvbsSolid; }, 1},
      {"SetBackgroundStyle", [](TRecordingView& v) { v.SetBackgroundStyle(kvbsChessboard); },
       [](TRecordingView& v) { return v.GetBackgroundStyle() == kvbsChessboard; }, 1},
      {"SetZoomFilter unchanged", [](TRecordingView& v) { v.SetZoomFilter(rfNone); },
       [](TRecordingView& v) { return v.GetSavedZoomFilter() == rfNone; }, 0},
      {"SetZoomFilter", [](TRecordingView& v) { v.SetZoomFilter(rfBicubic); },
       [](TRecordingView& v) { return v.GetZoomFilter() == rfBicubic && v.GetSavedZoomFilter() == rfBicubic; }, 1},
      {"SetDisplayGrid", [](TRecordingView& v) { v.SetDisplayGrid(true); },
       [](TRecordingView& v) { return v.GetDisplayGrid(); }, 1},
      {"SetCenter unchanged", [](TRecordingView& v) { v.SetCenter(true); }, [](TRecordingView& v) { return v.GetCenter(); },
       0},
      {"SetCenter", [](TRecordingView& v) { v.SetCenter(false); }, [](TRecordingView& v) { return !v.GetCenter(); }, 1},
      {"SetScrollBarsAlwaysVisible", [](TRecordingView& v) { v.SetScrollBarsAlwaysVisible(true); },
       [](TRecordingView& v) { return v.GetScrollBarsAlwaysVisible(); }, 1},
      {"SetEnableAlphaChannel", [](TRecordingView& v) { v.SetEnableAlphaChannel(true); },
       [](TRecordingView& v) { return v.GetEnableAlphaChannel(); }, 1},
      {"SetChessboardStyle", [](TRecordingView& v) { v.SetChessboardStyle(8, bsCross); },
       [](TRecordingView& v) { return v.GetChessboardSize() == 8 && v.GetChessboardBrushStyle() == bsCross; }, 0},
      {"SetGradientEndColor", [](TRecordingView& v) { v.SetGradientEndColor(clRed); },
       [](TRecordingView& v) { return v.GetGradientEndColor() == clRed; }, 1},
      {"SetWallPaperStyle unchanged", [](TRecordingView& v) { v.SetWallPaperStyle(kvwoNormal); },
       [](TRecordingView& v) { return v.GetWallPaperStyle() == kvwoNormal; }, 0},
      {"SetWallPaperStyle", [](TRecordingView& v) { v.SetWallPaperStyle(kvwoTile); },
       [](TRecordingView& v) { return v.GetWallPaperStyle() == kvwoTile; }, 1},
      {"SetLayersSync", [](TRecordingView& v) { v.SetLayersSync(true); },
       [](TRecordingView& v) { return v.GetLayersSync(); }, 0},
      {"SetLayersDrawBox", [](TRecordingView& v) { v.SetLayersDrawBox(true); },
       [](TRecordingView& v) { return v.GetLayersDrawBox(); }, 1},
      {"SetWallPaper", [&](TRecordingView& v) { v.SetWallPaper(&picture); },
       [](TRecordingView& v) {
         // The graphic comes back as const while its Canvas() is called on a non-const bitmap,
         // hence the cast; the pixel is only read. The null test stands first so that a missing
         // graphic fails the case instead of crashing it.
         const TBitmap* copy = v.GetWallPaper().GetGraphic();
         return copy && copy->GetWidth() == 3 && const_cast<TBitmap*>(copy)->Canvas().GetPixel(1, 1) == clRed;
       },
       1},
  };
  for (const TCase& c : cases) {
    // A new view for each case keeps the starting values at their defaults, on which the
    // "unchanged" rows depend.
    TRecordingView view;
    // Taken after construction, so that layouts made while the view was being built do not count
    // for the setter.
    const int before = view.layouts;
    c.set(view);
    EXPECT_TRUE(c.stored(view)) << c.name;
    EXPECT_EQ(view.layouts - before, c.layouts) << c.name;
  }
}

// The caller may change or free its picture after SetWallPaper, and the view must go on showing
// what it was given. Passing null removes the wallpaper.
TEST(ImageViewSetters, TheWallPaperIsTheViewsOwnCopy) {
  TKelvoraView view;
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(4, 4);
  bitmap.Canvas().SetPixel(0, 0, clLime);
  TPicture picture;
  picture.Assign(bitmap);
  view.SetWallPaper(&picture);
  // Both the bitmap and the picture turn red, so a view that still shared either of them would no
  // longer read lime.
  bitmap.Canvas().SetPixel(0, 0, clRed);
  picture.Assign(bitmap);
  const TBitmap* copy = view.GetWallPaper().GetGraphic();
  // Stops the test here, since the next line reads through the pointer.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(const_cast<TBitmap*>(copy)->Canvas().GetPixel(0, 0), clLime);
  view.SetWallPaper(nullptr);
  EXPECT_TRUE(view.GetWallPaper().Empty());
}

// The call goes through a reference to the base class, as code that knows only controls would make
// it. Both the stored cursor and the one shown have to follow, as no gesture is under way that
// could show another.
TEST(ImageViewCursor, SetCursorThroughTheControlSetsTheBaseCursor) {
  TKelvoraView view;
  TControl& control = view;
  control.SetCursor(1782);
  EXPECT_EQ(view.GetCursor(), 1782);
  EXPECT_EQ(view.GetShownCursor(), 1782);
}
