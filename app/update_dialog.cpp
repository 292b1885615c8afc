/*
 * Shows an update check's state and result in a small dialog that sizes itself to its texts.
 * Showing it or pressing the check button asks the main window to start the check; the dialog does
 * no network work itself. CenterLabels lays everything out from the labels' current texts, so it
 * has to run again after a text changes.
 */
#include "app/update_dialog.h"

#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/language.h"
#include "app/link_label.h"
#include "app/main_window.h"

TFormUpdate::TFormUpdate(TForm1& form) : QDialog(&form), form_(form) {
  setObjectName("FormUpdate");
  setMinimumSize(329, 82);
  resize(329, 82);
  QFont tenPoint = font();
  tenPoint.setPointSize(10);
  LabelText = new QLabel(this);
  LabelText->setFont(tenPoint);
  LabelText->move(0, 8);
  LabelLink = new TLinkLabel(this);
  QFont linkFont = LabelLink->font();
  linkFont.setPointSize(10);
  LabelLink->setFont(linkFont);
  LabelLink->move(0, 28);
  new TLinkCooler(this, LabelLink);
  ButtonCheck = new QPushButton(this);
  ButtonCheck->setGeometry(88, 52, 75, 25);
  ButtonClose = new QPushButton(this);
  ButtonClose->setGeometry(168, 52, 75, 25);
  connect(ButtonCheck, &QPushButton::clicked, this, [this] { ButtonCheckClick(); });
  connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
  // Needs the buttons built above, since ApplyTexts writes to them.
  ApplyTexts(TLanguageTexts());
}

void TFormUpdate::ApplyTexts(const TLanguageTexts& texts) {
  setWindowTitle(QString::fromStdString(texts.Get("FormUpdate->Caption")));
  ButtonClose->setText(QString::fromStdString(texts.Get("FormUpdate->ButtonClose->Caption")));
  ButtonCheck->setText(QString::fromStdString(texts.Get("FormUpdate->ButtonCheck->Caption")));
  StringCheckingForUpdates = texts.Get("FormUpdate->StringCheckingForUpdates");
}

void TFormUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormUpdate::FormShow() {
  // Showing a finished result must not clear its link or start another check.
  if (ShowingResult) return;
  LabelLink->clear();
  CenterLabels();
  // repaint draws at once instead of waiting for the event loop.
  LabelText->repaint();
  form_.StartUpdateCheck();
}

void TFormUpdate::ButtonCheckClick() {
  if (form_.UpdateRunning) return;
  LabelText->setText(QString::fromStdString(StringCheckingForUpdates));
  CenterLabels();
  form_.StartUpdateCheck();
}

// A label wider than the dialog widens it, within the screen; a result line still too wide
// wraps, and the link and the buttons move down below it.
void TFormUpdate::CenterLabels() {
  constexpr int kWidth = 329, kHeight = 82, kMargin = 8;
  const QScreen* desktop = screen();
  const int widest = desktop ? desktop->availableGeometry().width() : kWidth;
  // Wrapping left on by an earlier, longer text would make adjustSize measure the wrapped width.
  LabelText->setWordWrap(false);
  int needed = kWidth;
  for (QLabel* label : {LabelText, static_cast<QLabel*>(LabelLink)}) {
    label->adjustSize();
    needed = std::max(needed, label->width() + 2 * kMargin);
  }
  // A 500-pixel label needs 516, so on a wide screen the buttons shift by (516 - 329) / 2 = 93.
  // The width never falls below 329, even on a narrower screen.
  const int dialogWidth = std::min(needed, std::max(widest, kWidth));
  const int room = dialogWidth - 2 * kMargin;
  if (LabelText->width() > room) {
    LabelText->setWordWrap(true);
    LabelText->resize(room, LabelText->heightForWidth(room));
  }
  if (LabelLink->width() > room) LabelLink->resize(room, LabelLink->height());
  LabelText->move((dialogWidth - LabelText->width()) / 2, 8);
  // bottom() is the last row inside the label: a text 40 high at row 8 ends at 47, putting the
  // link at 50. A link 17 high then puts the buttons at 72 and makes the dialog 102 high.
  LabelLink->move((dialogWidth - LabelLink->width()) / 2, std::max(28, LabelText->geometry().bottom() + 3));
  const int buttonsTop = std::max(52, LabelLink->geometry().bottom() + 6);
  const int shift = (dialogWidth - kWidth) / 2;
  ButtonCheck->move(88 + shift, buttonsTop);
  ButtonClose->move(168 + shift, buttonsTop);
  resize(dialogWidth, std::max(kHeight, buttonsTop + 30));
}
