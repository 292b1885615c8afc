// TImage: a component that shows a picture held as a TBitmap.
#pragma once
#include <memory>

#include "platform/bitmap.h"
#include "platform/component.h"

class TImage : public TComponent {
public:
  explicit TImage(TComponent* owner = nullptr) : TComponent(owner), bitmap_(std::make_unique<TBitmap>()) {}
  ~TImage() override { Destroying(); }
  // The picture's bitmap; owned by the image.
  TBitmap* GetPictureBitmap() const { return bitmap_.get(); }

private:
  std::unique_ptr<TBitmap> bitmap_;
};
