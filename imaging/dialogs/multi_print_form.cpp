/*
 * Shows the images of a source grid as thumbnails beside a print preview and prints all or the
 * selected ones. On first show the images are copied into the form's own grid in source order, so
 * a grid position also serves as a source index. Selecting a thumbnail loads that page onto an
 * unseen canvas, from which the controller previews and prints. The controller calls back into the
 * form for the page list and for loading each page, so previewing and printing share that one
 * canvas.
 */
#include "imaging/dialogs/multi_print_form.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/core/view_globals.h"

namespace {

QString Msg(TMsgLanguageWords word, TMsgLanguage language) { return QString::fromStdString(kvmsg(word, language)); }

// Returns the widget with its own type, so creating, naming, placing and storing it fit in one
// expression.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int width, int height = 24) {
  widget->setObjectName(name);
  widget->setGeometry(x, y, width, height);
  return widget;
}

// The steps differ: one zoom in takes five zoom outs to undo.
constexpr int kZoomInStep = 50;
constexpr int kZoomOutStep = 10;
constexpr int kSmallestThumbSide = 10;

}  // namespace

// The controls must exist before Wire and the connections, and the canvas before its I/O object is
// handed to the controller. The callbacks capture this, which is sound because the form owns the
// controller.
TfkvPrnForm3::TfkvPrnForm3(QWidget* parent)
    : QDialog(parent, Qt::Window), controller_(std::make_unique<TKVPrintFormController>(*this)) {
  setObjectName("TfkvPrnForm3");
  setWindowTitle("Print");
  resize(898, 626);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(898 / 2, 626 / 2));
  pageCanvas_ = std::make_unique<TKelvoraView>();  // no window: work area of each page
  BuildControls();
  TKVPrintFormController& c = *controller_;
  c.Wire();
  c.IO = pageCanvas_->GetKelvoraIO();
  // Holds the preview back until the caller's settings have been taken over on first show, and
  // while the window is under 100 pixels either way.
  c.CanPreview = [this] { return activated_ && width() >= 100 && height() >= 100; };
  c.PrintPages = [this] { return PagesToPrint(); };
  c.LoadPage = [this](int32_t index) { GetPage(index); };
  connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });
  connect(SpeedButton11, &QToolButton::clicked, this, [this] { PrintPreview(SpeedButton11); });
  connect(SpeedButton12, &QToolButton::clicked, this, [this] { SpeedButton12Click(); });
  connect(Add1, &QAction::triggered, this, [this] { Add1Click(); });
  connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
}

TfkvPrnForm3::~TfkvPrnForm3() = default;

