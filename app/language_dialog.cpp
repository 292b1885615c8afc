/*
 * Asks for a language and passes the chosen name to a callback when the box closes. OK calls the
 * callback and then accepts; other ways of closing reach done() with a different result, which
 * makes the call there. Each showing selects the first entry again, so closing without a choice
 * applies "English".
 */
#include "app/language_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

TFormLanguage::TFormLanguage(QWidget* parent, std::function<void(const std::string&)> apply)
    : QDialog(parent), apply_(std::move(apply)) {
  setObjectName("FormLanguage");
  setWindowTitle("Select Language");
  setMinimumSize(162, 92);
  LabelLang = new QLabel("Select language:", this);
  LabelLang->setGeometry(8, 8, 146, 16);
  ComboBoxLang = new QComboBox(this);
  ComboBoxLang->addItems({"English", "Russian"});
  ComboBoxLang->setGeometry(8, 28, 146, 24);
  ButtonOk = new QPushButton("Ok", this);
  ButtonOk->setGeometry(44, 60, 75, 25);
  ButtonOk->setDefault(true);
  connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
}

// Wide enough for its title beside the frame's buttons, centred on the desktop.
void TFormLanguage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  const int fitted = std::max(162, fontMetrics().horizontalAdvance(windowTitle()) + kTitleButtonsRoom);
  if (width() != fitted) {
    // Children move by half the growth to stay centred: from 162 to 202 the shift is 20, taking
    // the button from 44 to 64. At the next showing the width already fits and nothing moves.
    const int shift = (fitted - width()) / 2;
    for (QWidget* child : {static_cast<QWidget*>(LabelLang), static_cast<QWidget*>(ComboBoxLang),
                           static_cast<QWidget*>(ButtonOk)})
      child->move(child->x() + shift, child->y());
    resize(fitted, height());
  }
  if (const QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

void TFormLanguage::FormShow() { ComboBoxLang->setCurrentIndex(0); }

void TFormLanguage::ButtonOkClick() {
  apply_(ComboBoxLang->currentText().toStdString());
  accept();
}

// Every way of closing applies the shown language; OK's own close does not apply it again.
void TFormLanguage::done(int result) {
  if (closing_) {
    QDialog::done(result);
    return;
  }
  // The callback may itself close the dialog; the flag sends such a nested call straight to
  // QDialog, so the language is not applied twice.
  closing_ = true;
  if (result != QDialog::Accepted) apply_(ComboBoxLang->currentText().toStdString());
  QDialog::done(result);
  closing_ = false;
}
