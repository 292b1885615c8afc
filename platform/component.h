// The base of every component: an owner that frees the components it owns, and a name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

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

private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
};