// Builds the two toolbar rows and the splitter, and registers the controls with the controller as
// it goes. The running x is the left edge of the next control.
void TfkvPrnForm3::BuildControls() {
  TKVPrintFormController& c = *controller_;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(72);
  layout->addWidget(Panel2);
  const char* margins[4] = {"Edit1", "Edit2", "Edit3", "Edit4"};
  int x = 4;
  // The boxes stand at 4, 68, 132 and 196, which leaves x at 260 for the size list.
  for (int i = 0; i < 4; ++i, x += 64) {
    c.Edits[size_t(i)] = Place(new TKVNumberEdit(Panel2), margins[i], x, 6, 60);
    c.Edits[size_t(i)]->setText("1");
  }
  ComboBox1 = Place(new QComboBox(Panel2), "ComboBox1", x, 6, 140);
  ComboBox1->addItems({"Normal", "Fit to page", "Stretch to page", "Specified size"});
  ComboBox1->setCurrentIndex(kvsFITTOPAGE);
  c.SizeBox = ComboBox1;
  x += 144;
  c.Edits[4] = Place(new TKVNumberEdit(Panel2), "Edit5", x, 6, 60);
  c.Edits[4]->setText("6");
  c.Edits[5] = Place(new TKVNumberEdit(Panel2), "Edit6", x + 64, 6, 60);
  c.Edits[5]->setText("4");
  c.SizeControls = {c.Edits[4], c.Edits[5]};
  for (QWidget* control : c.SizeControls) control->setEnabled(false), control->setVisible(false);
  c.Edits[6] = Place(new TKVNumberEdit(Panel2), "Edit7", x + 128, 6, 56);
  c.Edits[6]->setText("1");

  c.PositionGroup = new QButtonGroup(Panel2);
  c.PositionGroup->setExclusive(true);
  x = 4;
  // Button i is stored at index i, so the position constants can index the array, as ppCenter does
  // below. Nine steps of 26 bring x from 4 to 238.
  for (int i = 0; i < 9; ++i, x += 26) {
    QAbstractButton* button = KVMakePositionButton(Panel2, i);
    button->setGeometry(x, 40, 24, 24);
    c.PositionButtons[size_t(i)] = button;
  }
  c.PositionButtons[ppCenter]->setChecked(true);
  ComboBox2 = Place(new QComboBox(Panel2), "ComboBox2", x + 8, 40, 160);
  x += 176;
  SpeedButton10 = Place(new QToolButton(Panel2), "SpeedButton10", x, 40, 24);
  SpeedButton10->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  SpeedButton11 = Place(new QToolButton(Panel2), "SpeedButton11", x + 28, 40, 24);
  SpeedButton11->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SpeedButton12 = Place(new QToolButton(Panel2), "SpeedButton12", x + 56, 40, 72);
  SpeedButton12->setText("&Close");
  c.PrintControl = SpeedButton11;

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1, 1);
  Panel3 = new TKVPreviewHost(Splitter1);
  Panel3->setObjectName("Panel3");
  Splitter1->addWidget(Panel3);
  auto* host = new TKVPreviewHost(Splitter1);
  host->setObjectName("PreviewHost");
  Splitter1->addWidget(host);
  Splitter1->setSizes({185, 898 - 185});
  // Only the preview side takes up extra width when the window grows; the thumbnails keep their
  // share.
  Splitter1->setStretchFactor(1, 1);
  // Needs Panel3, which becomes the grid's parent window.
  BuildPageGrid();
  view_ = KVMakePreviewView(host);
  // The controller gets a plain pointer; view_ keeps ownership and must live as long as the
  // controller uses it.
  c.PreviewView = view_.get();
  host->OnResized = [this] { PrintPreview(nullptr); };  // the form's resize
}

void TfkvPrnForm3::BuildPageGrid() {
  pageGrid_ = std::make_unique<TKelvoraMView>();
  TKelvoraMView& grid = *pageGrid_;
  grid.StoreType = kvtThumb;
  grid.SetThumbWidth(150);
  grid.SetThumbHeight(190);
  grid.SetBottomGap(5);
  grid.SetSelectionWidth(3);
  grid.SetSelectionColor(clGreen);
  grid.SetStyle(kvmsFlat);
  grid.SetEnableMultiSelect(true);
  grid.SetGridWidth(-1);  // as many columns as fit
  grid.SetThumbnailsBorderWidth(1);
  grid.SetThumbnailsBorderColor(clGray);
  grid.SetParentWindow(Panel3);
  grid.SetAlign(alClient);
  if (QWidget* window = grid.AllocatedHandle()) window->setObjectName("KelvoraMView1");
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Add1 = PopupMenu1->addAction("Zoom In");
  Add1->setObjectName("Add1");
  Delete1 = PopupMenu1->addAction("Zoom Out");
  Delete1->setObjectName("Delete1");
  grid.SetPopupMenu(PopupMenu1);
  // The handler ignores the mouse position and reads the grid's selected item instead.
  grid.OnMouseUp = [this](void*, TMouseButton, TShiftState, int32_t, int32_t) { ImageSelect(); };
}

