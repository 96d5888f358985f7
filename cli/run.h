// kivrtc as a function of its arguments and its platform, for main() and the tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/machine_session.h"
#include "cli/pc_clock.h"
#include "protocol/clock_record.h"

namespace kiv::cli {

struct RunEnvironment {
  MachinePlatform& platform;
  PcClock& clock;
  ClockSource& localTime;
  std::FILE* out;
  std::FILE* err;
};

// arguments without the program name; returns the exit code.
int RunKivrtc(const std::vector<std::string>& arguments, const RunEnvironment& environment);

}  // namespace kiv::cli
