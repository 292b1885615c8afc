#include "platform/picture.h"

void TPicture::Assign(const TPicture* source) {
  if (source == this) return;
  if (!source || !source->bitmap_) return Clear();
  Assign(*source->bitmap_);
}

void TPicture::Assign(const TBitmap& bitmap) {
  auto copy = std::make_unique<TBitmap>(bitmap);
  bitmap_ = std::move(copy);
  Changed();
}

void TPicture::Clear() {
  bitmap_.reset();
  Changed();
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}
