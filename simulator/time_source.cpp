#include "simulator/time_source.h"

#include <ctime>

#include "timing/civil_time.h"

namespace kiv {

namespace {

std::int64_t Micros(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * MicrosPerSecond + t.tv_nsec / 1000;
}

}  // namespace

Instant SystemTimeSource::Now() {
  return {Micros(CLOCK_MONOTONIC), Micros(CLOCK_REALTIME)};
}

std::int64_t SystemTimeSource::LocalCivilMicros(std::int64_t wallMicros) {
  // Without a conversion the machine starts on UTC.
  return kiv::LocalCivilMicros(wallMicros);
}

Instant ShiftedTimeSource::Now() {
  const std::int64_t shift = Shift();
  const Instant now = system_.Now();
  return {now.steadyMicros + shift, now.wallMicros + shift};
}

std::int64_t ShiftedTimeSource::LocalCivilMicros(std::int64_t wallMicros) {
  return system_.LocalCivilMicros(wallMicros);
}

std::int64_t ShiftedTimeSource::Shift() const {
  if (shift_ == nullptr) return 0;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | shift_[i];
  return static_cast<std::int64_t>(value);
}

}  // namespace kiv
