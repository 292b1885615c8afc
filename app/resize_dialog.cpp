/*
 * Lets the user set a new image size by slider, percentage, width or height and keeps the other
 * controls in step. On activation the numbers in the width and height edits become the original
 * size. Each later change is worked out from that original and not from the last result, so
 * rounding does not build up. The size is handed over as the text of the two edits, with Accepted
 * telling that OK was pressed.
 */
#include "app/resize_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QValidator>
#include <QVBoxLayout>
#include <cmath>

#include "app/language.h"
#include "platform/float_text.h"
#include "platform/str_to_int.h"

namespace {

std::string TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }

void SetText(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }

// The user may type at most limit characters; text written by the dialog may be longer.
class TTypingLimit : public QValidator {
public:
  TTypingLimit(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit) {
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { length_ = text.size(); });
  }
  // Refuses a text only when it is over the limit and also longer than the present one. With a
  // limit of 6 and 7 characters written by the dialog, 8 characters are Invalid, while 7 remain
  // Acceptable, so the text can still be corrected or shortened.
  State validate(QString& input, int&) const override {
    return input.size() > limit_ && input.size() > length_ ? Invalid : Acceptable;
  }

private:
  int limit_;
  // Follows the edit through textChanged, so it also counts text set by the program.
  qsizetype length_ = 0;
};

QLineEdit* MakeEdit(QWidget* parent, const char* name, int limit) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // The edit is the validator's parent and deletes it.
  edit->setValidator(new TTypingLimit(edit, limit));
  return edit;
}

// A hidden dialog's control may still be its window's focus widget.
bool HasKeyboardFocus(const QWidget* control) { return control->hasFocus() && control->isVisible(); }

