// TKelvora: the all-in-one image control, a view that has its I/O and processing components from
// construction on.
#pragma once
#include "imaging/view/image_view.h"

class TKelvora : public TKelvoraView {
public:
  // Creates both components, owned by the view and attached to it.
  explicit TKelvora(TComponent* owner = nullptr);
};