void TfkvPrnForm3::SetLanguage(TMsgLanguage language) {
  setWindowTitle(Msg(KVMSG_PRINT, language));
  controller_->SetLayoutHints(language);
  SpeedButton10->setToolTip(Msg(KVMSG_PRINTSETUP, language));
  SpeedButton11->setToolTip(Msg(KVMSG_PRINT, language));
  SpeedButton12->setText(Msg(KVMSG_CLOSE2, language));
  // A second call replaces the range texts instead of adding more.
  const int range = ComboBox2->currentIndex();
  // Clearing a combo box drops its current index, so the range is read beforehand. On the first
  // call it is -1 and becomes 0, print all.
  ComboBox2->clear();
  ComboBox2->addItems({Msg(KVMSG_PRINTALL, language), Msg(KVMSG_PRINTSELECTED, language)});
  ComboBox2->setCurrentIndex(range < 0 ? 0 : range);
}

void TfkvPrnForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Later shows stop here; otherwise hiding and showing the form would append all the images a
  // second time.
  if (activated_) return;
  // Set before FormActivate, which ends in a preview that PrintPreview would refuse while the flag
  // is false.
  activated_ = true;
  FormActivate();
}

// Takes over the public settings, so TaskName, MeasureUnit and the source grid must be set before
// the first show. The resample filter is read again at each preview.
void TfkvPrnForm3::FormActivate() {
  TKVPrintFormController& c = *controller_;
  c.TaskName = TaskName;
  c.MeasureUnit = MeasureUnit;
  c.PrintAnnotations = false;  // burnt into each page by GetPage
  c.IO->PrintResampleFilter = PrintResampleFilter;
  TKelvoraMView& grid = *pageGrid_;
  grid.SetFillThumbnail(false);
  grid.SoftShadow.Enabled = true;
  grid.SetGradientEndColor(clGray);
  if (SourceGrid) {
    grid.LockPaint();
    for (int32_t i = 0; i < SourceGrid->GetImageCount(); ++i) {
      // An item is added even when the source has no bitmap for it, which keeps item numbers equal
      // to source indices.
      const int32_t item = grid.AppendImage();
      if (TKVBitmap* image = SourceGrid->GetTKVBitmap(i)) grid.SetKVBitmapEx(item, image);
      // Releases the source bitmap as soon as its copy is made, before moving on to the next
      // image.
      SourceGrid->ReleaseBitmap(i);
      grid.GetImageTopText(item)->SetCaption("Image " + std::to_string(i + 1));
      if (PrintAnnotations) CopyParams(i, item);
    }
    grid.UnLockPaint();
  }
  grid.SetSelectedItem(0);
  ComboBox1->setCurrentIndex(kvsFITTOPAGE);
  if (ComboBox2->count() > 0) ComboBox2->setCurrentIndex(0);
  ImageSelect();
}

// Does nothing when there is no callback or either side has no parameters.
void TfkvPrnForm3::CopyParams(int32_t index, int32_t item) {
  const TIOParamsVals* source = SourceParams ? SourceParams(index) : nullptr;
  TIOParamsVals* page = pageGrid_->GetKelvoraMIO()->GetParams(item);
  if (source && page) page->Assign(*source);
}

// Replaces the canvas content with one source image. An index out of range returns early and
// leaves the previous page there.
void TfkvPrnForm3::GetPage(int32_t index) {
  if (!SourceGrid || index < 0 || index >= SourceGrid->GetImageCount()) return;
  TKVBitmap& page = *pageCanvas_->GetKVBitmap();
  SourceGrid->CopyToKVBitmap(index, &page);
  // The page keeps the image's resolution, so a normal-size print has its physical size.
  TIOParamsVals& pageParams = pageCanvas_->GetKelvoraIO()->Params();
  const TIOParamsVals* source = SourceParams ? SourceParams(index) : nullptr;
  // A resolution of 0 or 1 counts as unset and takes the default; 300 is kept. The two axes are
  // judged separately.
  pageParams.SetDpiX(source && source->DpiX >= 2 ? source->DpiX : gDefaultDPIX);
  pageParams.SetDpiY(source && source->DpiY >= 2 ? source->DpiY : gDefaultDPIY);
  // Burning comes after the copy, so the marks land on the canvas page, and before Update, so the
  // view takes them in.
  if (PrintAnnotations) BurnAnnotations(index);
  pageCanvas_->Update();
}

