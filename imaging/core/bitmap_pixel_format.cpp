// TKVBitmap: conversion between pixel formats.
#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/pixel_conversion.h"
#include "imaging/core/progress.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/colour_index_cache.h"
#include "imaging/core/engines/quantizer.h"
#include "platform/bitmap.h"

namespace {

// Whether target has a rule of its own for source pixels; the others read via kv24RGB.
bool HasDirectRule(TKVPixelFormat source, TKVPixelFormat target, TKVDitherMethod dither) {
  if (source == kv24RGB) return true;
  if (target == kv1g) {
    const bool common = source == kv8p || source == kv8g || source == kv16g || source == kv32f;
    return common || (dither == kvOrdered && source == kv48RGB);
  }
  return KVHasRowConversion(source, target);
}

struct TPalette {
  TRGB entries[256] = {};
};

TPalette PaletteOf(TKVBitmap& bitmap) {
  TPalette palette;
  for (int32_t i = 0; i < bitmap.GetPaletteLen() && i < 256; ++i) palette.entries[i] = bitmap.GetPalette(i);
  return palette;
}

// Runs convert over the rows [0, height) in bands, on several threads when parallel is set
// (large rasters held in memory, whose rows need no mapping). The first exception of any band
// is raised here once every band has ended.
void ForRowBands(int32_t height, bool parallel, const std::function<void(int32_t first, int32_t last)>& convert) {
  const int32_t bands = parallel ? static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) : 1;
  const int32_t step = (height + bands - 1) / std::max(bands, 1);
  std::mutex failureLock;
  std::exception_ptr failure;
  auto band = [&](int32_t first, int32_t last) noexcept {
    try {
      convert(first, last);
    } catch (...) {
      const std::lock_guard lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  {
    struct Joiner {
      std::vector<std::thread>& threads;
      ~Joiner() {
        for (auto& t : threads) t.join();
      }
    } joiner{workers};
    for (int32_t first = step; first < height; first += step)
      workers.emplace_back(band, first, std::min(height, first + step));
    band(0, std::min(height, step));
  }
  if (failure) std::rethrow_exception(failure);
}

constexpr int64_t kParallelPixels = int64_t(1) << 20;

}  // namespace

void TKVBitmap::SetPixelFormat(TKVPixelFormat format) {
  if (format != GetPixelFormat()) ConvertToPixelFormat(format);
}

void TKVBitmap::ConvertToPixelFormat(TKVPixelFormat format) {
  if (location_ == kvTBitmap) {
    ConvertVclBitmapTo(format);
    return;
  }
  const TKVPixelFormat old = pixelFormat_;
  if (format == old) return;
  // A pair read via kv24RGB goes there first while the original stays, so that a failure of
  // either step gives the image back in its own format.
  const bool viaRgb24 = old != kvnull && format != kv24RGB && !HasDirectRule(old, format, DitherMethod);
  TKVBitmap temp;
  SwitchTo(temp);
  try {
    Allocate(temp.width_, temp.height_, viaRgb24 ? kv24RGB : format);
    if (viaRgb24) {
      ConvertPixelsFrom(temp);
      ConvertToPixelFormat(format);
      TakeAlphaChannelFrom(temp);
    } else if (old != kvnull) {
      CopyAndConvertFormat(temp);
    }
  } catch (...) {
    FreeImage(true);
    temp.SwitchTo(*this);
    throw;
  }
}

void TKVBitmap::CopyAndConvertFormat(TKVBitmap& source) {
  if (&source == this) return;
  if (source.GetWidth() != GetWidth() || source.GetHeight() != GetHeight() || location_ == kvTBitmap) return;
  const TKVPixelFormat from = source.GetPixelFormat(), to = GetPixelFormat();
  if (from != to && from != kvnull && to != kvnull) {
    if (!HasDirectRule(from, to, DitherMethod)) {
      source.ConvertToPixelFormat(kv24RGB);
      CopyAndConvertFormat(source);
      return;
    }
    ConvertPixelsFrom(source);
  }
  TakeAlphaChannelFrom(source);
  UpdateTBitmapPalette();
}

void TKVBitmap::TakeAlphaChannelFrom(TKVBitmap& source) {
  if (isAlphaChannel_) {
    source.alphaChannel_.reset();
    return;
  }
  alphaChannel_ = std::move(source.alphaChannel_);
}

// Fills the rows from a source of another format that has a rule for this format.
void TKVBitmap::ConvertPixelsFrom(TKVBitmap& source) {
  const TKVPixelFormat from = source.pixelFormat_, to = pixelFormat_;
  if (width_ <= 0 || height_ <= 0) return;  // no rows, and an empty image holds no palette
  TProgressRec progress;
  if (to == kv1g && DitherMethod == kvThreshold) {
    _ConvertToBWThresholdEx(&source, this, -1, progress);
    return;
  }
  const TPalette palette = PaletteOf(source);
  if (to == kv8p) {
    if (from == kv24RGB) {
      ConvertByQuantizer(source);
      return;
    }
    if (from == kv1g) {  // black and white; the other entries stay as they are
      palette_[0] = TRGB{0, 0, 0};
      palette_[1] = TRGB{255, 255, 255};
    } else {
      for (int32_t i = 0; i < 256; ++i) palette_[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
  }
  TKVAccessScope reading(source, TKVDataAccess{kvdRead});
  TKVAccessScope writing(*this, TKVDataAccess{kvdWrite});
  const bool parallel = location_ == kvMemory && source.location_ == kvMemory &&
                        int64_t(width_) * height_ >= kParallelPixels;
  ForRowBands(height_, parallel, [&](int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* in = source.GetScanLine(y);
      uint8_t* out = GetScanLine(y);
      if (to == kv1g)
        KVDitherRowOrdered(from, in, palette.entries, out, width_, y);
      else
        KVConvertRow(from, in, palette.entries, to, out, width_);
    }
  });
  FreeAllMaps();
  source.FreeAllMaps();
}

void TKVBitmap::ConvertByQuantizer(TKVBitmap& source) {
  TKVQuantizer quantizer(&source, std::span<TRGB>(palette_.get(), 256), PaletteColors, -1, 0);
  TKVAccessScope reading(source, TKVDataAccess{kvdRead});
  TKVAccessScope writing(*this, TKVDataAccess{kvdWrite});
  TColourIndexCache cache(int64_t(width_) * height_);
  for (int32_t y = 0; y < height_; ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(source.GetScanLine(y));
    uint8_t* out = GetScanLine(y);
    for (int32_t x = 0; x < width_; ++x)
      out[x] = cache.IndexOf(in[x], [&](const TRGB& c) { return quantizer.GetRGBIndex(c); });
  }
  FreeAllMaps();
  source.FreeAllMaps();
}

// kvTBitmap: the class-library bitmap changes depth where it can hold the format.
void TKVBitmap::ConvertVclBitmapTo(TKVPixelFormat format) {
  KVCheckTBitmapFormat(format);
  const TKVPixelFormat from = GetPixelFormat();
  if (format == from) return;
  TProgressRec progress;
  if (!vclBitmap_ || vclBitmap_->Empty()) {
    if (vclBitmap_ && format == kv1g) vclBitmap_->SetPixelFormat(pf1bit);
    if (vclBitmap_ && format == kv24RGB) vclBitmap_->SetPixelFormat(pf24bit);
  } else if (from == kv1g && format == kv24RGB) {
    TBitmap copy(*vclBitmap_);
    _Conv1to24(copy, *vclBitmap_, progress);
  } else if (from == kv24RGB && format == kv1g) {
    TKVBitmap wrapper;
    wrapper.EncapsulateTBitmap(vclBitmap_, false);
    if (DitherMethod == kvOrdered)
      _ConvertToBWOrdered(&wrapper, progress);
    else
      _ConvertToBWThreshold(&wrapper, -1, progress);
  } else {
    // Every other pair converts a copy and takes its pixels back.
    TKVBitmap temp;
    temp.DitherMethod = DitherMethod;
    temp.PaletteColors = PaletteColors;
    temp.AssignImage(this);
    temp.SetPixelFormat(format);
    AssignImage(&temp);
  }
  UpdateFromTBitmap();
  CacheRowPointers();
}
