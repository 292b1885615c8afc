// TFormSettings: the slide show delay, the chosen file associations and the update check.
#pragma once
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TForm1;
class TLanguageTexts;

// Edits the fields of the main window directly, so there is no result for a caller to collect
// after exec().
class TFormSettings : public QDialog {
public:
  explicit TFormSettings(TForm1& form);

  void ApplyTexts(const TLanguageTexts& texts);
  void FormShow();
  void FormClose();
  void ButtonOkClick();
  void ButtonCheckClick();
  void ButtonUncheckClick();

  QLabel* LabelSSDelay = nullptr;
  QLineEdit* EditDelaySlideShow = nullptr;
  QGroupBox* gbFiles = nullptr;
  QTreeWidget* ListViewFiles = nullptr;
  QPushButton* ButtonCheck = nullptr;
  QPushButton* ButtonUncheck = nullptr;
  QCheckBox* cbCheckUpdate = nullptr;
  QPushButton* ButtonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  // Overridden to store the update check box on every way of finishing the dialog.
  void done(int result) override;

private:
  // Throws EConvertError instead of returning a delay of 0 or less.
  int32_t ReadDelay() const;
  void SetAllTicks(bool ticked);
  // Also the dialog's Qt parent, which deletes it.
  TForm1& form_;
};
