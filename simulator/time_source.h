// Where the simulated machine takes its time from. Tests give a fake.
#pragma once

#include <cstdint>

namespace kiv {

// One moment, on the steady clock (for the machine's own clock and its timers) and on the
// wall clock (CLOCK_REALTIME, for traces that others line up with their own).
struct Instant {
  std::int64_t steadyMicros = 0;
  std::int64_t wallMicros = 0;
};

class SimTimeSource {
 public:
  virtual ~SimTimeSource() = default;
  virtual Instant Now() = 0;
  // The PC's local time at a wall-clock moment, as civil microseconds.
  virtual std::int64_t LocalCivilMicros(std::int64_t wallMicros) = 0;
};

// CLOCK_MONOTONIC, CLOCK_REALTIME and localtime_r.
class SystemTimeSource final : public SimTimeSource {
 public:
  Instant Now() override;
  std::int64_t LocalCivilMicros(std::int64_t wallMicros) override;
};

}  // namespace kiv
