// Windows: the PC's clocks as every program here reads them. The wall clock is
// GetSystemTimePreciseAsFileTime where the system has it (Windows 8 and later; looked up at run
// time), otherwise GetSystemTimeAsFileTime, which moves only on the timer tick; the steady clock
// is the performance counter. What the system offers to wait finely is found once.
#pragma once

#include <cstdint>

#include "timing/clock_grains.h"

namespace kiv {

struct ClockFacilities {
  bool preciseWallClock = false;        // GetSystemTimePreciseAsFileTime
  bool highResolutionTimer = false;     // a high-resolution waitable timer (Windows 10 1803 on)
  std::int64_t tickUs = DefaultTickUs;  // the timer tick (GetSystemTimeAdjustment's increment)
  // The wall clock's step: 1 for the precise clock, else measured (the tick when that fails).
  // A wait's grain: a millisecond with the high-resolution timer, else the tick.
  PcClockGrains grains;
};

// Found at the first call, which measures a coarse wall clock's step (within 50 ms).
const ClockFacilities& SystemClockFacilities();

// Microseconds since 1970 in UTC.
std::int64_t SystemWallMicroseconds();
// The performance counter, in microseconds.
std::int64_t SystemSteadyMicroseconds();

// The two clocks as they read now.
class SystemClockReader final : public PcClockReader {
 public:
  PcInstant ReadNow() override;
};

// A waitable timer, of high resolution where the system has one; nullptr when none can be made.
void* CreateFineWaitableTimer();

// While held, the system's timer ticks every millisecond where the system grants it
// (timeBeginPeriod(1)), so that sleeps and plain timers wake closer to their time.
class FineTimerPeriod {
 public:
  FineTimerPeriod() = default;
  ~FineTimerPeriod() { Hold(false); }
  FineTimerPeriod(const FineTimerPeriod&) = delete;
  FineTimerPeriod& operator=(const FineTimerPeriod&) = delete;
  void Hold(bool on);
  bool Held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace kiv
