/*
 * Carries a page layout from the stored print parameters into the dialog's controls, from there to
 * the preview or the printer, and back into the parameters. IO, PrintParams and the control
 * pointers must be set before Wire and FormActivate run. After that, edits, position buttons and
 * the size box lead to PrintPreview, which reads the controls afresh through ReadLayout and
 * renders or prints. The edits show lengths in MeasureUnit, while the layout handed to the I/O
 * component is in inches.
 */
#include "imaging/dialogs/print_form_controller.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <algorithm>

#include "imaging/core/numeric_helpers.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/float_text.h"
#include "platform/printer.h"

namespace {

constexpr double kCmPerInch = 2.54;
constexpr double kInchPerCm = 0.3937007874015748;

std::string Text(const TKVNumberEdit* edit) { return edit->text().toStdString(); }

double Value(const TKVNumberEdit* edit, double fallback) {
  return static_cast<double>(KVStrToFloatDef(Text(edit), fallback));
}

QString Shown(double value) { return QString::fromStdString(FloatToStrGeneral(value, 4)); }

// Units per inch: dividing a shown length by this gives inches, multiplying inches by it gives the
// shown length.
double UnitFactor(TKVDialogsMeasureUnit unit) {
  return unit == kvduCm || unit == kvduSelectableDefCm ? kCmPerInch : 1;
}

}  // namespace

QAbstractButton* KVMakePositionButton(QWidget* parent, int index) {
  // Row by row from top left, so index 4 is the centre dot; index must be 0 to 8.
  static const char* const kGlyphs[9] = {"\u2196", "\u2191", "\u2197", "\u2190", "\u2022",
                                         "\u2192", "\u2199", "\u2193", "\u2198"};
  auto* button = new QToolButton(parent);
  button->setObjectName(QString("SpeedButton%1").arg(index + 1));
  button->setText(QString::fromUtf8(kGlyphs[index]));
  button->setCheckable(true);
  button->setAutoRaise(false);
  return button;
}

std::unique_ptr<TKelvoraView> KVMakePreviewView(TKVPreviewHost* host) {
  auto view = std::make_unique<TKelvoraView>();
  view->SetBorderStyle(bsNone);
  view->SetBackgroundStyle(kvbsCropShadow);
  view->SetParentWindow(host);
  view->SetAlign(alClient);
  if (QWidget* window = view->AllocatedHandle()) window->setObjectName("KelvoraView1");
  return view;
}

// ---- controller ----

struct TKVPrintFormController::Layout {
  // ReadLayout relies on the centre defaults: it changes them only when a button in an outer row
  // or column is down.
  TKVVerticalPos vertical = kvvpCENTER;
  TKVHorizontalPos horizontal = kvhpCENTER;
  TKVSize size = kvsFITTOPAGE;
  double left = 0, top = 0, right = 0, bottom = 0, width = 1, height = 1, gamma = 1;
};

TKVPrintFormController::TKVPrintFormController(QDialog& form) : form_(form) {}

TKVPrintFormController::~TKVPrintFormController() = default;

void TKVPrintFormController::Wire() {
  for (int i = 0; i < 7; ++i) {
    TKVNumberEdit* edit = Edits[size_t(i)];
    edit->OnStep = [this, i](int steps) { IncDecMargins(i, steps); };
    // textChanged fires for text set from code as well as for typing, so the steppers and a unit
    // change refresh the preview without calling it themselves.
    QObject::connect(edit->Editor(), &QLineEdit::textChanged, &form_, [this] { PrintPreview(nullptr); });
  }
  // The ids equal the button indexes. idClicked reacts to clicks and not to setChecked, so loading
  // a position triggers no preview.
  for (int i = 0; i < 9; ++i) PositionGroup->addButton(PositionButtons[size_t(i)], i);
  QObject::connect(PositionGroup, &QButtonGroup::idClicked, &form_, [this] { PrintPreview(nullptr); });
  QObject::connect(SizeBox, &QComboBox::currentIndexChanged, &form_, [this] { SizeModeChanged(); });
}

void TKVPrintFormController::SetLayoutHints(TMsgLanguage language) {
  const auto msg = [language](TMsgLanguageWords word) { return QString::fromStdString(kvmsg(word, language)); };
  const TMsgLanguageWords edits[7] = {KVMSG_TOPMARGIN, KVMSG_LEFTMARGIN, KVMSG_RIGHTMARGIN,     KVMSG_BOTTOMMARGIN,
                                      KVMSG_WIDTH,     KVMSG_HEIGHT,     KVMSG_GAMMACORRECTION};
  for (size_t i = 0; i < 7; ++i) Edits[i]->setToolTip(msg(edits[i]));
  const TMsgLanguageWords places[9] = {KVMSG_TOPLEFT,    KVMSG_TOPCENTER,    KVMSG_TOPRIGHT,
                                       KVMSG_CENTERLEFT, KVMSG_CENTER,       KVMSG_CENTERRIGHT,
                                       KVMSG_BOTTOMLEFT, KVMSG_BOTTOMCENTER, KVMSG_BOTTOMRIGHT};
  for (size_t i = 0; i < 9; ++i) PositionButtons[i]->setToolTip(msg(places[i]));
  SizeBox->setToolTip(msg(KVMSG_LOCATIONSIZE));
}

