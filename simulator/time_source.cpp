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

}  // namespace kiv
