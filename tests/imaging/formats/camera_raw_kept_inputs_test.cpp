// The crafted camera raw files stay among the kept fuzz inputs that the replay runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/raw_fixtures.h"

namespace {

// Builds the crafted inputs in memory and compares each, byte for byte, with its stored copy under
// the fuzz target's directory.
TEST(RawKeptInputs, EveryCraftedFileIsKeptAsWritten) {
  const auto inputs = rawfix::CraftedInputs();
  std::set<std::string> targets;
  for (const auto& input : inputs) {
    const std::string path = std::string(BRELLWICK_TEST_DATA) + "/fuzz/" + input.target + "/crafted-" + input.name;
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened ends the whole test here, before the count and target checks.
    ASSERT_TRUE(in) << "missing: make_raw_fixture seeds tests/data/fuzz writes it again";
    const rawfix::Bytes kept{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(kept == input.bytes) << "differs from what make_raw_fixture writes";
    targets.insert(input.target);
  }
  // The loop passes trivially on an empty list, so the exact count and target names are pinned
  // too.
  EXPECT_EQ(inputs.size(), 15u);
  EXPECT_EQ(targets, (std::set<std::string>{"raw_decode", "raw_foveon", "raw_identify", "raw_load", "raw_rollei"}));
}

}  // namespace
