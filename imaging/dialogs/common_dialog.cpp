/*
 * Runs a file dialog window modally for a component and turns its callbacks into virtual calls and
 * events. TaskModalDialog does the wiring before exec; the first show then leads to InitDone and
 * OnShow, and the end to DoClose and OnClose.
 */
#include "imaging/dialogs/common_dialog.h"

#include "imaging/core/system_helpers.h"
#include "imaging/dialogs/file_dialog_window.h"
#include "platform/help_function.h"
#include "platform/message_box.h"
#include "platform/timer.h"

TKVCommonDialog::TKVCommonDialog(TComponent* owner) : TComponent(owner) {}

TKVCommonDialog::~TKVCommonDialog() = default;

bool TKVCommonDialog::MessageHook(int32_t message) {
  if (message != KV_COMMDLG_HELP || HelpContext == 0) return false;
  gKVShowHelp(HelpContext);
  return true;
}

bool TKVCommonDialog::TaskModalDialog(TKVFileDialogWindow& window) {
  window_ = &window;
  window.OnInitDone = [this] { InitDone(); };
  window.OnHelp = [this] { MessageHook(KV_COMMDLG_HELP); };
  QObject::connect(&window, &QDialog::finished, &window, [this] {
    try {
      DoClose();
    } catch (const std::exception& error) {
      ShowException(error);
    }
    // Cleared after DoClose, so an OnClose handler can still reach the window.
    window_ = nullptr;
  });
  window.setWindowModality(Qt::ApplicationModal);
  const bool accepted = window.exec() == QDialog::Accepted;
  // Needed as well because QDialog does not emit finished when it is merely hidden.
  window_ = nullptr;
  return accepted;
}

void TKVCommonDialog::InitDone() {
  KVCenterWindow(window_);
  if (watchTimer_) watchTimer_->SetEnabled(true);
  DoShow();
}

void TKVCommonDialog::DoClose() {
  if (OnClose) OnClose(this);
}

void TKVCommonDialog::DoShow() {
  if (OnShow) OnShow(this);
}
