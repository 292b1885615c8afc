// The parameters dialog as the I/O components open it; no widget types here.
#pragma once
#include <cstdint>
#include <functional>

#include "imaging/io/kelvora_io.h"

class QDialog;

struct TKVPreviewsFormSetup {
  TIOParamsVals* params = nullptr;  // edited; changed only by OK or Apply
  TKVBitmap* picture = nullptr;     // shown as a kv24RGB (or kv1g) copy
  TIOPreviewsParams options;
  bool simplified = true;
  int32_t pageHeight = 0, formHeight = 0;  // of the simplified form
  TKVDitherMethod ditherMethod = kvThreshold;
  TMsgLanguage language = msSystem;
  TFont font;
  std::function<void(QDialog* form)> onShow;  // just before the form is shown
};

struct TKVPreviewsFormResult {
  bool accepted = false;  // closed with OK
  bool written = false;   // OK or Apply wrote the parameters
};

// Prepares TfIOPreviews, runs it modally when it has a page for pages and frees it.
TKVPreviewsFormResult KVExecutePreviewsForm(const TKVPreviewsFormSetup& setup, const TPreviewParams& pages);
