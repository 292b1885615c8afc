// kvimage: decodes, describes, converts and times image files through the I/O component.
#include <QGuiApplication>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/library_init.h"
#include "imaging/params/io_params.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/param_keys.h"
#include "imaging/io/plugins.h"
#include "platform/safe_save.h"
#include "netpbm_output.h"

namespace {

const char* const kUsage =
    "usage: kvimage [options] decode IN OUT\n"
    "       kvimage [options] info IN\n"
    "       kvimage [options] convert IN OUT\n"
    "       kvimage [options] bench-decode [--threads N] [--repeat R] [--scale 1|2|4|8] FILE...\n"
    "options: --plugin LIB (repeatable), --set KEY=VALUE (repeatable), --native\n";

// Carries no text: main answers it with kUsage and exit code 2, while other failures end with 1.
struct TUsageError {};

struct TOptions {
  // Kept in command-line order, duplicates included, and applied in that order, so a repeated key
  // is set again by its later value.
  std::vector<std::pair<std::string, std::string>> settings;
  bool native = false;
  int threads = 1;
  int repeat = 1;
  int scale = 1;
  std::string command;
  std::vector<std::string> operands;
};

int PositiveNumber(const std::string& text) {
  try {
    size_t used = 0;
    const int value = std::stoi(text, &used);
    // The whole text must be used: "12x" stops after 2 of 3 characters and is refused. What stoi
    // throws for no digits or overflow is swallowed, and the usage error is thrown outside the
    // try, where the catch cannot swallow it too.
    if (used == text.size() && value > 0) return value;
  } catch (...) {
  }
  throw TUsageError{};
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions options;
  // Advances the caller's index, so the loop does not see the value again as an argument; an
  // option at the end of the line without its value is a usage error.
  auto next = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw TUsageError{};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin") {
      const std::string library = next(i);
      // A zero result is reported only if the library is not loaded either, so naming a plug-in
      // twice is no error. A plug-in that cannot be loaded does not end the run.
      if (KVAddExtIOPlugin(library) == 0 && !KVIsExtIOPluginLoaded(library))
        std::cerr << "kvimage: cannot load plug-in " << library << '\n';
    } else if (arg == "--set") {
      const std::string setting = next(i);
      const size_t eq = setting.find('=');
      // The first '=' splits the setting: "A=b=c" gives key A and value "b=c". The value may be
      // empty, the key may not.
      if (eq == std::string::npos || eq == 0) throw TUsageError{};
      options.settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    } else if (arg == "--native") {
      options.native = true;
    } else if (options.command == "bench-decode" && arg == "--threads") {
      // The bench options count only after the command: "--threads 4 bench-decode F" falls through
      // to the unknown option branch and is a usage error.
      options.threads = PositiveNumber(next(i));
    } else if (options.command == "bench-decode" && arg == "--repeat") {
      options.repeat = PositiveNumber(next(i));
    } else if (options.command == "bench-decode" && arg == "--scale") {
      options.scale = PositiveNumber(next(i));
      if (options.scale != 1 && options.scale != 2 && options.scale != 4 && options.scale != 8) throw TUsageError{};
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw TUsageError{};
    } else if (options.command.empty()) {
      // The first argument that is no option is the command, later ones are operands. A lone "-"
      // gets here as well, as the test above wants more than one character.
      options.command = arg;
    } else {
      options.operands.push_back(arg);
    }
  }
  const size_t n = options.operands.size();
  const std::string& c = options.command;
  const bool ok = ((c == "decode" || c == "convert") && n == 2) || (c == "info" && n == 1) ||
                  (c == "bench-decode" && n >= 1);
  if (!ok) throw TUsageError{};
  return options;
}

void Prepare(TKelvoraIO& io, const TOptions& options) {
  io.SetNativePixelFormat(options.native);
  for (const auto& [key, value] : options.settings) io.Params().SetProperty(key, value);
  // 1, 2, 4, 8: full size, half, quarter, eighth.
  if (options.scale > 1) io.Params().JPEG_Scale = options.scale == 2 ? ioJPEG_HALF : options.scale == 4 ? ioJPEG_QUARTER : ioJPEG_EIGHTH;
}

// Loads by content; false when the load failed.
bool Load(TKelvoraIO& io, const std::string& fileName) {
  try {
    io.LoadFromFileAuto(fileName);
  } catch (const std::exception& e) {
    std::cerr << "kvimage: " << e.what() << '\n';
    return false;
  }
  // A load may also end without an exception and still have failed: a set Aborting or an empty
  // bitmap counts as failure, and the caller has to report it.
  return !io.Aborting && !io.GetKVBitmap()->IsEmpty();
}

// Writes through to a stream of the library.
class TStreamBuffer : public std::streambuf {
public:
  explicit TStreamBuffer(TStream& stream) : stream_(stream) {}

protected:
  // No put area is ever set, so single characters arrive here one by one and longer runs go to
  // xsputn. The eof value carries no byte and is answered with 0, which means success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    const char byte = static_cast<char>(c);
    return stream_.Write(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // A negative result becomes 0. Any count short of the request makes the ostream set its bad
    // bit, which WriteNetpbm turns into an exception at its final flush.
    return std::max<std::streamsize>(0, stream_.Write(data, count));
  }

private:
  // Not owned: the stream must outlive the buffer. WriteOutput declares the file before the
  // buffer, so the file is destroyed after it.
  TStream& stream_;
};

