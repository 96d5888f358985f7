#include "simulator/machine_clock.h"

#include <cmath>

#include "timing/civil_time.h"

namespace kiv {

void MachineClock::Start(std::int64_t civilMicros, std::int64_t steadyMicros) {
  civilAnchor_ = civilMicros;
  steadyAnchor_ = steadyMicros;
}

void MachineClock::Set(std::int64_t civilSeconds, std::int8_t calib, std::int64_t steadyMicros) {
  civilAnchor_ = civilSeconds * MicrosPerSecond;
  steadyAnchor_ = steadyMicros;
  calib_ = calib;
}

std::int64_t MachineClock::CivilMicrosAt(std::int64_t steadyMicros) const {
  if (frozen_) return civilAnchor_;
  const std::int64_t elapsed = steadyMicros - steadyAnchor_;
  // At 100 ppm, 10 s elapsed adds 1000 microseconds.
  return civilAnchor_ + elapsed + std::llround(static_cast<double>(elapsed) * drift_);
}

ClockRecord MachineClock::ReadingAt(std::int64_t steadyMicros) const {
  return RecordFromCivilSeconds(FloorDiv(CivilMicrosAt(steadyMicros), MicrosPerSecond), calib_);
}

}  // namespace kiv
