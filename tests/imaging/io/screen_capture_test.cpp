// Screen capture. The *OnX11 suites run under an Xvfb of 960 x 480 x 24 of their own with no
// window manager: the tests place plain windows and set the EWMH properties themselves.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/screen_capture.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "imaging/params/io_params.h"
#include "io_test_support.h"

namespace {

// Captures a live X display through TKelvoraIO::CaptureFromScreen and checks the size, pixels,
// Aborting flag and number of finishes that come out. TXDesk prepares the display from a
// connection of its own. Its window, property, focus and pointer methods end with a round trip, so
// the server has carried the change out before the capture looks at it. The fixture gives a test a
// fresh desk, io and finish counter. The last two tests do without the fixture: one takes DISPLAY
// away, the other draws the arrow into a small buffer made by hand.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

// Windows and properties on the test's own connection; everything is undone at the end.
class TXDesk {
public:
  TXDesk() {
    c_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    active_ = Atom("_NET_ACTIVE_WINDOW");
    extents_ = Atom("_NET_FRAME_EXTENTS");
  }
  ~TXDesk() {
    // Goes in order of creation, so a parent dies before its child and takes the child with it.
    // The child's own destroy request then only yields an error event that nobody reads.
    for (const uint32_t w : windows_) xcb_destroy_window(c_, w);
    // The root window does not belong to this connection, so disconnecting would leave the
    // property there, naming a dead window.
    xcb_delete_property(c_, screen_->root, active_);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    // Disconnecting does not send what is still buffered. Without this round trip the clean-up
    // requests could be lost.
    Sync();
    xcb_disconnect(c_);
  }
  // xcb_connect hands back an object even when it fails, so the error state has to be asked for
  // separately.
  bool Ok() const { return c_ && !xcb_connection_has_error(c_); }
  int32_t RootWidth() const { return screen_->width_in_pixels; }
  int32_t RootHeight() const { return screen_->height_in_pixels; }

  // A mapped window filled with colour (0xRRGGBB), above the earlier ones.
  uint32_t Window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t colour, uint32_t parent = 0) {
    const uint32_t id = xcb_generate_id(c_);
    // As a background pixel the colour is painted by the server itself when the window appears, so
    // no drawing or expose handling is needed.
    const uint32_t values[] = {colour};
    // A parent of 0 means the root window. For a child, x and y count from its parent's corner.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent ? parent : screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, id);
    windows_.push_back(id);
    Sync();
    return id;
  }
  void SetActive(uint32_t window) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, active_, XCB_ATOM_WINDOW, 32, 1, &window);
    Sync();
  }
  void SetExtents(uint32_t window, uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    // The order is that of _NET_FRAME_EXTENTS: left, right, top, bottom.
    const uint32_t values[] = {left, right, top, bottom};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, extents_, XCB_ATOM_CARDINAL, 32, 4, values);
    Sync();
  }
  void ClearActive() {
    xcb_delete_property(c_, screen_->root, active_);
    Sync();
  }
  void Focus(uint32_t window) {
    // XCB_INPUT_FOCUS_NONE is the revert-to argument here. Passing XCB_NONE as the window leaves
    // the display without a focus. A real window must be viewable, which the Sync after mapping in
    // Window provides for.
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME);
    Sync();
  }
  void Pointer(int16_t x, int16_t y) {
    // With no source window the move is unconditional, and x and y are positions on the root
    // window.
    xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
    Sync();
  }

private:
  // The 0 for only-if-exists makes the server create a missing atom, which matters where no window
  // manager has named it yet.
  uint32_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  // The server handles the requests of one connection in order, so the reply to this harmless
  // query proves that the earlier ones are done. The reply is the caller's to free.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  uint32_t active_ = 0, extents_ = 0;
  std::vector<uint32_t> windows_;
};

// Packs the pixel as 0xRRGGBB, the same form as the colour constants and the window backgrounds.
uint32_t Colour(TKVBitmap& image, int32_t x, int32_t y) {
  const TRGB p = image.GetPixels_kv24RGB(x, y);
  return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

class ScreenCaptureOnX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(desk.Ok());
    io.OnFinishWork = [this](void*) { ++finishes; };
  }
  TKVBitmap& Image() { return *io.GetKVBitmap(); }

  TXDesk desk;
  TKelvoraIO io;
  int finishes = 0;
};