// A regular file (or a new one) is replaced only by a complete one; anything else, a device, a
// pipe or a terminal, is written in place.
void WriteOutput(TKVBitmap& image, const std::string& out) {
  std::error_code error;
  // With an error code given, a missing file does not throw; it counts as not existing and takes
  // the path of a new file. Links are followed, so a link to a device is written in place.
  const auto status = std::filesystem::status(out, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    std::ofstream stream(out, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot open " + out);
    WriteNetpbm(image, stream);
    return;
  }
  TSafeSaveFile file(out);
  TStreamBuffer buffer(file.Stream());
  std::ostream stream(&buffer);
  WriteNetpbm(image, stream);
  // Reached only when WriteNetpbm has not thrown, so an incomplete image is not committed.
  file.Commit();
}

int Decode(const TOptions& options) {
  TKelvoraIO io;
  Prepare(io, options);
  if (!Load(io, options.operands[0])) {
    // When the load threw, its message is already out, and this line follows it with the abort
    // reason or the general text.
    const std::string reason = io.GetAbortReason();
    if (!reason.empty()) std::cerr << "kvimage: " << options.operands[0] << ": " << reason << '\n';
    else std::cerr << "kvimage: " << options.operands[0] << ": cannot be decoded\n";
    return 1;
  }
  try {
    WriteOutput(*io.GetKVBitmap(), options.operands[1]);
  } catch (const std::exception& e) {
    std::cerr << "kvimage: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// Indexed by the value of the pixel format, so the names must keep the order of the enumeration up
// to kvCIELab. Info shows a greater value under the first name.
const char* const kFormatNames[] = {"kvnull", "kv1g",  "kv8p",   "kv8g",    "kv16g",
                                    "kv24RGB", "kv32f", "kvCMYK", "kv48RGB", "kvCIELab"};

int Info(const TOptions& options) {
  TKelvoraIO io;
  Prepare(io, options);
  const bool loaded = Load(io, options.operands[0]);
  // A load starts from default parameters: the settings asked for are shown as made again.
  for (const auto& [key, value] : options.settings) io.Params().SetProperty(key, value);
  for (const TParamKey& key : KVParamKeys()) {
    std::string name = key.Name;
    // This key is asked for with an index, here item 0, but printed under its plain name.
    if (name == "COLORMAPITEM") name += "0";
    std::cout << key.Name << '=' << io.Params().GetProperty(name) << '\n';
  }
  TKVBitmap& image = *io.GetKVBitmap();
  std::cout << "PIXELFORMAT=" << kFormatNames[image.GetPixelFormat() <= kvCIELab ? image.GetPixelFormat() : 0] << '\n';
  std::cout << "ALPHA=" << (image.GetHasAlphaChannel() ? 1 : 0) << '\n';
  std::cout << "ABORTING=" << (io.Aborting ? 1 : 0) << '\n';
  // The listing is printed after a failed load too; only the exit code and the ABORTING line tell
  // the difference.
  return loaded ? 0 : 1;
}

int Convert(const TOptions& options) {
  TKelvoraIO io;
  Prepare(io, options);
  if (!Load(io, options.operands[0])) return 1;
  // A load starts from default parameters: the settings asked for the writer are made again.
  for (const auto& [key, value] : options.settings) io.Params().SetProperty(key, value);
  try {
    io.SaveToFile(options.operands[1]);
  } catch (const std::exception& e) {
    std::cerr << "kvimage: " << e.what() << '\n';
    return 1;
  }
  // A save can stop without an exception, so Aborting decides the exit code as well.
  return io.Aborting ? 1 : 0;
}

// The threads draw indexes from one shared counter until it reaches total, so a slow file does not
// hold up the others. Three files with repeat 2 make 6 loads, and index 4 is file 4 % 3 = 1.
int BenchDecode(const TOptions& options) {
  std::atomic<int64_t> files{0}, failures{0}, pixels{0};
  std::atomic<size_t> next{0};
  const size_t total = options.operands.size() * size_t(options.repeat);
  // Taken before the threads start, so creating them and preparing their components is part of the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < options.threads; ++t)
    threads.emplace_back([&] {
      // One component per thread, used again for each file the thread draws; the threads share
      // only the atomic counters and the read-only options.
      TKelvoraIO io;
      Prepare(io, options);
      for (size_t i = next++; i < total; i = next++) {
        const bool ok = Load(io, options.operands[i % options.operands.size()]);
        ++files;
        if (!ok) {
          ++failures;
          continue;
        }
        // The size comes from the bitmap as loaded; widening before the multiplication keeps large
        // images from overflowing 32 bits. Failed loads count as files but add no pixels.
        pixels += int64_t(io.GetKVBitmap()->GetWidth()) * io.GetKVBitmap()->GetHeight();
      }
    });
  // All threads must have ended before the clock is stopped and the counters are read.
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files=%lld megapixels=%.3f seconds=%.3f files_per_second=%.1f failures=%lld\n",
              static_cast<long long>(files.load()), double(pixels.load()) / 1e6, seconds,
              seconds > 0 ? double(files.load()) / seconds : 0.0, static_cast<long long>(failures.load()));
  return failures.load() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Metafiles draw their text through the painter, which needs the application object; a
  // command-line tool never needs a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own options (-plugin among them) stay ours: the application sees only the name.
  int qtArgc = 1;
  // The application keeps references to qtArgc and qtArgv, so both are declared before it and
  // outlive it.
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  // Comes before ParseArguments, which already adds plug-ins while it reads the options.
  KVInitializeLibrary();
  TOptions options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const TUsageError&) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    if (options.command == "decode") return Decode(options);
    if (options.command == "info") return Info(options);
    if (options.command == "convert") return Convert(options);
    // ParseArguments lets four commands through, so bench-decode is the one left here.
    return BenchDecode(options);
  } catch (const std::exception& e) {
    std::cerr << "kvimage: " << e.what() << '\n';
    return 1;
  }
}
