// The base of every component: an owner that frees the components it owns, a name, a tag, a
// state and notifications of components inserted and removed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/set.h"

class QWidget;

enum TComponentStateItem : uint8_t {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
  csFreeNotification, csInline, csDesignInstance,
};
using TComponentState = TSet<TComponentStateItem>;

enum TOperation : uint8_t { opInsert, opRemove };

// A component and what it owns are used by one thread at a time.
class TComponent {
public:
  explicit TComponent(TComponent* owner = nullptr);
  // Frees the owned components (the last one first) and leaves the owner's list.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return owner_; }
  int32_t ComponentCount() const { return static_cast<int32_t>(components_.size()); }
  TComponent* Components(int32_t index) const { return components_.at(static_cast<size_t>(index)); }

  // Takes over ownership of component from its current owner, if any.
  void InsertComponent(TComponent* component);
  // Gives up ownership; the component is no longer freed with this one.
  void RemoveComponent(TComponent* component);

  // True for a control that can have a window of its own.
  virtual bool IsWindowedControl() const { return false; }
  // The control's window when it already exists, else null; never creates it.
  virtual QWidget* AllocatedHandle() const { return nullptr; }

  std::string Name;
  intptr_t Tag = 0;

  TComponentState GetComponentState() const { return state_; }

  // Links both ways: whichever of the two is freed first tells the other through
  // Notification(freed, opRemove).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

protected:
  // Told about components inserted into or removed from the owner (passed down to everything it
  // owns) and about free-notification partners being freed. The component may be half destroyed:
  // compare it, never call it.
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks this component and everything it owns as being destroyed; derived destructors call it
  // first so that their own teardown already sees csDestroying.
  void Destroying();
  void IncludeState(TComponentStateItem item) { state_.Include(item); }
  void ExcludeState(TComponentStateItem item) { state_.Exclude(item); }

private:
  void NotifyFreeNotifiesOfRemoval();
  void UnlinkFreeNotification(TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_;
};
