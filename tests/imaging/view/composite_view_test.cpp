/*
 * Drives a composite view through its two attached components. One test checks that both exist
 * from the start and point back at the view; the others load a PNG 13 pixels wide through the IO
 * component and then look at the progress calls, the bitmap and the painted window surface. The
 * loads read from the directory in BRELLWICK_TEST_DATA.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/composite_view.h"
#include "imaging/core/view_globals.h"
#include "platform/canvas.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

TEST(CompositeView, HasBothComponentsFromConstruction) {
  TKelvora view;
  ASSERT_EQ(view.ComponentCount(), 2);  // before anything asked for them
  TKelvoraIO* io = view.GetKelvoraIO();
  TKelvoraProc* proc = view.GetKelvoraProc();
  // Either order of the two is accepted; only their identity counts.
  EXPECT_TRUE((view.Components(0) == io && view.Components(1) == proc) ||
              (view.Components(0) == proc && view.Components(1) == io));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(view.GetKelvoraIO(), io);
    EXPECT_EQ(view.GetKelvoraProc(), proc);
  }
  EXPECT_EQ(io->GetAttachedKelvora(), &view);
  EXPECT_EQ(proc->GetAttachedKelvora(), &view);
  EXPECT_EQ(view.ComponentCount(), 2);
}

TEST(CompositeView, ProgressSetAfterConstructionHearsALoad) {
  TKelvora view;
  std::vector<int32_t> percents;
  view.SetOnProgress([&](void*, int32_t percent) { percents.push_back(percent); });
  view.GetKelvoraIO()->LoadFromFile(std::string(BRELLWICK_TEST_DATA) + "/png/rgb8.png");
  ASSERT_FALSE(view.GetKelvoraIO()->Aborting);
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(view.GetKVBitmap()->GetWidth(), 13);
}

TEST(CompositeView, ShowsALoadedPngInAWidgetTree) {
  KVInitViewGlobals();
  auto form = std::make_unique<QWidget>();
  form->resize(160, 120);
  form->show();
  auto view = std::make_unique<TKelvora>();
  view->SetParentWindow(form.get());
  view->SetBounds(0, 0, 100, 80);
  view->GetKelvoraIO()->LoadFromFile(std::string(BRELLWICK_TEST_DATA) + "/png/rgb8.png");
  ASSERT_FALSE(view->GetKelvoraIO()->Aborting);
  view->Update();
  ProcessEvents();
  view->PaintRect(Rect(0, 0, view->ClientWidth(), view->ClientHeight()));
  TBitmap& shown = const_cast<TBitmap&>(view->WindowSurface());
  TKVBitmap& image = *view->GetKVBitmap();
  int32_t wrong = 0;
  for (const TPoint p : {TPoint{0, 0}, TPoint{12, 0}, TPoint{6, 5}, TPoint{12, 10}}) {
    const TRGB want = PixelOf(image, p.x, p.y);
    // XBmp2Scr and YBmp2Scr map each bitmap pixel to the client area, so the check does not assume
    // where the view places the image.
    const TColor got = shown.Canvas().GetPixel(view->XBmp2Scr(p.x), view->YBmp2Scr(p.y));
    // A TColor keeps red in its lowest byte: r 255, g 128, b 0 gives 0x0080FF.
    wrong += got != TColor(want.r | want.g << 8 | want.b << 16);
  }
  EXPECT_EQ(wrong, 0);
  // The view goes first because the form is its parent window.
  view.reset();
  form.reset();
}

}  // namespace
