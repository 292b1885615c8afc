// Helpers of the processing-component tests: a view that logs its updates, a component with a
// recorded event log, and an in-memory clipboard installed for one test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "platform/clipboard.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

// Logs "Update" and "ImageChange" in order.
class TLoggingView : public TKelvoraView {
public:
  std::vector<std::string> log;
  void Update() override {
    log.push_back("Update");
    TKelvoraView::Update();
  }
  void ImageChange() override {
    log.push_back("ImageChange");
    TKelvoraView::ImageChange();
  }
};

// A component whose progress and finish events are logged as "progress N" and "finish".
struct TLoggedProc {
  TKelvoraProc proc;
  std::vector<std::string> events;
  TLoggedProc() {
    proc.OnProgress = [this](void* sender, int32_t percent) {
      EXPECT_EQ(sender, &proc);
      events.push_back("progress " + std::to_string(percent));
    };
    proc.OnFinishWork = [this](void* sender) {
      EXPECT_EQ(sender, &proc);
      events.push_back("finish");
    };
  }
  int Finishes() const { return static_cast<int>(std::count(events.begin(), events.end(), "finish")); }
};

// A logged component attached to an image it owns.
struct TAttached {
  std::unique_ptr<TKVBitmap> image;
  TLoggedProc logged;
  explicit TAttached(std::unique_ptr<TKVBitmap> bitmap) : image(std::move(bitmap)) {
    logged.proc.SetAttachedKVBitmap(image.get());
  }
  TKelvoraProc& proc() { return logged.proc; }
};

// Installs an in-memory clipboard for the life of the object.
struct TClipboardScope {
  TMemoryClipboard clipboard;
  TClipboardScope() { SetClipboard(&clipboard); }
  ~TClipboardScope() { SetClipboard(nullptr); }
};

// A kv24RGB image whose pixel (x, y) is (x, y, x ^ y) as red, green, blue.
inline std::unique_ptr<TKVBitmap> Gradient(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      Pixel(*bitmap, x, y) = TRGB{uint8_t(x ^ y), uint8_t(y), uint8_t(x)};
  return bitmap;
}

// Size, format and every pixel byte equal.
inline bool SameImage(TKVBitmap& a, TKVBitmap& b) {
  return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetPixelFormat() == b.GetPixelFormat() &&
         PixelsOf(a) == PixelsOf(b);
}

// A view showing a copy of the image, selections in bitmap coordinates.
inline void ShowIn(TKelvoraView& view, TKVBitmap& image) {
  view.GetKVBitmap()->Assign(&image);
  view.Update();
  view.SelectionBase = kvsbBitmap;
}
