// The parameters dialog before a save.
#include "imaging/dialogs/io_previews_form.h"
#include "imaging/io/kelvora_io.h"
#include "platform/system_metrics.h"

// The form shows a kv24RGB copy of the image; the component's image and parameters change only
// through the form's OK or Apply.
bool TKelvoraIO::DoPreviews(const TPreviewParams& pages) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!MakeConsistentBitmap({})) return false;
  const int32_t dpi = ScreenLogPixelsY();
  TKVPreviewsFormSetup setup;
  setup.params = &Params();
  setup.picture = GetKVBitmap();
  setup.options = PreviewsParams;
  setup.simplified = SimplifiedParamsDialogs;
  setup.pageHeight = dpi * 61 / 48;
  setup.formHeight = int32_t(dpi * 3.75);
  setup.ditherMethod = DefaultDitherMethod;
  setup.language = MsgLanguage;
  setup.font = PreviewFont;
  setup.onShow = [this](QDialog* form) {
    if (OnIOPreview) OnIOPreview(this, form);
  };
  const bool accepted = KVExecutePreviewsForm(setup, pages).accepted;
  Update();
  return accepted;
}
