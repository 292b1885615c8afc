// A component's attachment to the view whose image it works on: one bitmap-change listener,
// registered on attach and removed on detach or when the component goes. When the view goes
// first, the link forgets it.
#pragma once
#include <cstdint>
#include <functional>

class TKVView;

class TKVViewLink {
public:
  // onChange runs for every bitmap change of the attached view (not when it is destroyed).
  explicit TKVViewLink(std::function<void()> onChange = nullptr);
  ~TKVViewLink();
  TKVViewLink(const TKVViewLink&) = delete;
  TKVViewLink& operator=(const TKVViewLink&) = delete;

  // Leaves the previous view; nullptr only detaches.
  void Attach(TKVView* view);
  TKVView* View() const { return view_; }

private:
  void Changed(bool destroying);

  std::function<void()> onChange_;
  TKVView* view_ = nullptr;
  int32_t handle_ = 0;
};
