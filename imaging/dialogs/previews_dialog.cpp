// The processing-preview dialog's frame: the two views, the buttons, the page switching, the
// preview copy, OK and "<<", and TKelvoraProc::DoPreviews.
#include "imaging/dialogs/previews_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <cstring>
#include <optional>

#include "imaging/core/mask.h"
#include "imaging/dialogs/histogram_box.h"
#include "imaging/dialogs/hsv_box.h"
#include "imaging/dialogs/ruler_box.h"
#include "imaging/processing/ft_image.h"
#include "imaging/view/image_view.h"
#include "platform/canvas.h"
#include "platform/message_box.h"

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Page tags in the order of display.
constexpr int kDisplayOrder[14] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Tags are page numbers and follow neither the display order nor a numeric match with the enum, so
// each pair is spelled out. Tag 14 has no case of its own: it reaches peSharpen through the
// default, as would any number outside 1 to 13.
TPreviewEffectsItem EffectOf(int tag) {
  switch (tag) {
    case 1: return peContrast;
    case 2: return peHSL;
    case 3: return peRGB;
    case 4: return peUserFilt;
    case 5: return peHSV;
    case 6: return peEqualize;
    case 7: return peBumpMap;
    case 8: return peLens;
    case 9: return peWave;
    case 10: return peMorph;
    case 11: return peRotate;
    case 12: return peFFT;
    case 13: return peGamma;
    default: return peSharpen;
  }
}

// Indexed directly by page tag. Tags start at 1, so slot 0 is only a placeholder that keeps the
// others aligned.
const char* const kUndoCaptions[15] = {"",           "Contrast/Brightness", "HSL adjust",  "RGB adjust",
                                       "Convolution Filter", "HSV adjust",   "Histogram adjust", "Bump Map",
                                       "Lens effect", "Wave effect",         "Morph",       "Rotate",
                                       "FFT",         "Gamma Correction",    "Sharpen"};

// A page that paints the colour the tab pane shows under it, once told one: a change on the page
// then repaints neither the pane nor the dialog behind it.
class TPaneSheet : public QWidget {
public:
  using QWidget::QWidget;
  // The opaque attribute tells Qt not to prepare the background before a paint, so it may be on
  // only while paintEvent fills the whole exposed area. Passing nullopt returns the page to
  // ordinary painting.
  void SetFill(std::optional<QColor> colour) {
    fill_ = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, fill_.has_value());
    update();
  }
  std::optional<QColor> Fill() const { return fill_; }

protected:
  void paintEvent(QPaintEvent* event) override {
    if (fill_) QPainter(this).fillRect(event->rect(), *fill_);
  }

private:
  std::optional<QColor> fill_;
};

