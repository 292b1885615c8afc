// The acquisition record and the calls shared by the TWAIN layer's files.
#pragma once
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "imaging/io/twain_acquire.h"

struct TKVTWainAcquisition {
  int32_t state = 1;
  DSMENTRYPROC entry = nullptr;
  QWidget* parentWindow = nullptr;  // given to MSG_OPENDSM
  TW_UINT16 lastCode = TWRC_SUCCESS;
  TW_UINT16 lastCondition = TWCC_SUCCESS;
  TW_IDENTITY app{};
  TW_IDENTITY source{};
  std::string sourceName;  // the selected source's, empty for the default
  TW_USERINTERFACE ui{};
  struct {
    int32_t state = 0;
    TW_UINT16 code = 0, condition = 0;
  } failure;
  TW_PENDINGXFERS pending{};
  bool stop = false;
  bool acquired = false;
  bool multi = false;
  TKVMultiCallBack multiCallBack;
  bool callBackFailed = false;  // the page callback raised
  bool endAfterTransfer = false;
  TKVTWainParams* params = nullptr;
  TIOParamsVals* ioParams = nullptr;
  TKVBitmap* bitmap = nullptr;
  bool native = false;
  int32_t mode = 0;  // 0 native, 1 buffered, 2 file
  TProgressRec* progress = nullptr;
  TKVTWainShared* shared = nullptr;
  QPointer<QWidget> activeWindow;
  QWidget* callerParent = nullptr;
  bool invert1Bit = false;
  TKVProxyWin* proxy = nullptr;
  bool modal = false;
  bool transferring = false;
  TKVCloseCallBack closeCallBack;
  std::vector<QPointer<QWidget>> disabledWindows;
  int64_t logId = 0;  // names the record in the log
  // the current image
  TW_IMAGEINFO info{};
  bool sizeUnknown = false;
  std::string caption;
};

namespace kvtw {

void Log(const std::string& message);
bool MgrCall(TKVTWainAcquisition& a, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
bool DSCall(TKVTWainAcquisition& a, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// Capability negotiation before enabling (always succeeds).
void SetCapabilities(TKVTWainAcquisition& a);
// Reads every capability into caps.
void ReadCapabilities(TKVTWainAcquisition& a, TKVTWSourceCaps& caps, bool setFirst);
std::string Hex4(uint32_t v);

}  // namespace kvtw
