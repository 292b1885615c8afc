// The parameters dialog before a save.
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "imaging/dialogs/io_previews_dialog.h"
#include "imaging/dialogs/print_form_controller.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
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
  TKVBitmap shown;
  shown.Assign(GetKVBitmap());
  const TKVPixelFormat format = shown.GetPixelFormat();
  if (format != kv24RGB && format != kv1g) shown.SetPixelFormat(kv24RGB);

  auto form = std::make_unique<TfIOPreviews>();
  form->SetDefaultLock(PreviewsParams.Contains(ioppDefaultLockPreview));
  form->Button4->setVisible(PreviewsParams.Contains(ioppApplyButton));
  form->SetParams(&Params());
  form->SetSimplified(SimplifiedParamsDialogs);
  if (SimplifiedParamsDialogs) {
    const int32_t dpi = ScreenLogPixelsY();
    QRect pageRect = form->PageControl1->geometry();
    pageRect.setHeight(dpi * 61 / 48);
    form->PageControl1->setGeometry(pageRect);
    form->resize(form->width(), int32_t(dpi * 3.75));
  }
  form->SetDitherMethod(DefaultDitherMethod);
  form->SetLanguage(MsgLanguage);
  form->setFont(KVFormFont(PreviewFont));
  form->Kelvora1->SetExternalBitmap(&shown);
  form->Kelvora1->Update();
  form->Kelvora2->Blank();
  bool accepted = false;
  if (form->SetPreviewParams(pages)) {
    if (OnIOPreview) OnIOPreview(this, static_cast<QDialog*>(form.get()));
    accepted = form->exec() == QDialog::Accepted;
  }
  form->Kelvora1->SetExternalBitmap(nullptr);
  form.reset();
  Update();
  return accepted;
}