// The one colour that the tab widget and its page stack paint over a page's area, drawn alone
// on black and on white; none when they leave any of it uncovered or paint more than one colour.
std::optional<QColor> PaneColour(QTabWidget& tabs, QWidget& page) {
  QWidget* stack = page.parentWidget();
  if (!stack || page.width() <= 0 || page.height() <= 0) return std::nullopt;
  // Taken from the first pixel of the black pass and kept for the white one. A pane that lets the
  // ground show through gives different pixels in the two passes, so the comparison fails and no
  // colour is returned.
  std::optional<QRgb> colour;
  for (const QRgb ground : {qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
    // The area's top-left corner lands on the shot's.
    QImage shot(page.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(ground);
    // Empty render flags leave out the window background and the child widgets, so the shot holds
    // only what this one widget paints itself. The default flags would draw the page's controls as
    // well.
    tabs.render(&shot, QPoint(), QRegion(QRect(page.mapTo(&tabs, QPoint(0, 0)), page.size())),
                QWidget::RenderFlags());
    if (stack != &tabs)
      stack->render(&shot, QPoint(), QRegion(QRect(page.mapTo(stack, QPoint(0, 0)), page.size())),
                    QWidget::RenderFlags());
    if (!colour) colour = shot.pixel(0, 0);
    for (int y = 0; y < shot.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
      if (std::any_of(row, row + shot.width(), [&](QRgb pixel) { return pixel != *colour; })) return std::nullopt;
    }
  }
  return QColor::fromRgba(*colour);
}

std::unique_ptr<TKelvoraView> MakeView(QWidget* host, const char* name) {
  auto view = std::make_unique<TKelvoraView>();
  view->SetParentWindow(host);
  view->SetAlign(alClient);
  if (QWidget* w = view->AllocatedHandle()) w->setObjectName(name);
  return view;
}

}  // namespace

// BuildForm goes first because AddPage puts its sheets into the PageControl1 made there.
// SetLanguage goes after both, since it writes to the registered captions and to list boxes that
// must already exist.
TfPreviews::TfPreviews(QWidget* parent) : QDialog(parent) {
  setObjectName("fPreviews");
  BuildForm();
  BuildPages();
  SetLanguage(msEnglish);
  // FormCreate: the preview views' own components work in memory without undo by default.
  TKelvoraProc* preview = Kelvora2->GetKelvoraProc();
  // CopyOrg saves the preview's undo entry by hand. Automatic entries on top of it would mean that
  // one Undo no longer leads back to the unprocessed copy.
  preview->AutoUndo = false;
  preview->UndoLocation = kvMemory;
  Kelvora1->GetKelvoraProc()->AutoUndo = false;
  PageControl1->setCurrentWidget(TabSheets[pgContrast]);
}

// The order matters: FormActivate attaches HistogramBox1 to the processor of Kelvora2, so the box
// is released before that view. The views go last, while their host widgets, which are children of
// the dialog, still exist.
TfPreviews::~TfPreviews() {
  HistogramBox1.reset();
  RulerBox1.reset();
  RulerBox2.reset();
  HSVBox1.reset();
  HSVBox2.reset();
  HSVBox3.reset();
  KelvoraProc2.reset();
  KelvoraView1.reset();
  KelvoraView2.reset();
  Kelvora2.reset();
  Kelvora1.reset();
}

// Only records the widget. It gets its text at the next SetLanguage call, which can run repeatedly
// to switch languages because the list is kept.
void TfPreviews::Caption(QWidget* widget, TMsgLanguageWords word, const std::string& addition, bool group) {
  captions_.push_back({widget, word, addition, group});
}

QLabel* TfPreviews::AddLabel(QWidget* parent, const char* name, int x, int y, int width, TMsgLanguageWords word,
                             const std::string& addition) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(x, y, width, 16);
  Caption(label, word, addition);
  return label;
}

