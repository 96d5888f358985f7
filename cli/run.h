// kivrtc as a function of its arguments and its platform, for main() and the tests.
#pragma once

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/machine_result.h"
#include "cli/machine_session.h"
#include "port/port_discovery.h"
#include "protocol/clock_record.h"
#include "timing/pc_clock.h"

namespace kiv::cli {

struct RunEnvironment {
  MachinePlatform& platform;
  PcClock& clock;
  ClockSource& localTime;
  std::FILE* out;
  std::FILE* err;
};

// The run's one listing of the machines; every session opens its machine from it.
struct Discovery {
  std::vector<MachineInfo> found;
  std::vector<LeftOutInterface> leftOut;
  std::string error;
};
Discovery Discover(MachinePlatform& platform);

// work(i) for each of count machines, one thread per machine (a single one on the calling
// thread): each has its own session, so nothing mutable is shared.
template <typename Work>
void ForEachMachine(std::size_t count, const Work& work) {
  if (count == 1) {
    work(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
}

// arguments without the program name; returns the exit code.
int RunKivrtc(const std::vector<std::string>& arguments, const RunEnvironment& environment);

// What a run of a machine command learnt, before any of it is written.
struct RunResults {
  Command command = Command::List;
  std::vector<MachineResult> machines;
  std::vector<LeftOutInterface> leftOut;
  std::string error;  // the run's own error (a bad selection, no machine); empty when none
  std::string notes;  // diagnostic lines, each "kivrtc: ...\n": the drift state, the PC's clock
  int exitCode = 0;
};

// RunKivrtc's work for a command other than help and version, for a program that tells the
// results its own way: environment's streams are not used.
RunResults RunMachines(const Options& options, const RunEnvironment& environment);

}  // namespace kiv::cli
