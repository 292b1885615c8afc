#include "app/update_dialog.h"

#include <QPushButton>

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
  if (ShowingResult) return;
  LabelLink->clear();
  CenterLabels();
  LabelText->repaint();
  form_.StartUpdateCheck();
}

void TFormUpdate::ButtonCheckClick() {
  if (form_.UpdateRunning) return;
  LabelText->setText(QString::fromStdString(StringCheckingForUpdates));
  CenterLabels();
  form_.StartUpdateCheck();
}

void TFormUpdate::CenterLabels() {
  for (QLabel* label : {LabelText, static_cast<QLabel*>(LabelLink)}) {
    label->adjustSize();
    label->move((width() - label->width()) / 2, label->y());
  }
}
