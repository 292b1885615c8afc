// Writes one camera raw fixture: make_raw_fixture NAME FILE (make_raw_fixture list: the names).
#include <cstdio>
#include <fstream>
#include <string>

#include "raw_fixtures.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    for (const std::string& name : rawfix::FixtureNames()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_raw_fixture NAME FILE | make_raw_fixture list\n");
    return 2;
  }
  try {
    const rawfix::Bytes bytes = rawfix::MakeFixture(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
