// Sets a bitmap's Access for the length of a scope (copies that only read or only write rows).
#pragma once
#include "imaging/core/bitmap.h"

class TKVAccessScope {
public:
  TKVAccessScope(TKVBaseBitmap& bitmap, TKVDataAccess access) : bitmap_(bitmap), saved_(bitmap.Access) {
    bitmap.Access = access;
  }
  ~TKVAccessScope() { bitmap_.Access = saved_; }
  TKVAccessScope(const TKVAccessScope&) = delete;
  TKVAccessScope& operator=(const TKVAccessScope&) = delete;

private:
  TKVBaseBitmap& bitmap_;
  TKVDataAccess saved_;
};
