// The Windows tool's clocks in one long run under Wine: kivRtcUtil.exe as the user starts it,
// against one kiv-rtc-sim.exe machine registered through SetupAPI, with a trace. This program
// watches fields 1023 and 1024 from outside: it reads their texts every millisecond with
// InternalGetWindowText, which asks the window server and not the tool's thread, so the
// watching costs the tool nothing. "Sync Time" is pressed a few times and its boxes closed.
// The figures come from the same trace analysis as the Qt tool's app_bench.
//
//   app_bench_windows.exe SECONDS TOOL.exe     (run by scripts/bench-windows.sh)
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "bench/app_bench_figures.h"
#include "bench/tool_windows_windows.h"
#include "tests/windows/sim_process_windows.h"

namespace {

using kiv::bench::Narrow;
using kiv::bench::PhaseMicros;
using kiv::bench::PrintDelays;
using kiv::bench::ShownText;
using kiv::bench::Summary;

// The delay goals bound the p99 of boundary-to-field times, not the median, so a few late repaints
// are enough to miss them.
constexpr double MachineGoalMs = 30;
constexpr double PcGoalMs = 20;
constexpr double CpuGoalPercent = 2;
constexpr double ResidualGoalMs = 20;
// Counted from the moment the window is found, which keeps start-up work out of the CPU figure.
// Twice this is also the shortest run accepted.
constexpr int SteadyFromSeconds = 5;
constexpr int Syncs = 3;
// How often the fields are read; KIV_BENCH_POLL_MS overrides it.
constexpr int DefaultPollMs = 1;
using kiv::DeviceClockField;
using kiv::PcClockField;
using kiv::SyncTimeButton;

// Microseconds since 1970, the scale of the wall times the shown texts are matched against. The
// precise call is needed because the plain one advances only with the system's timer tick, too
// coarse for delays of a few milliseconds.
std::int64_t WallMicros() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks =
      (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10;  // 100 ns since 1601 -> us since 1970
}

// Kernel and user time of all the process's threads together, or -1 when it cannot be read. These
// are durations, so unlike WallMicros no epoch is subtracted.
std::int64_t CpuMicros(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
  const auto micros = [](const FILETIME& f) {
    return ((static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10;
  };
  return micros(kernel) + micros(user);
}

struct Watch {
  DWORD pid;
  HWND main = nullptr;
  HWND box = nullptr;  // an open box of the tool
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc == 3 ? std::atoi(argv[1]) : 0;
  // A wrong argument count leaves seconds at 0 and ends here too, so argv[2] is read only when it
  // exists.
  if (seconds < 2 * SteadyFromSeconds) {
    std::fprintf(stderr, "usage: app_bench_windows.exe SECONDS (at least %d) TOOL.exe\n",
                 2 * SteadyFromSeconds);
    return 2;
  }
  char temp[MAX_PATH]{};
  GetTempPathA(sizeof temp, temp);
  const std::string tracePath = std::string(temp) + "kiv-app-bench.trace";
  kiv::test::WindowsSim sim;
  if (!sim.Start({"--machines", "1", "--trace", tracePath})) {
    std::fprintf(stderr, "app_bench_windows: the simulator did not start: %s\n",
                 sim.Output().c_str());
    return 1;
  }

  std::vector<ShownText> shown;
  // Room for several changes a second, so that growing the vector does not hold up the polling
  // loop.
  shown.reserve(8 * static_cast<std::size_t>(seconds) + 64);
  std::vector<std::string> boxes;
  PROCESS_INFORMATION tool{};
  // Taken before the tool is created, so the start-up figures include the creation of its process.
  const std::int64_t startedMicros = WallMicros();
  if (!kiv::bench::StartTool(argv[2], tool)) {
    std::fprintf(stderr, "app_bench_windows: cannot start %s\n", argv[2]);
    return 1;
  }

  Watch watch{tool.dwProcessId};
  std::int64_t windowUpMicros = 0, steadyStartMicros = 0, steadyStartCpu = 0;
  std::int64_t steadyEndMicros = 0, steadyEndCpu = 0;
  // The last text seen in each field. Both begin empty, so a field that is still blank records
  // nothing.
  wchar_t last[2][64]{};
  HWND fields[2]{};
  int presses = 0;
  const char* poll = std::getenv("KIV_BENCH_POLL_MS");
  const int pollMs = poll != nullptr && std::atoi(poll) > 0 ? std::atoi(poll) : DefaultPollMs;
  // Without this, Sleep(1) can last a whole default timer tick, which would swamp goals of 20 and
  // 30 ms. It is paired with timeEndPeriod after the loop.
  timeBeginPeriod(1);
  // The run's length counts from the tool's start, not from its window. One reading of the clock
  // per pass stamps whatever that pass finds.
  for (std::int64_t now = WallMicros(); now - startedMicros < seconds * 1'000'000LL;
       now = WallMicros()) {
    if (watch.main == nullptr || presses > 0) {
      // Look for the window and, after a press, for its box (a few times a second).
      static std::int64_t lookedAt = 0;
      // Until the window exists every pass looks for it, so its time is as fine as the polling.
      // Afterwards the costlier search runs only once a press has been made, at most every 200 ms.
      if (watch.main == nullptr || now - lookedAt > 200'000) {
        lookedAt = now;
        // Forgotten before each search, so that a box which has closed since is not answered
        // again.
        watch.box = nullptr;
        kiv::bench::ForEachWindowOf(watch.pid, [&](HWND window, const std::string& title) {
          (title == kiv::MainWindowTitle ? watch.main : watch.box) = window;
        });
        // fields[0] also marks that the window was found before, so its time is taken once.
        if (watch.main != nullptr && fields[0] == nullptr) {
          windowUpMicros = now;
          fields[0] = GetDlgItem(watch.main, PcClockField);
          fields[1] = GetDlgItem(watch.main, DeviceClockField);
        }
        if (watch.box != nullptr) {
          wchar_t text[128]{};
          // The message is the first child whose text is neither empty nor the button's "OK".
          for (HWND c = GetWindow(watch.box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            InternalGetWindowText(c, text, 128);
            if (text[0] != 0 && std::wstring(text) != L"OK") break;
          }
          boxes.push_back(Narrow(text));
          // Posted rather than sent, so a busy tool cannot stall the polling.
          PostMessageA(watch.box, WM_COMMAND, IDOK, 0);
        }
      }
    }
    for (int f = 0; f < 2; ++f) {
      if (fields[f] == nullptr) continue;
      wchar_t text[64]{};
      InternalGetWindowText(fields[f], text, 64);
      // Only changes are kept: a text that stands for a second is read up to about 1000 times but
      // recorded once, with the time of the first pass that saw it.
      if (std::wstring(text) == last[f]) continue;
      std::wcscpy(last[f], text);
      shown.push_back({now, f == 0 ? PcClockField : DeviceClockField, Narrow(text)});
    }
    if (watch.main != nullptr) {
      const std::int64_t up = now - windowUpMicros;
      if (steadyStartMicros == 0 && up >= SteadyFromSeconds * 1'000'000LL) {
        steadyStartMicros = now;
        steadyStartCpu = CpuMicros(tool.hProcess);
      }
      // Spreads the presses evenly: in a 60 s run they fall when the window has been up 15, 30 and
      // 45 s, leaving each set a stretch of its own to measure.
      if (presses < Syncs && up >= (presses + 1) * (seconds * 1'000'000LL) / (Syncs + 1)) {
        ++presses;
        // The same message a click on the button sends to its dialog.
        PostMessageA(watch.main, WM_COMMAND, MAKEWPARAM(SyncTimeButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(watch.main, SyncTimeButton)));
      }
    }
    Sleep(static_cast<DWORD>(pollMs));
  }
  // Read before the tool is told to close, so its shutdown does not count as steady CPU.
  steadyEndMicros = WallMicros();
  steadyEndCpu = CpuMicros(tool.hProcess);
  const std::int64_t endMicros = steadyEndMicros;
  timeEndPeriod(1);
  if (watch.main != nullptr) PostMessageA(watch.main, WM_COMMAND, IDCANCEL, 0);
  if (WaitForSingleObject(tool.hProcess, 10000) != WAIT_OBJECT_0)
    TerminateProcess(tool.hProcess, 1);
  // Stopped only after the tool has ended, and before the trace is read, so nothing more is
  // written to it.
  sim.Stop();

  if (windowUpMicros == 0) {
    std::fprintf(stderr, "app_bench_windows: the main window did not come up\n");
    return 1;
  }
  const auto trace = kiv::bench::ReadTrace(tracePath, 1);
  DeleteFileA(tracePath.c_str());
  const auto segments = kiv::bench::MachineSegments(trace, endMicros);
  // The first non-empty text of a field, or 0 when there was none.
  const auto firstShown = [&](int id) {
    for (const ShownText& t : shown)
      if (t.controlId == id && !t.text.empty()) return t.wallMicros;
    return std::int64_t{0};
  };
  const std::int64_t firstMachine = firstShown(DeviceClockField);
  const std::int64_t firstPc = firstShown(PcClockField);
  // Seconds that began in the last 1.5 s are left out, since polling may have ended before the
  // field could show them.
  const std::int64_t lastCounted = endMicros - 1'500'000;

  std::printf(
      "app_bench_windows: %d s under Wine with one kiv-rtc-sim.exe machine, %d presses, "
      "fields read every %d ms\n",
      seconds, presses, pollMs);
  // These stay false when a field never showed a time, which fails the overall verdict.
  bool machineGood = false, pcGood = false;
  if (firstMachine != 0) {
    const auto delays = kiv::bench::MatchShown(
        kiv::bench::MachineSeconds(segments, firstMachine, lastCounted), shown, DeviceClockField);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Summary p = kiv::bench::SummariseSegment(delays, static_cast<int>(i));
      std::printf("  stretch %zu (%s): p50 %.1f ms, max %.1f ms, count %zu\n", i,
                  segments[i].fromSet ? "after a set" : "from the start", p.p50, p.max, p.count);
    }
    machineGood = PrintDelays("machine second boundary -> field 1024", delays, MachineGoalMs);
  } else {
    std::printf("field 1024 never showed the machine's time  (goal missed)\n");
  }
  if (firstPc != 0) {
    const auto delays =
        kiv::bench::MatchShown(kiv::bench::PcSeconds(firstPc, lastCounted), shown, PcClockField);
    pcGood = PrintDelays("PC second boundary -> field 1023", delays, PcGoalMs);
  } else {
    std::printf("field 1023 never showed the PC's time  (goal missed)\n");
  }
  // Also false when no set began a stretch, so a run whose presses set nothing does not pass.
  const bool phaseGood = kiv::bench::PrintResiduals(segments, ResidualGoalMs);
  std::printf("SetRTCDirect in the PC's second:");
  for (const auto& r : trace) {
    if (r.command != "SetRTCDirect") continue;
    std::printf(" %.1f ms (status %u)", static_cast<double>(PhaseMicros(r.wallMicros)) / 1000.0,
                r.status);
  }
  std::printf("\nboxes:");
  for (const auto& b : boxes) std::printf(" \"%s\"", b.c_str());
  const double wall = static_cast<double>(steadyEndMicros - steadyStartMicros);
  const double cpu = static_cast<double>(steadyEndCpu - steadyStartCpu);
  // For example, 1.1 s of CPU over 55 s is 2.0 %, just within the goal. A failed reading gives -1,
  // which counts as missed.
  const double percent = steadyStartCpu >= 0 && steadyEndCpu >= 0 ? 100.0 * cpu / wall : -1;
  std::printf(
      "\nCPU of kivRtcUtil.exe from %d s to the end (%.1f s): %.2f %% of one core  "
      "(goal <= %.0f %%: %s)\n",
      SteadyFromSeconds, wall / 1e6, percent, CpuGoalPercent,
      percent >= 0 && percent <= CpuGoalPercent ? "met" : "missed");
  std::printf(
      "from the start of the process: window %.1f ms, first PC time %.1f ms, first "
      "machine time %.1f ms\n",
      static_cast<double>(windowUpMicros - startedMicros) / 1000.0,
      firstPc ? static_cast<double>(firstPc - startedMicros) / 1000.0 : -1.0,
      firstMachine ? static_cast<double>(firstMachine - startedMicros) / 1000.0 : -1.0);
  const bool allMet =
      machineGood && pcGood && phaseGood && percent >= 0 && percent <= CpuGoalPercent;
  std::printf("\n%s\n", allMet ? "all goals met" : "some goals missed");
  // Missed goals appear only in the text. A non-zero exit means wrong arguments or a run that
  // could not be measured.
  return 0;
}
