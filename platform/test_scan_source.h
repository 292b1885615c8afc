// The built-in test source: pages of a known pattern that carries the page number, in every mode
// and depth, from a flatbed or a feeder, with scripted cancels and failures and a record of
// every call. Listed only once registered (KVRegisterScanSource).
#pragma once
#include <string>
#include <vector>

#include "platform/scan_source.h"

class TTestScanSource : public TScanSource {
public:
  explicit TTestScanSource(std::string name = "test:0", std::string model = "frontend-tester");

  std::string Name() const override { return name_; }
  std::string Vendor() const override { return "Brellwick"; }
  std::string Model() const override { return model_; }
  TScanCaps Caps() const override { return caps; }
  TScanStatus Start(const TScanSettings& settings, TScanParameters& parameters) override;
  TScanStatus Read(uint8_t* buffer, int32_t maxLength, int32_t& length) override;
  void Cancel() override;

  // Sample c (0 red, 1 green, 2 blue; 0 for grey) of pixel (x, y) of page (1-based), 16 bits.
  static uint16_t Sample16(int32_t page, int32_t x, int32_t y, int32_t c);
  // Lineart: true for a black pixel.
  static bool Black(int32_t page, int32_t x, int32_t y);
  // Page (1-based) made with settings: its parameters and rows (lines known).
  TScanParameters Render(int32_t page, const TScanSettings& settings, std::vector<uint8_t>& rows) const;

  TScanCaps caps;
  int32_t feederPages = 3;        // pages in the feeder
  int32_t startFailsAtPage = 0;   // Start of this page answers startFailure
  TScanStatus startFailure = kvssJammed;
  int32_t readFailsAtPage = 0;    // the first Read of this page answers kvssIoError
  std::vector<std::string> calls;  // "Start 1 100 2 8 0", "Read", "Cancel"
  TScanSettings last;             // the settings of the latest Start
  // Camera mode: a camera holding cameraPictures pictures (page n's pattern, or jpegPages'
  // entry) that takes more on command; seen only by the image-acquisition service.
  bool camera = false;
  int32_t cameraPictures = 3;
  // JPEG files delivered as pages 1, 2, ... when a JPEG transfer is asked for.
  std::vector<std::vector<uint8_t>> jpegPages;

private:
  std::string name_, model_;
  int32_t page_ = 0;              // page being read, 0 before the first
  bool inJob_ = false;
  TScanParameters parameters_;
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};
