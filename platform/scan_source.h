// Scan sources: devices that deliver pages of pixels (scanners, the built-in test source), the
// settings a scan is made with and the list of sources the device layers offer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Device statuses (the values of the scanner library).
enum TScanStatus : int32_t {
  kvssGood = 0,
  kvssUnsupported = 1,
  kvssCancelled = 2,
  kvssDeviceBusy = 3,
  kvssInval = 4,
  kvssEof = 5,
  kvssJammed = 6,
  kvssNoDocs = 7,
  kvssCoverOpen = 8,
  kvssIoError = 9,
  kvssNoMem = 10,
  kvssAccessDenied = 11,
};

enum TScanMode : uint8_t { kvsmLineart, kvsmGray, kvsmColor };

// What a source offers.
struct TScanCaps {
  double minResolution = 75, maxResolution = 600, resolutionStep = 1;
  std::vector<TScanMode> modes{kvsmLineart, kvsmGray, kvsmColor};
  std::vector<int32_t> depths{1, 8, 16};  // bits per sample
  double physicalWidth = 8.5, physicalHeight = 11;  // inches
  bool hasFeeder = false;
  bool memoryTransfers = true;  // rows in blocks; without it whole pages only
  bool undefinedImageSize = false;
};

// How the next scan is made.
struct TScanSettings {
  double resolution = 100;
  TScanMode mode = kvsmColor;
  int32_t depth = 8;               // bits per sample; lineart is always 1
  bool feeder = false;
  bool undefinedImageSize = false;  // lines unknown until the page ends
  double frame[4] = {0, 0, 0, 0};   // left, top, right, bottom in inches; right 0 = whole width
};

// One frame as the source delivers it: rows of pixelsPerLine pixels, 1 = black for lineart,
// 16-bit samples in the machine's byte order.
struct TScanParameters {
  bool color = false;
  int32_t depth = 8;
  int32_t pixelsPerLine = 0;
  int32_t bytesPerLine = 0;
  int32_t lines = 0;  // -1 while unknown
};

// A named source. Start begins the next page (kvssNoDocs when none is left); Read gives its bytes
// until kvssEof; Cancel ends the page and the job.
class TScanSource {
public:
  virtual ~TScanSource() = default;
  virtual std::string Name() const = 0;
  virtual std::string Vendor() const = 0;
  virtual std::string Model() const = 0;
  virtual TScanCaps Caps() const = 0;
  virtual TScanStatus Start(const TScanSettings& settings, TScanParameters& parameters) = 0;
  virtual TScanStatus Read(uint8_t* buffer, int32_t maxLength, int32_t& length) = 0;
  virtual void Cancel() = 0;
};

class QWidget;

// The sources the device layers list, in order.
std::vector<std::shared_ptr<TScanSource>> KVScanSources();
void KVRegisterScanSource(std::shared_ptr<TScanSource> source);
void KVUnregisterScanSource(const TScanSource* source);

// A packed DIB (bitmap header, colour table, bottom-up rows) of lines rows: 1 bit, grey as 8 bits,
// colour as 24 (blue first), 16-bit samples by their high byte. Lineart keeps 1 = black with a
// table whose entry 0 is black unless invertLineart, which makes 1 white. resolution (dots per
// inch, 0 for none) goes into the header.
std::vector<uint8_t> KVScanDib(const TScanParameters& p, const std::vector<uint8_t>& rows, int32_t lines,
                               bool invertLineart, double resolution = 0);
// The DIB with a BMP file header before it.
std::vector<uint8_t> KVScanBmpFile(const std::vector<uint8_t>& dib);

// The dialogs the device layers show, installed by the program's dialog library. Each opens a
// window (shown, not run modally) and reports once through done; deleting the window closes it
// without a report.
// Source selection: done(index) or done(-1) for a cancel.
using TScanSelectDialog = std::function<QWidget*(QWidget* parent, const std::vector<std::string>& names,
                                                 int current, std::function<void(int)> done)>;
// Scan settings of source: done(true, settings) for Scan, done(false, settings) for Cancel.
using TScanSettingsDialog = std::function<QWidget*(QWidget* parent, const TScanSource& source,
                                                   const TScanSettings& settings,
                                                   std::function<void(bool, const TScanSettings&)> done)>;
void KVSetScanDialogs(TScanSelectDialog select, TScanSettingsDialog settings);
const TScanSelectDialog& KVScanSelectDialog();
const TScanSettingsDialog& KVScanSettingsDialog();
// Shows the selection and waits for its answer while events go on; -1 when cancelled or when
// no dialog is installed.
int KVRunScanSelectDialog(QWidget* parent, const std::vector<std::string>& names, int current);
// Shows the scan dialog and waits; true with settings changed when Scan was pressed.
bool KVRunScanSettingsDialog(QWidget* parent, const TScanSource& source, TScanSettings& settings);
