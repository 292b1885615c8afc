// A move of 200 photos from a card with whole-second times (an ext4 image made with
// mkfs.ext4 -I 128, mounted through a loop device) to a tmpfs, timed by the engine's processor
// time. "settled": photos saved more than the card's time unit before the move (the ordinary
// case); "fresh": photos saved just before it, whose bytes are compared with their copies before
// they go. Needs root: it makes a private mount namespace of its own.
// Usage: bench_file_move_card [rounds] [photo KiB]
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/file_op_answers.h"
#include "shell/file_operation_engine.h"

namespace {

// The engine's processor time for one move of the album into the folder.
double Move(const std::string& album, const std::string& folder) {
  TAnswerYes ui;
  IFileOpSystem system;
  TFileOperationEngine engine(ui, system);
  const TFileOpRequest request = SilentRequest(FO_MOVE, album, folder);
  const double cpu = bench::CpuSeconds();
  if (engine.Run(request).Code != 0) throw std::runtime_error("move failed");
  return bench::CpuSeconds() - cpu;
}

void Report(const char* name, std::vector<double> times) {
  std::printf("%-8s min %7.2f ms  median %7.2f ms\n", name, bench::MinOf(times) * 1e3, bench::MedianOf(times) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const size_t photoBytes = size_t(argc > 2 ? std::atoi(argv[2]) : 512) << 10;
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "no private mount namespace (run as root)\n");
    return 1;
  }
  const std::string dir = bench::DataDir("bench_file_move_card");
  const std::string card = dir + "/card", vol = dir + "/vol", master = dir + "/vol/master";
  bench::Run("mkdir -p '" + card + "' '" + vol + "'");
  const size_t imageMiB = 64 + 200 * photoBytes / (1 << 20) * 2;
  bench::Run("rm -f '" + dir + "/card.img' && truncate -s " + std::to_string(imageMiB) + "M '" + dir +
             "/card.img' && mkfs.ext4 -q -F -I 128 '" + dir + "/card.img' 2>/dev/null");
  bench::Run("mount -t ext4 -o loop '" + dir + "/card.img' '" + card + "'");
  bench::Run("mount -t tmpfs -o size=" + std::to_string(imageMiB * 2) + "m tmpfs '" + vol + "'");
  bench::Run("mkdir -p '" + master + "'");
  std::mt19937_64 random(5);
  std::string content(photoBytes, '\0');
  for (int i = 0; i < 200; ++i) {
    for (char& c : content) c = char(random());
    FILE* f = std::fopen((master + "/IMG_" + std::to_string(1000 + i) + ".JPG").c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::vector<double> settled, fresh;
  for (int round = 0; round < rounds; ++round) {
    for (bool wait : {true, false}) {
      bench::Run("cp -r '" + master + "' '" + card + "/album' && sync");
      if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // older than the unit
      (wait ? settled : fresh).push_back(Move(card + "/album", vol));
      bench::Run("rm -rf '" + vol + "/album'");
    }
  }
  std::printf("200 photos of %zu KiB, card (ext4 -I 128) to tmpfs, %d rounds, engine processor time\n",
              photoBytes >> 10, rounds);
  Report("settled", settled);
  Report("fresh", fresh);
  bench::Run("umount '" + card + "' && umount '" + vol + "' && rm -f '" + dir + "/card.img'");
  return 0;
}
