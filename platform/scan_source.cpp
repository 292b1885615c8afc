/*
 * Keeps the list of scan sources, turns scanned rows into bitmap bytes and runs the installed scan
 * dialogs to an answer. The source list is shared state behind one mutex. Scanned rows pass
 * through KVScanDib, whose result KVScanBmpFile can wrap for a file. The two run functions turn a
 * window that reports through a callback into a call that waits, by running a local event loop.
 */
#include "platform/scan_source.h"

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

std::mutex gSourcesLock;

// Takes no lock itself, so a caller must hold gSourcesLock. The list is built on first use, which
// lets registration run during static initialisation.
std::vector<std::shared_ptr<TScanSource>>& Sources() {
  static std::vector<std::shared_ptr<TScanSource>> sources;
  return sources;
}

}  // namespace

// Returns a copy made under the lock: the caller can walk it while others register, and its shared
// pointers keep an unregistered source alive.
std::vector<std::shared_ptr<TScanSource>> KVScanSources() {
  std::lock_guard lock(gSourcesLock);
  return Sources();
}

void KVRegisterScanSource(std::shared_ptr<TScanSource> source) {
  std::lock_guard lock(gSourcesLock);
  if (source) Sources().push_back(std::move(source));
}

void KVUnregisterScanSource(const TScanSource* source) {
  std::lock_guard lock(gSourcesLock);
  std::erase_if(Sources(), [&](const auto& s) { return s.get() == source; });
}

namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(v.data() + at, &x, 2); }
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

}  // namespace

std::vector<uint8_t> KVScanDib(const TScanParameters& p, const std::vector<uint8_t>& rows, int32_t lines,
                               bool invertLineart, double resolution) {
  const int32_t bits = p.depth == 1 ? 1 : p.color ? 24 : 8;
  const int32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  // Rows are padded to whole 32-bit words: 5 colour pixels take 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const int64_t stride = (int64_t(p.pixelsPerLine) * bits + 31) / 32 * 4;
  const size_t header = 40 + size_t(colours) * 4;
  std::vector<uint8_t> dib(header + size_t(stride * lines), 0);
  Put32(dib, 0, 40);
  Put32(dib, 4, uint32_t(p.pixelsPerLine));
  Put32(dib, 8, uint32_t(lines));
  Put16(dib, 12, 1);
  Put16(dib, 14, uint16_t(bits));
  Put32(dib, 20, uint32_t(stride * lines));
  // The header wants dots per metre: 100 dpi gives 3937, and 0 stays 0.
  const uint32_t perMetre = uint32_t(std::lround(resolution / 0.0254));
  Put32(dib, 24, perMetre);
  Put32(dib, 28, perMetre);
  Put32(dib, 32, uint32_t(colours));
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t g = uint8_t(colours == 2 ? i * 255 : i);
    dib[40 + size_t(i) * 4] = dib[41 + size_t(i) * 4] = dib[42 + size_t(i) * 4] = g;
  }
  const int32_t samples = p.color ? 3 : 1;
  const int32_t bytesPerSample = p.depth / 8;
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* src = rows.data() + size_t(y) * p.bytesPerLine;
    // The first scanned row goes to the last place, as a positive height means bottom-up rows.
    uint8_t* dst = dib.data() + header + size_t(stride * (lines - 1 - y));
    if (bits == 1) {
      std::memcpy(dst, src, size_t(p.bytesPerLine));
      if (invertLineart)
        for (int32_t i = 0; i < p.bytesPerLine; ++i) dst[i] = uint8_t(~dst[i]);
      continue;
    }
    for (int32_t x = 0; x < p.pixelsPerLine; ++x)
      for (int32_t c = 0; c < samples; ++c) {
        // the high byte of a 16-bit sample is its second byte here
        const uint8_t v = src[(x * samples + c) * bytesPerSample + bytesPerSample - 1];
        dst[x * samples + (samples == 3 ? 2 - c : 0)] = v;
      }
  }
  return dib;
}

std::vector<uint8_t> KVScanBmpFile(const std::vector<uint8_t>& dib) {
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, uint32_t(14 + dib.size()));
  // The colour count sits at offset 32 of the DIB and moves the pixel offset: 256 colours give 14
  // + 40 + 1024 = 1078.
  const uint32_t colours = dib.size() >= 36 ? uint32_t(dib[32]) | uint32_t(dib[33]) << 8 : 0;
  Put32(file, 10, 14 + 40 + colours * 4);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

namespace {

TScanSelectDialog gSelectDialog;
TScanSettingsDialog gSettingsDialog;

}  // namespace

void KVSetScanDialogs(TScanSelectDialog select, TScanSettingsDialog settings) {
  gSelectDialog = std::move(select);
  gSettingsDialog = std::move(settings);
}

const TScanSelectDialog& KVScanSelectDialog() { return gSelectDialog; }

const TScanSettingsDialog& KVScanSettingsDialog() { return gSettingsDialog; }

int KVRunScanSelectDialog(QWidget* parent, const std::vector<std::string>& names, int current) {
  if (!gSelectDialog || names.empty()) return -1;
  QEventLoop loop;
  auto answer = std::make_shared<int>(-1);
  auto answered = std::make_shared<bool>(false);
  QPointer<QWidget> window = gSelectDialog(parent, names, current, [answer, answered, &loop](int chosen) {
    *answer = chosen;
    *answered = true;
    loop.quit();
  });
  if (!window) return -1;
  // A window destroyed without a report also ends the wait, leaving the answer at -1.
  QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  // A window may report before it is returned; quit does nothing to a loop not yet running, so
  // exec would then wait for an answer already given.
  if (!*answered) loop.exec();
  delete window.data();
  return *answer >= 0 && *answer < int(names.size()) ? *answer : -1;
}

bool KVRunScanSettingsDialog(QWidget* parent, const TScanSource& source, TScanSettings& settings) {
  if (!gSettingsDialog) return false;
  QEventLoop loop;
  auto accepted = std::make_shared<bool>(false);
  auto answered = std::make_shared<bool>(false);
  auto chosen = std::make_shared<TScanSettings>(settings);
  QPointer<QWidget> window =
      gSettingsDialog(parent, source, settings, [accepted, answered, chosen, &loop](bool ok, const TScanSettings& s) {
        *accepted = ok;
        *chosen = s;
        *answered = true;
        loop.quit();
      });
  if (!window) return false;
  QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  if (!*answered) loop.exec();
  delete window.data();
  // The caller's settings change only on acceptance; a cancel or a destroyed window leaves them
  // alone.
  if (*accepted) settings = *chosen;
  return *accepted;
}
