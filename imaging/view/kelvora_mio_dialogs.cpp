// Multi-image I/O component: acquisition into the grid, the parameters dialog, the open and save
// dialogs and the multi-page print preview.
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/core/system_helpers.h"
#include "imaging/dialogs/component_dialogs.h"
#include "imaging/dialogs/io_previews_form.h"
#include "imaging/dialogs/multi_print_form.h"
#include "imaging/dialogs/print_form_controller.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/acquisition.h"
#include "imaging/io/adjust_dpi.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/system_metrics.h"

// ---- acquisition ----

namespace {

// Created on first use and then kept, so the source picked in SelectAcquireSource is still set
// when Acquire or AcquireOpen asks for the same object.
TKVTWainParams& TwainParams(std::shared_ptr<TKVTWainParams>& params, TKelvoraMIO* owner) {
  if (!params) params = std::make_shared<TKVTWainParams>(owner, true);
  return *params;
}

}  // namespace

bool TKelvoraMIO::SelectAcquireSource(TKVAcquireApi api) {
  try {
    if (api == kvaTWain) {
      std::string name;
      // A false return leaves before the parameter object is touched, so an earlier choice of
      // source stays in force.
      if (!KVAcquisition().SelectImageSource(KVFindHandle(this), name)) return false;
      TwainParams(twainParams_, this).SelectSourceByName(name);
      return true;
    }
    if (api == kvaWIA) return GetWIAParams()->ConnectToUsingDialog();
  } catch (...) {
  }
  // Reached for an API other than the two above and after an exception, which callers see only as
  // false.
  return false;
}

bool TKelvoraMIO::Acquire(TKVAcquireApi api) {
  // While a non-modal acquisition is open no second one is started, and the call reports success.
  if (twainAcquisition_) return true;
  bool result = false;
  try {
    Aborting = false;
    TKelvoraMView* grid = Grid();
    // The first page goes in at the selected item, or at the end when none is selected. Without a
    // grid the index is 0 and the acquisition still runs, since an OnAcquireBitmap handler can
    // take the pages itself.
    insertionIndex_ = !grid ? 0 : grid->GetSelectedItem() >= 0 ? grid->GetSelectedItem() : grid->GetImageCount();
    TProgressRec progress;
    progress.OnProgress = OnProgress;
    progress.Sender = this;
    progress.Aborting = &Aborting;
    // Both APIs deliver pages through this one callback, so storing works alike for them and an
    // override of TWMultiCallBack is honoured.
    const TKVMultiCallBack onPage = [this](TKVBitmap* page, TIOParamsVals*& params) { TWMultiCallBack(page, params); };
    if (api == kvaWIA) {
      TKVWia& wia = *GetWIAParams();
      TKVBitmap processing;
      // The WIA object outlives this call but the bitmap is local, so the pointer has to be
      // cleared on the normal path and on the throwing one alike.
      wia.ProcessingBitmap = &processing;
      wia.OnPage = onPage;
      wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1);  // the feeder
      wia.SetDeviceProperty(WIA_DPS_PAGES, 0);                     // every page
      try {
        result = wia.Transfer(true);
      } catch (...) {
        wia.ProcessingBitmap = nullptr;
        throw;
      }
      wia.ProcessingBitmap = nullptr;
    } else if (api == kvaTWain) {
      QWidget* window = KVFindHandle(this);
      result = KVAcquisition().Acquire(TwainParams(twainParams_, this), progress, window, NativePixelFormat, onPage);
      if (window) window->setFocus();
    }
    Update();
  } catch (...) {
    return false;
  }
  return result;
}

