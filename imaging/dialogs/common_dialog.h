// Base of the library's file dialogs: runs the dialog window modally and routes its notifications.
#pragma once
#include <cstdint>
#include <memory>

#include "imaging/core/message_table.h"
#include "platform/component.h"
#include "platform/events.h"

class TKVFileDialogWindow;
class TTimer;

// The help request a dialog passes to MessageHook (F1 or its Help button).
constexpr int32_t KV_COMMDLG_HELP = 1;

class TKVCommonDialog : public TComponent {
public:
  explicit TKVCommonDialog(TComponent* owner = nullptr);
  ~TKVCommonDialog() override;

  virtual bool Execute() = 0;
  // Answers the dialog's help request: with a HelpContext, opens that topic and returns true.
  virtual bool MessageHook(int32_t message);
  // The window while the dialog is up; null otherwise.
  TKVFileDialogWindow* GetDialogWindow() const { return window_; }

  TMsgLanguage MsgLanguage = msSystem;
  bool Ctl3D = true;  // kept for stored forms; nothing reads it
  int32_t HelpContext = 0;
  TNotifyEvent OnClose;
  TNotifyEvent OnShow;
  bool ShowPlacesBar = true;
  bool ExtendedDialog = true;

protected:
  // Shows the window application-modal; true when the user accepted it. Wires the window's
  // first show (INITDONE) and its end to this object.
  virtual bool TaskModalDialog(TKVFileDialogWindow& window);
  // The first show of the window: centre it, then what the descendants add, then DoShow.
  virtual void InitDone();
  virtual void DoClose();
  virtual void DoShow();

  TTimer* watchTimer_ = nullptr;  // not owned

private:
  TKVFileDialogWindow* window_ = nullptr;
};
