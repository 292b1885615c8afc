// TfkvPrnForm1: the full-window print preview. The layout on a toolbar above a maximised page
// preview, with a File menu; it prints any number of times.
#pragma once
#include <QDialog>
#include <array>
#include <memory>

#include "imaging/core/message_table.h"
#include "imaging/dialogs/print_form_controller.h"

class QAction;
class QComboBox;
class QMenuBar;
class QToolButton;

class TfkvPrnForm1 : public QDialog {
public:
  explicit TfkvPrnForm1(QWidget* parent = nullptr);
  ~TfkvPrnForm1() override;

  TKVPrintFormController& Controller() { return *controller_; }
  void SetLanguage(TMsgLanguage language);

  // Print: prints; the form stays open.
  void Print1Click();
  void SpeedButton10Click();
  // Closes after keeping the layout.
  void SpeedButton12Click();
  // Closes without keeping the layout.
  void Exit1Click();
  // Closing the window or Escape end the form as Exit1 does.
  void reject() override;

  QWidget* Panel1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QToolButton* SpeedButton10 = nullptr;
  QToolButton* SpeedButton11 = nullptr;
  QToolButton* SpeedButton12 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QAction* Print1 = nullptr;
  QAction* PrintSetup1 = nullptr;
  QAction* Exit1 = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void BuildControls();
  // mrOk once something was printed, else mrCancel.
  void CloseForm();
  std::unique_ptr<TKVPrintFormController> controller_;
  std::unique_ptr<TKelvoraView> view_;
  bool activated_ = false;
};
