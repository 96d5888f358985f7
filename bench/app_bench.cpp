// The tool's clocks in one long run: the real TimeSyncApp and MainWindow on the real port layer
// (offscreen) against one simulated machine with a trace. Every text of fields 1023 and 1024
// is stamped with CLOCK_REALTIME as the window shows it; "Sync Time" is pressed a few times
// and its boxes are answered at once. Afterwards the trace gives the machine's second
// boundaries on the wall clock, and the figures are printed next to their goals.
//
//   app_bench [--seconds N (default 65)] [--syncs N (default 3)] [--delay MS (default 0)]
//             [--keep-trace FILE]
//
// --delay makes the machine answer every request MS ms late (kiv-rtc-sim --fault 1:delay=MS).
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/qt/time_sync_app.h"
#include "bench/app_bench_figures.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/support/sim_process.h"

namespace {

using kiv::bench::PhaseMicros;
using kiv::bench::PrintDelays;
using kiv::bench::ShownText;
using kiv::bench::Summary;

constexpr double MachineGoalMs = 25;
constexpr double PcGoalMs = 8;
constexpr double CpuGoalPercent = 1;
// The machine against the PC after "Sync Time".
constexpr double ResidualGoalMs = 3;
// CPU is counted from here on: start-up and the alignment are over well before.
constexpr int SteadyFromSeconds = 5;
// The password of this run only, given to both sides (a user's settings file is not used).
constexpr char BenchPassword[] = "bench-only";

std::int64_t Micros(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}
std::int64_t WallMicros() {
  return Micros(CLOCK_REALTIME);
}

struct CpuSample {
  std::int64_t steadyMicros = 0;
  std::int64_t toolCpuMicros = 0;  // user + system of this process
  std::int64_t simCpuMicros = -1;  // of the simulator, from /proc; -1 when unreadable
};

std::int64_t TimevalMicros(const timeval& tv) {
  return static_cast<std::int64_t>(tv.tv_sec) * 1'000'000 + tv.tv_usec;
}

std::int64_t ProcessCpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // Fields after the command name, which is in parentheses and may hold blanks.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<std::int64_t>((utime + stime) * 1'000'000 / sysconf(_SC_CLK_TCK));
}

CpuSample SampleCpu(pid_t sim) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {Micros(CLOCK_MONOTONIC), TimevalMicros(usage.ru_utime) + TimevalMicros(usage.ru_stime),
          ProcessCpuMicros(sim)};
}

const char* Verdict(bool met) {
  return met ? "goal met" : "goal missed";
}

struct Options {
  int seconds = 65;
  int syncs = 3;
  int delayMs = 0;
  std::string keepTrace;  // where to copy the simulator's trace; empty: nowhere
};

// The seconds shown later than the goal, by the wall-clock time they began.
void PrintLate(const kiv::bench::Delays& delays, double goalMs) {
  constexpr int MostLines = 5;
  int printed = 0, late = 0;
  for (std::size_t i = 0; i < delays.millis.size(); ++i) {
    if (delays.millis[i] <= goalMs) continue;
    if (++late > MostLines) continue;
    const std::time_t t = static_cast<std::time_t>(delays.startMicros[i] / 1'000'000);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::printf("    late: the second from %02d:%02d:%02d.%03lld shown after %.1f ms\n", tm.tm_hour,
                tm.tm_min, tm.tm_sec,
                static_cast<long long>(PhaseMicros(delays.startMicros[i]) / 1000),
                delays.millis[i]);
    ++printed;
  }
  if (late > printed) std::printf("    late: %d more\n", late - printed);
}

