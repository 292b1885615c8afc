// TKVView: the base of the image controls: background, border, resolution, mouse enter and leave
// events, the abstract paint-lock and alpha-channel operations, and the bitmap-change protocol
// through which the components working on the view's image hear that it was replaced or that
// the view is going away.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/control.h"
#include "platform/graphics_types.h"

class TBitmap;
class TKVBitmap;

// destroying: the view is being freed; the listener must forget it.
using TKVBitmapChangeEvent = std::function<void(void* sender, bool destroying)>;

class TKVView : public TControl {
public:
  explicit TKVView(TComponent* owner = nullptr);
  // Calls every listener still registered once with destroying = true, first registered first.
  ~TKVView() override;

  TColor GetBackground() const { return background_; }
  virtual void SetBackGround(TColor value);
  TBorderStyle GetBorderStyle() const { return borderStyle_; }
  // Restyles the frame of the window.
  void SetBorderStyle(TBorderStyle value);

  // Resolution in dots per inch; any thread may set it.
  int32_t GetDPIX() const { return dpix_.load(); }
  int32_t GetDPIY() const { return dpiy_.load(); }
  // 0 leaves the old value.
  virtual void SetDPIX(int32_t dpix);
  virtual void SetDPIY(int32_t dpiy);
  // Through the virtual SetDPIX and SetDPIY.
  virtual void SetDPI(int32_t dpix, int32_t dpiy);

  // The displayed image; nil in the base.
  virtual TBitmap* GetFBitmap() { return nullptr; }
  virtual TKVBitmap* GetKVBitmap() { return nullptr; }

  virtual TKVBitmap* GetAlphaChannel() = 0;
  virtual bool GetHasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual void LockPaint() = 0;
  virtual void UnLockPaint() = 0;
  virtual void NPUnLockPaint() = 0;

  virtual void ImageChange() {}

  // ---- bitmap-change listeners (any thread; the list is never locked during a call) ----
  // A handle above 0; each registration is a record of its own.
  int32_t RegisterBitmapChangeEvent(TKVBitmapChangeEvent callback);
  // Unknown and negative handles are ignored.
  void RemoveBitmapChangeEvent(int32_t handle);
  // Calls the listeners registered now with destroying = false, skipping any removed meanwhile.
  virtual void CallBitmapChangeEvents();

  // True while a parent chain gives the view a window; any thread.
  virtual bool HasParentWindow() const { return HandleAllocated(); }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

protected:
  // 0 without a border, else the edge with Ctl3D or the plain border.
  int32_t FrameWidth() const override;
  void MouseEnter() override;
  void MouseLeave() override;

  // Written directly where the setter must not run.
  TColor background_ = clBtnFace;

private:
  struct TListener {
    int32_t handle;
    TKVBitmapChangeEvent callback;
  };

  bool IsRegistered(int32_t handle);

  TBorderStyle borderStyle_ = bsSingle;
  std::atomic<int32_t> dpix_{0};
  std::atomic<int32_t> dpiy_{0};
  std::mutex listenersLock_;
  std::vector<TListener> listeners_;
  int32_t nextHandle_ = 1;
  bool destroying_ = false;
};
