// The thumbnail grid driven through its window: selection by mouse and keys, the wheel, play mode,
// sorting and filling from a folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"

namespace {

// A shown grid of 100 x 100 cells with borders 4 in a 400 x 300 client, four columns.
struct TShownGrid : TParentedGrid {
  // The handler is set before the items are appended, so selects may already hold entries when a
  // test starts, and tests that count events clear it first. The lambda holds this, so the struct
  // must stay where it was built.
  explicit TShownGrid(int32_t count, int32_t columns = 4) : TParentedGrid(400, 300) {
    grid->SetBorderStyle(bsNone);
    grid->SetGridWidth(columns);
    grid->OnImageSelect = [this](void*, int32_t idx) { selects.push_back(idx); };
    for (int32_t i = 0; i < count; ++i) grid->AppendImage();
    form->show();
    ProcessAll();
  }
  QWidget* Window() { return grid->AllocatedHandle(); }
  // The middle of item idx's cell, in the window.
  QPoint Centre(int32_t idx) {
    // Item positions are in the scrolled picture, so the view offset comes off before the half
    // cell is added. With four columns and no scrolling, item 5 starts at x = 4 + 104 = 108 and
    // its middle is at 158.
    return QPoint(grid->GetImageX(idx) - grid->GetViewX() + 50, grid->GetImageY(idx) - grid->GetViewY() + 50);
  }
  void Click(int32_t idx, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(Window(), Qt::LeftButton, modifiers, Centre(idx));
    ProcessAll();
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Window(), key, modifiers);
    ProcessAll();
  }
  // Sorted, so that a test can name the selected items without depending on the order in which
  // they joined the selection.
  std::vector<int32_t> SortedSelection() {
    std::vector<int32_t> list = grid->GetMultiSelection();
    std::sort(list.begin(), list.end());
    return list;
  }
  static void ProcessAll() {
    // Posted events go first and the rest of the queue after them, so paints and other deferred
    // work are done before a test looks at the grid.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  std::vector<int32_t> selects;
};

// A 50 x 20 picture of one colour, owned by the caller. TColor keeps red in its low byte, so its
// bytes go into TRGB from the highest down, and a pixel read back from a canvas compares equal to
// the same TColor.
std::unique_ptr<TKVBitmap> Solid(TColor color) {
  auto bitmap = std::make_unique<TKVBitmap>(50, 20, kv24RGB);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 50; ++x)
      bitmap->SetPixels_kv24RGB(x, y, TRGB{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)});
  return bitmap;
}

}  // namespace