void TfPreviews::BuildForm() {
  setMinimumSize(528, 394);
  resize(528, 394);
  Label1 = AddLabel(this, "Label1", 8, 2, 200, KVMSG_SOURCE, ":");
  Label2 = AddLabel(this, "Label2", 220, 2, 200, KVMSG_RESULT, ":");
  auto* host1 = new TKVPreviewHost(this);
  host1->setGeometry(8, 20, 205, 132);
  auto* host2 = new TKVPreviewHost(this);
  host2->setGeometry(220, 20, 205, 132);
  Kelvora1 = MakeView(host1, "Kelvora1");
  Kelvora2 = MakeView(host2, "Kelvora2");
  // The view can change while the dialog is still being set up. Until FormActivate has run, such
  // changes are ignored, and its own PageControl1Change makes the first copy.
  Kelvora1->OnViewChange = [this](void*, int32_t) {
    if (activated_) CopyOrg();
  };
  Kelvora2->OnMouseDown = [this](void*, TMouseButton, TShiftState, int32_t x, int32_t y) { Kelvora2MouseUp(x, y); };
  Kelvora2->OnMouseUp = [this](void*, TMouseButton, TShiftState, int32_t x, int32_t y) { Kelvora2MouseUp(x, y); };

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setGeometry(8, 176, 512, 210);

  auto button = [this](const char* name, int y) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    b->setGeometry(436, y, 84, 25);
    return b;
  };
  Button1 = button("Button1", 20);
  Button1->setDefault(true);
  Caption(Button1, KVMSG_OK);
  Button2 = button("Button2", 50);
  Caption(Button2, KVMSG_CANCEL);
  Button3 = button("Button3", 80);
  Caption(Button3, KVMSG_PREVIEW);
  Button6 = button("Button6", 110);
  Button6->setText("<<");
  chkLockPreview = new QCheckBox(this);
  chkLockPreview->setObjectName("chkLockPreview");
  chkLockPreview->setGeometry(8, 155, 200, 18);
  Caption(chkLockPreview, KVMSG_LOCKPREVIEW);

  // The dialog closes only if the effect ran to its end. After an exception the message is shown
  // and the dialog stays open with its settings, so the user can change them or cancel.
  connect(Button1, &QPushButton::clicked, this, [this] {
    try {
      Button1Click();
    } catch (const std::exception& error) {
      ShowException(error);
      return;
    }
    done(Accepted);
  });
  connect(Button2, &QPushButton::clicked, this, [this] { done(Rejected); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(chkLockPreview, &QCheckBox::clicked, this, [this] { SpeedButton1Click(); });
  // QTabWidget also reports a change when the first page is added, which happens in the
  // constructor, so the signal counts only after activation.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (activated_) PageControl1Change();
  });
}

// The tag is stored twice: as a property, which ActiveTag and SetLanguage read from the widget,
// and as the index into TabSheets. addTab takes over the parentless sheet, so the tab widget owns
// it.
QWidget* TfPreviews::AddPage(int tag, const char* name, const char* caption) {
  auto* sheet = new TPaneSheet;
  sheet->setObjectName(name);
  sheet->setProperty("tag", tag);
  PageControl1->addTab(sheet, caption);
  TabSheets[size_t(tag)] = sheet;
  return sheet;
}

// Only the current page is measured, and its colour then goes to all the sheets, because they lie
// on the same pane. The cast relies on AddPage storing nothing but TPaneSheet objects in
// TabSheets.
void TfPreviews::SetPagesOpaque(bool opaque) {
  QWidget* page = PageControl1->currentWidget();
  const std::optional<QColor> colour = opaque && page ? PaneColour(*PageControl1, *page) : std::nullopt;
  for (QWidget* sheet : TabSheets)
    if (sheet) static_cast<TPaneSheet*>(sheet)->SetFill(colour);
}

// One sheet is enough to ask, because SetPagesOpaque gives every sheet the same fill.
bool TfPreviews::PagesOpaque() const {
  return TabSheets[pgContrast] && static_cast<TPaneSheet*>(TabSheets[pgContrast])->Fill().has_value();
}

void TfPreviews::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Matched again once the new style or palette has reached the tab widget too.
  if (activated_ && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
    QMetaObject::invokeMethod(this, [this] { SetPagesOpaque(true); }, Qt::QueuedConnection);
}

void TfPreviews::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // From the dialog's own event loop, so that a close during activation ends it.
  if (!activated_)
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Checked again because the dialog can be shown more than once before the queued call
          // runs; the later calls then do nothing.
          if (!activated_) FormActivate();
        },
        Qt::QueuedConnection);
}

// Returns 0 when there is no current page. Real tags start at 1, so 0 never names a page.
int TfPreviews::ActiveTag() const {
  QWidget* page = PageControl1->currentWidget();
  return page ? page->property("tag").toInt() : 0;
}