bool TKelvoraMIO::AcquireOpen() {
  TKelvoraMView* grid = Grid();
  // Unlike Acquire this needs a grid, because the grid's window handle is passed on as the parent
  // of the acquisition.
  if (twainAcquisition_ || !grid) return false;
  insertionIndex_ = grid->GetSelectedItem() >= 0 ? grid->GetSelectedItem() : grid->GetImageCount();
  Aborting = false;
  try {
    TKVTWainParams& params = TwainParams(twainParams_, this);
    params.FreeResources();
    // The lambdas hold this component and may run long after this method has returned, until
    // AcquireClose. That is why the destructor closes the acquisition first.
    twainAcquisition_ = KVAcquisition().AcquireOpen(
        params, grid->AllocatedHandle(), NativePixelFormat,
        [this](TKVBitmap* page, TIOParamsVals*& pageParams) { TWMultiCallBack(page, pageParams); },
        [this] { TWCloseCallBack(); });
  } catch (...) {
    twainAcquisition_ = nullptr;
  }
  return twainAcquisition_ != nullptr;
}

void TKelvoraMIO::AcquireClose() {
  if (!twainAcquisition_) return;
  void* handle = twainAcquisition_;
  // The member is cleared before the call, so if closing leads back here or to TWCloseCallBack,
  // the handle is not closed a second time.
  twainAcquisition_ = nullptr;
  KVAcquisition().AcquireClose(handle);
}

void TKelvoraMIO::TWMultiCallBack(TKVBitmap* bitmap, TIOParamsVals*& params) {
  // Null tells the caller that the page was not stored; it stays so when the event handler took
  // the page or when there is no grid or bitmap.
  params = nullptr;
  if (OnAcquireBitmap) {
    bool handled = false;
    OnAcquireBitmap(this, bitmap, handled);
    if (handled) return;
  }
  TKelvoraMView* grid = Grid();
  if (!grid || !bitmap) return;
  // Items may have been deleted since the last page: an index of 5 in a grid that now has 3 items
  // becomes 3, so the page is appended.
  insertionIndex_ = std::clamp(insertionIndex_, 0, grid->GetImageCount());
  const int32_t idx = insertionIndex_;
  // Inserting the item makes the grid report the change, and OnBitmapChange adds the parameter
  // object that GetParams fetches next. The order of the two calls therefore matters.
  grid->InsertImageEx(idx);
  TIOParamsVals* itemParams = nullptr;
  {
    std::lock_guard lock(gThreadCS);
    itemParams = GetParams(idx);
  }
  std::unique_ptr<TKVBitmap> adjusted;
  if (AutoAdjustDPI && itemParams) {
    try {
      TKVBitmap* result = KVAdjustDPI(bitmap, *itemParams, FilteredAdjustDPI);
      // KVAdjustDPI may return the bitmap it was given or a new one. Only a new one is owned here;
      // the page itself remains the caller's.
      if (result != bitmap) adjusted.reset(result);
    } catch (...) {
      grid->DeleteImage(idx);  // a page that cannot be stored leaves no empty item
      throw;
    }
  }
  grid->SetKVBitmapEx(idx, adjusted ? adjusted.get() : bitmap);
  grid->SetImageDelayTime(idx, 100);
  // Keeps the pages in the order of their arrival: starting at 2, they become items 2, 3, 4, and
  // the former item 2 follows them.
  ++insertionIndex_;
  // Lent to the caller only; the object still belongs to the parameter list.
  params = itemParams;
}

void TKelvoraMIO::TWCloseCallBack() { twainAcquisition_ = nullptr; }

TKVWia* TKelvoraMIO::GetWIAParams() {
  // Made once and kept, with this component as its host. The raw pointer returned is owned by
  // wia_, so callers must not delete it.
  if (!wia_) {
    wia_ = KVAcquisition().CreateWia();
    wia_->Host = this;
  }
  return wia_.get();
}

// ---- the parameters dialog ----