TEST(ThumbnailGridInteraction, SelectingByCodeRaisesNoEventAClickDoes) {
  TShownGrid t(6);
  // Drops whatever was raised while the items were appended, so the list shows this test's own
  // actions.
  t.selects.clear();
  t.grid->SetSelectedItem(2);
  EXPECT_EQ(t.grid->GetSelectedItem(), 2);
  EXPECT_TRUE(t.selects.empty());
  // Item 2 is already current, so the event must come from the click itself and not from a change
  // of selection.
  t.Click(2);
  EXPECT_EQ(t.selects, std::vector<int32_t>{2});
  t.Click(4);
  EXPECT_EQ(t.selects, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(t.grid->GetSelectedItem(), 4);
}

TEST(ThumbnailGridInteraction, CtrlAndShiftClicks) {
  TShownGrid t(8);
  t.grid->SetEnableMultiSelect(true);
  t.Click(2);
  t.Click(2, Qt::ControlModifier);  // unselects it, leaving no current item
  EXPECT_EQ(t.grid->GetSelectedItem(), -1);
  EXPECT_FALSE(t.grid->IsSelected(2));
  // A plain click sets the anchor from which the Shift click on 5 extends, which gives the run 2
  // to 5.
  t.Click(2);
  t.Click(5, Qt::ShiftModifier);
  EXPECT_EQ(t.SortedSelection(), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(t.grid->GetSelectedItem(), 5);
  // Ctrl on a selected item takes out that item alone and leaves the rest of the run.
  t.Click(3, Qt::ControlModifier);
  EXPECT_EQ(t.SortedSelection(), (std::vector<int32_t>{2, 4, 5}));
  // Backwards from the anchor.
  t.Click(6);
  // The plain click on 6 dropped the old selection and moved the anchor, so the run now goes back
  // from 6 to 4.
  t.Click(4, Qt::ShiftModifier);
  EXPECT_EQ(t.SortedSelection(), (std::vector<int32_t>{4, 5, 6}));
}

TEST(ThumbnailGridInteraction, ShiftClickSelectsARegion) {
  TShownGrid t(12);
  t.grid->SetEnableMultiSelect(true);
  // With the region option a Shift click takes the rectangle between anchor and target instead of
  // the run of indices. Rows 0 to 2 and columns 1 to 2 give 1, 2, 5, 6, 9 and 10, while the run
  // would also hold 3, 4, 7 and 8.
  t.grid->MultiSelectionOptions = TKVMultiSelectionOptions{kvmoRegion};
  t.Click(1);                          // row 0, column 1
  t.Click(10, Qt::ShiftModifier);      // row 2, column 2
  EXPECT_EQ(t.SortedSelection(), (std::vector<int32_t>{1, 2, 5, 6, 9, 10}));
  EXPECT_EQ(t.grid->GetSelectedItem(), 10);
}

TEST(ThumbnailGridInteraction, SelectAll) {
  TShownGrid t(4);
  t.grid->SetEnableMultiSelect(true);
  t.grid->SelectAll();
  // Compared unsorted: the items are listed in index order, and the last one becomes current.
  EXPECT_EQ(t.grid->GetMultiSelection(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(t.grid->GetSelectedItem(), 3);
}

TEST(ThumbnailGridInteraction, ArrowKeys) {
  struct TCase {
    // A column count of 0 sets no fixed number of columns, and a selected value of -1 starts the
    // case with no current item.
    int32_t count, columns, selected;
    Qt::Key key;
    int32_t expected;
  };
  // Down adds a row and stops at the last item: 6 + 4 = 10, but with nine items it ends at 8. With
  // 0 columns it moves one item, to 7. Up from 2 would give -2 and stops at 0. With nothing
  // selected, Right picks item 0 and Left changes nothing.
  const TCase cases[] = {
      {12, 4, 6, Qt::Key_Down, 10}, {9, 4, 6, Qt::Key_Down, 8},  {12, 0, 6, Qt::Key_Down, 7},
      {12, 4, 6, Qt::Key_Up, 2},    {12, 4, 2, Qt::Key_Up, 0},   {12, 4, -1, Qt::Key_Right, 0},
      {12, 4, -1, Qt::Key_Left, -1}, {12, 4, 5, Qt::Key_End, 11}, {12, 4, 5, Qt::Key_Home, 0},
  };
  for (const TCase& c : cases) {
    TShownGrid t(c.count, c.columns);
    // No selection is asked for through Deselect, so -1 is not passed on as an index.
    if (c.selected >= 0)
      t.grid->SetSelectedItem(c.selected);
    else
      t.grid->Deselect();
    t.selects.clear();
    t.Key(c.key);
    EXPECT_EQ(t.grid->GetSelectedItem(), c.expected) << c.count << " " << c.columns << " " << c.selected << " " << c.key;
    // A key that moves the selection must raise exactly one event with the new index. For the Left
    // case, where nothing moves, the events are left unchecked.
    if (c.expected != c.selected) {
      EXPECT_EQ(t.selects, std::vector<int32_t>{c.expected});
    }
  }
}

TEST(ThumbnailGridInteraction, DownKeyScrollsTheNewItemIntoView) {
  TShownGrid t(40);
  t.grid->SetSelectedItem(9);  // row 2, partly visible
  t.Key(Qt::Key_Down);         // item 13, row 3
  EXPECT_EQ(t.grid->GetSelectedItem(), 13);
  EXPECT_EQ(t.grid->GetImageVisibility(13), 2);
  // The view moves just far enough to show the row and the border under it. Row 3 starts at 3 *
  // 104 + 4 = 316 and ends at 416, the border makes it 420, and a 300 pixel client leaves an
  // offset of 120.
  EXPECT_EQ(t.grid->GetViewY(), 3 * 104 + 4 + 100 + 4 - t.grid->ClientHeight());
}

TEST(ThumbnailGridInteraction, WheelNotchMovesOneRowAndReachesTheParent) {
  // Form, parent and grid are declared in this order so that they are destroyed in reverse, the
  // grid before the parent and the parent before the form that holds them.
  auto form = std::make_unique<QWidget>();
  form->resize(500, 400);
  TControl parent;
  parent.SetParentWindow(form.get());
  parent.SetBounds(0, 0, 450, 350);
  TKelvoraMView grid;
  grid.SetParent(&parent);
  grid.SetBorderStyle(bsNone);
  grid.SetBounds(0, 0, 400, 300);
  grid.SetGridWidth(4);
  // Ten rows make the content 10 * 104 + 4 = 1044 pixels high, so offsets up to 744 are possible
  // and none of the moves below is cut short at the end.
  for (int i = 0; i < 40; ++i) grid.AppendImage();
  int parentNotches = 0;
  parent.OnMouseWheel = [&](void*, TShiftState, int32_t, TPoint, bool&) { ++parentNotches; };
  std::vector<int32_t> changes;
  grid.OnViewChange = [&](void*, int32_t c) { changes.push_back(c); };
  form->show();
  TShownGrid::ProcessAll();
  // 300 is no multiple of the 104 pixel row step, so the notch to 196 shows that a fixed distance
  // is moved and the view does not snap to a row.
  grid.SetViewY(300);
  ASSERT_EQ(grid.GetViewY(), 300);
  const auto notch = [&](int delta) {
    const QPointF at(50, 50);
    // The pixel delta is empty and only the angle delta is set; 120 is one notch of an ordinary
    // wheel. sendEvent delivers the event before it returns, so the view can be read straight
    // after.
    QWheelEvent event(at, grid.AllocatedHandle()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid.AllocatedHandle(), &event);
  };
  notch(120);
  EXPECT_EQ(grid.GetViewY(), 300 - 104);
  // The parent's handler sees the notch even though the grid has scrolled by it.
  EXPECT_EQ(parentNotches, 1);
  EXPECT_EQ(changes, std::vector<int32_t>{0});
  notch(-120);
  EXPECT_EQ(grid.GetViewY(), 300);
  // Scroll-bar messages move the view without the user-action notice.
  grid.Perform(WM_VSCROLL, MakeScrollWParam(SB_LINEDOWN, 0), 0);
  EXPECT_EQ(grid.GetViewY(), 404);
  grid.Perform(WM_VSCROLL, MakeScrollWParam(SB_TOP, 0), 0);
  EXPECT_EQ(grid.GetViewY(), 0);
  // One entry for each of the two wheel notches; the line-down and top messages added none.
  EXPECT_EQ(changes.size(), 2u);
}

TEST(ThumbnailGridInteraction, PlayIntervalsFollowTheDelays) {
  for (bool loop : {true, false}) {
    // Starts empty, because each frame is appended below together with its own picture and delay.
    TShownGrid t(0);
    for (int32_t delay : {0, 50, 200}) {
      const int32_t idx = t.grid->AppendImage();
      t.grid->SetKVBitmap(idx, Solid(clRed).get());
      t.grid->SetImageDelayTime(idx, delay);
    }
    t.grid->PlayLoop = loop;
    t.grid->SetPlaying(true);  // shows frame 0
    EXPECT_EQ(t.grid->GetDisplayMode(), mdSingle);
    // The interval belongs to the frame on show. Frame 0 has a delay of 0, which is raised to 10
    // so that the timer still has a time to wait.
    EXPECT_EQ(t.grid->PlayTimer().GetInterval(), 10u);
    EXPECT_TRUE(t.grid->PlayTimer().GetEnabled());
    t.grid->PlayFrame();
    EXPECT_EQ(t.grid->PlayTimer().GetInterval(), 50u);
    t.grid->PlayFrame();  // the last frame
    // Both runs report frame 0 after this step. With the loop, the index has already wrapped while
    // the timer still waits the 200 of the last frame; without it, play has ended and the timer is
    // off.
    EXPECT_EQ(t.grid->GetVisibleFrame(), 0);
    EXPECT_EQ(t.grid->GetPlaying(), loop) << loop;
    EXPECT_EQ(t.grid->PlayTimer().GetEnabled(), loop) << loop;
    if (loop) {
      EXPECT_EQ(t.grid->PlayTimer().GetInterval(), 200u);
    }
  }
}

TEST(ThumbnailGridInteraction, EachPlayStepPaintsOnceAndShowsTheFrame) {
  TShownGrid t(0);
  const TColor colours[] = {clRed, clLime, clBlue};
  for (TColor colour : colours) {
    const int32_t idx = t.grid->AppendImage();
    t.grid->SetKVBitmap(idx, Solid(colour).get());
    // Long enough that the timer does not step the frames during the test, so the PlayFrame call
    // below makes the only step after play starts.
    t.grid->SetImageDelayTime(idx, 5000);
  }
  int draws = 0;
  t.grid->OnImageDraw = [&](void*, int32_t, int32_t, int32_t, TCanvas*) { ++draws; };
  t.ProcessAll();
  // Paints left over from filling and showing the grid have just been run, so the count starts
  // from a quiet window.
  draws = 0;
  // Reads the pixel from the window's own surface, so it checks what was painted and not just
  // which frame the grid reports.
  const auto shown = [&] {
    TBitmap surface(t.grid->WindowSurface());
    return surface.Canvas().GetPixel(50, 50);
  };
  t.grid->SetPlaying(true);
  t.ProcessAll();
  // Going to the single display and showing the first frame must end in one draw together, not one
  // for each change.
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(shown(), clRed);
  t.grid->PlayFrame();
  t.ProcessAll();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(shown(), clLime);
}

TEST(ThumbnailGridInteraction, AppendingEndsPlayOnAnEmptyGrid) {
  TShownGrid t(0);
  t.grid->SetPlaying(true);
  EXPECT_TRUE(t.grid->GetPlaying());
  // With no frame to show, play is on but the timer stays off. The first item appended then ends
  // play instead of starting the timer.
  EXPECT_FALSE(t.grid->PlayTimer().GetEnabled());
  t.grid->AppendImage();
  EXPECT_FALSE(t.grid->GetPlaying());
  t.grid->AppendImage();
  t.grid->SetPlaying(true);
  EXPECT_TRUE(t.grid->GetPlaying());
  EXPECT_TRUE(t.grid->PlayTimer().GetEnabled());
  t.grid->SetPlaying(false);
  // Stopping brings the grid display back, with item 1 of the two selected.
  EXPECT_EQ(t.grid->GetDisplayMode(), mdGrid);
  EXPECT_EQ(t.grid->GetSelectedItem(), 1);
}

TEST(ThumbnailGridInteraction, SortKeepsTheSelectedIndex) {
  TShownGrid t(0);
  for (const char* name : {"c", "a", "d", "b"}) t.grid->SetImageFileName(t.grid->AppendImage(), name);
  t.grid->SetSelectedItem(1);
  // The comparison is handed item indices, reads the names through the grid and returns a
  // negative, zero or positive number.
  t.grid->Sort([&](int32_t a, int32_t b) { return t.grid->GetImageFileName(a).compare(t.grid->GetImageFileName(b)); });
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(t.grid->GetImageFileName(i), std::string(1, char('a' + i)));
  // The selection stays with the position and does not follow the item: index 1 was "a" before the
  // sort and is "b" after it.
  EXPECT_EQ(t.grid->GetSelectedItem(), 1);
}

TEST(ThumbnailGridInteraction, FillFromDirectoryTakesReadableImageFilesOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(GridTempDir()) / "fill";
  fs::remove_all(dir);
  // Makes the folder and, inside it, a folder whose name ends like an image file, which must not
  // become an item.
  fs::create_directories(dir / "sub.png");
  // The single byte in a.jpg is no picture, yet the file must be listed, so filling goes by the
  // name and does not decode the contents.
  for (const char* name : {"a.jpg", "notes.txt", ".hidden.jpg"}) std::ofstream(dir / name) << "x";
  // The link's target does not exist, so its name alone must not bring it into the grid.
  fs::create_symlink(dir / "missing.jpg", dir / "broken.jpg");
  // Given with and without a closing slash, the folder must lead to the same item names, without a
  // doubled slash.
  for (const std::string& given : {dir.string(), dir.string() + "/"}) {
    TShownGrid t(0);
    t.grid->FillFromDirectory(given);
    ASSERT_EQ(t.grid->GetImageCount(), 1) << given;
    EXPECT_EQ(t.grid->GetImageFileName(0), (dir / "a.jpg").string());
    EXPECT_EQ(t.grid->GetImageBottomText(0)->GetCaption(), "a.jpg");
    EXPECT_EQ(t.grid->GetSelectedItem(), 0);
    // The first item becomes current without an event, even though the handler was in place before
    // the fill.
    EXPECT_TRUE(t.selects.empty());
  }
  TShownGrid missing(0);
  missing.grid->FillFromDirectory((dir / "none").string());
  EXPECT_EQ(missing.grid->GetImageCount(), 0);
  fs::remove_all(dir);
}

namespace {

// Records the two pictures it is given and finishes when told to.
class TRecordingTransition : public TKVGridTransition {
public:
  // Gives both pictures their format and size before the grid draws the old and the new frame into
  // them.
  void Setup(TKVTransitionType effect, int32_t duration, int32_t width, int32_t height) override {
    this->effect = effect;
    this->duration = duration;
    start.SetPixelFormat(pf24bit);
    end.SetPixelFormat(pf24bit);
    start.SetSize(width, height);
    end.SetSize(width, height);
  }
  TBitmap& StartPicture() override { return start; }
  TBitmap& EndPicture() override { return end; }
  // Keeps the callback and returns at once, so the transition counts as running until Finish is
  // called and the test can look at the state in between.
  void Run(std::function<void()> done) override {
    running = true;
    finished = std::move(done);
  }
  bool Running() const override { return running; }
  // The flag is cleared before the callback, so code that asks Running from within it gets false.
  // Run must have come first, since calling an empty std::function throws.
  void Finish() {
    running = false;
    finished();
  }
  int32_t effect = 0, duration = 0;
  bool running = false;
  TBitmap start, end;
  std::function<void()> finished;
};

}  // namespace

TEST(ThumbnailGridInteraction, FrameChangeGoesThroughTheTransition) {
  TShownGrid t(0);
  for (TColor colour : {clRed, clLime}) t.grid->SetKVBitmap(t.grid->AppendImage(), Solid(colour).get());
  t.grid->SetDisplayMode(mdSingle);
  // Without an effect the frame changes at once.
  t.grid->SetVisibleFrame(1);
  EXPECT_EQ(t.grid->GetVisibleFrame(), 1);
  auto engine = std::make_unique<TRecordingTransition>();
  // The grid takes the engine over, so this plain pointer is what is left for looking at the
  // recorded values; it is good only while the grid keeps that engine.
  TRecordingTransition* transition = engine.get();
  t.grid->SetTransitionEngine(std::move(engine));
  t.grid->TransitionEffect = kvttFadeIn;
  t.grid->TransitionDuration = 400;
  t.grid->SetVisibleFrame(0);
  // The new frame is reported from the start of the transition, not from its end.
  EXPECT_EQ(t.grid->GetVisibleFrame(), 0);
  EXPECT_EQ(transition->effect, 3);
  EXPECT_EQ(transition->duration, 400);
  // The pictures have the size of a cell, not that of the 400 x 300 client or the 50 x 20 bitmap.
  EXPECT_EQ(transition->start.GetWidth(), 100);
  // The start picture shows the frame being left, lime frame 1, and the end picture shows the new
  // one, red frame 0.
  EXPECT_EQ(transition->start.Canvas().GetPixel(50, 50), clLime);
  EXPECT_EQ(transition->end.Canvas().GetPixel(50, 50), clRed);
  EXPECT_TRUE(t.grid->GetTransitionRunning());
  transition->Finish();
  EXPECT_FALSE(t.grid->GetTransitionRunning());
}

TEST(ThumbnailGridInteraction, HeldSelectionAndUnselecting) {
  TShownGrid t(6);
  t.grid->SetEnableMultiSelect(true);
  // While the selection is held, each item selected is added to it; the current item is settled
  // only by EndSelectImages, which takes the last one added.
  t.grid->BeginSelectImages();
  t.grid->SetSelectedItemNU(1);
  t.grid->SetSelectedItemNU(3);
  EXPECT_EQ(t.grid->GetSelectedItem(), -1);  // no current item while held
  t.grid->EndSelectImages();
  EXPECT_EQ(t.grid->GetMultiSelection(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(t.grid->GetSelectedItem(), 3);
  // Item 1 is not the current one, so taking it out leaves 3 current. Taking out 3 as well leaves
  // neither selection nor current item.
  t.grid->UnSelectImage(1);
  EXPECT_EQ(t.grid->GetMultiSelection(), std::vector<int32_t>{3});
  EXPECT_EQ(t.grid->GetSelectedItem(), 3);
  t.grid->UnSelectImage(3);
  EXPECT_TRUE(t.grid->GetMultiSelection().empty());
  EXPECT_EQ(t.grid->GetSelectedItem(), -1);
  EXPECT_EQ(t.grid->ImageAtPos(3, 50), -1);  // in the border before the first cell
  // The first pixel of the cell in row 1, column 1, which is item 1 * 4 + 1 = 5.
  EXPECT_EQ(t.grid->ImageAtPos(4 + 104, 4 + 104), 5);
  EXPECT_EQ(t.grid->InsertingPoint(390, 10), 3);
  // A y of 290 lies in row 2, which starts at 212 and holds no items, so the answer is the item
  // count, 6: insertion at the end.
  EXPECT_EQ(t.grid->InsertingPoint(10, 290), 6);
}