void TfPreviews::SetLanguage(TMsgLanguage language) {
  setWindowTitle(Text(kvmsg(KVMSG_PREVIEW, language)));
  for (const TCaption& c : captions_) {
    const std::string word = kvmsg(c.word, language);
    // Group titles get a space on each side and ignore the addition; other widgets get the word
    // with the addition straight after it, such as ":" for the two view labels.
    const QString text = Text(c.group ? " " + word + " " : word + c.addition);
    if (auto* label = qobject_cast<QLabel*>(c.widget))
      label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(c.widget))
      button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(c.widget))
      group->setTitle(text);
    else if (c.widget->property("tag").isValid())
      PageControl1->setTabText(PageControl1->indexOf(c.widget), text);
  }
  chkLockPreview->setToolTip(Text(kvmsg(KVMSG_LOCKPREVIEWHINT, language)));
  Button6->setToolTip(Text(kvmsg(KVMSG_COPYRESULTTOSOURCE, language)));
  const TMsgLanguageWords channels[4] = {KVMSG_RED, KVMSG_GREEN, KVMSG_BLUE, KVMSG_GRAY};
  for (int i = 0; i < 4 && i < CheckListBox1->count(); ++i) CheckListBox1->item(i)->setText(Text(kvmsg(channels[i], language)));
  for (int i = 0; i < 3 && i < cbxGamma->count(); ++i) cbxGamma->item(i)->setText(Text(kvmsg(channels[i], language)));
  const TMsgLanguageWords morphs[4] = {KVMSG_MAXIMUM, KVMSG_MINIMUM, KVMSG_OPEN, KVMSG_CLOSE};
  for (int i = 0; i < 4 && i < ListBox2->count(); ++i) ListBox2->item(i)->setText(Text(kvmsg(morphs[i], language)));
}

// ---- activation and page changes ----

void TfPreviews::FormActivate() {
  activated_ = true;
  finalPass_ = false;
  updating_ = true;
  chkLockPreview->setChecked(LockPreview);
  Button3->setEnabled(!LockPreview);
  Button3->setVisible(!LockPreview);
  HistogramBox1->SetAttachedKelvoraProc(Kelvora2->GetKelvoraProc());

  QWidget* first = nullptr;
  PageControl1->setVisible(false);
  {
    const QSignalBlocker block(PageControl1);
    for (int tag : kDisplayOrder) {
      const bool shown = Effects.Contains(peAll) || Effects.Contains(EffectOf(tag));
      PageControl1->setTabVisible(PageControl1->indexOf(TabSheets[size_t(tag)]), shown);
      if (shown && !first) first = TabSheets[size_t(tag)];
    }
    // DoPreviews clears StartPage before it calls OnPreview, so a page set here comes from that
    // handler and wins over the first visible one.
    QWidget* start = StartPage ? StartPage : first;
    if (start) PageControl1->setCurrentWidget(start);
  }
  PageControl1->setVisible(true);
  // Done only after the tab widget is visible again with its start page chosen, because PaneColour
  // needs a page with a real size and gives no colour for an empty one.
  SetPagesOpaque(true);
  ResetParameters(true);

  for (TKelvoraView* view : {Kelvora1.get(), Kelvora2.get()}) {
    view->SetChessboardStyle(12, bsSolid);
    view->SetBackgroundStyle(kvbsChessboard);
  }
  Kelvora1->Fit();
  ListBox1->clear();
  for (int32_t i = 0; i < KVGetFiltersCount(); ++i) ListBox1->addItem(Text(KVGetFilterName(i)));
  // Processing events can close or even destroy the dialog. The guarded pointer is tested before
  // any member is touched, and ready_ is not set if the dialog has gone. User input is held back
  // until the first preview has been made.
  QPointer<TfPreviews> self(this);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (!self || !isVisible()) return;
  PageControl1Change();
  ready_ = true;
}

// The order is needed: the page's parameters are loaded first, then the zoom is settled, and
// CopyOrg last, since it copies the visible part of the source and runs the page's effect on it.
void TfPreviews::PageControl1Change() {
  ResetParameters(false);
  UpdatePreviewZoom();
  CopyOrg();
}

