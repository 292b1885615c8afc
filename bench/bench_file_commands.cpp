// The viewer's Delete and Move to on a folder of 5,000 small JPEG files, after Select All, with
// the grid and status bar brought up to date: against `gio trash` and `mv` of 5,000 copies, in
// interleaved runs. The confirmation is answered by a script; the trash is a private one.
//
// bench_file_commands [--runs N]
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/start.h"
#include "bench/file_op_answers.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/input_query.h"
#include "platform/message_box.h"
#include "shell/file_operation_engine.h"

namespace fs = std::filesystem;

namespace {

// Drives the viewer's real main window offscreen and times its commands against child processes.
// StartBrellwick hands the window to OnMainWindow, which queues RunAll on a zero timer and closes
// the form afterwards; the results come back through TTimes and are printed once StartBrellwick
// has returned. TScriptedRunner and the input query stand in for the dialogs, so nothing waits for
// a user. The environment variables must be set before the start, because the viewer reads them
// and gio inherits them.
constexpr int kFiles = 5000;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
// Takes a copy, so sorting leaves the caller's samples in run order. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a program to its end (arguments passed one by one: 5,000 names exceed one shell word).
int Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // execvp wants pointers to non-const char but does not write through them; the strings live in
    // the child's own copy of the memory.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; 127 is the shell's code for a command not found. _exit skips
    // exit handlers and stdio buffers inherited from the parent, which would otherwise run or be
    // written twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, so it never passes for a success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder, made afresh with kFiles copies of the picture; answers their names.
std::vector<std::string> Fill(const std::string& folder, const std::string& picture) {
  // Clears whatever an earlier run left, since copy_file throws if the target already exists.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%04d.jpg", i);
    names.push_back(folder + name);
    fs::copy_file(picture, names.back());
  }
  return names;
}

// Errors end the count instead of throwing, so a folder that is missing counts as 0.
size_t CountFiles(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// Messages go to stderr, so no modal box can stop the run.
class TPrintingBox : public IMessageBox {
public:
  void ShowError(const std::string&, const std::string& message) override {
    std::fprintf(stderr, "message: %s\n", message.c_str());
  }
};

// Each request gets its own system and engine and is finished when Run returns, so the time of the
// work falls within TimeCommand.
class TScriptedRunner : public IFileOpRunner {
public:
  TFileOpResult Run(const TFileOpRequest& request) override {
    TAnswerYes ui;
    std::unique_ptr<IFileOpSystem> system = MakeNamespaceFileOpSystem();
    TFileOperationEngine engine(ui, *system);
    return engine.Run(request);
  }
};

struct TTimes {
  std::vector<double> Delete, GioTrash, Move, Mv;
};

// Select All, then the command, then the events it left (the grid's repaint) run.
double TimeCommand(TForm1& form, const char* command) {
  const double start = Now();
  form.MSelectAllClick();
  form.Command(command)->trigger();
  QCoreApplication::processEvents();
  return Now() - start;
}

// The exception travels up to the handler in main, which marks the whole benchmark as failed.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("failed: ") + what);
}

