/*
 * Maintains the tree of owned components and the two-way free-notification links, both held as raw
 * pointers that are updated on both sides together. Destruction marks the whole subtree, tells the
 * linked partners, frees the owned components and last leaves the owner. Removals travel down the
 * tree through Notification, which also drops links to the removed component.
 */
#include "platform/component.h"

#include <algorithm>

namespace {
bool EraseFrom(std::vector<TComponent*>& list, TComponent* component) {
  auto it = std::find(list.begin(), list.end(), component);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  NotifyFreeNotifiesOfRemoval();
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Unlinked before the delete, so the child's destructor finds no owner to call back. The list
    // is read afresh each round because a delete may change it.
    RemoveComponent(last);
    delete last;
  }
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component == this || component->owner_ == this) return;
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->owner_ != this) return;
  // The owner check above guarantees that the component is in the list, so the result of find can
  // be erased directly.
  components_.erase(std::find(components_.begin(), components_.end(), component));
  component->owner_ = nullptr;
  Notification(component, opRemove);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // Components of one owner already hear of each other through that owner.
  if (!owner_ || component->owner_ != owner_) {
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
      freeNotifies_.push_back(component);
      // The partner calls back once; that call finds the link already present and the recursion
      // ends.
      component->FreeNotification(this);
    }
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  UnlinkFreeNotification(component);
  component->UnlinkFreeNotification(this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component) RemoveFreeNotification(component);
  // By index: a handler may free components of this owner.
  for (size_t i = 0; i < components_.size(); ++i) components_[i]->Notification(component, operation);
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* owned : components_) owned->Destroying();
}

void TComponent::NotifyFreeNotifiesOfRemoval() {
  while (!freeNotifies_.empty()) {
    TComponent* partner = freeNotifies_.back();
    freeNotifies_.pop_back();
    // Both ends are unlinked before the partner is told, so its handler can free components or
    // change links while this loop goes on.
    partner->UnlinkFreeNotification(this);
    partner->Notification(this, opRemove);
  }
}

void TComponent::UnlinkFreeNotification(TComponent* component) { EraseFrom(freeNotifies_, component); }
