/*
 * Provides do-nothing defaults for image acquisition and holds the one layer the program uses. The
 * layer is created as the TWAIN one on first use, and KVSetAcquisition can replace it.
 */
#include "imaging/io/acquisition.h"

#include "imaging/io/twain_acquire.h"

bool TKVAcquisition::SelectImageSource(QWidget*, std::string&) { return false; }

bool TKVAcquisition::Acquire(TKVTWainParams&, TProgressRec&, QWidget*, bool, const TKVMultiCallBack&) {
  return false;
}

bool TKVAcquisition::AcquireImage(TKVBitmap*, TIOParamsVals*, TKVTWainParams&, TProgressRec&, QWidget*, bool) {
  return false;
}

void* TKVAcquisition::AcquireOpen(TKVTWainParams&, QWidget*, bool, const TKVMultiCallBack&, const TKVCloseCallBack&) {
  return nullptr;
}

void TKVAcquisition::AcquireClose(void*) {}

std::unique_ptr<TKVWia> TKVAcquisition::CreateWia() { return std::make_unique<TKVWia>(); }

namespace {

std::unique_ptr<TKVAcquisition>& Installed() {
  static std::unique_ptr<TKVAcquisition> layer = std::make_unique<TKVTwainAcquisitionLayer>();
  return layer;
}

}  // namespace

TKVAcquisition& KVAcquisition() { return *Installed(); }

void KVSetAcquisition(std::unique_ptr<TKVAcquisition> layer) {
  // A null layer brings the TWAIN one back. The old layer is destroyed here, so references from
  // KVAcquisition must not be kept across this call.
  Installed() = layer ? std::move(layer) : std::make_unique<TKVTwainAcquisitionLayer>();
}
