#include <sys/prctl.h>
#include <sys/utsname.h>
#include <time.h>

#include <fstream>
#include <string>

#include "cli/system_facts.h"

namespace kiv::cli {

namespace {

// os-release's PRETTY_NAME, without its quotes.
std::string OsName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "Linux";
}

std::optional<double> ResolutionMs(clockid_t id) {
  timespec resolution{};
  if (::clock_getres(id, &resolution) != 0) return std::nullopt;
  return static_cast<double>(resolution.tv_sec) * 1000.0 +
         static_cast<double>(resolution.tv_nsec) / 1e6;
}

}  // namespace

SystemFacts ReadSystemFacts() {
  SystemFacts facts;
  facts.name = OsName();
  utsname names{};
  if (::uname(&names) == 0)
    facts.version = std::string(names.sysname) + " " + names.release + " " + names.machine;
  return facts;
}

ClockFacts ReadClockFacts(PcClock& clock) {
  ClockFacts facts;
  facts.wallClock = "clock_gettime(CLOCK_REALTIME)";
  const std::optional<double> wall = ResolutionMs(CLOCK_REALTIME);
  facts.preciseWallClock = wall && *wall <= 0.001;
  facts.wallStepMs = WallStepMs(clock);
  facts.timerResolutionMs = ResolutionMs(CLOCK_MONOTONIC);
  // The kernel's high-resolution timers give clock_getres 1 ns; without them a jiffy.
  facts.highResolutionTimer = facts.timerResolutionMs && *facts.timerResolutionMs <= 0.001;
  const long slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  facts.timerNote = "clock_getres(CLOCK_MONOTONIC)";
  if (slack >= 0) facts.timerNote += "; timer slack " + std::to_string(slack / 1000) + " us";
  facts.sleepOneMs = MeasureSleepOneMs(clock, 5);
  return facts;
}

std::FILE* OpenScratchFile() {
  return std::tmpfile();
}

}  // namespace kiv::cli