void RunAll(TForm1& form, const std::string& base, const std::string& picture, int runs, TTimes& times) {
  const std::string grid = base + "/grid", moved = base + "/moved", trash = base + "/data/Trash";
  std::vector<std::string> gio{"gio", "trash"}, mv{"mv", "-t", base + "/mv-target"};
  for (int run = 0; run < runs; ++run) {
    // Our delete, then the reference, in turns that swap each run.
    for (int turn = 0; turn < 2; ++turn) {
      // In run 0 our side goes first; in run 1, turn 0 compares true with false and the tool goes
      // first. Swapping spreads any advantage of going second over both sides.
      if ((turn == 0) == (run % 2 == 0)) {
        Fill(grid, picture);
        form.ShowFolder(grid);
        // Handles the events left by opening the folder before the clock starts, so they are not
        // charged to the command.
        QCoreApplication::processEvents();
        times.Delete.push_back(TimeCommand(form, "MDelete"));
        // Checks both the grid and the disk, so a command that left files behind does not yield a
        // valid sample.
        Check(form.KelvoraMView1->GetImageCount() == 0 && CountFiles(grid) == 0, "delete");
      } else {
        // A copy, because 5,000 names are appended and the next run needs the bare command again.
        std::vector<std::string> args = gio;
        for (const std::string& name : Fill(base + "/gio", picture)) args.push_back(name);
        const double start = Now();
        Check(Spawn(args) == 0, "gio trash");
        times.GioTrash.push_back(Now() - start);
        Check(CountFiles(base + "/gio") == 0, "gio trash");
      }
      // Empties the trash after each turn, so both sides start without the previous files, whose
      // names would clash.
      fs::remove_all(trash);
    }
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (run % 2 == 0)) {
        Fill(grid, picture);
        // The target is made afresh, or the equal names of the previous run would collide with
        // this one.
        fs::remove_all(moved);
        fs::create_directories(moved);
        form.ShowFolder(grid);
        QCoreApplication::processEvents();
        times.Move.push_back(TimeCommand(form, "MMoveTo"));
        Check(form.KelvoraMView1->GetImageCount() == 0 && CountFiles(moved) == kFiles, "move");
      } else {
        fs::remove_all(base + "/mv-target");
        fs::create_directories(base + "/mv-target");
        std::vector<std::string> args = mv;
        for (const std::string& name : Fill(base + "/mv", picture)) args.push_back(name);
        const double start = Now();
        Check(Spawn(args) == 0, "mv");
        times.Mv.push_back(Now() - start);
      }
    }
  }
}

void Report(const char* name, const std::vector<double>& ours, const char* reference, const std::vector<double>& theirs) {
  std::printf("  %-28s min %7.3f s  median %7.3f s\n", name, Min(ours), Median(ours));
  std::printf("  %-28s min %7.3f s  median %7.3f s\n", reference, Min(theirs), Median(theirs));
  std::printf("  %-28s min %7.2f    median %7.2f\n", "ratio", Min(ours) / Min(theirs), Median(ours) / Median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  // Options are read in pairs of name and value; a name at the very end without a value is
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  char pattern[] = "/tmp/brellwick-file-commands-XXXXXX";
  // mkdtemp writes the chosen name into pattern, so it has to be a writable array.
  if (!mkdtemp(pattern)) return 1;
  const std::string base = pattern;
  // One private trash for both sides: the viewer's shell and gio read it from here.
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(base + "/data");
  const std::string picture = base + "/picture.jpg";
  fs::copy_file(std::string(BRELLWICK_SOURCE_DIR) + "/tests/data/app/a.jpg", picture);

  TPrintingBox box;
  TScriptedRunner runner;
  SetFileOpRunner(&runner);
  // Answers the target folder question of Move to; the path must match moved in RunAll, which is
  // emptied and counted there.
  SetInputQuery([&](const std::string&, const std::string&, std::string& value) {
    value = base + "/moved";
    return true;
  });
  TTimes times;
  bool failed = false;
  TStartOptions options;
  options.MessageBox = &box;
  options.OnMainWindow = [&](TForm1& form) {
    QTimer::singleShot(0, &form, [&] {
      // Exceptions must not pass through Qt's event loop, so they end here and survive only as the
      // flag.
      try {
        RunAll(form, base, picture, runs, times);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        failed = true;
      }
      form.close();
    });
  };
  const std::string exe = base + "/exe";
  fs::create_directories(exe);
  // The temporary stream is closed at the end of the statement, so the settings are on disk before
  // the viewer starts.
  std::ofstream(exe + "/brellwick.ini") << "[Options]\nLast Folder=" << exe << "\nfirstStart=0\ncheckUpdateAtStart=0\n";
  StartBrellwick(exe + "/brellwick", {}, options);
  // The runner is a local of main, so the global pointer to it is cleared before it goes away.
  SetFileOpRunner(nullptr);
  SetInputQuery(nullptr);
  fs::remove_all(base);
  // An empty list means that RunAll never recorded a delete, for example because no window was
  // handed over.
  if (failed || times.Delete.empty()) return 1;
  std::printf("5,000 small JPEG files, Select All then the command, %d interleaved runs\n", runs);
  Report("Delete (to the trash)", times.Delete, "gio trash", times.GioTrash);
  Report("Move to (sibling folder)", times.Move, "mv", times.Mv);
  return 0;
}
