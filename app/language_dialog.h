// TFormLanguage: the first start's choice of language, never translated.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

class TFormLanguage : public QDialog {
public:
  // Room a window frame takes beside a title: its buttons and margins.
  static constexpr int kTitleButtonsRoom = 96;
  // apply receives the chosen name on every close.
  TFormLanguage(QWidget* parent, std::function<void(const std::string&)> apply);

  void FormShow();
  void ButtonOkClick();

  QLabel* LabelLang = nullptr;
  QComboBox* ComboBoxLang = nullptr;
  QPushButton* ButtonOk = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  std::function<void(const std::string&)> apply_;
  bool closing_ = false;
};
