/*
 * Stores icons in insertion order and hands them out by their zero-based index.
 */
#include "platform/image_list.h"

int32_t TImageList::Add(const TIcon& icon) {
  images_.push_back(icon);
  return Count() - 1;
}

TIcon TImageList::GetIcon(int32_t index) const {
  if (index < 0 || index >= Count()) return TIcon();
  return images_[static_cast<size_t>(index)];
}
