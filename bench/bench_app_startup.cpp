// Start-up of the viewer on a folder of 200 photos: time from launch to the first thumbnail on
// screen and to all 200, in a child process on a virtual 3840 x 2160 desktop. Then ShowFolder on
// 5,000 small JPEG files and one repaint of the grid and status bar, against `ls -l` of the folder.
//
// bench_app_startup [--runs N] [--folder DIR]   (DIR: the 200 photos; made when missing)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/start.h"
#include "platform/message_box.h"
#include "imaging/view/thumbnail_grid.h"

namespace fs = std::filesystem;

namespace {

// The monotonic clock counts from one origin for the whole system and ignores changes to the wall
// clock, so a time taken in the parent can be subtracted from one taken in the child.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string TempDir(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters in place, so pattern holds the real
  // path afterwards.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// Starts a program with its output sent to out.
pid_t Launch(const std::vector<std::string>& args, const char* out = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice; Spawn then answers 127.
    _exit(127);
  }
  return pid;
}

// Runs a program to its end; answers its exit status.
int Spawn(const std::vector<std::string>& args) {
  int status = 0;
  waitpid(Launch(args), &status, 0);
  // A program ended by a signal has no exit status and counts as -1, so callers can treat anything
  // but 0 as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
// Needs at least one value, as Min does. Sorts its own copy; an even count gives the upper of the
// two middle values, so 4 runs answer v[2].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Messages go to the error output: nobody is there to close a box.
class TPrintingBox : public IMessageBox {
public:
  // A child begun by Launch has its error output sent to /dev/null, so messages are seen only from
  // LargeFolder, which runs the viewer in the bench process itself.
  void ShowError(const std::string&, const std::string& message) override {
    std::fprintf(stderr, "message: %s\n", message.c_str());
  }
};
TPrintingBox gPrintingBox;

// ---- the child: one start of the viewer, reporting its two times ----

int Child(double t0, const std::string& folder, const std::string& resultFile) {
  const std::string dir = TempDir("brellwick-startup");
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before StartBrellwick runs.
  std::ofstream(dir + "/brellwick.ini") << "[Options]\nLast Folder=" << folder
                                        << "\nfirstStart=0\ncheckUpdateAtStart=0\n";
  // Both stay 0 until their event comes. firstPixels passes through -1 while its stamp is pending,
  // which is why the tests below ask for more than 0.
  double firstPixels = 0, allShown = 0;
  TStartOptions options;
  options.MessageBox = &gPrintingBox;
  options.OnMainWindow = [&](TForm1& form) {
    TKelvoraMView* grid = form.KelvoraMView1;
    // The handler already set is kept and called first, so the viewer still draws its thumbnails
    // as usual.
    auto chainedDraw = grid->OnImageDraw;
    // grid and chainedDraw are captured by value because they are gone once OnMainWindow returns;
    // firstPixels lives in Child until StartBrellwick is over.
    grid->OnImageDraw = [&firstPixels, grid, chainedDraw](void* sender, int32_t idx, int32_t left, int32_t top,
                                                          TCanvas* canvas) {
      if (chainedDraw) chainedDraw(sender, idx, left, top, canvas);
      if (firstPixels == 0 && grid->HasImageEntry(idx)) {
        firstPixels = -1;  // stamped once this paint pass has ended
        QTimer::singleShot(0, [&firstPixels] { firstPixels = Now(); });
      }
    };
    auto chainedAll = grid->OnAllDisplayed;
    grid->OnAllDisplayed = [&, grid, chainedAll](void* sender) {
      if (chainedAll) chainedAll(sender);
      // The handler may run more than once. Only the first call that finds a filled grid with an
      // entry for every image sets the time.
      if (allShown != 0 || grid->GetImageCount() == 0) return;
      for (int32_t i = 0; i < grid->GetImageCount(); ++i)
        if (!grid->HasImageEntry(i)) return;
      allShown = Now();
      QTimer::singleShot(0, &form, [&form] { form.close(); });
    };
    // Gives up after 60 seconds; a time still missing is then written as -1 and the exit status is
    // 1.
    QTimer::singleShot(60000, &form, [&form] { form.close(); });
  };
  StartBrellwick(dir + "/brellwick", {}, options);
  fs::remove_all(dir);
  std::ofstream(resultFile) << (firstPixels > 0 ? firstPixels - t0 : -1) << " " << (allShown > 0 ? allShown - t0 : -1)
                            << "\n";
  return firstPixels > 0 && allShown > 0 ? 0 : 1;
}

// ---- the parent ----

struct TDesktop {
  pid_t xvfb = 0, wm = 0;
  ~TDesktop() {
    // The window manager is a client of the X server, so it is stopped and reaped first.
    if (wm) kill(wm, SIGTERM), waitpid(wm, nullptr, 0);
    if (xvfb) kill(xvfb, SIGTERM), waitpid(xvfb, nullptr, 0);
  }
};

std::string FreeDisplay() {
  for (int n = 150; n < 200; ++n) {
    const std::string number = std::to_string(n);
    // A display number counts as taken if either its lock file or its socket exists.
    if (!fs::exists(fs::path("/tmp") / (".X" + number + "-lock")) && !fs::exists(fs::path("/tmp/.X11-unix") / ("X" + number)))
      return ":" + number;
  }
  return "";
}

bool OneStart(const std::string& self, const std::string& folder, double& first, double& all) {
  const std::string result = "/tmp/brellwick-startup-result-" + std::to_string(getpid());
  char t0Text[64];
  // Taken before the fork, so process creation and program loading are part of both times. Nine
  // decimals carry the clock's nanoseconds to the child.
  const double t0 = Now();
  std::snprintf(t0Text, sizeof t0Text, "%.9f", t0);
  const int status = Spawn({self, "--child", t0Text, folder, result});
  // If the file cannot be opened, first and all keep their former values, so the exit status has
  // to be tested as well.
  std::ifstream in(result);
  in >> first >> all;
  fs::remove(result);
  return status == 0 && first > 0 && all > 0;
}

// The time covers fork, exec, the run and the wait for its end. repeat must be at least 1, or Min
// has nothing to look at.
double TimeProgram(const std::vector<std::string>& args, int repeat) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const double start = Now();
    Spawn(args);
    times.push_back(Now() - start);
  }
  return Min(times);
}

