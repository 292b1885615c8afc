// Image acquisition from scanners and cameras: the device layer the components call (select a
// source, acquire modally, open and close a non-modal acquisition) and the WIA device object.
// The default layer speaks TWAIN to the registered scan sources; another (or a test double) is
// installed with KVSetAcquisition.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/progress.h"
#include "imaging/io/twain_params.h"
#include "imaging/io/wia.h"

class QWidget;
class TKVBitmap;
class TIOParamsVals;

enum TKVAcquireApi : uint8_t { kvaTWain, kvaWIA };
// One acquired page; handled keeps it from the component's image.
using TKVAcquireBitmapEvent = std::function<void(void* sender, TKVBitmap* bitmap, bool& handled)>;

// The non-modal acquisition ended.
using TKVCloseCallBack = std::function<void()>;

// The device layer.
class TKVAcquisition {
public:
  virtual ~TKVAcquisition() = default;
  // The TWAIN source selection dialog; true, with the chosen name in name, when one was chosen.
  virtual bool SelectImageSource(QWidget* window, std::string& name);
  // Modal TWAIN acquisition of any number of pages; true when it succeeded.
  virtual bool Acquire(TKVTWainParams& params, TProgressRec& progress, QWidget* window, bool nativePixelFormat,
                       const TKVMultiCallBack& onPage);
  // Modal TWAIN acquisition of one image into bitmap, its size, resolution and caption into
  // params; true when it arrived.
  virtual bool AcquireImage(TKVBitmap* bitmap, TIOParamsVals* params, TKVTWainParams& twainParams,
                            TProgressRec& progress, QWidget* window, bool nativePixelFormat);
  // Starts a non-modal TWAIN acquisition whose pages arrive through the message loop; its
  // handle, or null when none was opened.
  virtual void* AcquireOpen(TKVTWainParams& params, QWidget* parent, bool nativePixelFormat,
                            const TKVMultiCallBack& onPage, const TKVCloseCallBack& onClose);
  virtual void AcquireClose(void* handle);
  // A WIA device object.
  virtual std::unique_ptr<TKVWia> CreateWia();
};

// The process's device layer (the TWAIN layer until another is installed).
TKVAcquisition& KVAcquisition();
// Installs layer; null puts the default back. GUI thread.
void KVSetAcquisition(std::unique_ptr<TKVAcquisition> layer);
