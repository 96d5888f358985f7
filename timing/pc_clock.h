// The PC's clocks as kivrtc's timing and the drift it keeps need them: the wall clock, where a
// machine's time is compared with the PC's, and the steady clock, which every deadline and sleep
// runs on.
#pragma once

#include <cstdint>

#include "timing/clock_set_timing.h"

namespace kiv {

class PcClock {
 public:
  virtual ~PcClock() = default;
  // Microseconds since 1970 in UTC (CLOCK_REALTIME); it can be stepped.
  virtual std::int64_t NowUs() = 0;
  // Microseconds on a clock that is never stepped (CLOCK_MONOTONIC).
  virtual std::int64_t SteadyUs() = 0;
  // Sleeps until the steady time; may wake a few tens of microseconds after it.
  virtual void SleepUntilSteadyUs(std::int64_t time) = 0;
  // Returns at the steady time, within microseconds: sleeps, then spins the last stretch.
  virtual void WaitUntilSteadyUs(std::int64_t time) = 0;
  // Local wall-clock microseconds (as the machine's clock counts) at that UTC time.
  virtual std::int64_t LocalUs(std::int64_t time) = 0;
  // The CPUs this process may run on (at least 1): whether a wait may spin.
  virtual int ProcessorsAvailable() = 0;

  PcInstant Instant() {
    PcInstant now;
    now.steadyUs = SteadyUs();
    now.wallUs = NowUs();
    return now;
  }
};

PcClock& SystemPcClock();

}  // namespace kiv
