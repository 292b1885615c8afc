/*
 * Runs the parameters dialog once over a 24-bit or 1-bit copy of the caller's picture and reports
 * how it ended. Options, parameters and appearance go into the form first, then the picture; the
 * page choice comes last and decides whether the dialog runs at all.
 */
#include "imaging/dialogs/io_previews_form.h"

#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "imaging/dialogs/io_previews_dialog.h"
#include "imaging/dialogs/print_form_controller.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"

TKVPreviewsFormResult KVExecutePreviewsForm(const TKVPreviewsFormSetup& setup, const TPreviewParams& pages) {
  TKVBitmap shown;
  shown.Assign(setup.picture);
  const TKVPixelFormat format = shown.GetPixelFormat();
  if (format != kv24RGB && format != kv1g) shown.SetPixelFormat(kv24RGB);

  auto form = std::make_unique<TfIOPreviews>();
  form->SetDefaultLock(setup.options.Contains(ioppDefaultLockPreview));
  form->Button4->setVisible(setup.options.Contains(ioppApplyButton));
  form->SetParams(setup.params);
  form->SetSimplified(setup.simplified);
  if (setup.simplified) {
    QRect pageRect = form->PageControl1->geometry();
    pageRect.setHeight(setup.pageHeight);
    form->PageControl1->setGeometry(pageRect);
    form->resize(form->width(), setup.formHeight);
  }
  form->SetDitherMethod(setup.ditherMethod);
  form->SetLanguage(setup.language);
  form->setFont(KVFormFont(setup.font));
  form->Kelvora1->SetExternalBitmap(&shown);
  form->Kelvora1->Update();
  form->Kelvora2->Blank();
  TKVPreviewsFormResult result;
  // Without a page to show, exec is skipped and accepted stays false.
  if (form->SetPreviewParams(pages)) {
    if (setup.onShow) setup.onShow(form.get());
    result.accepted = form->exec() == QDialog::Accepted;
  }
  result.written = form->Written();
  // The view holds a pointer to the local bitmap, so it is detached before both go out of scope.
  form->Kelvora1->SetExternalBitmap(nullptr);
  return result;
}
