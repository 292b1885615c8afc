// The TWAIN tests' set-up: test sources registered, every source-manager call recorded, and a
// debug log to read back.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/io/twain_internal.h"
#include "platform/temp_path.h"
#include "platform/test_scan_source.h"
#include "platform/twain_source_manager.h"

namespace twaintest {

// "dg/dat/msg" per call, with the capability after a ":" for DAT_CAPABILITY.
inline std::vector<std::string> gTriplets;

inline std::string Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  std::string t = std::to_string(dg) + "/" + kvtw::Hex4(dat) + "/" + kvtw::Hex4(msg);
  if (dat == DAT_CAPABILITY && data) t += ":" + kvtw::Hex4(static_cast<TW_CAPABILITY*>(data)->Cap);
  return t;
}

inline TW_UINT16 Recording(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                           TW_MEMREF data) {
  if (dat != DAT_STATUS) gTriplets.push_back(Triplet(dg, dat, msg, data));
  return KVDSM_Entry(origin, dest, dg, dat, msg, data);
}

inline std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Two frontend testers and a flatbed, the manager recorded, a log.
class TwainTest : public ::testing::Test {
protected:
  std::shared_ptr<TTestScanSource> tester = std::make_shared<TTestScanSource>("test:0", "frontend-tester");
  std::shared_ptr<TTestScanSource> tester2 = std::make_shared<TTestScanSource>("test:1", "frontend-tester");
  std::shared_ptr<TTestScanSource> flatbed = std::make_shared<TTestScanSource>("flat:0", "Flatbed Scanner");
  std::string logName = DefTEMPPATH + "twain_test.log";

  void SetUp() override {
    for (auto& s : {tester, tester2, flatbed}) KVRegisterScanSource(s);
    gTriplets.clear();
    KVSetTwainLoader([] { return &Recording; });
    KVTW_SetLogFile(logName);
  }
  void TearDown() override {
    KVTW_SetLogFile("");
    KVSetTwainLoader(nullptr);
    KVSetTwainHostile(nullptr);
    KVSetTwainSelectDialog(nullptr);
    for (auto& s : {tester, tester2, flatbed}) KVUnregisterScanSource(s.get());
  }
  // The log's messages, without the time stamps and line ends.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    for (std::string line : ReadLines(logName)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(" : ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return out;
  }
  int Count(const std::string& message) {
    int n = 0;
    for (const std::string& m : LogMessages()) n += m == message;
    return n;
  }
};

}  // namespace twaintest
