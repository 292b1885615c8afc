// What a parameter set asks of the I/O component that owns it.
#pragma once
#include <cstdint>

class TKVParamsOwner {
public:
  virtual ~TKVParamsOwner() = default;
  // The size of the owner's class-library bitmap; false when it has none.
  virtual bool GetOwnerBitmapSize(int32_t& width, int32_t& height) = 0;
  // Hands a horizontal or vertical resolution to the view attached to the owner, if any.
  virtual void SetViewDPI(bool horizontal, int32_t dpi) = 0;
};