TEST_F(ScreenCaptureOnX11, TheScreenShowsItsWindowsAndTheArrowAtThePointerLessItsHotSpot) {
  ASSERT_EQ(desk.RootWidth(), 960);
  desk.Window(100, 50, 200, 100, kRed);
  desk.Pointer(150, 100);
  // The hourglass is expected to give the same arrow as the default cursor; crNone leaves the red
  // window untouched at the same points.
  for (const TCursor cursor : {crDefault, crHourGlass, crNone}) {
    SCOPED_TRACE(cursor);
    finishes = 0;
    io.CaptureFromScreen(kvcsScreen, cursor);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    ASSERT_EQ(Image().GetWidth(), 960);
    ASSERT_EQ(Image().GetHeight(), 480);
    EXPECT_EQ(Image().GetPixelFormat(), kv24RGB);
    EXPECT_EQ(Colour(Image(), 100, 50), kRed);
    // The window's last pixel: 100 + 200 - 1 = 299 and 50 + 100 - 1 = 149.
    EXPECT_EQ(Colour(Image(), 299, 149), kRed);
    // The tip (1, 1) of the picture sits on the pointer, its white corner (0, 0) above left.
    EXPECT_EQ(Colour(Image(), 150, 100), cursor == crNone ? kRed : 0u);
    EXPECT_EQ(Colour(Image(), 149, 99), cursor == crNone ? kRed : 0xFFFFFFu);
    // Column 152 - 149 = 3 and row 101 - 99 = 2 of the picture.
    EXPECT_EQ(Colour(Image(), 152, 101), cursor == crNone ? kRed : 0xFFFFFFu);  // row ".##." ends white
  }
}

TEST_F(ScreenCaptureOnX11, TheForegroundWindowComesWithItsFrameClippedToTheScreen) {
  struct TCase {
    int16_t x, y;
    // width and height are the expected image size; windowX and windowY are where the window's own
    // corner falls inside that image.
    int32_t width, height, windowX, windowY;
  };
  // Extents left 4, right 4, top 20, bottom 4 around a 200 x 100 window.
  const TCase cases[] = {{100, 50, 208, 124, 4, 20}, {2, 10, 206, 114, 2, 10}};
  // First case: 200 + 4 + 4 = 208 by 100 + 20 + 4 = 124. In the second the frame would begin at
  // (-2, -10), so 2 columns and 10 rows are cut: 206 by 114, with the window's corner at (2, 10).
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // A desk per case, so the first window is gone before the second is placed.
    TXDesk local;
    const uint32_t window = local.Window(c.x, c.y, 200, 100, kRed);
    local.SetExtents(window, 4, 4, 20, 4);
    local.SetActive(window);
    io.CaptureFromScreen(kvcsForegroundWindow, crNone);
    EXPECT_FALSE(io.Aborting);
    ASSERT_EQ(Image().GetWidth(), c.width);
    ASSERT_EQ(Image().GetHeight(), c.height);
    EXPECT_EQ(Colour(Image(), c.windowX, c.windowY), kRed);
    // The pixel diagonally before the corner belongs to the surroundings, so an image shifted by
    // one pixel fails here.
    EXPECT_NE(Colour(Image(), c.windowX - 1, c.windowY - 1), kRed);
    EXPECT_EQ(Colour(Image(), c.windowX + 199, c.windowY + 99), kRed);
  }
}

TEST_F(ScreenCaptureOnX11, TheClientAreaShowsTheWindowThatCoversIt) {
  const uint32_t window = desk.Window(100, 50, 200, 100, kRed);
  desk.SetExtents(window, 4, 4, 20, 4);
  desk.Window(150, 80, 50, 50, kBlue);
  desk.SetActive(window);
  desk.Pointer(110, 60);
  // Two unequal, unusual values show that the resolution comes from these globals and that the
  // axes are not swapped.
  gSystemDPIX = 123;
  gSystemDPIY = 77;
  io.CaptureFromScreen(kvcsForegroundWindowClient, crDefault);
  // Put back before the checks, because a failing ASSERT leaves the test at once and later tests
  // would see the odd values.
  gSystemDPIX = gSystemDPIY = 96;
  EXPECT_FALSE(io.Aborting);
  ASSERT_EQ(Image().GetWidth(), 200);
  ASSERT_EQ(Image().GetHeight(), 100);
  // Screen point (160, 90), inside the blue window that starts at (150, 80).
  EXPECT_EQ(Colour(Image(), 60, 40), kBlue);
  EXPECT_EQ(Colour(Image(), 199, 99), kRed);
  EXPECT_EQ(Colour(Image(), 10, 10), 0u);  // the arrow's tip, in client coordinates
  EXPECT_EQ(io.Params().DpiX, 123);
  EXPECT_EQ(io.Params().DpiY, 77);
}

// The screen's picture starts from default parameters: nothing of the file shown before goes
// with it; a capture of nothing leaves that file's fields.
TEST_F(ScreenCaptureOnX11, APictureTakesNothingOfTheFileShownBefore) {
  PutFieldsOfAShownFile(io.Params());
  io.CaptureFromScreen(kvcsScreen, crNone);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), "");
  desk.ClearActive();
  desk.Focus(XCB_NONE);
  // Filled again, since the successful capture above has emptied these fields.
  PutFieldsOfAShownFile(io.Params());
  io.CaptureFromScreen(kvcsForegroundWindow, crNone);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), " EXIF orientation compression frame position text");
}

