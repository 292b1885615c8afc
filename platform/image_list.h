// Icons and lists of icons.
#pragma once
#include <QIcon>
#include <cstdint>
#include <vector>

#include "platform/component.h"

// An icon; a null icon has no handle.
using TIcon = QIcon;

class TImageList : public TComponent {
public:
  explicit TImageList(TComponent* owner = nullptr) : TComponent(owner) {}
  // Returns the new image's index.
  int32_t Add(const TIcon& icon);
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }
  // An index outside the list gives an empty icon.
  TIcon GetIcon(int32_t index) const;
  void Clear() { images_.clear(); }

private:
  std::vector<TIcon> images_;
};
