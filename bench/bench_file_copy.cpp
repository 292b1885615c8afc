// The file operation engine against cp and rm on the same file system, in interleaved runs: one
// 256 MiB file copied, and a folder of 20,000 small files copied and then deleted for good.
#include <sys/resource.h>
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

// Times the engine in this process and cp or rm as child processes within one directory. The
// sources are made once and kept for later calls of the program, while each round removes the old
// targets first. The steps of a round depend on their order: the deletes consume the trees that
// the copies of the same round have just made. Every step adds a wall time and a processor time to
// its TTimes, which Report and Ratio read after the last round.
void MakeSource(const std::string& path, size_t bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == bytes) return;
  std::ofstream out(path, std::ios::binary);
  // Random words leave a compressing file system nothing to save, so the whole size really has to
  // be written.
  std::mt19937_64 random(1);
  std::vector<uint64_t> block(1 << 17);
  // A block is 131,072 words of 8 bytes, 1 MiB. The size must be a multiple of that: a remainder
  // would write past it, and the size test above would then rebuild the file each time.
  for (size_t done = 0; done < bytes; done += block.size() * 8) {
    for (uint64_t& v : block) v = random();
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
  }
}

// 20,000 files of 1 KiB to 8 KiB in 40 folders.
void MakeSmallFiles(const std::string& folder) {
  struct stat st;
  // This file is created last, so finding it means the other 19,999 were created before it.
  if (stat((folder + "/39/499").c_str(), &st) == 0) return;
  std::mt19937 random(2);
  std::string content;
  for (int d = 0; d < 40; ++d) {
    const std::string sub = folder + "/" + std::to_string(d);
    bench::Run("mkdir -p '" + sub + "'");
    for (int f = 0; f < 500; ++f) {
      // 1024 plus 0 to 7167, so at most 8191 bytes.
      content.resize(1024 + random() % 7168);
      for (char& c : content) c = char(random());
      std::ofstream(sub + "/" + std::to_string(f), std::ios::binary) << content;
    }
  }
}

// On a busy machine the wall times spread; the processor times of both sides stay comparable.
struct TTimes {
  // Entry i of both lists belongs to the same run, but they are sorted separately for printing, so
  // the two minimums may come from different runs.
  std::vector<double> Wall, Cpu;
};

double EngineRun(uint32_t function, const std::string& source, const std::string& folder, TTimes& times) {
  TAnswerYes ui;
  IFileOpSystem system;
  TFileOperationEngine engine(ui, system);
  const TFileOpRequest request = SilentRequest(function, source, folder);
  // The processor time is read outside the wall clock interval, and engine and request are built
  // before both, so only Run is measured.
  const double cpu = bench::CpuSeconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  // Throws before anything is stored, so a failed run leaves no sample.
  if (engine.Run(request).Code != 0) throw std::runtime_error("engine run failed");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.Wall.push_back(wall);
  times.Cpu.push_back(bench::CpuSeconds(RUSAGE_SELF) - cpu);
  return wall;
}

void EngineCopy(const std::string& source, const std::string& folder, TTimes& times) {
  EngineRun(FO_COPY, source, folder, times);
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for, so the command must be
// finished before the second reading. The shell that starts it is included.
void ToolRun(const std::string& command, TTimes& times) {
  const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
  times.Wall.push_back(bench::Seconds(command));
  times.Cpu.push_back(bench::CpuSeconds(RUSAGE_CHILDREN) - cpu);
}

// Sorts its own copy, so Ratio still gets the samples untouched. At least one sample is needed.
void Report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-14s min %7.1f ms  median %7.1f ms\n", name, times.front() * 1e3, times[times.size() / 2] * 1e3);
}

void Report(const char* name, const TTimes& times) {
  Report(name, times.Wall);
  std::vector<double> cpu = times.Cpu;
  std::sort(cpu.begin(), cpu.end());
  std::printf("%-14s cpu %7.1f ms  median %7.1f ms\n", "", cpu.front() * 1e3, cpu[cpu.size() / 2] * 1e3);
}

// Divides minimum by minimum and median by median; it is not the median of the ratios of single
// rounds.
void Ratio(const char* name, std::vector<double> ours, std::vector<double> tool) {
  std::sort(ours.begin(), ours.end());
  std::sort(tool.begin(), tool.end());
  std::printf("%-14s min %.2f  median %.2f\n", name, ours.front() / tool.front(),
              ours[ours.size() / 2] / tool[tool.size() / 2]);
}

void Ratio(const char* name, const TTimes& ours, const TTimes& tool) {
  Ratio(name, ours.Wall, tool.Wall);
  Ratio("  cpu", ours.Cpu, tool.Cpu);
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
  TTimes engine, cp, engineTree, cpTree, engineDelete, rmTree;
  for (int i = 0; i < runs; ++i) {
    // With the targets gone, both sides create files instead of overwriting them. cp -r would also
    // put the tree inside an existing folder, as small/small.
    bench::Run("rm -rf '" + dir + "/engine/source.bin' '" + dir + "/cp/source.bin' '" + dir + "/engine/small' '" +
               dir + "/cp/small'");
    EngineCopy(source, dir + "/engine", engine);
    ToolRun("cp '" + source + "' '" + dir + "/cp/source.bin'", cp);
    // The engine is given the parent folder and cp the full target name; both end with a folder
    // called small, which the deletes below rely on.
    EngineCopy(small, dir + "/engine", engineTree);
    ToolRun("cp -r '" + small + "' '" + dir + "/cp/small'", cpTree);
    EngineRun(FO_DELETE, dir + "/engine/small", "", engineDelete);
    ToolRun("rm -r '" + dir + "/cp/small'", rmTree);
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
