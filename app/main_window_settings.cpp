// The window's settings dialog and file associations.
#include <QThread>

#include "app/associations.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "platform/message_box.h"

void TForm1::RegisterFileTypes() {
  if (registration_) registration_->wait();  // one registration at a time
  ::RegisterFileTypes(windowTitle().toStdString(), exePath_, ExeFolder, Exts);
}

void TForm1::RegisterFileTypesAtStart() {
  const std::vector<std::string> command = FileTypesCommand(windowTitle().toStdString(), exePath_, ExeFolder, Exts);
  if (command.empty()) return;
  // The thread keeps its own copy of the runner, which tests may replace meanwhile.
  registration_.reset(QThread::create([this, command, runner = AssociationProcessRunner()] {
    try {
      RunFileTypesCommand(command, runner);
    } catch (const ERegistryException& error) {
      QMetaObject::invokeMethod(this, [message = std::string(error.what())] { ShowException(ERegistryException(message)); },
                                Qt::QueuedConnection);
    }
  }));
  registration_->start();
}

void TForm1::CreateSettingsDialog() {
  FormSettings = new TFormSettings(*this);
  ConnectCommand("MSetting", [this] { MSettingClick(); });
  ConnectCommand("tbSettings", [this] { MSettingClick(); });
}

void TForm1::MSettingClick() {
  ApplyLanguage(LanguageName);
  FormSettings->exec();
}
