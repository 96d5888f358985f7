#include "simulator/time_source.h"

#include <ctime>

#include "simulator/civil_time.h"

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
  const std::int64_t seconds = FloorDiv(wallMicros, MicrosPerSecond);
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Without a conversion the machine starts on UTC. The local fields read as civil time
  // give the offset; tm_gmtoff is not there on every C library.
  if (localtime_r(&time, &local) == nullptr) return wallMicros;
  const std::int64_t localSeconds =
      DaysFromCivil(std::int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) *
          86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return wallMicros + (localSeconds - seconds) * MicrosPerSecond;
}

}  // namespace kiv
