/*
 * Tests TStDropFiles, which lets a control's window take dragged local files, by sending Qt drag
 * and drop events straight to that window. The helpers build the URL data, send the events and
 * report whether they were accepted. The tests follow a drop into the file list, the count and the
 * event handler, and check that acceptance moves with the active state and the target. Hooking
 * needs a window, so tests that rely on it create the window with HandleNeeded before they call
 * Loaded or set the target that should be hooked at once.
 */
#include "shell/drop_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "platform/exceptions.h"
#include "tests/support/test_windowed_control.h"

namespace {

// The returned object has no parent, so the caller owns it; both callers put it in a unique_ptr
// that outlives the event using it.
QMimeData* Urls(const std::vector<std::string>& urls) {
  auto* data = new QMimeData;
  QList<QUrl> list;
  for (const std::string& url : urls) list.push_back(QUrl(QString::fromStdString(url)));
  data->setUrls(list);
  return data;
}

// Whether the window would take this drag.
bool Enter(QWidget* window, const std::vector<std::string>& urls) {
  std::unique_ptr<QMimeData> data(Urls(urls));
  QDragEnterEvent enter(QPoint(3, 4), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  // Starting from ignored, the event can end up accepted only if a handler accepts it.
  enter.ignore();
  QCoreApplication::sendEvent(window, &enter);
  // sendEvent delivers the event even to a window that does not take drops, so that setting is
  // checked as well.
  return window->acceptDrops() && enter.isAccepted();
}

// A drop after a drag entered with a local file (Qt delivers drops only after an accepted
// enter).
bool Drop(QWidget* window, const std::vector<std::string>& urls, QPointF at = QPointF(12, 34)) {
  // Entering with a fixed local file lets a drop that carries nothing local still reach the drop
  // handling.
  Enter(window, {"file:///tmp/entered"});
  std::unique_ptr<QMimeData> data(Urls(urls));
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  QCoreApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

TEST(DropFiles, CollectsWholeLocalNamesInOrder) {
  TTestWindowedControl form;
  form.HandleNeeded();
  TStDropFiles drop(&form);
  drop.Loaded();
  ASSERT_EQ(drop.GetDropTarget(), &form);
  // 5 + 280 + 1 + 15 + 4 = 305 characters, so a name cut off at 300 would be noticed.
  const std::string longPath = "/tmp/" + std::string(280, 'x') + "/" + std::string(15, 'y') + ".jpg";
  ASSERT_GT(longPath.size(), 300u);
  TStringList copy;
  drop.FilesTarget = &copy;
  TPoint point{-1, -1};
  int events = 0;
  drop.OnDropFiles = [&](void* sender, TPoint at) {
    EXPECT_EQ(sender, &drop);
    point = at;
    ++events;
  };
  QWidget* window = form.AllocatedHandle();
  EXPECT_TRUE(Enter(window, {"file:///tmp/a.jpg"}));
  EXPECT_FALSE(Enter(window, {"http://example.invalid/x.jpg"}));
  // Of four URLs the http one is left out without refusing the drop; the other three keep their
  // order, and %20 becomes a space.
  EXPECT_TRUE(Drop(window, {"file:///tmp/b%20c.jpg", "http://example.invalid/x.jpg",
                            QUrl::fromLocalFile(QString::fromStdString(longPath)).toString().toStdString(),
                            "file:///tmp/a.jpg"}));
  EXPECT_EQ(drop.DroppedCount, 3);
  ASSERT_EQ(drop.DroppedFiles.Count(), 3);
  EXPECT_EQ(drop.DroppedFiles[0], "/tmp/b c.jpg");
  EXPECT_EQ(drop.DroppedFiles[1], longPath);
  EXPECT_EQ(drop.DroppedFiles[2], "/tmp/a.jpg");
  EXPECT_EQ(copy, drop.DroppedFiles);
  EXPECT_EQ(point, (TPoint{12, 34}));
  EXPECT_EQ(events, 1);

  // Nothing local: only the count changes.
  EXPECT_FALSE(Drop(window, {"http://example.invalid/y.jpg"}));
  EXPECT_EQ(drop.DroppedCount, 0);
  EXPECT_EQ(drop.DroppedFiles.Count(), 3);
  EXPECT_EQ(events, 1);
}

TEST(DropFiles, ActiveAndRetargetingMoveAcceptance) {
  TTestWindowedControl form, other;
  form.HandleNeeded();
  other.HandleNeeded();
  TStDropFiles drop(&form);
  drop.Loaded();
  const std::vector<std::string> file = {"file:///tmp/a.jpg"};
  EXPECT_TRUE(Enter(form.AllocatedHandle(), file));
  drop.SetActive(false);
  EXPECT_FALSE(Enter(form.AllocatedHandle(), file));
  // The drop is sent although its enter was refused, so this shows that an inactive component
  // ignores the drop itself.
  EXPECT_FALSE(Drop(form.AllocatedHandle(), file));
  drop.SetActive(true);
  EXPECT_TRUE(Enter(form.AllocatedHandle(), file));

  drop.SetDropTarget(&other);
  EXPECT_FALSE(Enter(form.AllocatedHandle(), file));
  EXPECT_TRUE(Enter(other.AllocatedHandle(), file));
  EXPECT_TRUE(Drop(other.AllocatedHandle(), file));
  EXPECT_EQ(drop.DroppedCount, 1);
}

TEST(DropFiles, OwnerWithoutWindowCannotBeTheTarget) {
  TComponent plain;
  TStDropFiles drop(&plain);
  // The constructor accepts an owner without a window; the cast fails only in Loaded, and the
  // target stays null.
  EXPECT_THROW(drop.Loaded(), EInvalidCast);
  EXPECT_EQ(drop.GetDropTarget(), nullptr);
}

TEST(DropFiles, TargetWithoutWindowWaitsForLoaded) {
  TTestWindowedControl form;
  TStDropFiles drop(&form);
  drop.SetDropTarget(&form);
  // With no window yet, setting the target only leaves the hook pending; Loaded completes it once
  // the window exists.
  EXPECT_TRUE(drop.HookPending());
  EXPECT_FALSE(drop.Hooked());
  form.HandleNeeded();
  drop.Loaded();
  EXPECT_FALSE(drop.HookPending());
  EXPECT_TRUE(drop.Hooked());
  EXPECT_TRUE(Drop(form.AllocatedHandle(), {"file:///tmp/a.jpg"}));
}

TEST(DropFiles, ComponentAndTargetMayGoInEitherOrder) {
  TTestWindowedControl form;
  QWidget* window = form.HandleNeeded();
  {
    TStDropFiles drop(&form);
    drop.Loaded();
    EXPECT_TRUE(Enter(window, {"file:///tmp/a.jpg"}));
  }
  // No filter left: the window handles its own events again.
  EXPECT_FALSE(Enter(window, {"file:///tmp/a.jpg"}));
  // Even with drops switched on again by hand, nothing is left on the window that accepts one.
  window->setAcceptDrops(true);
  EXPECT_FALSE(Drop(window, {"file:///tmp/a.jpg"}));

  // It has no owner, so only the end of its target can affect it: the component has to drop its
  // pointer and its hook when the target is destroyed first.
  TStDropFiles survivor(nullptr);
  {
    TTestWindowedControl target;
    target.HandleNeeded();
    survivor.SetDropTarget(&target);
    EXPECT_TRUE(survivor.Hooked());
  }
  EXPECT_EQ(survivor.GetDropTarget(), nullptr);
  EXPECT_FALSE(survivor.Hooked());
}

}  // namespace
