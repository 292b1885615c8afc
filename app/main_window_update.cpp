// The update check on a worker thread, the update dialog, the about box and the connection timer.
#include <QIcon>
#include <QLabel>
#include <QMetaObject>

#include "app/about_dialog.h"
#include "app/language.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/update_check.h"
#include "app/update_dialog.h"
#include "platform/timer.h"

void TForm1::CreateUpdateParts() {
  setWindowIcon(QIcon(ProgramIconPixmap()));
  FormAbout = new TFormAbout(this, windowTitle());
  FormUpdate = new TFormUpdate(*this);
  TimerConnection = new TTimer(this);
  TimerConnection->Name = "TimerConnection";
  TimerConnection->SetInterval(1000);
  TimerConnection->SetOnTimer([this](void*) { CheckConnection(); });
  TimerConnection->SetEnabled(true);
  ConnectCommand("MCheckUpdate", [this] { MCheckUpdateClick(); });
  ConnectCommand("MAbout", [this] { MAboutClick(); });
}

// With no ConnectionTest set, Connected becomes false.
void TForm1::CheckConnection() { Connected = ConnectionTest && ConnectionTest(); }

// Starts at most one check at a time: UpdateRunning stays true until FinishUpdateCheck has taken
// the result. The connection timer rests meanwhile.
void TForm1::StartUpdateCheck() {
  if (UpdateRunning || closing_) return;
  UpdateRunning = true;
  TimerConnection->SetEnabled(false);
  // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
  // joined first.
  if (updateThread_.joinable()) updateThread_.join();
  UpdateUrl = UpdateUrlFor(SiteAddress, ProgramTitle);
  // The worker gets its own copy of these values, so it does not read the window's strings while
  // the window's thread may change them, for instance in ApplyLanguage.
  TUpdateCheckInput input;
  input.connected = Connected;
  input.url = UpdateUrl;
  input.versionFile = VersionFile;
  input.userAgent = windowTitle().toStdString();
  input.programVersion = ProgramVersion;
  input.downloadPage = DownloadPage;
  input.stringLastVersion = StringLastVersion;
  input.stringNewVersion = StringNewVersionIsAvailable;
  input.stringCantConnect = StringCantConnectToServer;
  input.previousResult = UpdateResultText;
  // Cleared before the thread starts; cleared later, it could wipe out a stop request.
  updateStop_ = false;
  // The hand-over is queued, never blocking: closing joins this thread.
  updateThread_ = std::thread([this, input] {
    const TUpdateCheckResult result = CheckForUpdate(input, updateStop_);
    QMetaObject::invokeMethod(this, [this, result] { FinishUpdateCheck(result); }, Qt::QueuedConnection);
  });
}

// Runs on the window's thread through the queued call. Posting that call is the worker's last
// step, so the join has next to nothing to wait for.
void TForm1::FinishUpdateCheck(const TUpdateCheckResult& result) {
  if (updateThread_.joinable()) updateThread_.join();
  // A result queued before StopUpdateCheck may still be delivered after it.
  if (closing_) return;
  bool show = false;
  if (result.checked) {
    UpdateResultText = result.resultText;
    if (result.setLink) FormUpdate->LabelLink->setText(QString::fromStdString(result.link));
    FormUpdate->LabelText->setText(QString::fromStdString(UpdateResultText));
    FormUpdate->CenterLabels();
    // A dialog that is already open only gets the new texts; a second exec() is not started.
    show = result.newer && !FormUpdate->isVisible();
  }
  // Restored before exec(), which returns only when the dialog closes; otherwise the timer and
  // further checks would stay blocked until then.
  TimerConnection->SetEnabled(true);
  UpdateRunning = false;
  if (!show) return;
  FormUpdate->ShowingResult = true;
  FormUpdate->exec();
  FormUpdate->ShowingResult = false;
}

void TForm1::StopUpdateCheck() {
  // Set first, so that no new check starts and a result still in the queue is dropped. The stop
  // flag must precede the join, which waits for the worker to end.
  closing_ = true;
  if (TimerConnection) TimerConnection->SetEnabled(false);
  updateStop_ = true;
  if (updateThread_.joinable()) updateThread_.join();
}

void TForm1::MCheckUpdateClick() {
  ApplyLanguage(LanguageName);
  // Written after ApplyLanguage, so that the message is in the current language.
  FormUpdate->LabelText->setText(QString::fromStdString(FormUpdate->StringCheckingForUpdates));
  FormUpdate->CenterLabels();
  FormUpdate->exec();
}

void TForm1::MAboutClick() {
  ApplyLanguage(LanguageName);
  FormAbout->exec();
}