int StartUp(const std::string& self, const std::string& folder, int runs) {
  // Declared first so that every return below stops the server and window manager through the
  // destructor.
  TDesktop desktop;
  const std::string display = FreeDisplay();
  desktop.xvfb = Launch({"Xvfb", display, "-screen", "0", "3840x2160x24", "-nolisten", "tcp"});
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Polls until the X server answers, at most 50 tries with 200 ms between them, about 10 seconds.
  for (int i = 0; i < 50 && Spawn({"xdotool", "getdisplaygeometry"}) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  desktop.wm = Launch({"openbox"});
  std::this_thread::sleep_for(std::chrono::seconds(1));

  double first = 0, all = 0;
  if (!OneStart(self, folder, first, all)) {  // warms the page cache
    std::fprintf(stderr, "the viewer did not show the folder\n");
    return 1;
  }
  std::vector<double> firsts, alls, decodes;
  std::vector<std::string> decode{KVIMAGE_PATH, "bench-decode", "--threads", "5", "--scale", "8"};
  for (const auto& entry : fs::directory_iterator(folder)) decode.push_back(entry.path().string());
  for (int run = 0; run < runs; ++run) {
    if (!OneStart(self, folder, first, all)) return 1;
    firsts.push_back(first);
    alls.push_back(all);
    decodes.push_back(TimeProgram(decode, 1));  // interleaved with the starts
  }
  std::printf("start-up, 200 photos of 3000 x 2000, %d runs, %u cores, %s\n", runs,
              std::thread::hardware_concurrency(), CpuName().c_str());
  std::printf("  first thumbnail on screen   min %7.3f s  median %7.3f s\n", Min(firsts), Median(firsts));
  std::printf("  all 200 thumbnails          min %7.3f s  median %7.3f s\n", Min(alls), Median(alls));
  std::printf("  kvimage bench-decode --threads 5 --scale 8 (process)  min %7.3f s  median %7.3f s\n", Min(decodes),
              Median(decodes));
  return 0;
}

void ShowFoldersAndRepaint(TForm1& form, const std::string& dir, std::vector<double>& shows,
                           std::vector<double>& repaints, std::vector<double>& lists) {
  for (int run = 0; run < 5; ++run) {
    lists.push_back(TimeProgram({"ls", "-l", dir}, 1));
    double start = Now();
    form.ShowFolder(dir);
    shows.push_back(Now() - start);
    // Handles the events left by ShowFolder outside both timed spans, so they do not count towards
    // the repaint.
    QCoreApplication::processEvents();
    start = Now();
    form.KelvoraMView1->Repaint();
    form.StatusBar1->repaint();
    repaints.push_back(Now() - start);
  }
}

// ShowFolder on 5,000 small files and one repaint afterwards, against `ls -l` of the folder.
int LargeFolder(const std::string& self) {
  const std::string dir = TempDir("brellwick-5000");
  const std::string source = std::string(BRELLWICK_SOURCE_DIR) + "/tests/data/app/a.jpg";
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%04d.jpg", i);
    fs::copy_file(source, dir + name);
  }
  // Replaces the xcb setting from StartUp, whose X server has been stopped by now.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<double> shows, repaints, lists;
  TStartOptions options;
  options.MessageBox = &gPrintingBox;
  options.OnMainWindow = [&](TForm1& form) {
    QTimer::singleShot(0, &form, [&] {
      // An exception must not pass through Qt's event loop, and the window has to close even after
      // a failure.
      try {
        ShowFoldersAndRepaint(form, dir, shows, repaints, lists);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
      }
      form.close();
    });
  };
  const std::string home = TempDir("brellwick-5000-exe");
  // The viewer starts on this nearly empty folder, so the 5,000 files are first shown by the timed
  // call.
  std::ofstream(home + "/brellwick.ini") << "[Options]\nLast Folder=" << home << "\nfirstStart=0\n";
  StartBrellwick(home + "/brellwick", {}, options);
  fs::remove_all(home);
  fs::remove_all(dir);
  if (shows.empty()) return 1;
  std::printf("5,000 small JPEG files, 5 interleaved runs\n");
  std::printf("  ShowFolder                  min %7.3f s  median %7.3f s\n", Min(shows), Median(shows));
  std::printf("  repaint of grid and status  min %7.3f s  median %7.3f s\n", Min(repaints), Median(repaints));
  std::printf("  ls -l                       min %7.3f s  median %7.3f s\n", Min(lists), Median(lists));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the options, since OneStart runs this same program with exactly these five
  // arguments.
  if (argc == 5 && std::string(argv[1]) == "--child") return Child(std::atof(argv[2]), argv[3], argv[4]);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::string folder = std::string(BRELLWICK_BINARY_DIR) + "/trip-pictures";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    // Text that is no number gives 0 and is raised to 1, so Min and Median get at least one time.
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::string(argv[i]) == "--folder") folder = argv[i + 1];
  }
  if (Spawn({"bash", std::string(BRELLWICK_SOURCE_DIR) + "/scripts/make-trip-pictures.sh", folder}) != 0) {
    std::fprintf(stderr, "cannot make the pictures in %s\n", folder.c_str());
    return 1;
  }
  const int status = StartUp(self, folder, runs);
  return status != 0 ? status : LargeFolder(self);
}