// Typed text that is no integer changes nothing.
bool ReadInteger(const QLineEdit* edit, int32_t& value) {
  try {
    value = StrToInt(TextOf(edit));
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

long double RoundUpDecimals(long double value, int digits) {
  long double whole = 0;
  // Both parts carry the sign of value, so ceil moves a negative fraction towards zero: (-1.2345,
  // 3) goes through -234.5 and -234 to -1.234.
  long double fraction = std::modf(value, &whole);
  for (int i = 0; i < digits; ++i) fraction *= 10;
  fraction = std::ceil(fraction);
  for (int i = 0; i < digits; ++i) fraction *= 0.1L;
  return whole + fraction;
}

TFormResizeImage::TFormResizeImage(QWidget* parent) : QDialog(parent) {
  setObjectName("FormResizeImage");
  setMinimumSize(284, 175);
  TrackBarResize = new QSlider(Qt::Horizontal, this);
  TrackBarResize->setObjectName("TrackBarResize");
  // The top of 1000 percent matches the limits in the edit handlers: percentages above 1000, and
  // sizes above ten times the original, leave the other controls alone.
  TrackBarResize->setRange(1, 1000);
  TrackBarResize->setValue(100);
  TrackBarResize->setTickPosition(QSlider::TicksBelow);
  TrackBarResize->setTickInterval(1);
  TrackBarResize->setPageStep(2);
  LabelPercent = new QLabel(this);
  EditPercent = MakeEdit(this, "EditPercent", 6);
  EditPercent->setText("100");
  LabelWidth = new QLabel(this);
  EditWidth = MakeEdit(this, "EditWidth", 5);
  LabelHeight = new QLabel(this);
  EditHeight = MakeEdit(this, "EditHeight", 5);
  CheckBoxKeepAspect = new QCheckBox(this);
  CheckBoxKeepAspect->setObjectName("CheckBoxKeepAspect");
  CheckBoxKeepAspect->setChecked(true);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setObjectName("ButtonOK");
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton(this);
  ButtonCancel->setObjectName("ButtonCancel");
  ButtonDefault = new QPushButton(this);
  ButtonDefault->setObjectName("ButtonDefault");

  auto* fields = new QGridLayout;
  fields->addWidget(LabelPercent, 0, 0);
  fields->addWidget(EditPercent, 0, 1);
  fields->addWidget(LabelWidth, 1, 0);
  fields->addWidget(EditWidth, 1, 1);
  fields->addWidget(LabelHeight, 2, 0);
  fields->addWidget(EditHeight, 2, 1);
  fields->addWidget(CheckBoxKeepAspect, 3, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ButtonOK);
  buttons->addWidget(ButtonCancel);
  buttons->addWidget(ButtonDefault);
  buttons->addStretch();
  auto* middle = new QHBoxLayout;
  middle->addLayout(fields, 1);
  middle->addLayout(buttons);
  auto* all = new QVBoxLayout(this);
  all->addWidget(TrackBarResize);
  all->addLayout(middle);

  // Each handler acts only while its own control has the keyboard focus, so the values one writes
  // into the others, and those the window writes before showing the dialog, start nothing.
  connect(TrackBarResize, &QSlider::valueChanged, this, [this] {
    if (HasKeyboardFocus(TrackBarResize)) TrackBarResizeChange();
  });
  connect(EditPercent, &QLineEdit::textChanged, this, [this] {
    if (HasKeyboardFocus(EditPercent)) EditPercentChange();
  });
  connect(EditWidth, &QLineEdit::textChanged, this, [this] {
    if (HasKeyboardFocus(EditWidth)) EditWidthChange();
  });
  connect(EditHeight, &QLineEdit::textChanged, this, [this] {
    if (HasKeyboardFocus(EditHeight)) EditHeightChange();
  });
  connect(CheckBoxKeepAspect, &QCheckBox::toggled, this, [this] { CheckBoxKeepAspectClick(); });
  connect(ButtonDefault, &QPushButton::clicked, this, [this] { ButtonDefaultClick(); });
  connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
  // Comes last because ApplyTexts uses the labels, the check box and the buttons made above.
  ApplyTexts(TLanguageTexts());
}

void TFormResizeImage::ApplyTexts(const TLanguageTexts& texts) {
  const auto text = [&texts](const char* key) { return QString::fromStdString(texts.Get(key)); };
  setWindowTitle(text("FormResizeImage->Caption"));
  LabelPercent->setText(text("FormResizeImage->LabelPercent->Caption"));
  LabelWidth->setText(text("FormResizeImage->LabelWidth->Caption"));
  LabelHeight->setText(text("FormResizeImage->LabelHeight->Caption"));
  CheckBoxKeepAspect->setText(text("FormResizeImage->CheckBoxKeepAspect->Caption"));
  ButtonCancel->setText(text("FormResizeImage->ButtonCancel->Caption"));
  ButtonDefault->setText(text("FormResizeImage->ButtonDefault->Caption"));
}

// Activation is noticed here and then passed on, so QDialog still does its own handling.
bool TFormResizeImage::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(event);
}

void TFormResizeImage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres on the part of the screen free of task bars. In an area of 1920 x 1080 at the origin,
  // a 284 x 175 dialog moves to (959 - 141, 539 - 87) = (818, 452).
  if (const QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

// Takes the numbers now in the edits as the size that 100 percent means. A text that is no integer
// leaves the earlier original value in place.
void TFormResizeImage::FormActivate() {
  SetText(EditPercent, "100");
  ReadInteger(EditWidth, OriginalWidth);
  ReadInteger(EditHeight, OriginalHeight);
}

void TFormResizeImage::SetPercentText(long double percent) { SetText(EditPercent, FloatToStr(percent)); }

void TFormResizeImage::SetSizeTexts(int64_t width, int64_t height) {
  SetText(EditWidth, std::to_string(width));
  SetText(EditHeight, std::to_string(height));
}

void TFormResizeImage::TrackBarResizeChange() {
  const int64_t percent = TrackBarResize->value();
  SetText(EditPercent, std::to_string(percent));
  // Multiplies before dividing, in 64 bits, so nothing is lost or overflows on the way; the
  // division drops the fraction. 33 percent of 100 x 50 gives 33 x 16.
  SetSizeTexts(percent * OriginalWidth / 100, percent * OriginalHeight / 100);
}

void TFormResizeImage::EditPercentChange() {
  long double percent = 0;
  if (EditPercent->text().isEmpty() || !TryStrToFloat(TextOf(EditPercent), percent)) return;
  // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
  if (!(percent > 0 && percent <= 1000)) return;
  // The slider holds whole percents from 1 up: 12.5 shows as 12, and 0.5 becomes 0, which the
  // slider raises to 1. The sizes use the exact percentage: 12.5 percent of 804 x 603 gives 100 x
  // 75.
  TrackBarResize->setValue(static_cast<int>(percent));
  SetSizeTexts(static_cast<int64_t>(percent * OriginalWidth * 0.01L),
               static_cast<int64_t>(percent * OriginalHeight * 0.01L));
}

// Works out the percentage from the typed width, then the height from the percentage as shown. For
// an original of 300 x 200, a width of 100 gives 33.334 percent, slider 33 and height 66.
void TFormResizeImage::EditWidthChange() {
  int32_t width = 0;
  if (!CheckBoxKeepAspect->isChecked() || EditWidth->text().isEmpty() || !ReadInteger(EditWidth, width)) return;
  // Keeps the division below from a zero original. The comparison is in 64 bits because ten times
  // the original may not fit in 32.
  if (OriginalWidth <= 0 || int64_t{width} > 10 * int64_t{OriginalWidth}) return;
  const float exact = static_cast<float>(width * 100.0L / OriginalWidth);
  // Rounding up keeps the cut-off product from falling short of the typed width: 33.334 percent of
  // 300 is 100.002, cut to 100, whereas 33.333 percent would give 99.
  SetPercentText(RoundUpDecimals(exact, 3));
  long double shown = 0;
  TryStrToFloat(TextOf(EditPercent), shown);
  TrackBarResize->setValue(static_cast<int>(shown));
  SetText(EditHeight, std::to_string(static_cast<int64_t>(shown * OriginalHeight * 0.01L)));
}

// The counterpart for the height, but the percentage is used unrounded and is not read back from
// its edit. For an original of 300 x 200, a height of 45 gives 22.5 percent, slider 22 and width
// 67.
void TFormResizeImage::EditHeightChange() {
  int32_t height = 0;
  if (!CheckBoxKeepAspect->isChecked() || EditHeight->text().isEmpty() || !ReadInteger(EditHeight, height)) return;
  if (OriginalHeight <= 0 || int64_t{height} > 10 * int64_t{OriginalHeight}) return;
  const long double percent = height * 100.0L / OriginalHeight;
  SetPercentText(percent);
  TrackBarResize->setValue(static_cast<int>(percent));
  SetText(EditWidth, std::to_string(static_cast<int64_t>(percent * OriginalWidth * 0.01L)));
}

// Without a fixed aspect, width and height are independent and no single percentage describes
// them, so the slider and the percentage edit are disabled.
void TFormResizeImage::CheckBoxKeepAspectClick() {
  const bool keep = CheckBoxKeepAspect->isChecked();
  TrackBarResize->setEnabled(keep);
  EditPercent->setEnabled(keep);
}

// Returns to the size stored at the last activation; the aspect check box keeps its state.
void TFormResizeImage::ButtonDefaultClick() {
  SetText(EditPercent, "100");
  TrackBarResize->setValue(100);
  SetSizeTexts(OriginalWidth, OriginalHeight);
}

void TFormResizeImage::ButtonOKClick() {
  // Set before accept(), which closes the dialog, so a caller waiting in exec() finds it already
  // true. Cancel does not touch it.
  Accepted = true;
  accept();
}
