/*
 * Brings the viewer up in a fixed order: application object, icon theme, message box, imaging
 * library, main window, event loop. A trace step follows the main stages. An exception derived
 * from std::exception on the way is shown to the user and becomes exit code 1.
 */
#include "app/start.h"

#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/main_window.h"
#include "app/start_trace.h"
#include "imaging/core/library_init.h"
#include "imaging/dialogs/scan_dialogs.h"
#include "platform/application.h"
#include "platform/message_box.h"

namespace {

// Puts the previous message box back when the run ends.
class TMessageBoxScope {
public:
  // With a null box neither the constructor nor the destructor touches the message box in use.
  explicit TMessageBoxScope(IMessageBox* box) : active_(box != nullptr) {
    if (active_) SetMessageBox(box);
  }
  ~TMessageBoxScope() {
    if (active_) SetMessageBox(nullptr);
  }

private:
  bool active_;
};

}  // namespace

// An X display without a desktop names hicolor as its icon theme, and Qt's own fallback is
// hicolor too: neither holds action icons.
void UseAnIconThemeWithActions() {
  const QString fallback = QIcon::fallbackThemeName();
  if (fallback.isEmpty() || fallback == "hicolor") QIcon::setFallbackThemeName("Adwaita");
}

int StartBrellwick(const std::string& exePath, const std::vector<std::string>& args, const TStartOptions& options) {
  static int argc = 1;
  static char name[] = "brellwick";
  static char* argv[] = {name, nullptr};
  // Declared outside the try block, so the application object outlives the window and still exists
  // when ShowException runs.
  std::unique_ptr<TApplication> own;
  StartTrace("start");
  if (!QApplication::instance()) own = std::make_unique<TApplication>(argc, argv);
  StartTrace("application object");
  UseAnIconThemeWithActions();
  TMessageBoxScope boxScope(options.MessageBox);
  int code = 0;
  try {
    KVInitializeLibrary();
    KVInstallScanDialogs();
    StartTrace("library");
    auto window = std::make_unique<TForm1>(exePath, args);
    StartTrace("window built");
    // The overrides go in between construction and FormCreate, so that creation already finds them
    // set.
    window->SiteAddressOverride = options.SiteAddress;
    window->ConnectionTest = options.Connection;
    window->AskLanguageAtFirstStart = options.AskLanguageAtFirstStart;
    window->FormCreate();
    StartTrace("creation done");
    TraceFirstPaints(*window);
    window->showMaximized();
    StartTrace("shown");
    if (options.OnMainWindow) options.OnMainWindow(*window);
    // OnMainWindow may have closed the window; the loop is then skipped, as the close that would
    // end it has already happened, and the code stays 0.
    if (window->isVisible()) code = QApplication::exec();
  } catch (const std::exception& error) {
    ShowException(error);
    code = 1;
  }
  return code;
}
