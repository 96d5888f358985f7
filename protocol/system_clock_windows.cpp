#include <time.h>

#include "platform/clock_facilities.h"
#include "protocol/clock_record.h"

namespace kiv {

// Not the C runtime's clock_gettime, which reads GetSystemTimeAsFileTime: the timer tick's
// clock, 1 to 15.6 ms coarse on every Windows.
std::int64_t SystemClock::WallMicroseconds() {
  return SystemWallMicroseconds();
}

std::int64_t SystemClock::WallGrainUs() {
  return SystemClockFacilities().grains.wallUs;
}

void SystemClock::FollowZone() {
  // msvcrt reads the zone at its first local-time conversion and keeps it; _tzset takes up TZ,
  // or GetTimeZoneInformation when TZ is not set, afresh.
  _tzset();
}

}  // namespace kiv
