/*
 * Supplies both start-up benches with their cases, the floor each start is compared with, and the
 * printed table. A case becomes simulator arguments, each start adds its samples to that case's
 * figures, and the table prints their medians. Cases and figures are matched by index alone, so
 * the two vectors must keep the same order and length.
 */
#include "bench/startup_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "protocol/command_exchange.h"

namespace kiv::bench {

namespace {

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: of 4 samples, the third. No samples give -1, a negative figure as in
// StartupFigures::Add.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// AllSlow(2, 200) gives "1:delay=200" and "2:delay=200"; machines count from 1 here, while ports
// count from 0.
std::vector<std::string> AllSlow(int machines, int delayMs) {
  std::vector<std::string> faults;
  for (int m = 1; m <= machines; ++m)
    faults.push_back(std::to_string(m) + ":delay=" + std::to_string(delayMs));
  return faults;
}

}  // namespace

std::vector<StartupCase> StartupCases() {
  return {
      {"1 machine", 1, {}},
      {"2 machines", 2, {}},
      {"4 machines", 4, {}},
      {"8 machines", 8, {}},
      {"8, one silent", 8, {"8:no-reply"}, 500, ": its 500 ms once"},
      // A slow machine's probe, then its row's two queries, each wait its reply once.
      {"8, one slow", 8, {"8:delay=200"}, 600, ": its 3 replies of 200 ms once"},
      {"8, all slow", 8, AllSlow(8, 200), 600, ": 3 replies of 200 ms once"},
  };
}

// A start that brought up the main window but no machine time adds neither figure, so setUpMs
// never counts a start that shownMs lacks.
bool StartupFigures::Add(double shown, double setUp) {
  if (shown < 0) return false;
  shownMs.push_back(shown);
  if (setUp >= 0) setUpMs.push_back(setUp);
  return true;
}

std::vector<std::string> SimArgs(const StartupCase& c) {
  std::vector<std::string> args = {"--machines", std::to_string(c.machines)};
  for (const std::string& fault : c.faults) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  return args;
}

double StartupFloorMs(PortLayer& ports, int machines) {
  using Clock = std::chrono::steady_clock;
  Link link(ports);
  std::uint8_t text[21];
  const Clock::time_point start = Clock::now();
  const int n = ports.EnumeratePorts();
  std::vector<int> found;
  for (int j = 0; j < n; ++j) {
    link.InitLink(RtcAppHeader, LinkTag, j);
    ports.OpenPort(j, "pipe01");
    if (link.Query(GetDevID, {}, text) > 0) found.push_back(j);
    ports.ClosePort(j);
  }
  // With one machine this loop runs over an empty list. With 8 that all answer, the two passes
  // make 8 + 16 = 24 queries.
  for (const int j : machines > 1 ? found : std::vector<int>{}) {
    link.InitLink(RtcAppHeader, LinkTag, j);
    ports.OpenPort(j, "pipe01");
    if (link.Query(GetDevID, {}, text) > 0) link.Query(GetDevName, {}, text);
    ports.ClosePort(j);
  }
  if (machines == 1) {
    link.InitLink(RtcAppHeader, LinkTag, 0);
    ports.OpenPort(0, "pipe01");
    link.ReadClock();
    ports.ClosePort(0);
  }
  // Taken before CloseLinkLock, so giving up the lock is not counted.
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  link.CloseLinkLock();
  return took;
}

void PrintStartupTable(const char* program, const char* from, int runs,
                       const std::vector<StartupCase>& cases,
                       const std::vector<StartupFigures>& figures, double portSelectGoalMs,
                       double mainWindowGoalMs) {
  std::printf("%s: median of %d interleaved runs, from %s\n\n", program, runs, from);
  std::printf("%-15s %-26s %10s %10s %8s\n", "machines", "to", "start-up", "port I/O", "ratio");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StartupCase& c = cases[i];
    const double floor = Median(figures[i].floorMs);
    if (c.machines == 1) {
      const double setUp = Median(figures[i].setUpMs);
      std::printf("%-15s %-26s %7.1f ms %7.1f ms %7.1fx  (goal <= %.0f ms)\n", c.name,
                  "main window up", setUp, floor, setUp / floor, mainWindowGoalMs);
      std::printf(
          "%-15s %-26s %7.1f ms %21s  (with the alignment to its second, runs spread over it)\n",
          "", "first machine time", Median(figures[i].shownMs), "");
    } else {
      const double shown = Median(figures[i].shownMs);
      // The case's allowance is added to the goal: 500 ms with an extra 600 prints as 1100 ms,
      // followed by the reason in goalNote.
      std::printf("%-15s %-26s %7.1f ms %7.1f ms %7.1fx  (goal <= %.0f ms%s)\n", c.name,
                  "\"Port Select\" on screen", shown, floor, shown / floor,
                  portSelectGoalMs + c.goalExtraMs, c.goalNote);
    }
  }
}

}  // namespace kiv::bench
