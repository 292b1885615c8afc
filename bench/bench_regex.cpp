// The regular-expression engine counting matching lines of a 200 MB text through a TFileStream,
// against LC_ALL=C grep -E -c on the same file, interleaved; the counts must be equal.
// Usage: bench_regex [MEGABYTES]   (the text is made once by bench/make_regex_text.py)
//        bench_regex longlines     (single long lines through CheckString, each timed)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "shell/st_errors.h"
#include "shell/st_regex.h"

namespace {

// Times a regular-expression engine in one of two modes that main picks from the first argument.
// By default each pattern runs five times through Engine and Grep in turn over one text file; both
// return a Result with wall time and matching-line count, and differing counts make the exit
// status 1. With longlines, LongLines passes generated single lines to CheckString instead and
// reports wall and processor time. Both modes print Markdown tables.
struct Result {
  double seconds;
  long count;
};

// The clock starts before the stream is opened and the pattern set, so setup counts towards the
// time, just as Grep's time includes starting its process.
Result Engine(const std::string& file, const std::string& pattern) {
  const auto start = std::chrono::steady_clock::now();
  TFileStream in(file, fmOpenRead);
  TStStreamRegEx re;
  re.InLineTerminator = ltLF;
  re.InputStream = &in;
  re.SetOptions({ooCountOnly});
  TStringList lines;
  lines.Add(pattern);
  re.SetMatchPatSL(lines);
  re.Execute();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), long(re.LinesMatched)};
}

// The time runs until pclose returns, so it covers the shell, grep and their exit. Success is
// judged by reading a number, since grep exits with 1 when it counts 0 lines.
Result Grep(const std::string& file, const std::string& pattern) {
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(("LC_ALL=C grep -E -c '" + pattern + "' " + file).c_str(), "r");
  long count = -1;
  if (!p || std::fscanf(p, "%ld", &count) != 1) throw std::runtime_error("grep failed");
  pclose(p);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), count};
}

// Patterns with closures on single lines of 10 KB to 4 MB: the time of one CheckString each (an
// answer, or 298 when the search gives up).
int LongLines() {
  // The added phrase is 25 characters, so 1200 copies make 30000. It repeats "request" without
  // ever holding ERROR, which gives the second closure many places to start from.
  std::string served;
  while (served.size() < 30000) served += " request served in 12 ms;";
  // The 4 MiB line has no e, so the last literal of its pattern is never found.
  std::string abcd, words;
  while (abcd.size() < (4u << 20)) abcd += "abcd";
  uint32_t seed = 7;
  // Words of 2 to 9 letters: the top four bits give 0 to 15, reduced modulo 8 and added to 2. The
  // fixed seed and the wrap of unsigned arithmetic at 32 bits give the same text on every run.
  while (words.size() < 100000) {
    seed = seed * 1103515245u + 12345u;
    for (int k = 2 + int(seed >> 28) % 8; k > 0; --k) {
      seed = seed * 1103515245u + 12345u;
      words += char('a' + (seed >> 16) % 26);
    }
    words += ' ';
  }
  // Each a* can match nothing, and the line tried has no a, so all 400 closures can be passed
  // empty at any position.
  std::string stars;
  for (int i = 0; i < 400; ++i) stars += "a*";
  const struct {
    const char* pattern;
    std::string line;
  } cases[] = {
      {".*ERROR", std::string(10000, 'x')},
      {".*ERROR", std::string(100000, 'x')},
      {".*request.*ERROR", "request id=1 ERROR" + served},
      {".*request.*ERROR", "request id=1 OK" + served},
      {nullptr, std::string(64 << 10, 'q')},  // a* x 400, then Q
      {".*a.*b.*c.*d.*e", abcd},
      {"([a-z]+ )*upstream", words},
  };
  std::printf("| pattern | line | result | min / median of 5 | processor min / median |\n|---|---|---|---|---|\n");
  for (const auto& c : cases) {
    const std::string pattern = c.pattern ? c.pattern : stars + "Q";
    std::vector<double> times, cpu;
    std::string found;
    // Each run builds a new engine, so setting the pattern is timed along with the search.
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = bench::CpuSeconds();
      TStStreamRegEx re;
      re.MaxLineLength = 200000;
      TStringList lines;
      lines.Add(pattern);
      re.SetMatchPatSL(lines);
      TMatchPosition position;
      try {
        found = re.CheckString(c.line, position) ? "match" : "none";
      } catch (const ECbRegExError& e) {
        // An engine error becomes the result shown in the table, and the run's times are still
        // recorded below.
        found = std::to_string(e.ErrorCode);
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpu.push_back(bench::CpuSeconds() - cpuStart);
    }
    std::printf("| `%s` | %zu bytes | %s | %.2f / %.2f ms | %.2f / %.2f ms |\n",
                c.pattern ? c.pattern : "a* x 400, Q", c.line.size(), found.c_str(), 1000 * bench::MinOf(times),
                1000 * bench::MedianOf(times), 1000 * bench::MinOf(cpu), 1000 * bench::MedianOf(cpu));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "longlines") return LongLines();
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  // The size is part of the name, so each size keeps its own text; an existing file is reused
  // without a look at its contents.
  const std::string file = bench::DataDir("regex-bench-" + std::to_string(megabytes) + "mb.txt");
  if (!std::filesystem::exists(file))
    bench::Run("python3 " + std::string(BRELLWICK_SOURCE_DIR) + "/bench/make_regex_text.py " + file + " " +
               std::to_string(megabytes));
  const std::vector<std::string> patterns = {"^[A-Z][a-z]+ [0-9]+ [a-z]+$", "error [0-9]+"};
  std::printf("| pattern | engine min / median | grep min / median | engine / grep (min) | lines |\n|---|---|---|---|---|\n");
  int status = 0;
  for (const std::string& pattern : patterns) {
    std::vector<double> engine, grep;
    long engineCount = 0, grepCount = 0;
    // Alternating the two programs spreads slow changes in machine load over both.
    for (int run = 0; run < 5; ++run) {
      const Result e = Engine(file, pattern);
      const Result g = Grep(file, pattern);
      engine.push_back(e.seconds);
      grep.push_back(g.seconds);
      engineCount = e.count;
      grepCount = g.count;
    }
    // Compares the counts of the last run only. A mismatch still prints the row and lets the
    // remaining patterns run.
    if (engineCount != grepCount) {
      std::fprintf(stderr, "counts differ for %s: engine %ld, grep %ld\n", pattern.c_str(), engineCount, grepCount);
      status = 1;
    }
    std::printf("| `%s` | %.2f / %.2f s | %.3f / %.3f s | %.1fx | %ld |\n", pattern.c_str(), bench::MinOf(engine),
                bench::MedianOf(engine), bench::MinOf(grep), bench::MedianOf(grep),
                bench::MinOf(engine) / bench::MinOf(grep), engineCount);
  }
  return status;
}