TEST_F(ScreenCaptureOnX11, WithoutAnActiveWindowTheFocusedTopLevelIsTaken) {
  const uint32_t top = desk.Window(300, 200, 120, 60, kGreen);
  const uint32_t child = desk.Window(10, 10, 20, 20, kBlue, top);
  desk.ClearActive();
  // The focus is on the child, yet the expected width of 120 is that of its top-level parent, so
  // the search has to climb from the focused window.
  desk.Focus(child);
  io.CaptureFromScreen(kvcsForegroundWindowClient, crNone);
  EXPECT_FALSE(io.Aborting);
  ASSERT_EQ(Image().GetWidth(), 120);
  EXPECT_EQ(Colour(Image(), 0, 0), kGreen);
  EXPECT_EQ(Colour(Image(), 15, 15), kBlue);
}

TEST_F(ScreenCaptureOnX11, NothingToCaptureSetsAbortingAndLeavesTheImage) {
  desk.ClearActive();
  desk.Focus(XCB_NONE);
  for (const TKVCSSource source : {kvcsForegroundWindow, kvcsForegroundWindowClient}) {
    SCOPED_TRACE(int(source));
    finishes = 0;
    // A size, format and fill value that no capture here would produce, so an overwritten image is
    // noticed.
    Image().Allocate(3, 2, kv8g);
    Image().Fill(7);
    io.CaptureFromScreen(source, crDefault);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(Image().GetPixelFormat(), kv8g);
    EXPECT_EQ(Image().GetPixels_kv8(2, 1), 7);
  }
  // A window wholly off the screen leaves nothing after clipping.
  const uint32_t away = desk.Window(-500, 10, 100, 100, kRed);
  desk.SetActive(away);
  finishes = 0;
  io.CaptureFromScreen(kvcsForegroundWindow, crNone);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(Image().GetWidth(), 3);
}

TEST_F(ScreenCaptureOnX11, AnAsynchronousCaptureIntoAWindowedViewPostsOneFinish) {
  QWidget host;
  TKelvoraView view;
  view.SetParentWindow(&host);
  int posted = 0;
  bool onGuiThread = true;
  view.SetOnFinishWork([&](void*) {
    ++posted;
    // Accumulates with &=, so one call on a wrong thread stays visible whatever follows.
    onGuiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
  });
  TKelvoraIO& viewIO = *view.GetKelvoraIO();
  viewIO.Asynchronous = true;
  viewIO.CaptureFromScreen(kvcsScreen, crNone);
  EXPECT_EQ(posted, 0);  // returned at once: the finish comes as a message
  viewIO.WaitThreads(false);
  QElapsedTimer timer;
  timer.start();
  while (posted == 0 && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // One more round of events gives a surplus second finish the chance to arrive before the count
  // is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(onGuiThread);
  EXPECT_FALSE(viewIO.Aborting);
  EXPECT_EQ(view.GetKVBitmap()->GetWidth(), 960);
}

}  // namespace

// Without an X display nothing is captured, whatever Qt runs on.
TEST(ScreenCapture, WithoutAnXDisplayNothingIsCaptured) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv need not survive the unsetenv below.
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  unsetenv("DISPLAY");
  TKelvoraIO io;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  io.GetKVBitmap()->Allocate(2, 2, kv24RGB);
  io.CaptureFromScreen(kvcsScreen, crDefault);
  if (saved) setenv("DISPLAY", saved->c_str(), 1);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 2);
}

TEST(ScreenCapture, TheArrowIsClippedToTheShot) {
  TKVScreenShot shot{4, 3, std::vector<uint8_t>(4 * 3 * 3, 100)};
  // The position is the picture's corner, not the hot spot. From (2, 1) just two columns and two
  // rows fit into the 4 x 3 shot.
  KVDrawCaptureArrow(shot, 2, 1);
  // Picture (0, 0) white at (2, 1), the tip (1, 1) black at (3, 2); nothing written outside.
  EXPECT_EQ(shot.Rows[(1 * 4 + 2) * 3], 255);
  EXPECT_EQ(shot.Rows[(2 * 4 + 3) * 3], 0);
  EXPECT_EQ(shot.Rows[(0 * 4 + 2) * 3], 100);
  EXPECT_EQ(shot.Rows[(1 * 4 + 1) * 3], 100);
  KVDrawCaptureArrow(shot, -30, -30);  // wholly outside
  EXPECT_EQ(shot.Rows.size(), 36u);
}
