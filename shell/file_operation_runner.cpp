// The process's way of running a file operation: the namespace's trash locations, and the Qt
// dialogs for questions and progress while the work runs on a worker thread.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/gui_thread.h"
#include "shell/file_operation_engine.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_paths.h"
#include "shell/namespace_trash.h"
#include "shell/shell_namespace.h"
#include "shell/system_errors.h"

namespace {

// What the engine needs of the namespace, taken on the GUI thread before the run.
class TNamespaceFileOpSystem : public IFileOpSystem {
public:
  TNamespaceFileOpSystem() {
    std::shared_ptr<TShellNamespace> ns = ShellNamespace();
    home_ = ns->Env().Home;
    homeTrash_ = ns->Env().DataHome + "/Trash";
    for (const TTrashDirectory& dir : TrashDirectories(ns->Env(), ns->Mounts())) bases_.push_back(PathDirName(dir.Files));
    for (const TMountEntry& entry : ns->Mounts().Entries()) mountPoints_.push_back(entry.Target);
  }
  std::string HomeFolder() override { return home_; }
  std::string HomeTrash() override { return homeTrash_; }
  std::vector<std::string> TrashBases() override { return bases_; }
  // The deepest mount point holding the path, when it is on that mount's file system.
  std::string TopDirOf(const std::string& path) override {
    std::string best;
    for (const std::string& point : mountPoints_) {
      const bool holds = path == point || PathIsBelow(path, point);
      if (holds && point.size() > best.size()) best = point;
    }
    if (!best.empty() && VolumeOf(best) == VolumeOf(path)) return best;
    return IFileOpSystem::TopDirOf(path);
  }

private:
  std::string home_;
  std::string homeTrash_;
  std::vector<std::string> bases_;
  std::vector<std::string> mountPoints_;
};

// Runs fn on the GUI thread and waits for it.
void OnGuiThread(const std::function<void()>& fn) {
  if (InGuiThread() || !qApp) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Message boxes for the questions; a progress dialog after half a second of work unless silent.
// The time a question waits for its answer does not count: the dialog would cover the question.
class TQtFileOpUI : public IFileOpUI {
public:
  explicit TQtFileOpUI(QWidget* owner) : owner_(owner) {}

  void Begin(const TFileOpRequest& request) override {
    silent_ = (request.Flags & FOF_SILENT) != 0;
    simple_ = (request.Flags & FOF_SIMPLEPROGRESS) != 0;
    title_ = request.ProgressTitle;
    answered_ = false;
    showAt_ = kProgressDelayMs;
  }

  TAnswer ConfirmOverwrite(const std::string& target) override {
    TAnswer answer = Cancel;
    OnGuiThread([&] {
      if (Cancelled()) return;  // the run is ending: no more questions
      QMessageBox box(QMessageBox::Question, "Confirm File Replace",
                      "The file \"" + Text(PathBaseName(target)) + "\" already exists.\nReplace it?",
                      QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, Parent());
      switch (Answer(box)) {
        case QMessageBox::Yes: answer = Yes; break;
        case QMessageBox::YesToAll: answer = YesToAll; break;
        case QMessageBox::No: answer = No; break;
        default: answer = Cancel;
      }
    });
    return answer;
  }
  bool ConfirmMakeDir(const std::string& folder) override {
    return Ask("Confirm Folder Create", "The folder \"" + Text(folder) + "\" does not exist.\nCreate it?");
  }
  bool ConfirmDelete(const std::vector<std::string>& items, bool toTrash) override {
    QString what = items.size() == 1 ? "\"" + Text(PathBaseName(items[0])) + "\""
                                     : QString::number(items.size()) + " items";
    return Ask("Confirm Delete", toTrash ? "Move " + what + " to the Trash?" : "Permanently delete " + what + "?");
  }
  bool ConfirmPermanentDelete(const std::string& item) override {
    return Ask("Confirm Delete", "\"" + Text(PathBaseName(item)) +
                                     "\" cannot be moved to the Trash.\nDelete it permanently?");
  }
  bool SkipError(const std::string& item, uint32_t code) override {
    bool skip = false;
    OnGuiThread([&] {
      if (Cancelled()) return;
      QMessageBox box(QMessageBox::Warning, "Error", Text(item) + "\n\n" + Text(FormatMessageA(code)),
                      QMessageBox::Ignore | QMessageBox::Cancel, Parent());
      box.button(QMessageBox::Ignore)->setText("Skip");
      skip = Answer(box) == QMessageBox::Ignore;
    });
    return skip;
  }
  void Progress(const std::string& item, uint64_t done, uint64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    item_ = item;
    done_ = done;
    total_ = total;
  }

  void Tick(int64_t elapsedMs) override {
    if (silent_ || questionOpen_) return;
    if (answered_) {
      answered_ = false;
      showAt_ = elapsedMs + kProgressDelayMs;
    }
    if (!dialog_ && elapsedMs < showAt_) return;
    if (!dialog_) {
      dialog_ = new QProgressDialog(Parent());
      dialog_->setWindowTitle(simple_ ? Text(title_) : QString("Working"));
      dialog_->setMinimumDuration(0);
      dialog_->setRange(0, 1000);
      QObject::connect(dialog_, &QProgressDialog::canceled, [this] { RequestCancel(); });
      dialog_->show();
    }
    if (dialog_->wasCanceled()) RequestCancel();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!simple_) dialog_->setLabelText(Text(PathBaseName(item_)));
    dialog_->setValue(total_ ? int(done_ * 1000 / total_) : 0);
  }
  ~TQtFileOpUI() override { delete dialog_.data(); }

private:
  QWidget* Parent() const { return owner_ ? owner_->window() : nullptr; }
  bool Ask(const QString& title, const QString& text) {
    bool yes = false;
    OnGuiThread([&] {
      if (Cancelled()) return;
      QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, Parent());
      yes = Answer(box) == QMessageBox::Yes;
    });
    return yes;
  }
  // On the GUI thread, as Tick: the progress dialog waits for half a second after the answer.
  int Answer(QMessageBox& box) {
    questionOpen_ = true;
    const int answer = box.exec();
    questionOpen_ = false;
    answered_ = true;
    return answer;
  }

