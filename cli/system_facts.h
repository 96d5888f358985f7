// What kivrtc diagnose tells of the PC: the system and its version, and its clocks as kivrtc
// reads them and waits on them. One file per platform gathers them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "timing/clock_grains.h"
#include "timing/pc_clock.h"

namespace kiv::cli {

struct SystemFacts {
  std::string name;     // "Debian GNU/Linux 12 (bookworm)", "Windows 10 Pro 22H2"
  std::string version;  // "Linux 6.1.0-37-amd64 x86_64", "10.0.19045.5131 x64"
  std::string under;    // a layer it runs under ("Wine 8.0"); empty for none
};

struct ClockFacts {
  std::string wallClock;  // the call that reads the wall clock
  bool preciseWallClock = false;
  // The smallest step of the wall clock seen while reading it (kivrtc's own reading); none
  // when it did not move within the measurement.
  std::optional<double> wallStepMs;
  // The system timer's period now, and the finest and coarsest it offers (where it says).
  std::optional<double> timerResolutionMs;
  std::optional<double> timerFinestMs;
  std::optional<double> timerCoarsestMs;
  bool highResolutionTimer = false;  // waits that wake within about a millisecond or better
  std::string timerNote;             // how that was found
  // How long a sleep of 1 ms took: the median of a few.
  std::optional<double> sleepOneMs;
};

SystemFacts ReadSystemFacts();
ClockFacts ReadClockFacts(PcClock& clock);

// MeasureWallGrainUs's step of a wall clock in ms; none when it did not move.
std::optional<double> WallStepMs(PcClockReader& reader);
// The median time, in ms, of count sleeps until 1 ms on: what a wait of 1 ms costs.
double MeasureSleepOneMs(PcClock& clock, int count);

// A file for a short text that nobody else needs to see, gone once closed; nullptr when none
// can be made.
std::FILE* OpenScratchFile();

}  // namespace kiv::cli
