// Copying one 256 MiB file with the file operation engine against cp, on the same file system,
// in interleaved runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/file_op_answers.h"
#include "shell/file_operation_engine.h"

namespace {

void MakeSource(const std::string& path, size_t bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == bytes) return;
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(1);
  std::vector<uint64_t> block(1 << 17);
  for (size_t done = 0; done < bytes; done += block.size() * 8) {
    for (uint64_t& v : block) v = random();
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
  }
}

double EngineCopy(const std::string& source, const std::string& folder) {
  TAnswerYes ui;
  IFileOpSystem system;
  TFileOperationEngine engine(ui, system);
  TFileOpRequest request;
  request.Function = FO_COPY;
  request.From = source + std::string(2, '\0');
  request.To = folder + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION | FOF_SILENT;
  const auto start = std::chrono::steady_clock::now();
  if (engine.Run(request).Code != 0) throw std::runtime_error("engine copy failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-8s min %7.1f ms  median %7.1f ms\n", name, times.front() * 1e3, times[times.size() / 2] * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string dir = bench::DataDir("bench_file_copy");
  bench::Run("mkdir -p '" + dir + "/engine' '" + dir + "/cp'");
  const std::string source = dir + "/source.bin";
  MakeSource(source, size_t(256) << 20);
  std::vector<double> engine, cp;
  for (int i = 0; i < runs; ++i) {
    bench::Run("rm -f '" + dir + "/engine/source.bin' '" + dir + "/cp/source.bin'");
    engine.push_back(EngineCopy(source, dir + "/engine"));
    cp.push_back(bench::Seconds("cp '" + source + "' '" + dir + "/cp/source.bin'"));
  }
  Report("engine", engine);
  Report("cp", cp);
  std::sort(engine.begin(), engine.end());
  std::sort(cp.begin(), cp.end());
  std::printf("engine / cp: min %.2f  median %.2f\n", engine.front() / cp.front(),
              engine[engine.size() / 2] / cp[cp.size() / 2]);
  return 0;
}
