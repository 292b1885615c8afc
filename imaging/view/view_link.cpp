/*
 * Keeps at most one listener on a view: Attach removes the old one before registering the new, and
 * Changed passes image changes on to onChange_.
 */
#include "imaging/view/view_link.h"

#include <utility>

#include "imaging/view/view_base.h"

TKVViewLink::TKVViewLink(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

TKVViewLink::~TKVViewLink() { Attach(nullptr); }

void TKVViewLink::Attach(TKVView* view) {
  if (view_) view_->RemoveBitmapChangeEvent(handle_);
  view_ = nullptr;
  handle_ = 0;
  if (!view) return;
  handle_ = view->RegisterBitmapChangeEvent([this](void*, bool destroying) { Changed(destroying); });
  view_ = view;
}

void TKVViewLink::Changed(bool destroying) {
  if (destroying) {
    // Forgotten without unregistering, so a later Attach or the destructor does not call a
    // destroyed view.
    view_ = nullptr;
    handle_ = 0;
    return;
  }
  if (onChange_) onChange_();
}
