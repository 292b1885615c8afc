/*
 * Shows that a component frees what it owns, and that ownership can move or end without a free.
 * The test component logs its name from its destructor, which makes the order of frees visible.
 * The last test asks for a window first without creating one, then with creation on demand.
 */
#include "platform/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_windowed_control.h"

namespace {
// Records its name in a shared log when freed.
class TLoggedComponent : public TComponent {
public:
  TLoggedComponent(TComponent* owner, const std::string& name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    Name = name;
  }
  ~TLoggedComponent() override { log_.push_back(Name); }

private:
  std::vector<std::string>& log_;
};
}  // namespace

TEST(Component, OwnerFreesOwnedComponentsLastFirst) {
  std::vector<std::string> log;
  auto* form = new TLoggedComponent(nullptr, "form", log);
  auto* a = new TLoggedComponent(form, "a", log);
  new TLoggedComponent(form, "b", log);
  new TLoggedComponent(a, "a1", log);
  ASSERT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->Components(0), a);
  EXPECT_EQ(a->GetOwner(), form);
  EXPECT_EQ(form->GetOwner(), nullptr);
  // The form frees its list from the end, so b goes before a, and a then frees a1.
  delete form;
  // Each logs before its base part frees what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"form", "b", "a", "a1"}));
}

TEST(Component, FreeingAnOwnedComponentLeavesItsOwner) {
  std::vector<std::string> log;
  TComponent owner;
  auto* child = new TLoggedComponent(&owner, "child", log);
  new TLoggedComponent(&owner, "other", log);
  // The child has to leave the owner's list here, or the owner would free it a second time.
  delete child;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0)->Name, "other");
}

TEST(Component, OwnershipMovesAndCanBeGivenUp) {
  std::vector<std::string> log;
  {
    TComponent first;
    TComponent second;
    auto* moved = new TLoggedComponent(&first, "moved", log);
    // Takes moved out of first as well, so there is one owner to free it.
    second.InsertComponent(moved);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(moved->GetOwner(), &second);
    second.RemoveComponent(moved);
    EXPECT_EQ(moved->GetOwner(), nullptr);
    EXPECT_EQ(second.ComponentCount(), 0);
    // Owned again, so the end of the scope frees it. second is destroyed before first and owns
    // nothing by then.
    first.InsertComponent(moved);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"moved"}));
  TLoggedComponent kept(nullptr, "kept", log);
  {
    TComponent owner;
    owner.InsertComponent(&kept);
    // kept lives on the stack, so it must leave the owner before the owner's destructor would
    // delete it.
    owner.RemoveComponent(&kept);
  }
  EXPECT_EQ(log.size(), 1u);  // kept was not freed with the owner
  // A component cannot own itself: the call leaves the list empty.
  kept.InsertComponent(&kept);
  EXPECT_EQ(kept.ComponentCount(), 0);
}

TEST(Component, WindowQuestions) {
  TComponent plain;
  EXPECT_FALSE(plain.IsWindowedControl());
  EXPECT_EQ(plain.AllocatedHandle(), nullptr);
  TTestWindowedControl control;
  EXPECT_TRUE(control.IsWindowedControl());
  EXPECT_EQ(control.AllocatedHandle(), nullptr);
  QWidget* window = control.HandleNeeded();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(control.AllocatedHandle(), window);
}
