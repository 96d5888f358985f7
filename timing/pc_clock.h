// The PC's clocks as kivrtc's timing and the drift it keeps need them: the wall clock, where a
// machine's time is compared with the PC's, and the steady clock, which every deadline and sleep
// runs on.
#pragma once

#include <cstdint>

#include "timing/clock_set_timing.h"

namespace kiv {

class PcClock : public PcClockReader {
 public:
  virtual ~PcClock() = default;
  // Microseconds since 1970 in UTC (CLOCK_REALTIME); it can be stepped.
  virtual std::int64_t NowUs() = 0;
  // Microseconds on a clock that is never stepped (CLOCK_MONOTONIC).
  virtual std::int64_t SteadyUs() = 0;
  // Sleeps until the steady time; may wake up to a wait's grain after it.
  virtual void SleepUntilSteadyUs(std::int64_t time) = 0;
  // Returns at the steady time, within microseconds: sleeps, then spins the last stretch.
  virtual void WaitUntilSteadyUs(std::int64_t time) = 0;
  // Local wall-clock microseconds (as the machine's clock counts) at that UTC time.
  virtual std::int64_t LocalUs(std::int64_t time) = 0;
  // The CPUs this process may run on (at least 1): whether a wait may spin.
  virtual int ProcessorsAvailable() = 0;
  // How finely NowUs moves and how late a sleep may wake.
  virtual PcClockGrains Grains() { return {}; }

  // Both clocks as they read now: a coarse wall clock up to a grain behind.
  PcInstant Instant() {
    PcInstant now;
    now.steadyUs = SteadyUs();
    now.wallUs = NowUs();
    return now;
  }
  PcInstant ReadNow() override { return Instant(); }
  // Both clocks, the wall clock read as finely as the steady one (through its steps when it is
  // coarse): for the instants a set is planned from and an offset is measured against.
  PcInstant FineInstant() { return fine_.Now(*this, Grains().wallUs); }
  void ForgetFineWall() { fine_.Forget(); }

 private:
  FineWall fine_;
};

PcClock& SystemPcClock();

}  // namespace kiv