// A page is loaded on its first visit and then left alone, so switching away and back keeps the
// user's settings. With resetAll every page counts as unvisited: the current one is reloaded now,
// the others when next opened. updating_ is false exactly while LoadPage fills the controls.
void TfPreviews::ResetParameters(bool resetAll) {
  updating_ = false;
  if (resetAll) visited_.fill(false);
  const int tag = ActiveTag();
  if (tag > 0 && !visited_[size_t(tag)]) {
    LoadPage(tag);
    visited_[size_t(tag)] = true;
    pageCaptions_[size_t(tag)] = kUndoCaptions[tag];
  }
  updating_ = true;
}

void TfPreviews::UpdatePreviewZoom() {
  const int tag = ActiveTag();
  TKVMouseInteract interact = Kelvora1->GetMouseInteract();
  // On these five pages the source is always shown fitted: mouse zoom is taken away and any zoom
  // already made is undone. The other pages work on whatever part the user has zoomed to.
  const bool zoomable = tag != pgBumpMap && tag != pgLens && tag != pgWave && tag != pgRotate && tag != pgFFT;
  if (zoomable) {
    interact.Include(miZoom);
    Kelvora1->SetMouseInteract(interact);
  } else {
    interact.Exclude(miZoom);
    Kelvora1->SetMouseInteract(interact);
    Kelvora1->Fit();
  }
}

// ---- the preview copy ----

void TfPreviews::CopyOrg() {
  TKVBitmap* source = Kelvora1->GetKVBitmap();
  TKVBitmap* preview = Kelvora2->GetKVBitmap();
  Kelvora2->LockPaint();
  int32_t xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
  Kelvora1->GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
  dxDst = std::max(dxDst, 1);
  dyDst = std::max(dyDst, 1);
  preview->Allocate(dxDst, dyDst, kv24RGB);
  source->StretchRectTo(*preview, 0, 0, dxDst, dyDst, xSrc, ySrc, std::max(dxSrc, 1), std::max(dySrc, 1), rfNone,
                        255);
  preview->GetAlphaChannel()->Full = source->GetAlphaChannel()->Full;
  Kelvora2->Update();
  TKelvoraProc* previewProc = Kelvora2->GetKelvoraProc();
  // Clearing before saving leaves exactly one entry, the unprocessed copy. savedPreview_ holds the
  // same picture for the quicker path in RestorePreview.
  previewProc->ClearAllUndo();
  previewProc->SaveUndo(kvuImage);
  savedPreview_ = std::make_unique<TKVBitmap>();
  savedPreview_->SetLocation(kvMemory);
  savedPreview_->Assign(preview);

  if (!ft_) {
    ft_ = std::make_unique<TKVFtImage>();
    ft_->OnProgress = [this](void*, int32_t percent) { ProgressBar1->setValue(percent); };
  }
  // The frequency-domain picture of a 128-pixel thumbnail (each side at least 1).
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  const int32_t longer = std::max(w, h);
  // The longer side becomes 128 and the other keeps the ratio: 4000 by 1000 gives 128 by 32. For
  // 10000 by 10 the division gives 0 and is raised to 1. The product is 64-bit so that large sizes
  // don't overflow, and an empty source takes both 128 branches without dividing by zero.
  const int32_t tw = w >= h ? 128 : std::max(1, int32_t(int64_t(w) * 128 / longer));
  const int32_t th = h >= w ? 128 : std::max(1, int32_t(int64_t(h) * 128 / longer));
  TKVBitmap thumbnail;
  if (Kelvora1->GetKelvoraProc()->ResampleTo(&thumbnail, tw, th, rfTriangle))
    ft_->BuildFT(&thumbnail, CheckBox1->isChecked() ? kvitGrayscale : kvitRGB);
  ProgressBar1->setValue(0);

  try {
    applyAct(Kelvora2.get());
  } catch (const std::exception& error) {
    // Unlocked before the message appears, so an effect that fails doesn't leave the preview's
    // painting locked.
    Kelvora2->UnLockPaint();
    ShowException(error);
    return;
  }
  Kelvora2->UnLockPaint();
  // The histogram is attached to the preview's processor, so it has to be refreshed whenever the
  // preview's pixels change.
  if (ActiveTag() == pgEqualize) HistogramBox1->Update();
}

