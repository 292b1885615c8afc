// TPicture: empty, or holding one bitmap. A JPEG or another file format is decoded to a bitmap
// before it is assigned.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"
#include "platform/events.h"

class TPicture {
public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  bool Empty() const { return !bitmap_; }
  // The graphic, or nullptr when empty.
  const TBitmap* GetGraphic() const { return bitmap_.get(); }
  int32_t GetWidth() const { return bitmap_ ? bitmap_->GetWidth() : 0; }
  int32_t GetHeight() const { return bitmap_ ? bitmap_->GetHeight() : 0; }

  // Copies of the source's graphic; nullptr or an empty picture empties this one. OnChange.
  void Assign(const TPicture* source);
  void Assign(const TBitmap& bitmap);
  void Clear();

  TNotifyEvent OnChange;

private:
  void Changed();

  std::unique_ptr<TBitmap> bitmap_;
};
