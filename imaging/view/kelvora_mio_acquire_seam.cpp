// Acquisition callbacks of the multi-image I/O component until its acquisition is built
// (kelvora_mio_dialogs.cpp replaces this file): no page is ever taken.
#include "imaging/view/kelvora_mio.h"

void TKelvoraMIO::TWMultiCallBack(TKVBitmap*, TIOParamsVals*& params) {
  params = nullptr;
  Aborting = true;
}

void TKelvoraMIO::TWCloseCallBack() { twainAcquisition_ = nullptr; }

TKVWia* TKelvoraMIO::GetWIAParams() { return nullptr; }
