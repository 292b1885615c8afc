// TfkvPrnForm2: the compact print dialog. Margins, a 3 x 3 position pad, the size mode, gamma,
// measure units and a live page preview; OK prints one page and keeps the layout.
#pragma once
#include <QDialog>
#include <array>
#include <memory>

#include "imaging/core/message_table.h"
#include "imaging/dialogs/print_form_controller.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;

class TfkvPrnForm2 : public QDialog {
public:
  explicit TfkvPrnForm2(QWidget* parent = nullptr);
  ~TfkvPrnForm2() override;

  TKVPrintFormController& Controller() { return *controller_; }
  // Every text from the message table in the language, which the form keeps.
  void SetLanguage(TMsgLanguage language);
  // The margins caption and the width and height unit labels for the current unit.
  void SetLanguage_units();
  TMsgLanguage GetLanguage() const { return language_; }

  // The print command: prints, keeps the layout and closes with mrOk; stays open when nothing
  // could be printed.
  void Button1Click();
  void Button4Click();

  std::array<QGroupBox*, 6> GroupBoxes{};  // GroupBox1 .. GroupBox6
  std::array<QLabel*, 10> Labels{};         // Label1 .. Label10
  QComboBox* ComboBox1 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button4 = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void BuildControls();
  std::unique_ptr<TKVPrintFormController> controller_;
  std::unique_ptr<TKelvoraView> view_;
  TMsgLanguage language_ = msEnglish;
  bool activated_ = false;
};
