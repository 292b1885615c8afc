/*
 * Checks how a view keeps and calls its bitmap-change listeners, and how its resolution and
 * background setters treat zero or unchanged values. The listener tests write each call to a log
 * through Entry, with the destroying flag as text, so one comparison covers both the order of
 * calls and whether they came from CallBitmapChangeEvents or from the view's destruction. The
 * setter tests use a recording view that notes the calls reaching its setters.
 */
#include "imaging/view/view_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/imaging/view/view_test_support.h"

namespace {
std::string Entry(const char* name, bool destroying) { return std::string(name) + (destroying ? " true" : " false"); }
}  // namespace

TEST(ViewListeners, RegisterRemoveCallAndDestroy) {
  std::vector<std::string> log;
  auto view = std::make_unique<TKelvoraView>();
  // Copied out beforehand because unique_ptr::reset clears its pointer before deleting, so
  // view.get() would be null when the destruction calls arrive.
  void* const sender = view.get();
  auto listener = [&](const char* name) {
    return [&log, name, sender](void* s, bool destroying) {
      EXPECT_EQ(s, sender);
      log.push_back(Entry(name, destroying));
    };
  };
  const int32_t a1 = view->RegisterBitmapChangeEvent(listener("A"));
  const int32_t b = view->RegisterBitmapChangeEvent(listener("B"));
  const int32_t a2 = view->RegisterBitmapChangeEvent(listener("A"));
  EXPECT_GT(a1, 0);
  EXPECT_NE(a1, a2);
  EXPECT_NE(b, a2);
  view->RemoveBitmapChangeEvent(b);
  // An id that was never given out, or was already removed, is ignored and leaves both "A" entries
  // in place.
  view->RemoveBitmapChangeEvent(-1);
  view->RemoveBitmapChangeEvent(b);
  view->CallBitmapChangeEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"A false", "A false"}));
  log.clear();
  view.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"A true", "A true"}));
}

TEST(ViewListeners, ListenersThatRemoveListenersDuringACall) {
  std::vector<std::string> log;
  // A raw pointer, since the listeners still call through view while it is being deleted. The ids
  // are captured by reference because they are known only once registration returns.
  auto* view = new TKelvoraView();
  int32_t self = 0, victim = 0;
  self = view->RegisterBitmapChangeEvent([&](void*, bool d) {
    log.push_back(Entry("self", d));
    view->RemoveBitmapChangeEvent(self);
  });
  view->RegisterBitmapChangeEvent([&](void*, bool d) {
    log.push_back(Entry("killer", d));
    view->RemoveBitmapChangeEvent(victim);
    // A listener added meanwhile waits for the next call.
    if (!d) view->RegisterBitmapChangeEvent([&](void*, bool dd) { log.push_back(Entry("late", dd)); });
  });
  victim = view->RegisterBitmapChangeEvent([&](void*, bool d) { log.push_back(Entry("victim", d)); });
  view->RegisterBitmapChangeEvent([&](void*, bool d) { log.push_back(Entry("last", d)); });
  view->CallBitmapChangeEvents();
  // "victim" is missing because "killer" removed it before its turn, while "self" removing itself
  // does not make the loop skip "killer".
  EXPECT_EQ(log, (std::vector<std::string>{"self false", "killer false", "last false"}));
  log.clear();
  view->CallBitmapChangeEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"killer false", "last false", "late false"}));
  log.clear();
  delete view;
  // Two "late" entries, one added by each of the two earlier calls. The !d test keeps "killer"
  // from adding a third here.
  EXPECT_EQ(log, (std::vector<std::string>{"killer true", "last true", "late true", "late true"}));
}

TEST(ViewListeners, ADestroyingListenerMayRemoveTheOthers) {
  std::vector<std::string> log;
  auto* view = new TKelvoraView();
  int32_t second = 0, third = 0;
  view->RegisterBitmapChangeEvent([&](void*, bool d) {
    log.push_back(Entry("first", d));
    view->RemoveBitmapChangeEvent(second);
    view->RemoveBitmapChangeEvent(third);
    // Registering while the view goes adds nothing that would be called.
    view->RegisterBitmapChangeEvent([&](void*, bool dd) { log.push_back(Entry("too late", dd)); });
  });
  second = view->RegisterBitmapChangeEvent([&](void*, bool d) { log.push_back(Entry("second", d)); });
  third = view->RegisterBitmapChangeEvent([&](void*, bool d) { log.push_back(Entry("third", d)); });
  // "first" runs first and removes the other two before their turn, so they must not be called
  // from a list copied beforehand.
  delete view;
  EXPECT_EQ(log, (std::vector<std::string>{"first true"}));
}

TEST(ViewResolution, SetDPIGoesThroughTheVirtualSettersAndIgnoresZero) {
  TRecordingView view;
  const int32_t dpix = view.GetDPIX();
  // Drops anything recorded so far, so that only the calls made by SetDPI are compared.
  view.dpixSets.clear();
  view.dpiySets.clear();
  view.SetDPI(0, 150);
  EXPECT_EQ(view.GetDPIX(), dpix);
  EXPECT_EQ(view.GetDPIY(), 150);
  // The zero does reach the setter; it is refused there, not filtered out by SetDPI.
  EXPECT_EQ(view.dpixSets, std::vector<int32_t>{0});
  EXPECT_EQ(view.dpiySets, std::vector<int32_t>{150});
  view.SetDPIY(0);
  EXPECT_EQ(view.GetDPIY(), 150);
}

// The colour is already clBtnFace at the start, so neither write changes anything, yet both must
// be counted. An early return for equal colours ahead of the virtual call would break this.
TEST(ViewBackground, WritingTheSameColourStillCallsTheSetter) {
  TRecordingView view;
  EXPECT_EQ(view.GetBackground(), clBtnFace);
  view.SetBackGround(clBtnFace);
  view.SetBackGround(clBtnFace);
  EXPECT_EQ(view.backgroundSets, 2);
  EXPECT_EQ(view.GetBackground(), clBtnFace);
}
