/*
 * Records which components hear of an insertion, a removal or a free, and in what order. The
 * listeners of a test share one log, so a single vector comparison checks both the receivers and
 * their sequence. The log is cleared after the setup, which leaves just the entries of the step
 * under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/component.h"

namespace {
// Logs the notifications it hears as "<its name>:<op> <component name>".
class TListener : public TComponent {
public:
  TListener(TComponent* owner, const std::string& name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    Name = name;
  }
  ~TListener() override {
    // Sets csDestroying before the state is logged. The base destructor runs after this body, too
    // late for the entry below.
    Destroying();
    log_.push_back(Name + ":freed" + (GetComponentState().Contains(csDestroying) ? " destroying" : ""));
  }
  using TComponent::Notification;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    log_.push_back(Name + (operation == opInsert ? ":insert " : ":remove ") + component->Name);
  }

private:
  // A reference, so a test declares its log before its listeners: locals die in reverse order, and
  // listeners on the stack still write here.
  std::vector<std::string>& log_;
};
}  // namespace

TEST(ComponentNotification, OwnerPassesInsertAndRemoveToWhatItOwns) {
  std::vector<std::string> log;
  TListener form(nullptr, "form", log);
  new TListener(&form, "a", log);
  auto* b = new TListener(nullptr, "b", log);
  log.clear();
  form.InsertComponent(b);
  // The owned components hear first, the newcomer included, and the owner last. On removal b gets
  // no notice about itself.
  EXPECT_EQ(log, (std::vector<std::string>{"a:insert b", "b:insert b", "form:insert b"}));
  log.clear();
  form.RemoveComponent(b);
  EXPECT_EQ(log, (std::vector<std::string>{"a:remove b", "form:remove b"}));
  delete b;
}

TEST(ComponentNotification, FreeNotificationTellsThePartnerOnceAndCanBeUndone) {
  std::vector<std::string> log;
  TListener formA(nullptr, "formA", log);
  TListener formB(nullptr, "formB", log);
  auto* watcher = new TListener(&formA, "watcher", log);
  auto* watched = new TListener(&formB, "watched", log);
  watcher->FreeNotification(watched);
  EXPECT_TRUE(watcher->GetComponentState().Contains(csFreeNotification));
  log.clear();
  // By the time the removal is announced the TListener part of watched is gone, so it cannot log
  // its own removal.
  delete watched;
  // The partner hears once; its owner hears of its own component only.
  EXPECT_EQ(log, (std::vector<std::string>{"watched:freed destroying", "watcher:remove watched", "formB:remove watched"}));

  auto* other = new TListener(&formB, "other", log);
  watcher->FreeNotification(other);
  // Undoes the line above, so the free of other reaches its owner formB and not watcher.
  watcher->RemoveFreeNotification(other);
  log.clear();
  delete other;
  EXPECT_EQ(log, (std::vector<std::string>{"other:freed destroying", "formB:remove other"}));
  log.clear();
  delete watcher;  // no partner left: nothing reaches freed memory
  EXPECT_EQ(log, (std::vector<std::string>{"watcher:freed destroying", "formA:remove watcher"}));
}

TEST(ComponentNotification, OwnedComponentsSeeTheirOwnerBeingDestroyed) {
  std::vector<std::string> log;
  auto* form = new TListener(nullptr, "form", log);
  new TListener(form, "child", log);
  EXPECT_FALSE(form->GetComponentState().Contains(csDestroying));
  log.clear();
  delete form;
  // The form logs in its own destructor body, before its base part frees the child.
  EXPECT_EQ(log[0], "form:freed destroying");
  EXPECT_EQ(log[1], "child:freed destroying");
}

TEST(ComponentNotification, TagStartsAtZero) {
  TComponent component;
  EXPECT_EQ(component.Tag, 0);
  component.Tag = -7;
  EXPECT_EQ(component.Tag, -7);
}
