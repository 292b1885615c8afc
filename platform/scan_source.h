// Scan sources: devices that deliver pages of pixels (scanners, the built-in test source), the
// settings a scan is made with and the list of sources the device layers offer.
#pragma once
#include <cstdint>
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

// The sources the device layers list, in order.
std::vector<std::shared_ptr<TScanSource>> KVScanSources();
void KVRegisterScanSource(std::shared_ptr<TScanSource> source);
void KVUnregisterScanSource(const TScanSource* source);
