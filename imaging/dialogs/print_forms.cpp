#include "imaging/dialogs/print_forms.h"

#include <memory>

#include "imaging/dialogs/print_form1.h"
#include "imaging/dialogs/print_form2.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/vector/vector_view.h"

namespace {

// The fields every print form receives, in the order the opener sets them.
void Prepare(TKVPrintFormController& c, TKelvoraIO& io, const std::string& taskName, bool printAnnotations) {
  c.IO = &io;
  c.MeasureUnit = io.DialogsMeasureUnit;
  c.TaskName = taskName;
  c.PrintParams = &io.PrintPreviewParams;
  c.PrintAnnotations = printAnnotations;
}

}  // namespace

int32_t KVExecutePrintForm(TKelvoraIO& io, TKVDialogType type, const std::string& taskName, bool printAnnotations,
                           const std::string& caption) {
  std::unique_ptr<QDialog> form;
  if (type == kvdtDialog) {
    auto form2 = std::make_unique<TfkvPrnForm2>();
    Prepare(form2->Controller(), io, taskName, printAnnotations);
    form2->SetLanguage(io.MsgLanguage);
    form = std::move(form2);
  } else if (type == kvdtMaxi) {
    auto form1 = std::make_unique<TfkvPrnForm1>();
    Prepare(form1->Controller(), io, taskName, printAnnotations);
    form1->SetLanguage(io.MsgLanguage);
    form1->move(0, 0);
    form1->setWindowState(Qt::WindowMaximized);
    form = std::move(form1);
  } else {
    return mrCancel;
  }
  form->setFont(KVFormFont(io.PreviewFont));
  if (!caption.empty()) form->setWindowTitle(QString::fromStdString(caption));
  if (io.OnIOPreview) io.OnIOPreview(&io, static_cast<QDialog*>(form.get()));
  return form->exec();
}

void KVBurnImagingAnnotations(TKelvoraView& view, TKVImagingAnnot& annotations) {
  // The objects of a scratch vector view, burnt in without antialiasing; highlighted lines print
  // as highlighters. The same mark drawn again at once is drawn once.
  TKelvoraVect vect(nullptr);
  vect.BurnHighlightLines = true;
  annotations.CopyToTKelvoraVect(vect, true);
  vect.DrawObjectsToBitmap(view.GetKVBitmap(), false);
}