bool ParseArgs(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      options.seconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--syncs") == 0) {
      options.syncs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--delay") == 0) {
      options.delayMs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--keep-trace") == 0) {
      options.keepTrace = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.seconds >= 2 * SteadyFromSeconds && options.syncs >= 0 &&
         options.delayMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: app_bench [--seconds N (at least %d)] [--syncs N] [--delay MS] "
                 "[--keep-trace FILE]\n",
                 2 * SteadyFromSeconds);
    return 2;
  }
  const int seconds = options.seconds;
  const int syncs = options.syncs;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("KIV_CLOCK_SET_PASSWORD", BenchPassword, 1);
  QApplication application(argc, argv);

  std::vector<std::string> simArgs = {"--machines", "1"};
  if (options.delayMs > 0) {
    simArgs.push_back("--fault");
    simArgs.push_back("1:delay=" + std::to_string(options.delayMs));
  }
  kiv::test::SimProcess sim;
  if (!sim.Start({.args = simArgs,
                  .env = {std::string("KIV_SIM_PASSWORD=") + BenchPassword},
                  .trace = true})) {
    std::fprintf(stderr, "app_bench: %s\n", sim.Error().c_str());
    return 1;
  }
  setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);

  std::vector<ShownText> shown;
  shown.reserve(8 * static_cast<std::size_t>(seconds) + 64);
  kiv::test::RecordingBoxes boxes;
  CpuSample steadyStart, steadyEnd;
  std::int64_t windowUpMicros = 0;
  int presses = 0;
  std::vector<std::int64_t> pressedMicros;

  const std::int64_t constructedMicros = WallMicros();
  kiv::TimeSyncApp tool(boxes);
  // The first pass of an event loop: InitInstance names its window before any loop runs, and
  // with one machine that is the window's own loop, after its set-up (the connection) and
  // before any of its timers has ticked.
  QTimer::singleShot(0, &application, [&] {
    kiv::MainWindow* window = tool.Window();
    if (window == nullptr) return;
    windowUpMicros = WallMicros();
    QObject::connect(window, &kiv::MainWindow::TextShown, window, [&](int id, const QString& text) {
      if (id == kiv::PcClockField || id == kiv::DeviceClockField)
        shown.push_back({WallMicros(), id, text.toStdString()});
    });
    QTimer::singleShot(SteadyFromSeconds * 1000, window,
                       [&] { steadyStart = SampleCpu(sim.Pid()); });
    for (int i = 1; i <= syncs; ++i) {
      QTimer::singleShot(i * seconds * 1000 / (syncs + 1), window, [&, window] {
        ++presses;
        pressedMicros.push_back(WallMicros());
        if (auto* button = qobject_cast<QAbstractButton*>(window->Control(kiv::SyncTimeButton)))
          button->click();
      });
    }
    QTimer::singleShot(seconds * 1000, window, [&, window] {
      steadyEnd = SampleCpu(sim.Pid());
      window->reject();
    });
  });
  tool.InitInstance();
  const std::int64_t endMicros = WallMicros();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  sim.Stop();
  if (!options.keepTrace.empty()) {
    std::ifstream from(sim.TracePath(), std::ios::binary);
    std::ofstream to(options.keepTrace, std::ios::binary);
    to << from.rdbuf();
  }

  if (windowUpMicros == 0) {
    std::fprintf(stderr, "app_bench: the main window did not come up\n");
    return 1;
  }
  const auto trace = kiv::bench::ReadTrace(sim.TracePath(), 1);
  const auto segments = kiv::bench::MachineSegments(trace, endMicros);
  const auto firstShown = [&](int id) {
    for (const ShownText& t : shown)
      if (t.controlId == id) return t.wallMicros;
    return std::int64_t{0};
  };
  const std::int64_t firstMachine = firstShown(kiv::DeviceClockField);
  const std::int64_t firstPc = firstShown(kiv::PcClockField);
  // The last seconds of the run are left out: their texts may not have come yet.
  const std::int64_t lastCounted = endMicros - 1'500'000;

  std::printf(
      "app_bench: %d s with one simulated machine (replies %d ms late), %d Sync Time presses, "
      "QT_QPA_PLATFORM=%s\n",
      seconds, options.delayMs, presses, qgetenv("QT_QPA_PLATFORM").constData());
  if (seconds < 60) std::printf("note: shorter than 60 s\n");

  std::printf("\nmachine clock (field 1024), from the trace:\n");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    std::printf(
        "  stretch %zu: %s, second boundary at wall phase %.3f ms, offset from %d requests "
        "(spread %lld us)\n",
        i, s.fromSet ? "after a set" : "from the start",
        static_cast<double>(PhaseMicros(-s.offsetMicros)) / 1000.0, s.samples,
        static_cast<long long>(s.spreadMicros));
  }
  bool machineGood = false, pcGood = false;
  if (firstMachine != 0) {
    const auto seconds1024 = kiv::bench::MachineSeconds(segments, firstMachine, lastCounted);
    const auto delays = kiv::bench::MatchShown(seconds1024, shown, kiv::DeviceClockField);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Summary s = kiv::bench::SummariseSegment(delays, static_cast<int>(i));
      std::printf("  stretch %zu delays: p50 %.1f ms, max %.1f ms, count %zu\n", i, s.p50, s.max,
                  s.count);
    }
    machineGood = PrintDelays("machine second boundary -> field 1024", delays, MachineGoalMs);
    PrintLate(delays, MachineGoalMs);
  } else {
    std::printf("field 1024 never showed the machine's time  (goal missed)\n");
  }

  if (firstPc != 0) {
    const auto seconds1023 = kiv::bench::PcSeconds(firstPc, lastCounted);
    const auto delays = kiv::bench::MatchShown(seconds1023, shown, kiv::PcClockField);
    std::printf("\nPC clock (field 1023):\n");
    pcGood = PrintDelays("PC second boundary -> field 1023", delays, PcGoalMs);
    PrintLate(delays, PcGoalMs);
  } else {
    std::printf("\nfield 1023 never showed the PC's time  (goal missed)\n");
  }

  std::printf("\n");
  const bool residualGood = kiv::bench::PrintResiduals(segments, ResidualGoalMs);
  std::printf("SetRTCDirect in the PC's second (expected at its start, less half a round trip):");
  int sets = 0;
  for (const auto& r : trace) {
    if (r.command != "SetRTCDirect") continue;
    ++sets;
    std::printf(" %.1f ms (status %u)", static_cast<double>(PhaseMicros(r.wallMicros)) / 1000.0,
                r.status);
  }
  std::printf("%s\n", sets == 0 ? " none" : "");
  // Each press's set is the first one after it.
  std::printf("press -> SetRTCDirect:");
  for (const std::int64_t pressed : pressedMicros) {
    const auto set = std::find_if(trace.begin(), trace.end(), [&](const auto& r) {
      return r.command == "SetRTCDirect" && r.wallMicros > pressed;
    });
    if (set == trace.end())
      std::printf(" none");
    else
      std::printf(" %.1f ms", static_cast<double>(set->wallMicros - pressed) / 1000.0);
  }
  std::printf("\n");
  const auto texts = boxes.Texts();
  std::printf("boxes: %s\n", texts.isEmpty() ? "none" : qPrintable(texts.join(", ")));

  const double steadyWall = static_cast<double>(steadyEnd.steadyMicros - steadyStart.steadyMicros);
  const double toolCpu = static_cast<double>(steadyEnd.toolCpuMicros - steadyStart.toolCpuMicros);
  const double toolPercent = 100.0 * toolCpu / steadyWall;
  std::printf(
      "\nCPU from %d s to the end (%.1f s): tool %.0f ms per minute = %.2f %% of one core  "
      "(goal <= %.0f %%: %s)\n",
      SteadyFromSeconds, steadyWall / 1e6, toolCpu / steadyWall * 60'000.0, toolPercent,
      CpuGoalPercent, Verdict(toolPercent <= CpuGoalPercent));
  if (steadyStart.simCpuMicros >= 0 && steadyEnd.simCpuMicros >= 0) {
    const double simCpu = static_cast<double>(steadyEnd.simCpuMicros - steadyStart.simCpuMicros);
    std::printf("    simulated machine (for comparison): %.0f ms per minute = %.2f %%\n",
                simCpu / steadyWall * 60'000.0, 100.0 * simCpu / steadyWall);
  }
  std::printf("peak memory of the tool (ru_maxrss): %ld KiB\n", usage.ru_maxrss);

  std::printf(
      "\nfrom TimeSyncApp construction: window set up %.1f ms, first PC time %.1f ms, "
      "first machine time %.1f ms\n",
      static_cast<double>(windowUpMicros - constructedMicros) / 1000.0,
      firstPc != 0 ? static_cast<double>(firstPc - constructedMicros) / 1000.0 : -1.0,
      firstMachine != 0 ? static_cast<double>(firstMachine - constructedMicros) / 1000.0 : -1.0);
  const bool allMet =
      machineGood && pcGood && toolPercent <= CpuGoalPercent && (presses == 0 || residualGood);
  std::printf("\n%s\n", allMet ? "all goals met" : "some goals missed");
  return 0;
}