double TKVPrintFormController::XMult() const { return UnitFactor(MeasureUnit); }

void TKVPrintFormController::LoadParameters() {
  TIOPrintPreviewParams& p = *PrintParams;
  Edits[0]->setText(Shown(p.MarginTop));
  Edits[1]->setText(Shown(p.MarginLeft));
  Edits[2]->setText(Shown(p.MarginRight));
  Edits[3]->setText(Shown(p.MarginBottom));
  PositionButtons[p.Position <= ppBottomRight ? p.Position : ppCenter]->setChecked(true);
  SizeBox->setCurrentIndex(p.Size);
  // Called directly because currentIndexChanged stays silent when the stored size is already the
  // current index, and the size controls would then keep their old visibility.
  SizeModeChanged();
  TKVBitmap* image = IO->GetKVBitmap();
  const TIOParamsVals& params = IO->Params();
  // Natural size of the image in the shown unit: 600 pixels at 300 dpi are 2 inches, or 5.08 in
  // centimetres. It stands in below where no positive size is stored.
  const double imageWidth = image && params.DpiX > 0 ? double(image->GetWidth()) / params.DpiX * XMult() : 0;
  const double imageHeight = image && params.DpiY > 0 ? double(image->GetHeight()) / params.DpiY * XMult() : 0;
  Edits[4]->setText(Shown(p.Width > 0 ? p.Width : imageWidth));
  Edits[5]->setText(Shown(p.Height > 0 ? p.Height : imageHeight));
  Edits[6]->setText(Shown(p.Gamma));
}

void TKVPrintFormController::SaveParameters() {
  TIOPrintPreviewParams& p = *PrintParams;
  // Lengths go back in the unit the next dialog starts in.
  const double toStored = UnitFactor(IO->DialogsMeasureUnit) / XMult();
  // With centimetres shown and inches stored, the factor is 1 / 2.54, so 5.08 is saved as 2.
  p.MarginTop = Value(Edits[0], 1) * toStored;
  p.MarginLeft = Value(Edits[1], 1) * toStored;
  p.MarginRight = Value(Edits[2], 1) * toStored;
  p.MarginBottom = Value(Edits[3], 1) * toStored;
  for (int i = 0; i < 9; ++i)
    if (PositionButtons[size_t(i)]->isChecked()) {
      p.Position = static_cast<TIOPrintPreviewPosition>(i);
      break;
    }
  if (SizeBox->currentIndex() >= psNormal && SizeBox->currentIndex() <= psSpecifiedSize)
    p.Size = static_cast<TIOPrintPreviewSize>(SizeBox->currentIndex());
  // Width and height are written only over positive stored values, so a 0 stays 0 and
  // LoadParameters goes on deriving the size from the image.
  if (p.Width > 0) p.Width = Value(Edits[4], 6) * toStored;
  if (p.Height > 0) p.Height = Value(Edits[5], 4) * toStored;
  p.Gamma = Value(Edits[6], 1);
}

void TKVPrintFormController::FormActivate() {
  // Each setText during loading would otherwise render a preview from half-filled controls; one
  // preview follows at the end instead.
  loading_ = true;
  LoadParameters();
  if (SizeBox->currentIndex() < 0) SizeBox->setCurrentIndex(psFitToPage);
  loading_ = false;
  PrintPreview(nullptr);
}

void TKVPrintFormController::SizeModeChanged() {
  const bool specified = SizeBox->currentIndex() == psSpecifiedSize;
  for (QWidget* control : SizeControls) {
    control->setEnabled(specified);
    control->setVisible(specified);
  }
  PrintPreview(nullptr);
}

void TKVPrintFormController::UnitChanged(int index) {
  const TKVDialogsMeasureUnit unit = index == 1 ? kvduSelectableDefCm : kvduSelectableDefInches;
  if (unit == MeasureUnit) return;
  const double factor = unit == kvduSelectableDefCm ? kCmPerInch : kInchPerCm;
  // Set before the edits change: each setText can trigger a preview, and ReadLayout must divide by
  // the factor of the new unit. The loop leaves out index 6, the gamma, which has no unit.
  MeasureUnit = unit;
  for (int i = 0; i < 6; ++i) Edits[size_t(i)]->setText(Shown(Value(Edits[size_t(i)], 0) * factor));
  if (OnUnitsChanged) OnUnitsChanged();
}

void TKVPrintFormController::IncDecMargins(int index, int steps) {
  TKVNumberEdit* edit = Edits[size_t(index)];
  const double step = index == 6 ? 0.1 : 0.01;
  // steps is signed. For a length at 0.05, ten steps down would give -0.05, which is raised to 0.
  const double value = std::max(0.0, Value(edit, 0) + steps * step);
  edit->setText(Shown(value));
}

bool TKVPrintFormController::PrinterSetup() {
  const bool accepted = Printer().ExecuteSetupDialog(&form_);
  PrintPreview(nullptr);
  return accepted;
}

