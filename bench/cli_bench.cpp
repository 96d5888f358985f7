// kivrtc's figures, in one run against kiv-rtc-sim, whose trace gives each machine's true
// clock: the offset left after `sync`, the error of `offset`, the time `read` takes from
// process start to exit (next to a bare program started the same way), and `sync --all` of
// 8 machines (next to the least it can take: the wait for the PC's second and one more
// second to see the machine's next one), started at phases spread over the PC's second, and
// the CPU of `offset --all` of 8 per machine with its uncertainty, on every CPU and on two.
// KIV_BENCH_KIVRTC=PROGRAM measures another build of kivrtc the same way.
//
//   cli_bench [syncs, default 25] [offsets, default 25] [reads, default 100] [alls, default 6]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/run_phase.h"
#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/sim_process.h"

namespace {

using kiv::test::KivrtcRun;

struct Figures {
  double median;
  double p99;
  double max;
};

Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const std::size_t p99 = std::min(n - 1, static_cast<std::size_t>(std::ceil(n * 0.99)) - 1);
  return {samples[n / 2], samples[p99], samples.back()};
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Line(const char* what, const Figures& f, const char* unit) {
  std::printf("%-52s median %8.3f  p99 %8.3f  max %8.3f %s\n", what, f.median, f.p99, f.max, unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int syncs = argc > 1 ? std::atoi(argv[1]) : 25;
  const int offsets = argc > 2 ? std::atoi(argv[2]) : 25;
  const int reads = argc > 3 ? std::atoi(argv[3]) : 100;
  const int alls = argc > 4 ? std::atoi(argv[4]) : 6;
  const std::vector<std::string> utc = {"TZ=UTC"};

  kiv::test::SimProcess one;
  if (!one.Start({.args = {"--machines", "1"}, .env = utc, .trace = true})) {
    std::fprintf(stderr, "cli_bench: %s\n", one.Error().c_str());
    return 1;
  }
  const std::vector<std::string> env = {"TZ=UTC", "KIV_RTC_SYSROOT=" + one.Sysroot()};

  // sync: the true offset it leaves, and how far its own report of it is from the truth
  std::vector<double> residualTruth, residualError;
  for (int i = 0; i < syncs; ++i) {
    const KivrtcRun run = kiv::test::RunKivrtc({"sync", "--json"}, env);
    const std::vector<double> measured = kiv::test::JsonNumbers(run.out, "residual_ms");
    const std::optional<double> truth = kiv::test::TrueOffsetsMs(one.TracePath(), 1)[1];
    if (run.exitCode != 0 || measured.size() != 1 || !truth) {
      std::fprintf(stderr, "cli_bench: sync failed: %s", run.err.c_str());
      return 1;
    }
    residualTruth.push_back(std::fabs(*truth));
    residualError.push_back(std::fabs(measured[0] - *truth));
  }

  // offset: against the truth, with the machine put off by a different fraction each time
  std::vector<double> offsetError;
  for (int i = 0; i < offsets; ++i) {
    const std::string phase = std::to_string((i * 37) % 1000);
    if (kiv::test::RunKivrtc({"sync", "--phase", phase}, env).exitCode != 0) return 1;
    const KivrtcRun run = kiv::test::RunKivrtc({"offset", "--json"}, env);
    const std::vector<double> measured = kiv::test::JsonNumbers(run.out, "offset_ms");
    const std::optional<double> truth = kiv::test::TrueOffsetsMs(one.TracePath(), 1)[1];
    if (run.exitCode != 0 || measured.size() != 1 || !truth) return 1;
    offsetError.push_back(std::fabs(measured[0] - *truth));
  }

  // read, from process start to exit, next to a bare program spawned the same way
  std::vector<double> readMs, bareMs;
  for (int i = 0; i < reads; ++i) {
    const KivrtcRun run = kiv::test::RunKivrtc({"read"}, env);
    if (run.exitCode != 0) return 1;
    readMs.push_back(run.seconds * 1000);
    bareMs.push_back(kiv::test::RunProgram("/bin/true", {}, env).seconds * 1000);
  }
  one.Stop();

  kiv::test::SimProcess eight;
  if (!eight.Start({.args = {"--machines", "8"}, .env = utc, .trace = true})) return 1;
  const std::vector<std::string> env8 = {"TZ=UTC", "KIV_RTC_SYSROOT=" + eight.Sysroot()};
  std::vector<double> allSeconds, leastSeconds, allResidual;
  for (int i = 0; i < alls; ++i) {
    // Runs start at phases spread over the PC's second, as a user's would.
    kiv::bench::WaitForPhase(kiv::bench::RunPhase(i, alls));
    const double start = NowSeconds();
    const KivrtcRun run = kiv::test::RunKivrtc({"sync", "--all", "--json"}, env8);
    if (run.exitCode != 0) {
      std::fprintf(stderr, "cli_bench: sync --all failed: %s", run.err.c_str());
      return 1;
    }
    allSeconds.push_back(run.seconds);
    // The set waits for the next PC second (20 ms of preparation allowed); the residual
    // is seen one second later.
    leastSeconds.push_back(std::ceil(start + 0.02) - start + 1.0);
    const std::vector<std::optional<double>> truth = kiv::test::TrueOffsetsMs(eight.TracePath(), 8);
    for (int m = 1; m <= 8; ++m)
      if (truth[static_cast<std::size_t>(m)])
        allResidual.push_back(std::fabs(*truth[static_cast<std::size_t>(m)]));
  }

  // offset --all of 8: the CPU each machine's thread uses while it searches, and the
  // uncertainty, with every CPU and with kivrtc held to two (the simulator keeps all).
  std::vector<double> cpuShare, uncertaintyAll, uncertaintyTwo, cpuShareTwo;
  for (int i = 0; i < alls; ++i) {
    for (const bool two : {false, true}) {
      std::vector<std::string> args = {"offset", "--all", "--json"};
      KivrtcRun run;
      if (two) {
        args.insert(args.begin(), {"-c", "0,1", kiv::test::KivrtcBinary()});
        run = kiv::test::RunProgram("/usr/bin/taskset", args, env8);
      } else {
        run = kiv::test::RunKivrtc(args, env8);
      }
      const std::vector<double> uncertainty = kiv::test::JsonNumbers(run.out, "uncertainty_ms");
      if (run.exitCode != 0 || uncertainty.size() != 8) {
        std::fprintf(stderr, "cli_bench: offset --all failed: %s", run.err.c_str());
        return 1;
      }
      (two ? cpuShareTwo : cpuShare).push_back(run.cpuSeconds / 8 / run.seconds * 100);
      auto& into = two ? uncertaintyTwo : uncertaintyAll;
      into.insert(into.end(), uncertainty.begin(), uncertainty.end());
    }
  }

  std::printf("kivrtc against kiv-rtc-sim (%d syncs, %d offsets, %d reads, %d sync --all of 8)\n",
              syncs, offsets, reads, alls);
  Line("sync: |true offset left| (trace)", Summarise(residualTruth), "ms");
  Line("sync: |reported residual - true offset|", Summarise(residualError), "ms");
  Line("offset: |measured - true offset|", Summarise(offsetError), "ms");
  Line("read: process start to exit", Summarise(readMs), "ms");
  Line("bare /bin/true: process start to exit", Summarise(bareMs), "ms");
  const Figures read = Summarise(readMs);
  const Figures bare = Summarise(bareMs);
  std::printf("%-52s median %8.2f\n", "read / bare ratio", read.median / bare.median);
  Line("sync --all of 8: start to exit", Summarise(allSeconds), "s");
  Line("  least possible (wait for the PC's second + 1 s)", Summarise(leastSeconds), "s");
  std::vector<double> overhead;
  for (std::size_t i = 0; i < allSeconds.size(); ++i)
    overhead.push_back((allSeconds[i] - leastSeconds[i]) * 1000);
  Line("  beyond the least possible", Summarise(overhead), "ms");
  Line("sync --all of 8: |true offset left| per machine", Summarise(allResidual), "ms");
  Line("offset --all of 8: CPU per machine, % of a core", Summarise(cpuShare), "%");
  Line("  the same with kivrtc on 2 CPUs (taskset)", Summarise(cpuShareTwo), "%");
  const Figures all = Summarise(uncertaintyAll);
  const Figures two = Summarise(uncertaintyTwo);
  Line("offset --all of 8: uncertainty, every CPU", all, "ms");
  Line("  on 2 CPUs", two, "ms");
  std::printf("%-52s median %8.2f  p99 %8.2f\n", "  2 CPUs / every CPU ratio",
              two.median / all.median, two.p99 / all.p99);
  return 0;
}