namespace {

bool SameLayout(TKVBitmap& a, TKVBitmap& b) {
  return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetPixelFormat() == b.GetPixelFormat();
}

// Both bitmaps must have the same size and format, which SameLayout checks for the main picture;
// the rows are copied as raw bytes with no conversion.
void CopyRows(TKVBitmap& source, TKVBitmap& target) {
  // Rounded up to whole bytes: a row of 10 pixels at 24 bits is (240 + 7) / 8 = 30 bytes, and at 1
  // bit it is (10 + 7) / 8 = 2.
  const size_t bytes = (size_t(source.GetWidth()) * kvPixelFormatBits[source.GetPixelFormat()] + 7) / 8;
  for (int32_t y = 0; y < source.GetHeight(); ++y) std::memcpy(target.GetScanLine(y), source.GetScanLine(y), bytes);
  target.Full = source.Full;
}

}  // namespace

// What the preview's undo entry holds, copied back row by row while the preview keeps the saved
// size and format, so that a step allocates and reads no file; otherwise the undo entry itself.
void TfPreviews::RestorePreview() {
  TKVBitmap* preview = Kelvora2->GetKVBitmap();
  TKVBitmap* saved = savedPreview_.get();
  // kv8p is left to the undo entry because CopyRows carries only the rows and the Full flag. The
  // alpha channel must be present in both bitmaps or in neither.
  const bool inPlace = saved && !saved->IsEmpty() && SameLayout(*saved, *preview) &&
                       saved->GetPixelFormat() != kv8p && saved->GetHasAlphaChannel() == preview->GetHasAlphaChannel();
  if (!inPlace) {
    Kelvora2->GetKelvoraProc()->Undo();
    return;
  }
  CopyRows(*saved, *preview);
  if (saved->GetHasAlphaChannel()) CopyRows(*saved->GetAlphaChannel(), *preview->GetAlphaChannel());
  // The rows were written straight into the bitmap, so the view has to be told that its image
  // changed.
  Kelvora2->ImageChange();
}

// Each run starts again from the unprocessed copy, so settings replace one another and don't add
// up: moving a value from 10 to 20 gives the effect of 20, not of 30. The view is repainted even
// after an error.
void TfPreviews::RePreview() {
  try {
    RestorePreview();
    applyAct(Kelvora2.get());
  } catch (const std::exception& error) {
    ShowException(error);
  }
  Kelvora2->Update();
  Kelvora2->Repaint();
  if (ActiveTag() == pgEqualize) HistogramBox1->Update();
}

// While the box is unticked a changed setting runs nothing here; ticking it catches up through
// SpeedButton1Click.
void TfPreviews::UpdatePreview() {
  if (chkLockPreview->isChecked()) RePreview();
}

// The caller's progress event is handed on only during the run started by OK. Preview runs and
// "<<" get an empty record, so the caller doesn't see progress for work that may still be
// cancelled.
TProgressRec TfPreviews::ProgressRecord() const {
  TProgressRec progress;
  if (finalPass_) {
    progress.OnProgress = ProgressEvent;
    progress.Sender = ProgressSender;
  }
  return progress;
}

// The same page code serves both views: on Kelvora2 it processes the small preview, on Kelvora1
// the full-size working copy. The final result is therefore computed anew and not enlarged from
// the preview.
void TfPreviews::applyAct(TKelvoraView* view) {
  Run(view, ActiveTag());
  UpdatePreviewZoom();
}