bool TKelvoraMIO::DoPreviews(int32_t idx, const TPreviewParams& pages) {
  // A handler that sets handled replaces the dialog altogether, and the call counts as accepted.
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  TKelvoraMView* grid = Grid();
  if (!grid) return false;
  // The picture shown comes from the grid's GetKVBitmap, so an item is selected first if there is
  // none.
  if (grid->GetImageCount() > 0 && grid->GetSelectedItem() < 0) grid->SetSelectedItem(0);
  TKVBitmap* picture = grid->GetKVBitmap();
  // A negative idx stands for the whole document: object 0 is edited here, and its compression
  // settings are copied to the others after the dialog.
  TIOParamsVals* params = GetParams(std::max(idx, 0));
  if (!picture || !params) return false;  // no picture, or no parameters for idx

  const int32_t dpi = ScreenLogPixelsY();
  TKVPreviewsFormSetup setup;
  setup.params = params;
  setup.picture = picture;
  setup.options = PreviewsParams;
  setup.simplified = SimplifiedParamsDialogs;
  // Sizes grow with the screen resolution: at 96 dpi the page height is 122 pixels and the form
  // height 330.
  setup.pageHeight = int32_t(std::nearbyint(dpi * 1.2708333333333333));
  setup.formHeight = int32_t(std::nearbyint(dpi * 3.4375));
  setup.ditherMethod = DefaultDitherMethod;
  setup.language = MsgLanguage;
  setup.font = PreviewFont;
  const TKVPreviewsFormResult result = KVExecutePreviewsForm(setup, pages);
  // The whole document takes what OK or Apply gave image 0; a cancel changes nothing.
  if (idx < 0 && result.written) DuplicateCompressionInfo();
  // Runs after a cancel too; only the return value tells the two outcomes apart.
  Update();
  return result.accepted;
}

// ---- open and save dialogs ----

namespace {

// Both file dialogs get their setup from here, so a setting added for one reaches the other as
// well.
TKVComponentDialogSetup DialogSetUp(const TKelvoraMIO& mio, const std::string& initialDir,
                                    const std::string& initialFileName, bool alwaysAnimate, int32_t filterIndex,
                                    const std::string& extendedFilters) {
  return TKVComponentDialogSetup{initialDir,        initialFileName,       extendedFilters, alwaysAnimate, filterIndex,
                                 mio.AutoAdjustDPI, mio.FilteredAdjustDPI, mio.MsgLanguage, false};
}

}  // namespace

std::string TKelvoraMIO::ExecuteOpenDialog(const std::string& initialDir, const std::string& initialFileName,
                                           bool alwaysAnimate, int32_t filterIndex,
                                           const std::string& extendedFilters) {
  // Returns the dialog's string as it is; nothing is loaded into the grid here.
  return KVExecuteOpenDialog(this,
                             DialogSetUp(*this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters));
}

std::string TKelvoraMIO::ExecuteSaveDialog(const std::string& initialDir, const std::string& initialFileName,
                                           bool alwaysAnimate, int32_t filterIndex,
                                           const std::string& extendedFilters) {
  return KVExecuteSaveDialog(this, this,
                             DialogSetUp(*this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters));
}

// ---- print preview ----

bool TKelvoraMIO::DoPrintPreviewDialog(const std::string& taskName, bool printAnnotations,
                                       const std::string& caption) {
  // Done before the check for items, so the printer is reset even when there is nothing to print.
  if (AutoResetPrinter) KVResetPrinter();
  TKelvoraMView* grid = Grid();
  if (!grid || grid->GetImageCount() == 0) return false;  // nothing to print
  TfkvPrnForm3 form;
  form.SourceGrid = grid;
  // Looks the object up each time the form asks, and gives null for an index out of range.
  form.SourceParams = [this](int32_t i) { return GetParams(i); };
  form.SetLanguage(MsgLanguage);
  form.setFont(KVFormFont(PreviewFont));
  form.TaskName = taskName;
  form.MeasureUnit = DialogsMeasureUnit;
  form.PrintAnnotations = printAnnotations;
  // An empty caption leaves the form's own title in place.
  if (!caption.empty()) form.setWindowTitle(QString::fromStdString(caption));
  // The form is local and modal, so the grid pointer and the lambda it holds are used only while
  // this call runs.
  return form.exec() == mrOk;
}
