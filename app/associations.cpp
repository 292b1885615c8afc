/*
 * Makes the viewer the default program for chosen image types through a desktop entry and the
 * xdg-mime tool. RegisterFileTypes first lets FileTypesCommand map the extensions to MIME types,
 * write the entry if its text differs and build the command, then runs that command through the
 * replaceable runner. The entry is written before the command runs, because the command refers to
 * it by file name. An empty command means there is nothing to do. Failures to write or run surface
 * as ERegistryException.
 */
#include "app/associations.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/main_window.h"
#include "platform/ini_file.h"
#include "platform/safe_save.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDesktopFile = "brellwick.desktop";

// Takes the variable only when it holds an absolute path; unset, empty or relative values fall
// back to the folder under HOME. With HOME unset too, the result starts at the root, such as
// "/.config".
std::string XdgFolder(const char* variable, const char* underHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + underHome;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, which never equals a generated entry, so a first
  // registration counts as changed.
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// True when mimeapps.list names the desktop entry first for every type.
bool AlreadyDefault(const std::vector<std::string>& types) {
  const TIniFile list(XdgFolder("XDG_CONFIG_HOME", "/.config") + "/mimeapps.list");
  for (const std::string& type : types) {
    const std::string value = list.ReadString("Default Applications", type, "");
    // The value is a list split by semicolons and only its first entry counts:
    // "brellwick.desktop;other.desktop;" passes, the reverse order does not. A missing key gives
    // "" and fails.
    if (value.substr(0, value.find(';')) != kDesktopFile) return false;
  }
  return true;
}

void WriteDesktopEntry(const std::string& path, const std::string& text) {
  try {
    fs::create_directories(fs::path(path).parent_path());
    TSafeSaveFile file(path);
    if (file.Stream().Write(text.data(), int64_t(text.size())) != int64_t(text.size()))
      throw ERegistryException("short write");
    // Reached only after the full byte count was written; a short write leaves by the throw above.
    file.Commit();
  } catch (const std::exception&) {
    throw ERegistryException("Failed to set data for '" + path + "'");
  }
}

}  // namespace

// Both waits get the whole limit, so a call with 10000 ms can block for about 20 seconds, plus one
// more after a kill. argv must not be empty: at(0) throws otherwise. The child's standard output
// is dropped, while its errors go to this program's error stream.
TProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs) {
  TProcessResult result;
  QProcess process;
  QStringList arguments;
  for (size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(QString::fromStdString(argv.at(0)), arguments);
  result.started = process.waitForStarted(timeoutMs);
  if (!result.started) return result;
  result.exited = process.waitForFinished(timeoutMs);
  if (!result.exited) {
    process.kill();
    // Gives the killed process a second to end before the QProcess object goes out of scope.
    process.waitForFinished(1000);
    return result;
  }
  // A crash has no meaningful exit code, so it is reported as -1 and counts as a failure.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

TProcessRunner& AssociationProcessRunner() {
  // Handed out by reference: assigning to it changes the runner for later registrations.
  static TProcessRunner runner = RunProcess;
  return runner;
}

std::vector<std::string> ChosenExtensions(const std::string& exts) {
  std::vector<std::string> chosen;
  for (const char* ext : ImageExts)
    if (exts.find(ext) != std::string::npos) chosen.push_back(ext);
  return chosen;
}

// Expects lower case without a dot. Extensions not listed become their own subtype, so "png" gives
// "image/png".
std::string MimeTypeOfExtension(const std::string& ext) {
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "tga") return "image/x-tga";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "image/" + ext;
}

// Escapes in two layers, quoting first and string escaping second. "/a $b" is first quoted as "/a
// \$b" with its quotes kept, then its backslash is doubled to give \\$b; a backslash in a quoted
// path ends up as four. A % alone needs no quotes but is still doubled, since a single one starts
// a field code.
std::string DesktopExecArgument(const std::string& path) {
  std::string arg = path;
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos) {
    arg = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  // The value itself is a string: backslashes are escaped once more, and % is doubled.
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

// exeFolder must end with a slash, as the icon's name is appended directly. The %f is added after
// the escaping, so it stays a field code for the opened file.
std::string DesktopEntryText(const std::string& caption, const std::string& exePath, const std::string& exeFolder) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + caption + "\n"
         "Exec=" + DesktopExecArgument(exePath) + " %f\n"
         "Icon=" + exeFolder + "icon.ico\n"
         "MimeType=image/bmp;image/jpeg;image/gif;image/png;image/x-tga;image/tiff;image/vnd.microsoft.icon;\n"
         "Terminal=false\n"
         "Categories=Graphics;Viewer;\n";
}

std::string DesktopEntryPath() {
  return XdgFolder("XDG_DATA_HOME", "/.local/share") + "/applications/" + kDesktopFile;
}

std::vector<std::string> FileTypesCommand(const std::string& caption, const std::string& exePath,
                                          const std::string& exeFolder, const std::string& exts) {
  std::vector<std::string> types;
  for (const std::string& ext : ChosenExtensions(exts)) {
    const std::string type = MimeTypeOfExtension(ext);
    // Several extensions can share a type, such as jpg and jpeg, and each type is passed once.
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  if (types.empty()) return {};
  const std::string path = DesktopEntryPath();
  const std::string text = DesktopEntryText(caption, exePath, exeFolder);
  const bool entryUnchanged = ReadText(path) == text;
  // The defaults are looked up only when the entry is unchanged; a rewritten entry is always
  // followed by the command.
  if (entryUnchanged && AlreadyDefault(types)) return {};
  if (!entryUnchanged) WriteDesktopEntry(path, text);
  std::vector<std::string> argv = {"xdg-mime", "default", kDesktopFile};
  argv.insert(argv.end(), types.begin(), types.end());
  return argv;
}

// The command needs its three leading words, "xdg-mime default brellwick.desktop": the error text
// skips them and lists just the types.
void RunFileTypesCommand(const std::vector<std::string>& command, const TProcessRunner& runner) {
  const TProcessResult result = runner(command, 10000);
  if (!result.started || !result.exited || result.exitCode != 0)
    throw ERegistryException("Failed to set data for '" + Joined({command.begin() + 3, command.end()}) + "'");
}

void RegisterFileTypes(const std::string& caption, const std::string& exePath, const std::string& exeFolder,
                       const std::string& exts) {
  const std::vector<std::string> command = FileTypesCommand(caption, exePath, exeFolder, exts);
  if (!command.empty()) RunFileTypesCommand(command, AssociationProcessRunner());
}
