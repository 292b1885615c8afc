// The window's settings dialog and file associations.
#include "app/associations.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"

void TForm1::RegisterFileTypes() { ::RegisterFileTypes(windowTitle().toStdString(), exePath_, ExeFolder, Exts); }

void TForm1::CreateSettingsDialog() {
  FormSettings = new TFormSettings(*this);
  ConnectCommand("MSetting", [this] { MSettingClick(); });
  ConnectCommand("tbSettings", [this] { MSettingClick(); });
}

void TForm1::MSettingClick() {
  ApplyLanguage(LanguageName);
  FormSettings->exec();
}