TKVPrintFormController::Layout TKVPrintFormController::ReadLayout() const {
  Layout l;
  const auto down = [this](int i) { return PositionButtons[size_t(i)]->isChecked(); };
  // Rows decide the vertical place and columns the horizontal one. Button 5 is in the middle row
  // and right column, so vertical keeps its centre default and horizontal becomes right.
  if (down(0) || down(1) || down(2)) l.vertical = kvvpTOP;
  else if (down(6) || down(7) || down(8)) l.vertical = kvvpBOTTOM;
  if (down(0) || down(3) || down(6)) l.horizontal = kvhpLEFT;
  else if (down(2) || down(5) || down(8)) l.horizontal = kvhpRIGHT;
  const int mode = SizeBox->currentIndex();
  // The index is cast straight to TKVSize, so the items of the size box must follow the order of
  // that enum.
  l.size = mode >= kvsNORMAL && mode <= kvsSPECIFIEDSIZE ? static_cast<TKVSize>(mode) : kvsFITTOPAGE;
  const double x = XMult();
  l.left = Value(Edits[1], 0) / x;
  l.top = Value(Edits[0], 0) / x;
  l.right = Value(Edits[2], 0) / x;
  l.bottom = Value(Edits[3], 0) / x;
  l.width = Value(Edits[4], 1) / x;
  l.height = Value(Edits[5], 1) / x;
  // A zero size, typed or shown for want of an image, becomes 0.001 inch so that the I/O component
  // gets no zero width or height.
  if (l.width == 0) l.width = 0.001;
  if (l.height == 0) l.height = 0.001;
  l.gamma = Value(Edits[6], 1);
  return l;
}

bool TKVPrintFormController::PrintPreview(QObject* sender) {
  if (loading_ || !IO || (CanPreview && !CanPreview())) return false;
  const bool print = sender && sender == PrintControl;
  if (print && !Printer().HasOutput() && !Printer().ExecuteSetupDialog(&form_)) return false;
  bool printed = false;
  try {
    if (!PrintAnnotations) {
      printed = PrintOrPreview(*IO, print);
    } else {
      // The image with its annotations burnt in, on a work view of its own.
      TKelvoraView work;
      TKVBitmap* image = IO->GetKVBitmap();
      if (image) work.GetKVBitmap()->Assign(static_cast<TKVBaseBitmap*>(image));
      TKVImagingAnnot& annotations = IO->Params().GetImagingAnnot();
      if (annotations.GetObjectsCount() > 0) {
        work.GetKVBitmap()->SetPixelFormat(kv24RGB);
        KVBurnImagingAnnotations(work, annotations);
        if (!print) work.Update();
      }
      TKelvoraIO* workIO = work.GetKelvoraIO();
      // The work view brings its own I/O component, so the resolution and the resampling filter
      // have to be carried over from IO.
      workIO->Params().SetDpiX(IO->Params().DpiX);
      workIO->Params().SetDpiY(IO->Params().DpiY);
      workIO->PrintResampleFilter = IO->PrintResampleFilter;
      printed = PrintOrPreview(*workIO, print);
    }
  } catch (const std::exception& e) {
    // Nothing was printed; the form stays open with the reason shown.
    QMessageBox::critical(&form_, form_.windowTitle(), QString::fromUtf8(e.what()));
    return false;
  }
  // Never reset here: previews return false and must not hide an earlier print.
  if (printed) printed_ = true;
  return printed;
}

bool TKVPrintFormController::PrintOrPreview(TKelvoraIO& io, bool print) {
  const Layout layout = ReadLayout();
  if (print) return Print(io, layout);
  Preview(io, layout);
  return false;
}

bool TKVPrintFormController::Print(TKelvoraIO& io, const Layout& l) {
  const std::vector<int32_t> pages = PrintPages ? PrintPages() : std::vector<int32_t>{-1};
  if (pages.empty()) return false;
  TPrinter& printer = Printer();
  printer.Title = TaskName;
  printer.BeginDoc();
  try {
    for (size_t i = 0; i < pages.size(); ++i) {
      // BeginDoc already opens the first page, so three pages take two NewPage calls.
      if (i > 0) printer.NewPage();
      if (LoadPage) LoadPage(pages[i]);
      io.PrintImage(&printer.Canvas(), l.left, l.top, l.right, l.bottom, l.vertical, l.horizontal, l.size, l.width,
                    l.height, l.gamma);
    }
  } catch (...) {
    // The started job must be dropped before the exception goes on to PrintPreview, which reports
    // it.
    printer.Abort();
    throw;
  }
  printer.EndDoc();
  return true;
}

void TKVPrintFormController::Preview(TKelvoraIO& io, const Layout& l) {
  if (!PreviewView) return;
  io.PreviewPrintImage(&preview_, PreviewView->GetClientWidth(), PreviewView->GetClientHeight(), nullptr, l.left,
                       l.top, l.right, l.bottom, l.vertical, l.horizontal, l.size, l.width, l.height, l.gamma);
  // An empty result leaves the last picture in the view.
  if (!preview_.Empty()) PreviewView->Assign(&preview_);
}
