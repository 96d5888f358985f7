// The start-up benchmark's cases, its floor and its table, for the Qt window (startup_bench)
// and the Win32 window under Wine (startup_bench_windows.exe) alike.
#pragma once

#include <string>
#include <vector>

#include "bench/run_phase.h"
#include "port/port_layer.h"

namespace kiv::bench {

struct StartupCase {
  const char* name;
  int machines;
  std::vector<std::string> faults;  // --fault values for the simulator
  // What its faults may add to the goal at most, and why.
  double goalExtraMs = 0;
  const char* goalNote = "";
};

struct StartupFigures {
  std::vector<double> shownMs;  // "Port Select" on screen, or the first machine time
  std::vector<double> setUpMs;  // one machine: the main window up (the connection made)
  std::vector<double> floorMs;

  // One start's figures (below 0: did not come); false when what was waited for never came.
  bool Add(double shown, double setUp);
};

// The simulator's arguments for a case.
std::vector<std::string> SimArgs(const StartupCase& c);

// 1, 2, 4 and 8 machines, and 8 of which one never answers, one answers slowly or all do.
std::vector<StartupCase> StartupCases();

// The port I/O that start-up cannot do without, on the machines that ports lists: every
// machine opened, asked GetDevID and closed; with several, each answering one's GetDevID
// and GetDevName again for its row; with one, its open and a ReadRTC. Nothing drained,
// nothing waited for but the replies. Milliseconds.
double StartupFloorMs(PortLayer& ports, int machines);

// from: where the start-up figures are counted from.
void PrintStartupTable(const char* program, const char* from, int runs,
                       const std::vector<StartupCase>& cases,
                       const std::vector<StartupFigures>& figures, double portSelectGoalMs,
                       double mainWindowGoalMs);

}  // namespace kiv::bench