void TfPreviews::CopyModToOrg() {
  const bool wasFinal = finalPass_;
  finalPass_ = false;
  applyAct(Kelvora1.get());
  finalPass_ = wasFinal;
  Kelvora1->Update();
  Kelvora1->Repaint();
  CopyOrg();
}

void TfPreviews::Button6Click() {
  try {
    CopyModToOrg();
  } catch (const std::exception& error) {
    ShowException(error);
    return;
  }
  // CopyModToOrg has already made a preview, but with the old settings applied to the changed
  // source. The parameters are reloaded and the copy repeated so that the preview starts from the
  // new source with fresh settings.
  ResetParameters(true);
  CopyOrg();
  // The comma leaves room for the next effect: "<<" on the gamma page followed by OK on the
  // sharpen page gives "Gamma Correction,Sharpen" as the undo caption.
  undoCaption_ += pageCaptions_[size_t(ActiveTag())] + ",";
}

void TfPreviews::Button1Click() {
  finalPass_ = true;
  try {
    applyAct(Kelvora1.get());
  } catch (...) {
    // The dialog stays open after a failure, so the flag must be cleared or later previews would
    // report progress to the caller.
    finalPass_ = false;
    throw;
  }
  Kelvora1->Update();
  undoCaption_ += pageCaptions_[size_t(ActiveTag())];
  // Parameters and the lock state are stored only once the effect has succeeded, so a failed OK
  // leaves the stored values as they were.
  GetIPParams();
  LockPreview = chkLockPreview->isChecked();
}

void TfPreviews::SpeedButton1Click() {
  const bool locked = chkLockPreview->isChecked();
  // Settings changed while the box was unticked haven't been run yet, so the preview is brought up
  // to date at once. Button3 is needed only while unticked and is hidden otherwise.
  if (locked) RePreview();
  Button3->setEnabled(!locked);
  Button3->setVisible(!locked);
}

// Writes back only pages whose controls have been loaded since the last full reset; the stored
// values of the others stay untouched. "<<" makes such a reset, so a page visited only before it
// is not written.
void TfPreviews::GetIPParams() {
  if (!Params) return;
  for (int tag = 1; tag <= 14; ++tag)
    if (visited_[size_t(tag)]) WritePage(tag);
}

// ---- DoPreviews ----

