// TFormUpdate: the result of an update check and the download link.
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class TForm1;
class TLanguageTexts;
class TLinkLabel;

class TFormUpdate : public QDialog {
public:
  explicit TFormUpdate(TForm1& form);

  void ApplyTexts(const TLanguageTexts& texts);
  void FormShow();
  void ButtonCheckClick();
  // Left := (width - label width) div 2 for both labels.
  void CenterLabels();

  QLabel* LabelText = nullptr;
  TLinkLabel* LabelLink = nullptr;
  QPushButton* ButtonCheck = nullptr;
  QPushButton* ButtonClose = nullptr;
  std::string StringCheckingForUpdates;
  // Set while the dialog shows the result of a check that found a newer version: the showing
  // then keeps that result and starts no check.
  bool ShowingResult = false;

protected:
  void showEvent(QShowEvent* event) override;

private:
  TForm1& form_;
};
