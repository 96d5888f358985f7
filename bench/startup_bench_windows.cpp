// The Win32 window's start-up under Wine against 1, 2, 4 and 8 kiv-rtc-sim.exe machines, in
// the form of startup_bench: from CreateProcess of kivRtcUtil.exe to "Port Select" on screen,
// or with one machine to the main window up and to the first machine time in field 1024,
// watched from outside. Beside each, in the same run, the floor: the same opens, queries and
// closes through the Windows port layer of this program, summed.
//
//   startup_bench_windows.exe RUNS TOOL.exe     (run by scripts/bench-windows-startup.sh)
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "bench/startup_figures.h"
#include "bench/tool_windows_windows.h"
#include "port/windows_port_layer.h"
#include "tests/windows/sim_process_windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::bench::StartupCase;
using kiv::bench::StartupFigures;

constexpr double PortSelectGoalMs = 1000;
constexpr double MainWindowGoalMs = 300;
constexpr int GiveUpMs = 10000;
// The caption of dialog template 136.
constexpr char PortSelectCaption[] = "Port Select";

struct Seen {
  HWND main = nullptr;
  HWND portSelect = nullptr;
};

bool OneStart(const char* toolPath, const StartupCase& c, StartupFigures& figures, double phase) {
  const std::vector<std::string> args = kiv::bench::SimArgs(c);
  kiv::test::WindowsSim sim;
  if (!sim.Start(args)) {
    std::fprintf(stderr, "startup_bench_windows: the simulator did not start: %s\n",
                 sim.Output().c_str());
    return false;
  }
  {
    kiv::PortLayer ports = kiv::MakeWindowsPortLayer();
    figures.floorMs.push_back(kiv::bench::StartupFloorMs(ports, c.machines));
  }

  PROCESS_INFORMATION tool{};
  if (c.machines == 1) kiv::bench::WaitForPhase(phase);
  const Clock::time_point start = Clock::now();
  if (!kiv::bench::StartTool(toolPath, tool)) {
    std::fprintf(stderr, "startup_bench_windows: cannot start %s\n", toolPath);
    return false;
  }
  const auto millis = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  Seen seen;
  double shown = -1, setUp = -1;
  while (shown < 0 && millis() < GiveUpMs) {
    kiv::bench::ForEachWindowOf(tool.dwProcessId, [&](HWND window, const std::string& title) {
      if (title == kiv::MainWindowTitle) seen.main = window;
      if (title == PortSelectCaption) seen.portSelect = window;
    });
    if (c.machines > 1 && seen.portSelect != nullptr) {
      shown = millis();
    } else if (c.machines == 1 && seen.main != nullptr) {
      if (setUp < 0) setUp = millis();
      char text[64]{};
      GetDlgItemTextA(seen.main, kiv::DeviceClockField, text, sizeof text);
      if (text[0] != '\0') shown = millis();
    }
    Sleep(1);
  }
  TerminateProcess(tool.hProcess, 0);
  WaitForSingleObject(tool.hProcess, 5000);
  CloseHandle(tool.hThread);
  CloseHandle(tool.hProcess);
  sim.Stop();
  return figures.Add(shown, setUp);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc == 3 ? std::atoi(argv[1]) : 0;
  if (runs < 1) {
    std::fprintf(stderr, "usage: startup_bench_windows.exe RUNS TOOL.exe\n");
    return 2;
  }
  timeBeginPeriod(1);
  const std::vector<StartupCase> cases = kiv::bench::StartupCases();
  std::vector<StartupFigures> figures(cases.size());
  for (int run = 0; run < runs; ++run)
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (!OneStart(argv[2], cases[i], figures[i], kiv::bench::RunPhase(run, runs)))
        std::fprintf(stderr, "startup_bench_windows: %s, run %d: nothing came within %d ms\n",
                     cases[i].name, run, GiveUpMs);
  timeEndPeriod(1);
  kiv::bench::PrintStartupTable("startup_bench_windows", "CreateProcess of kivRtcUtil.exe (Wine)",
                                runs, cases, figures, PortSelectGoalMs, MainWindowGoalMs);
  return 0;
}