bool KVDoPreviews(TKelvoraProc& proc, TPreviewEffects effects) {
  TKVView* attached = proc.GetAttachedKelvora();
  TCanvas* canvas = attached ? &attached->GetCanvas() : nullptr;
  if (canvas) canvas->Lock();
  // Runs on every way out, early returns and exceptions included. It is declared before TRelease,
  // so the form is given up first and the canvas is unlocked afterwards.
  struct TFinish {
    TKelvoraProc& proc;
    TCanvas* canvas;
    ~TFinish() {
      if (canvas) canvas->Unlock();
      proc.DoFinishWork();
    }
  } finish{proc, canvas};

  if (!proc.MakeConsistentBitmap({})) return false;
  TKVBitmap* image = proc.GetKVBitmap();
  // Only an image below 2 in both directions is refused: 1 by 1 stops here, while 1 by 50 goes on.
  if (!image || (image->GetWidth() < 2 && image->GetHeight() < 2)) return false;
  int32_t x1 = 0, y1 = 0, x2 = image->GetWidth(), y2 = image->GetHeight();
  const TPoint* polygon = nullptr;
  int32_t polygonCount = 0;
  TKVMask* mask = nullptr;
  if (!proc.GetReSel(x1, y1, x2, y2, polygon, polygonCount, mask)) {
    // GetReSel may have written to its arguments before reporting no selection, so the whole-image
    // box is set again.
    x1 = y1 = 0;
    x2 = image->GetWidth();
    y2 = image->GetHeight();
    mask = nullptr;
  }

  // The form can be destroyed during OnPreview or exec, hence the guarded pointer and the tests
  // after both calls. deleteLater leaves the deletion to the event loop, once the handlers in
  // progress have returned.
  QPointer<TfPreviews> form = new TfPreviews;
  struct TRelease {
    QPointer<TfPreviews>& form;
    ~TRelease() {
      if (form) form->deleteLater();
    }
  } release{form};
  form->LockPreview = proc.PreviewsParams.Contains(prppDefaultLockPreview);
  form->SetLanguage(proc.MsgLanguage);
  form->setFont(KVFormFont(*proc.GetPreviewFont()));
  form->ProgressEvent = proc.OnProgress;
  form->ProgressSender = &proc;
  form->FilterFolder = proc.FilterFolder;
  const TColor background = proc.GetBackground();
  form->Kelvora1->SetLegacyBitmap(false);
  form->Kelvora1->SetBackGround(background);
  form->Kelvora2->SetBackGround(background);

  TKVBitmap* copy = form->Kelvora1->GetKVBitmap();
  const int32_t w = x2 - x1, h = y2 - y1;
  copy->Allocate(w, h, image->GetPixelFormat());
  image->CopyRectTo(*copy, x1, y1, 0, 0, w, h);
  // The dialog works in 24-bit colour whatever the caller's format. The box is copied in the
  // original format first and converted afterwards, so the source image itself isn't converted
  // here.
  copy->ConvertToPixelFormat(kv24RGB);
  if (image->GetHasAlphaChannel()) {
    TKVBitmap* alpha = copy->GetAlphaChannel();
    image->GetAlphaChannel()->CopyRectTo(*alpha, x1, y1, 0, 0, w, h);
    alpha->Full = image->GetAlphaChannel()->Full;
  }
  form->Kelvora1->Update();

  form->Effects = effects;
  form->StartPage = nullptr;
  form->Params = &proc.DialogParams();
  // Called after the effects, start page and parameters are set, so a handler can still change
  // them on the form before it is shown.
  if (proc.OnPreview) proc.OnPreview(&proc, form.data());
  if (!form) return false;
  const int result = form->exec();
  if (!form || result != QDialog::Accepted) return false;

  if (form->LockPreview)
    proc.PreviewsParams.Include(prppDefaultLockPreview);
  else
    proc.PreviewsParams.Exclude(prppDefaultLockPreview);
  // The undo entry has to be saved before the format conversion and the copy below, while the
  // image still holds its old pixels. Its caption lists the effects applied in the dialog.
  if (proc.AutoUndo) proc.SaveUndoCaptioned(form->UndoCaption(), kvuImage);
  proc.MakeConsistentBitmap({kv24RGB});
  // Fetched again so that the code below doesn't depend on the bitmap pointer taken before the
  // dialog ran and the format was changed.
  image = proc.GetKVBitmap();
  TKVBitmap* result1 = form->Kelvora1->GetKVBitmap();
  const bool wholeBox = x1 <= 0 && y1 <= 0 && x2 > image->GetWidth() && y2 > image->GetHeight();
  if (mask && !mask->IsEmpty() && !wholeBox) {
    mask->CopyKVBitmap(image, result1, false, true, false);
  } else {
    const int32_t rw = result1->GetWidth(), rh = result1->GetHeight();
    if (image->GetWidth() != rw || image->GetHeight() != rh) image->Allocate(rw, rh, kv24RGB);
    result1->CopyRectTo(*image, 0, 0, x1, y1, rw, rh);
    if (result1->GetHasAlphaChannel())
      result1->GetAlphaChannel()->CopyRectTo(*image->GetAlphaChannel(), 0, 0, x1, y1, rw, rh);
  }
  proc.Update();
  return true;
}

// True means that OK was pressed and the result is in the image; false covers a refused image, a
// cancel and a form destroyed early.
bool TKelvoraProc::DoPreviews(TPreviewEffects effects) { return KVDoPreviews(*this, effects); }
