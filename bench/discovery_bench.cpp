// The system calls of kivrtc's discovery: `kivrtc list` under `strace -f -c` against
// kiv-rtc-sim with 1 and 8 machines, beside `kivrtc --version` (the process's own start, which
// lists nothing) in the same run. The opens (openat) are the figure that grows with the walks
// of sysfs; the total counts every call, the machines' exchanges and threads included.
//
//   discovery_bench [kivrtc binary, default the build's] [runs, default 5]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/kivrtc_process.h"
#include "tests/support/sim_process.h"

namespace {

// strace as PATH finds it; empty when it is nowhere.
std::string Strace() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Counts {
  long opens = 0;
  long total = 0;
};

// The calls of one run from strace's summary (-c): the "openat" and "total" rows.
bool Traced(const std::string& strace, const std::string& kivrtc,
            const std::vector<std::string>& args, const std::string& sysroot, Counts& counts) {
  char path[] = "/tmp/kiv-discovery-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  ::close(fd);
  std::vector<std::string> words = {"-f", "-qq", "-c", "-o", path, kivrtc};
  words.insert(words.end(), args.begin(), args.end());
  const kiv::test::KivrtcRun run =
      kiv::test::RunProgram(strace, words, {"TZ=UTC", "KIV_RTC_SYSROOT=" + sysroot});
  std::ifstream summary(path);
  std::string line;
  counts = {};
  bool total = false;
  while (std::getline(summary, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5) continue;
    const std::string& name = words.back();
    // % time, seconds, usecs/call, calls, [errors,] name
    const long calls = std::atol(words[3].c_str());
    if (name == "openat" || name == "open") counts.opens += calls;
    if (name == "total") {
      counts.total = calls;
      total = true;
    }
  }
  ::unlink(path);
  if (run.exitCode != 0) std::fprintf(stderr, "discovery_bench: %s", run.err.c_str());
  return total && run.exitCode == 0;
}

Counts Median(std::vector<Counts> runs) {
  const auto middle = runs.begin() + static_cast<long>(runs.size() / 2);
  std::nth_element(runs.begin(), middle, runs.end(),
                   [](const Counts& a, const Counts& b) { return a.opens < b.opens; });
  Counts result = *middle;
  std::nth_element(runs.begin(), middle, runs.end(),
                   [](const Counts& a, const Counts& b) { return a.total < b.total; });
  result.total = middle->total;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kivrtc = argc > 1 ? argv[1] : kiv::test::KivrtcBinary();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string strace = Strace();
  if (strace.empty()) {
    std::fprintf(stderr, "discovery_bench: strace is not installed (scripts/install-deps.sh)\n");
    return 1;
  }
  std::printf("kivrtc: %s, median of %d runs each\n", kivrtc.c_str(), runs);
  std::printf("%-34s %8s %8s %14s %14s\n", "run", "opens", "calls", "opens - bare", "calls - bare");
  for (const int machines : {1, 8}) {
    kiv::test::SimProcess sim;
    if (!sim.Start({.args = {"--machines", std::to_string(machines)}, .env = {"TZ=UTC"}})) {
      std::fprintf(stderr, "discovery_bench: %s\n", sim.Error().c_str());
      return 1;
    }
    std::vector<Counts> bare, list;
    // Interleaved, so that both see the same machine.
    for (int i = 0; i < runs; ++i) {
      Counts counts;
      if (!Traced(strace, kivrtc, {"--version"}, sim.Sysroot(), counts)) return 1;
      bare.push_back(counts);
      if (!Traced(strace, kivrtc, {"list"}, sim.Sysroot(), counts)) return 1;
      list.push_back(counts);
    }
    const Counts b = Median(bare);
    const Counts l = Median(list);
    std::printf("%-34s %8ld %8ld\n", "kivrtc --version (bare)", b.opens, b.total);
    const std::string name =
        "kivrtc list, " + std::to_string(machines) + " machine" + (machines == 1 ? "" : "s");
    std::printf("%-34s %8ld %8ld %14ld %14ld\n", name.c_str(), l.opens, l.total, l.opens - b.opens,
                l.total - b.total);
  }
  return 0;
}