void TfkvPrnForm3::BurnAnnotations(int32_t index) {
  TIOParamsVals* source = SourceParams ? SourceParams(index) : nullptr;
  if (!source) return;
  TKVImagingAnnot& annotations = source->GetImagingAnnot();
  if (annotations.GetObjectsCount() < 1) return;
  // Done only when there is something to draw, so a 1-bit page without annotations keeps its
  // format. In 24 bits the marks can have colours.
  pageCanvas_->GetKVBitmap()->ConvertToPixelFormat(kv24RGB);
  KVBurnImagingAnnotations(*pageCanvas_, annotations);
}

// A failed load is reported and the preview still runs, with whatever the canvas holds. With no
// selection the load is skipped.
void TfkvPrnForm3::ImageSelect() {
  const int32_t selected = pageGrid_->GetSelectedItem();
  try {
    if (selected >= 0) GetPage(selected);
  } catch (const std::exception& error) {
    ShowError(error);
  }
  PrintPreview(nullptr);
}

void TfkvPrnForm3::ShowError(const std::exception& error) {
  QMessageBox::critical(this, windowTitle(), QString::fromUtf8(error.what()));
}

// The sender separates the two uses: the print button asks for a print, nullptr for a preview
// refresh. Resizes that arrive before the first show are ignored.
void TfkvPrnForm3::PrintPreview(QObject* sender) {
  if (!activated_) return;
  controller_->IO->PrintResampleFilter = PrintResampleFilter;
  // After a print, ImageSelect calls back here with nullptr, so the nesting ends after one level.
  controller_->PrintPreview(sender);
  // A print, done or failed, leaves another page on the canvas: show the selected one again.
  if (sender && sender == SpeedButton11) ImageSelect();
}

// Item 1 of the range list means the selected thumbnails, whose grid positions are returned as
// source indices. The list is empty when nothing is selected or there is no source grid.
std::vector<int32_t> TfkvPrnForm3::PagesToPrint() const {
  std::vector<int32_t> pages;
  if (ComboBox2->currentIndex() == 1) {
    for (int32_t i = 0; i < pageGrid_->GetMultiSelectedImagesCount(); ++i)
      pages.push_back(pageGrid_->GetMultiSelectedImages(i));
  } else if (SourceGrid) {
    for (int32_t i = 0; i < SourceGrid->GetImageCount(); ++i) pages.push_back(i);
  }
  return pages;
}

void TfkvPrnForm3::SpeedButton10Click() { controller_->PrinterSetup(); }

void TfkvPrnForm3::SpeedButton12Click() { done(mrOk); }

// The first step takes the thumbnails from 150 x 190 to 200 x 240.
void TfkvPrnForm3::Add1Click() {
  pageGrid_->SetThumbWidth(pageGrid_->GetThumbWidth() + kZoomInStep);
  pageGrid_->SetThumbHeight(pageGrid_->GetThumbHeight() + kZoomInStep);
}

// Each side stops on its own at 10 pixels. From 150 x 190 the width reaches 10 after 14 steps,
// when the height is 50; four more steps shrink the height alone.
void TfkvPrnForm3::Delete1Click() {
  TKelvoraMView& grid = *pageGrid_;
  if (grid.GetThumbWidth() - kZoomOutStep >= kSmallestThumbSide) grid.SetThumbWidth(grid.GetThumbWidth() - kZoomOutStep);
  if (grid.GetThumbHeight() - kZoomOutStep >= kSmallestThumbSide)
    grid.SetThumbHeight(grid.GetThumbHeight() - kZoomOutStep);
}
