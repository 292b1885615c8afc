/*
 * Shows the window's settings for editing and writes them back. Each showing loads the delay, the
 * update check and the chosen extensions from the main window. OK stores the delay and the
 * extensions and then registers the file types, staying open if a step fails. The update check box
 * takes another path: it is stored whenever the dialog finishes, on Cancel too.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/language.h"
#include "app/main_window.h"
#include "platform/message_box.h"
#include "platform/str_to_int.h"

TFormSettings::TFormSettings(TForm1& form) : QDialog(&form), form_(form) {
  setObjectName("FormSettings");
  setMinimumSize(217, 204);
  LabelSSDelay = new QLabel(this);
  EditDelaySlideShow = new QLineEdit(this);
  gbFiles = new QGroupBox(this);
  ListViewFiles = new QTreeWidget(gbFiles);
  ListViewFiles->setRootIsDecorated(false);
  ListViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFiles->setColumnCount(1);
  for (const char* ext : ImageExts) {
    auto* item = new QTreeWidgetItem(ListViewFiles, QStringList{ext});
    // ItemIsUserCheckable lets the user tick the item; without an initial check state no box would
    // be drawn.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  ButtonCheck = new QPushButton(gbFiles);
  ButtonUncheck = new QPushButton(gbFiles);
  cbCheckUpdate = new QCheckBox(this);
  ButtonOk = new QPushButton("Ok", this);
  ButtonOk->setDefault(true);
  ButtonCancel = new QPushButton(this);

  auto* delay = new QHBoxLayout;
  delay->addWidget(LabelSSDelay);
  delay->addWidget(EditDelaySlideShow);
  auto* files = new QGridLayout(gbFiles);
  files->addWidget(ListViewFiles, 0, 0, 3, 1);
  files->addWidget(ButtonCheck, 0, 1);
  files->addWidget(ButtonUncheck, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(delay);
  all->addWidget(gbFiles);
  all->addWidget(cbCheckUpdate);
  all->addLayout(buttons);

  connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(ButtonCheck, &QPushButton::clicked, this, [this] { ButtonCheckClick(); });
  connect(ButtonUncheck, &QPushButton::clicked, this, [this] { ButtonUncheckClick(); });
  // Gives the controls their texts before the window applies a language; it needs them all to
  // exist.
  ApplyTexts(TLanguageTexts());
}

void TFormSettings::ApplyTexts(const TLanguageTexts& texts) {
  // Puts the dialog's prefix before each key, so "Caption" is looked up as
  // "FormSettings->Caption".
  auto text = [&](const char* key) { return QString::fromStdString(texts.Get(std::string("FormSettings->") + key)); };
  setWindowTitle(text("Caption"));
  LabelSSDelay->setText(text("LabelSSDelay->Caption"));
  gbFiles->setTitle(text("gbFiles->Caption"));
  ListViewFiles->setHeaderLabels({text("ListViewFiles->Column[0]->Caption")});
  ButtonCheck->setText(text("ButtonCheck->Caption"));
  ButtonUncheck->setText(text("ButtonUncheck->Caption"));
  cbCheckUpdate->setText(text("cbCheckUpdate->Caption"));
  ButtonCancel->setText(text("ButtonCancel->Caption"));
}

// Loading at each showing discards a delay typed before an earlier Cancel.
void TFormSettings::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Items that do not count as chosen keep their tick.
void TFormSettings::FormShow() {
  EditDelaySlideShow->setText(QString::number(form_.SlideShowDelay));
  cbCheckUpdate->setChecked(form_.CheckUpdateAtStart);
  for (int i = 0; i < ListViewFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListViewFiles->topLevelItem(i);
    // Exts is one string of extensions, and an item counts as chosen when its text occurs anywhere
    // in it.
    if (form_.Exts.find(item->text(0).toStdString()) != std::string::npos) item->setCheckState(0, Qt::Checked);
  }
}

// QDialog's accept() and reject() both end here, which makes this the one place to store what both
// buttons keep.
void TFormSettings::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TFormSettings::FormClose() { form_.CheckUpdateAtStart = cbCheckUpdate->isChecked(); }

// A delay that is no number or a refused registration is shown and the dialog stays open.
void TFormSettings::ButtonOkClick() {
  try {
    // Read first: a refused delay throws before anything is stored. A later failure in the
    // registration leaves the new delay and extensions in the window.
    form_.SlideShowDelay = ReadDelay();
    std::string exts;
    const int count = ListViewFiles->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
      QTreeWidgetItem* item = ListViewFiles->topLevelItem(i);
      if (item->checkState(0) != Qt::Checked) continue;
      // The space depends on the item's place in the list and not on whether another ticked one
      // follows: of items a, b and c with a and b ticked, the result is "a b ".
      exts += item->text(0).toStdString() + (i + 1 < count ? " " : "");
    }
    // Must come before RegisterFileTypes, which reads Exts from the window.
    form_.Exts = exts;
    form_.RegisterFileTypes();
  } catch (const std::exception& error) {
    ShowException(error);
    return;
  }
  accept();
}

// A whole number of milliseconds above 0; any other text is refused naming the field.
int32_t TFormSettings::ReadDelay() const {
  const std::string text = EditDelaySlideShow->text().toStdString();
  // The label's text, less its trailing colons and spaces, names the field in the message, so the
  // message follows the chosen language. With the label "Delay:" and the text "abc" it reads
  // "Delay: 'abc' is not a delay above 0 ms".
  std::string field = LabelSSDelay->text().toStdString();
  while (!field.empty() && (field.back() == ':' || field.back() == ' ')) field.pop_back();
  int32_t delay = 0;
  try {
    delay = StrToInt(text);
  } catch (const EConvertError&) {
    // Turns unreadable text into 0, so that it meets the same refusal as zero and negative
    // numbers.
    delay = 0;
  }
  if (delay <= 0) throw EConvertError(field + ": '" + text + "' is not a delay above 0 ms");
  return delay;
}

// Changes only the ticks in the list; the window's Exts follows when OK is pressed.
void TFormSettings::SetAllTicks(bool ticked) {
  for (int i = 0; i < ListViewFiles->topLevelItemCount(); ++i)
    ListViewFiles->topLevelItem(i)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void TFormSettings::ButtonCheckClick() { SetAllTicks(true); }
void TFormSettings::ButtonUncheckClick() { SetAllTicks(false); }
