// Scanners of the scanner library as scan sources: local devices, options set by name, frames of
// three-pass scanners joined into one page.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/scan_source.h"

class TSaneScanSource : public TScanSource {
public:
  TSaneScanSource(std::string name, std::string vendor, std::string model);
  ~TSaneScanSource() override;

  std::string Name() const override { return name_; }
  std::string Vendor() const override { return vendor_; }
  std::string Model() const override { return model_; }
  TScanCaps Caps() const override;
  TScanStatus Start(const TScanSettings& settings, TScanParameters& parameters) override;
  TScanStatus Read(uint8_t* buffer, int32_t maxLength, int32_t& length) override;
  void Cancel() override;
  // Sets an option by its name from text (a number for numeric options); false when the device
  // has no such settable option.
  bool SetOption(const std::string& name, const std::string& value);

private:
  bool Open() const;
  TScanStatus ReadFrames(TScanParameters& parameters);

  std::string name_, vendor_, model_;
  mutable void* handle_ = nullptr;
  bool inJob_ = false;
  std::vector<uint8_t> page_;
  size_t position_ = 0;
};

// The local devices of the scanner library, each registered as a scan source once.
void KVRegisterSaneSources();
