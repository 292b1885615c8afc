// The TWAIN layer: the source manager, sources, capability negotiation, modal and non-modal
// acquisitions with native, memory and file transfers, and the debug log. GUI thread only.
#pragma once
#include <string>
#include <vector>

#include "imaging/io/acquisition.h"
#include "imaging/io/twain_params.h"
#include "platform/control.h"

struct TKVTWainAcquisition;

// The text of TWAIN condition code n.
std::string KVTW_ConditionText(int32_t n);

bool KVTW_SelectImageSource(std::string& name, TKVTWainShared& shared, QWidget* parent);
void KVTW_GetSourceList(std::vector<TW_IDENTITY>& list, TKVTWainShared& shared, QWidget* parent);
std::string KVTW_GetDefaultSource(TKVTWainShared& shared, QWidget* parent);
bool KVTW_GetCapabilities(TKVTWainParams& params, TKVTWSourceCaps& caps, bool setFirst, QWidget* parent,
                          TKVTWainShared& shared);
// True when at least one image arrived: into bitmap and ioParams, or with multi through
// multiCallBack (false when the callback raised).
bool KVTW_Acquire(TKVBitmap* bitmap, bool multi, const TKVMultiCallBack& multiCallBack, TKVTWainParams& params,
                  TIOParamsVals* ioParams, TProgressRec& progress, TKVTWainShared& shared, QWidget* parent,
                  bool nativePixelFormat);
void KVTW_FreeResources(TKVTWainShared& shared, QWidget* parent);
// Starts a non-modal acquisition whose pages arrive through the message loop; null on failure
// (the close callback has then run once).
TKVTWainAcquisition* KVTWAINAcquireOpen(const TKVCloseCallBack& closeCallBack, const TKVMultiCallBack& multiCallBack,
                                        TKVTWainParams& params, TKVTWainShared& shared, TIOParamsVals* ioParams,
                                        QWidget* parent, bool nativePixelFormat);
void KVTWAINAcquireClose(TKVTWainAcquisition*& acquisition);

void KVTW_SetLogFile(const std::string& name);
std::string KVTW_GetLogFile();

// The hidden window that receives a source's notices and offers them to the acquisition.
class TKVProxyWin : public TControl {
public:
  TKVProxyWin(TComponent* owner, TKVTWainAcquisition* acquisition);
  // Ends its acquisition (non-modal ones).
  ~TKVProxyWin() override;
  TKVTWainAcquisition* Acquisition = nullptr;

protected:
  void Dispatch(TMessage& message) override;
};

// The TWAIN device layer: selection, modal acquisition and non-modal acquisition through the
// functions above.
class TKVTwainAcquisitionLayer : public TKVAcquisition {
public:
  bool SelectImageSource(QWidget* window, std::string& name) override;
  bool Acquire(TKVTWainParams& params, TProgressRec& progress, QWidget* window, bool nativePixelFormat,
               const TKVMultiCallBack& onPage) override;
  void* AcquireOpen(TKVTWainParams& params, QWidget* parent, bool nativePixelFormat, const TKVMultiCallBack& onPage,
                    const TKVCloseCallBack& onClose) override;
  void AcquireClose(void* handle) override;
};
