/*
 * Gives shell tests a private setting: a temporary home with its own mount table, file helpers,
 * child processes for checks under another user or mount namespace, and event loop pumping.
 * TTestNamespace builds the tree, then SetMounts writes the table and installs the environment;
 * the destructor puts the process's own environment back and deletes the tree. That environment is
 * set for the whole process, so two namespaces cannot be in force at once. File helpers throw on
 * failure, while child checks answer with text that is empty on success.
 */
#include "tests/shell/shell_test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/temp_path.h"
#include "shell/shell_namespace.h"

namespace {

// Fields of a mountinfo line are split at blanks, so these characters are written as octal:
// "/media/My Disk" becomes "/media/My\040Disk". The backslash is escaped too, or a name containing
// a literal \040 would read back as a blank.
std::string EscapeMountField(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == ' ') out += "\\040";
    else if (c == '\t') out += "\\011";
    else if (c == '\n') out += "\\012";
    else if (c == '\\') out += "\\134";
    else out += c;
  }
  return out;
}

}  // namespace

void MakeDir(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
  // mkdir's mode is reduced by the umask and ignored for an existing folder; chmod sets it
  // exactly.
  chmod(path.c_str(), mode);
}

void MakeFile(const std::string& path, const std::string& content, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("create " + path);
  // A short write counts as a failure too.
  if (!content.empty() && write(fd, content.data(), content.size()) != ssize_t(content.size()))
    throw std::runtime_error("write " + path);
  close(fd);
  chmod(path.c_str(), mode);
}

void MakeLink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
}

std::string MountLine(int id, const std::string& target, const std::string& fsType, const std::string& source,
                      const std::string& options) {
  // The id serves as mount id and as minor device number, and the parent is mount 1. MountLine(40,
  // "/media/u/STICK", "vfat", "/dev/sdz1") gives "40 1 0:40 / /media/u/STICK rw shared:1 - vfat
  // /dev/sdz1 rw", without a line end.
  return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + EscapeMountField(target) + " " + options +
         " shared:1 - " + fsType + " " + EscapeMountField(source) + " rw";
}

namespace {

// Runs a check in a child process after `prepare` (an error text, or "") and answers its report.
std::string RunInChild(const std::function<std::string()>& prepare, const std::function<std::string()>& check) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string report = prepare();
    if (report.empty())
      try {
        report = check();
      } catch (const std::exception& e) {
        report = std::string("exception: ") + e.what();
      }
    if (write(channel[1], report.data(), report.size()) < 0) _exit(2);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  // While the parent held this end open, read would never report the end of the data.
  close(channel[1]);
  std::string report;
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(got));
  close(channel[0]);
  // The child is waited for only after the pipe is drained, since a report larger than the pipe's
  // buffer would block it. A failed fork or a crash adds text below, so neither passes as an empty
  // report.
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report += " (the check's process failed)";
  return report;
}

}  // namespace

std::string RunAsNobody(const std::function<std::string()>& check) {
  return RunInChild(
      [] {
        constexpr uid_t kNobody = 65534;
        // The user id goes last, because dropping root takes away the right to change groups. When
        // not started as root, the check runs as the current user.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
          return std::string("could not become nobody");
        return std::string();
      },
      check);
}

std::string RunInMountNamespace(const std::function<std::string()>& check) {
  return RunInChild(
      [] {
        // The new namespace starts as a copy whose mounts may still propagate. Making everything
        // below "/" private keeps the check's mounts from reaching the system.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return std::string(kNoMountNamespace);
        return std::string();
      },
      check);
}

bool MountTmpfs(const std::string& path, const std::string& size) {
  return mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

std::string MountExt4Image(const std::string& image, const std::string& path, int mebibytes,
                           const std::string& options) {
  // -F lets mkfs.ext4 work on a plain file. The options stay unquoted so that several can be
  // passed; the paths sit in single quotes and must not contain one.
  const std::string make = "truncate -s " + std::to_string(mebibytes) + "M '" + image + "' && mkfs.ext4 -q -F " +
                           options + " '" + image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return "mkfs.ext4 failed: " + make;
  // The loop device goes with the mount, when the namespace ends.
  const std::string attach = "mount -t ext4 -o loop '" + image + "' '" + path + "'";
  if (std::system(attach.c_str()) != 0) return "no loop mount: " + attach;
  return "";
}

TPidl MakeList(const std::vector<std::pair<uint8_t, std::string>>& ids) {
  // Ids are appended in the order given, top level first; no pairs leaves the empty list.
  TPidl list = ILEmpty();
  for (const auto& [kind, name] : ids) {
    TPidl id = ILMakeId(kind, 0, name);
    list = ILAppend(list.get(), id.get());
  }
  return list;
}

TTestNamespace::TTestNamespace(bool withDesktop, const std::vector<std::string>& mountLines) {
  std::string pattern = (DefTEMPPATH.empty() ? std::string("/tmp/") : DefTEMPPATH) + "ns-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  env_.Home = root_ + "/home";
  env_.ConfigHome = env_.Home + "/.config";
  env_.DataHome = env_.Home + "/.local/share";
  env_.MountInfo = root_ + "/mountinfo";
  env_.DiskByLabel = root_ + "/by-label";
  env_.SysBlock = root_ + "/sys-block";
  // MakeDir creates one level at a time, so parents come before their children.
  MakeDir(env_.Home);
  MakeDir(env_.ConfigHome);
  MakeDir(env_.Home + "/.local");
  MakeDir(env_.DataHome);
  MakeDir(env_.DiskByLabel);
  MakeDir(env_.SysBlock);
  if (withDesktop) {
    MakeDir(Desktop());
    MakeFile(env_.ConfigHome + "/user-dirs.dirs",
             "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  }
  // Comes last because it installs env_, whose paths must all be filled in by then.
  SetMounts(mountLines);
}

void TTestNamespace::SetMounts(const std::vector<std::string>& mountLines) {
  // The root mount has id 1, the parent that MountLine writes into each line.
  std::string text = MountLine(1, "/", "ext4", "/dev/root-test") + "\n";
  for (const std::string& line : mountLines) text += line + "\n";
  // Written aside and renamed over the old table, so a reader finds either the old or the new one
  // whole.
  std::string tmp = env_.MountInfo + ".new";
  MakeFile(tmp, text);
  rename(tmp.c_str(), env_.MountInfo.c_str());
  SHSetShellEnvironment(env_);
}

void TTestNamespace::OpenToOthers() {
  // mkdtemp creates the folder for its owner alone. A parent other than /tmp gets 0711, which lets
  // others pass through without listing it; for "/tmp/ns-abc123" only the folder itself changes.
  chmod(root_.c_str(), 0755);
  std::string parent = root_.substr(0, root_.find_last_of('/'));
  if (!parent.empty() && parent != "/tmp") chmod(parent.c_str(), 0711);
}

TTestNamespace::~TTestNamespace() {
  // Done before the deletion, so the shell stops using paths inside the tree first. Errors below
  // are ignored, as a destructor must not throw.
  SHSetShellEnvironment(TShellEnvironment::FromProcess());
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more, so a condition that became true in the last turn still counts. done() may be
  // called many times.
  return done();
}

void Pump(int ms) { PumpUntil([] { return false; }, ms); }
