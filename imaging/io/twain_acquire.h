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

// A capability container as a source answered it, checked against its block.
struct TKVTWContainer {
  TW_UINT16 con = 0, type = 0;
  std::vector<double> items;
  double current = 0, min = 0, max = 0, step = 0;
};
// False when the block does not hold a container of kind con.
bool KVTW_ParseContainer(TW_UINT16 con, const GlobalBlock* block, TKVTWContainer& out);
// Copies a memory block's rows of bitsPerPixel into page, clipped to the page and to the
// dataSize bytes present.
void KVTW_CopyBlock(TKVBitmap* page, int32_t bitsPerPixel, const TW_IMAGEMEMXFER& block, const uint8_t* data,
                    int64_t dataSize);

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
  bool AcquireImage(TKVBitmap* bitmap, TIOParamsVals* params, TKVTWainParams& twainParams, TProgressRec& progress,
                    QWidget* window, bool nativePixelFormat) override;
  void* AcquireOpen(TKVTWainParams& params, QWidget* parent, bool nativePixelFormat, const TKVMultiCallBack& onPage,
                    const TKVCloseCallBack& onClose) override;
  void AcquireClose(void* handle) override;
};
