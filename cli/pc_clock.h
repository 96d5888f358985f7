// The PC's real-time clock as the timing of kivrtc needs it: microseconds, a sleep to an
// absolute time, and the local time's offset from UTC.
#pragma once

#include <cstdint>

namespace kiv::cli {

class PcClock {
 public:
  virtual ~PcClock() = default;
  // Microseconds since 1970 in UTC (CLOCK_REALTIME).
  virtual std::int64_t NowUs() = 0;
  // Returns at or after the time (in NowUs terms), close to it.
  virtual void SleepUntilUs(std::int64_t time) = 0;
  // Local wall-clock microseconds (as the machine's clock counts) at that UTC time.
  virtual std::int64_t LocalUs(std::int64_t time) = 0;
};

PcClock& SystemPcClock();

}  // namespace kiv::cli
