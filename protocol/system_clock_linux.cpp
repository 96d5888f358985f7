#include <time.h>

#include "protocol/clock_record.h"

namespace kiv {

std::int64_t SystemClock::WallMicroseconds() {
  // time() reads the kernel's coarse clock, which turns its second about 5 ms late; the clock
  // display polls for that turn, so it takes the precise one.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t SystemClock::WallGrainUs() {
  return 1;
}

void SystemClock::FollowZone() {
  // Reads TZ, or /etc/localtime again when it changed (glibc looks at the file's identity).
  tzset();
}

}  // namespace kiv
