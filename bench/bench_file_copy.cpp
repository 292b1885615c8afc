// The file operation engine against cp and rm on the same file system, in interleaved runs: one
// 256 MiB file copied, and a folder of 20,000 small files copied and then deleted for good.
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

// 20,000 files of 1 KiB to 8 KiB in 40 folders.
void MakeSmallFiles(const std::string& folder) {
  struct stat st;
  if (stat((folder + "/39/499").c_str(), &st) == 0) return;
  std::mt19937 random(2);
  std::string content;
  for (int d = 0; d < 40; ++d) {
    const std::string sub = folder + "/" + std::to_string(d);
    bench::Run("mkdir -p '" + sub + "'");
    for (int f = 0; f < 500; ++f) {
      content.resize(1024 + random() % 7168);
      for (char& c : content) c = char(random());
      std::ofstream(sub + "/" + std::to_string(f), std::ios::binary) << content;
    }
  }
}

double EngineRun(uint32_t function, const std::string& source, const std::string& folder) {
  TAnswerYes ui;
  IFileOpSystem system;
  TFileOperationEngine engine(ui, system);
  TFileOpRequest request;
  request.Function = function;
  request.From = source + std::string(2, '\0');
  if (!folder.empty()) request.To = folder + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION | FOF_SILENT;
  const auto start = std::chrono::steady_clock::now();
  if (engine.Run(request).Code != 0) throw std::runtime_error("engine run failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double EngineCopy(const std::string& source, const std::string& folder) { return EngineRun(FO_COPY, source, folder); }

void Report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-14s min %7.1f ms  median %7.1f ms\n", name, times.front() * 1e3, times[times.size() / 2] * 1e3);
}

void Ratio(const char* name, std::vector<double> ours, std::vector<double> tool) {
  std::sort(ours.begin(), ours.end());
  std::sort(tool.begin(), tool.end());
  std::printf("%-14s min %.2f  median %.2f\n", name, ours.front() / tool.front(),
              ours[ours.size() / 2] / tool[tool.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string dir = bench::DataDir("bench_file_copy");
  bench::Run("mkdir -p '" + dir + "/engine' '" + dir + "/cp'");
  const std::string source = dir + "/source.bin";
  MakeSource(source, size_t(256) << 20);
  const std::string small = dir + "/small";
  MakeSmallFiles(small);
  std::vector<double> engine, cp, engineTree, cpTree, engineDelete, rmTree;
  for (int i = 0; i < runs; ++i) {
    bench::Run("rm -rf '" + dir + "/engine/source.bin' '" + dir + "/cp/source.bin' '" + dir + "/engine/small' '" +
               dir + "/cp/small'");
    engine.push_back(EngineCopy(source, dir + "/engine"));
    cp.push_back(bench::Seconds("cp '" + source + "' '" + dir + "/cp/source.bin'"));
    engineTree.push_back(EngineCopy(small, dir + "/engine"));
    cpTree.push_back(bench::Seconds("cp -r '" + small + "' '" + dir + "/cp/small'"));
    engineDelete.push_back(EngineRun(FO_DELETE, dir + "/engine/small", ""));
    rmTree.push_back(bench::Seconds("rm -r '" + dir + "/cp/small'"));
  }
  Report("engine 256 MiB", engine);
  Report("cp", cp);
  Ratio("engine / cp", engine, cp);
  Report("engine tree", engineTree);
  Report("cp -r", cpTree);
  Ratio("engine / cp -r", engineTree, cpTree);
  Report("engine delete", engineDelete);
  Report("rm -r", rmTree);
  Ratio("engine / rm -r", engineDelete, rmTree);
  return 0;
}
