/*
 * Lets the user tune brightness, contrast and saturation with three bars while the view shows the
 * result. A bar's change updates its number at once and schedules one adjustment for the next turn
 * of the event loop, so several quick changes share one run. adjustmentDue_ ties this together:
 * scheduling sets it, applying or cancelling clears it, and closing applies what is still due. The
 * view's processor holds the image and its undo state; the dialog keeps only the bar positions.
 */
#include "app/brightness_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/language.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"

namespace {

// Zero is the neutral middle of the range. The page step of 2 keeps clicks beside the handle and
// the page keys to small moves.
QSlider* MakeBar(QWidget* parent, const char* name) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setObjectName(name);
  bar->setRange(-100, 100);
  bar->setValue(0);
  bar->setPageStep(2);
  bar->setTickPosition(QSlider::NoTicks);
  bar->setMinimumWidth(120);
  return bar;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit("0", parent);
  edit->setObjectName(name);
  // Only displays the bar's position; the bar is the single place where a value is entered.
  edit->setReadOnly(true);
  edit->setFixedWidth(40);
  return edit;
}

}  // namespace

TFormBrightness::TFormBrightness(QWidget* parent, TKelvoraView& view) : QDialog(parent), view_(view) {
  setObjectName("FormBrightness");
  setMinimumSize(268, 125);
  LabelBrightness = new QLabel(this);
  TrackBarBrightness = MakeBar(this, "TrackBarBrightness");
  EditBrightness = MakeEdit(this, "EditBrightness");
  LabelContrast = new QLabel(this);
  TrackBarContrast = MakeBar(this, "TrackBarContrast");
  EditContrast = MakeEdit(this, "EditContrast");
  LabelSaturation = new QLabel(this);
  TrackBarSaturation = MakeBar(this, "TrackBarSaturation");
  EditSaturation = MakeEdit(this, "EditSaturation");
  ButtonOk = new QPushButton("Ok", this);
  ButtonOk->setObjectName("ButtonOk");
  ButtonOk->setDefault(true);
  ButtonCancel = new QPushButton(this);
  ButtonCancel->setObjectName("ButtonCancel");

  auto* rows = new QGridLayout;
  rows->addWidget(LabelBrightness, 0, 0);
  rows->addWidget(TrackBarBrightness, 0, 1);
  rows->addWidget(EditBrightness, 0, 2);
  rows->addWidget(LabelContrast, 1, 0);
  rows->addWidget(TrackBarContrast, 1, 1);
  rows->addWidget(EditContrast, 1, 2);
  rows->addWidget(LabelSaturation, 2, 0);
  rows->addWidget(TrackBarSaturation, 2, 1);
  rows->addWidget(EditSaturation, 2, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(rows);
  all->addLayout(buttons);

  // Sliders report each change during a drag by default, so these handlers also run before the
  // handle is released.
  connect(TrackBarBrightness, &QSlider::valueChanged, this, [this] { TrackBarBrightnessChange(); });
  connect(TrackBarContrast, &QSlider::valueChanged, this, [this] { TrackBarContrastChange(); });
  connect(TrackBarSaturation, &QSlider::valueChanged, this, [this] { TrackBarSaturationChange(); });
  connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
  // Built-in texts first, so the labels are filled even if no language is applied later.
  ApplyTexts(TLanguageTexts());
}

void TFormBrightness::ApplyTexts(const TLanguageTexts& texts) {
  const auto text = [&texts](const char* key) { return QString::fromStdString(texts.Get(key)); };
  setWindowTitle(text("FormBrightness->Caption"));
  LabelBrightness->setText(text("FormBrightness->LabelBrightness->Caption"));
  LabelContrast->setText(text("FormBrightness->LabelContrast->Caption"));
  LabelSaturation->setText(text("FormBrightness->LabelSaturation->Caption"));
  ButtonCancel->setText(text("FormBrightness->ButtonCancel->Caption"));
}

// Each showing resets the bars and centres the box again. On a 1920 x 1080 desktop area at the
// origin, a 268 x 125 box moves to (959 - 133, 539 - 62) = (826, 477).
void TFormBrightness::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  if (const QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

// The bars start at 0 without adjusting: the image is as the dialog found it.
void TFormBrightness::FormShow() {
  for (QSlider* bar : {TrackBarBrightness, TrackBarContrast, TrackBarSaturation}) {
    // Without the blocker, a bar left at another value by an earlier showing would emit
    // valueChanged and schedule an adjustment. The handlers therefore do not run, which is why the
    // numbers are refreshed by hand below.
    const QSignalBlocker quiet(bar);
    bar->setValue(0);
  }
  ShowPosition(TrackBarBrightness, EditBrightness);
  ShowPosition(TrackBarContrast, EditContrast);
  ShowPosition(TrackBarSaturation, EditSaturation);
}

void TFormBrightness::ShowPosition(const QSlider* bar, QLineEdit* edit) {
  edit->setText(QString::number(bar->value()));
}

void TFormBrightness::TrackBarBrightnessChange() {
  ShowPosition(TrackBarBrightness, EditBrightness);
  ScheduleAdjustment();
}

void TFormBrightness::TrackBarContrastChange() {
  ShowPosition(TrackBarContrast, EditContrast);
  ScheduleAdjustment();
}

void TFormBrightness::TrackBarSaturationChange() {
  ShowPosition(TrackBarSaturation, EditSaturation);
  ScheduleAdjustment();
}

void TFormBrightness::ScheduleAdjustment() {
  // One pending run is enough, because ApplyAdjustment reads the bars when it runs, not when it
  // was scheduled.
  if (adjustmentDue_) return;
  adjustmentDue_ = true;
  QTimer::singleShot(0, this, [this] {
    // Checked again because cancelling or closing may have dealt with the request before the timer
    // fired. Passing this as the timer's context also drops the call if the dialog is gone.
    if (adjustmentDue_) ApplyAdjustment();
  });
}

// Back to the image the dialog opened on (the first adjustment saved it), then adjust once.
void TFormBrightness::ApplyAdjustment() {
  // Cleared before the work, so a bar change arriving from here on can schedule a new run.
  adjustmentDue_ = false;
  ++AdjustmentCount;
  TKelvoraProc* proc = view_.GetKelvoraProc();
  proc->Undo();
  // All three positions go into one call, whichever bar moved, so the result depends on where the
  // bars stand and not on the order they were moved in.
  proc->AdjustBrightnessContrastSaturation(TrackBarBrightness->value(), TrackBarContrast->value(),
                                           TrackBarSaturation->value());
}

void TFormBrightness::ButtonOkClick() { accept(); }

void TFormBrightness::ButtonCancelClick() {
  // Must come before reject(), which ends in done(): a request still due there would be applied
  // again right after the undo.
  adjustmentDue_ = false;
  view_.GetKelvoraProc()->Undo();
  reject();
}

// OK and the frame keep the latest positions, also one not applied yet.
void TFormBrightness::done(int result) {
  if (adjustmentDue_) ApplyAdjustment();
  QDialog::done(result);
}

void TFormBrightness::keyPressEvent(QKeyEvent* event) {
  // QDialog's own handling of Esc would only reject, which keeps the adjustment; going through
  // ButtonCancelClick undoes it first.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    ButtonCancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}
