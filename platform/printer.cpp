/*
 * Runs print jobs through one QPainter that stays open on a QPrinter from BeginDoc until EndDoc or
 * Abort. The canvas draws through Target, which hands out that painter while a job is running.
 * NewPage and EndDoc throw without a job, whereas Abort and Reset quietly return when they do not
 * apply. Printer() supplies the shared instance, and GetDeviceCaps answers size and resolution
 * questions for printer and other canvases alike.
 */
#include "platform/printer.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QTabWidget>

#include "platform/system_metrics.h"

// The printable area as a canvas target: no image, one painter kept open by the printer.
class TPrinter::Target : public TCanvasTarget {
public:
  explicit Target(TPrinter& printer) : printer_(printer) {}
  // Zero outside a job, when there is no painter to draw with either.
  int32_t TargetWidth() const override { return printer_.GetPrinting() ? printer_.GetPageWidth() : 0; }
  int32_t TargetHeight() const override { return printer_.GetPrinting() ? printer_.GetPageHeight() : 0; }
  QImage* BeginPaint() override { return nullptr; }
  void EndPaint() override {}
  TColor GetPixel(int32_t, int32_t) override { return -1; }
  void SetPixel(int32_t, int32_t, TColor) override {}
  QPainter* DevicePainter() override { return printer_.GetPrinting() ? &printer_.painter_ : nullptr; }
  TPrinter& Owner() { return printer_; }

private:
  TPrinter& printer_;
};

// The canvas is built from target_'s pointer, so target_ must stay declared before canvas_. Target
// merely stores the reference to this printer, which is not fully constructed yet.
TPrinter::TPrinter()
    : printer_(QPrinter::HighResolution), target_(std::make_unique<Target>(*this)), canvas_(target_.get()) {}

TPrinter::~TPrinter() {
  // A painter has to be ended before the device it paints on is destroyed.
  if (painter_.isActive()) painter_.end();
}

int32_t TPrinter::GetPageWidth() const { return printer_.width(); }
int32_t TPrinter::GetPageHeight() const { return printer_.height(); }
int32_t TPrinter::GetResolutionX() const { return printer_.logicalDpiX(); }
int32_t TPrinter::GetResolutionY() const { return printer_.logicalDpiY(); }

bool TPrinter::HasOutput() const {
  // PDF output needs a file name; other formats pass without one.
  return printer_.outputFormat() != QPrinter::PdfFormat || !printer_.outputFileName().isEmpty();
}

void TPrinter::BeginDoc() {
  if (painter_.isActive()) throw EPrinter("Printing in progress");
  if (!HasOutput()) throw EPrinter("No output file chosen for printing");
  // The name has to be set before begin() starts the job.
  printer_.setDocName(QString::fromStdString(Title));
  if (!painter_.begin(&printer_)) throw EPrinter("Printer selected is not valid");
  // Images go into the document as they are: no smoothing, no lossy compression.
  painter_.setRenderHint(QPainter::LosslessImageRendering, true);
  // The hints follow begin() because it resets the painter's settings.
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void TPrinter::NewPage() {
  if (!painter_.isActive()) throw EPrinter("Printing not in progress");
  printer_.newPage();
}

void TPrinter::EndDoc() {
  if (!painter_.isActive()) throw EPrinter("Printing not in progress");
  if (!painter_.end()) throw EPrinter("The printed document could not be completed");
}

void TPrinter::Abort() {
  if (!painter_.isActive()) return;
  // Aborting comes before end(), which would otherwise finish the document normally.
  printer_.abort();
  painter_.end();
}

void TPrinter::Reset() {
  if (painter_.isActive()) return;
  // A fresh QPrinter supplies the default page layout and duplex mode. For native output it is
  // pointed at the chosen printer first, so the defaults are that printer's; the choice of printer
  // itself is kept.
  QPrinter defaults(QPrinter::HighResolution);
  if (printer_.outputFormat() == QPrinter::NativeFormat) defaults.setPrinterName(printer_.printerName());
  printer_.setPageLayout(defaults.pageLayout());
  printer_.setCopyCount(1);
  printer_.setDuplex(defaults.duplex());
}

bool TPrinter::ExecuteSetupDialog(QWidget* parent) {
  // The dialog works on printer_ directly, so accepted settings apply to the next BeginDoc.
  QPrintDialog dialog(&printer_, parent);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  dialog.setOption(QAbstractPrintDialog::PrintShowPageSize, true);
  // Setup chooses the printer and the page; range and copies belong to no print here.
  if (auto* tabs = dialog.findChild<QTabWidget*>("tabs"))
    if (auto* copies = tabs->findChild<QWidget*>("copiesTab")) tabs->setTabVisible(tabs->indexOf(copies), false);
  // Both lookups may give null, depending on how the platform builds the dialog; the label is then
  // left alone.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText("OK");
  return dialog.exec() == QDialog::Accepted;
}

TPrinter& Printer() {
  static TPrinter* printer = nullptr;
  if (!printer) {
    printer = new TPrinter();
    // Deletes the printer while the application object is being destroyed, rather than during
    // static destruction, when Qt may already be gone. The pointer is cleared so that it does not
    // dangle.
    qAddPostRoutine([] {
      delete printer;
      printer = nullptr;
    });
  }
  return *printer;
}

int32_t GetDeviceCaps(TCanvas& canvas, int index) {
  TCanvasTarget* target = canvas.Target();
  if (!target) return 0;
  // The page size is asked of the printer itself, because TargetWidth and TargetHeight give 0
  // before BeginDoc, when callers may already be working out a layout.
  if (auto* device = dynamic_cast<TPrinter::Target*>(target)) {
    TPrinter& printer = device->Owner();
    switch (index) {
      case HORZRES: return printer.GetPageWidth();
      case VERTRES: return printer.GetPageHeight();
      case LOGPIXELSX: return printer.GetResolutionX();
      case LOGPIXELSY: return printer.GetResolutionY();
      default: return 0;
    }
  }
  switch (index) {
    case HORZRES: return target->TargetWidth();
    case VERTRES: return target->TargetHeight();
    // Targets other than the printer report the screen's resolution, whatever their size.
    case LOGPIXELSX: return ScreenLogPixelsX();
    case LOGPIXELSY: return ScreenLogPixelsY();
    default: return 0;
  }
}