  QPointer<QWidget> owner_;
  static constexpr int64_t kProgressDelayMs = 500;
  bool silent_ = false, simple_ = false;
  bool questionOpen_ = false, answered_ = false;
  int64_t showAt_ = kProgressDelayMs;
  std::string title_;
  std::mutex mutex_;
  std::string item_;
  uint64_t done_ = 0, total_ = 0;
  QPointer<QProgressDialog> dialog_;  // freed with the owner's window, which may close during a run
};

class TQtFileOpRunner : public IFileOpRunner {
public:
  TFileOpResult Run(const TFileOpRequest& request) override {
    TNamespaceFileOpSystem system;
    TQtFileOpUI ui(request.Owner);
    return RunFileOperationOnWorker(request, ui, system);
  }
};

IFileOpRunner* gRunner = nullptr;

}  // namespace

TFileOpResult RunFileOperationOnWorker(const TFileOpRequest& request, IFileOpUI& ui, IFileOpSystem& system) {
  TFileOperationEngine engine(ui, system);
  if (!qApp || !InGuiThread()) return engine.Run(request);
  QPointer<QWidget> owner = request.Owner;
  const bool wasEnabled = owner && owner->isEnabled();
  if (owner) owner->setEnabled(false);
  TFileOpResult result;
  QEventLoop loop;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      result = engine.Run(request);
    } catch (...) {  // nothing may leave the worker
      result = {ERROR_GEN_FAILURE, true};
    }
    finished.store(true);
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  QElapsedTimer clock;
  clock.start();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ui.Tick(clock.elapsed()); });
  timer.start(100);
  loop.exec();
  timer.stop();
  if (!finished.load()) {
    // The application is quitting (its exit ends every loop): the run is cancelled, its questions
    // are answered Cancel, and the worker's calls to this thread go on being served until it ends.
    ui.RequestCancel();
    while (!finished.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  if (owner && wasEnabled) owner->setEnabled(true);
  return result;
}

TFileOpResult SHFileOperationA(const TFileOpRequest& request) {
  static TQtFileOpRunner qtRunner;
  return (gRunner ? gRunner : &qtRunner)->Run(request);
}

void SetFileOpRunner(IFileOpRunner* runner) { gRunner = runner; }

std::unique_ptr<IFileOpUI> MakeQtFileOpUI(QWidget* owner) { return std::make_unique<TQtFileOpUI>(owner); }

std::unique_ptr<IFileOpSystem> MakeNamespaceFileOpSystem() { return std::make_unique<TNamespaceFileOpSystem>(); }
