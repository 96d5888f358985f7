#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "cli/pc_clock.h"

namespace kiv::cli {

namespace {

constexpr std::int64_t MicrosPerSecondHere = 1000000;
// The last stretch before a chosen instant is spun out: a sleep can wake a little late.
constexpr std::int64_t SpinUs = 200;

class RealClock final : public PcClock {
 public:
  // Threads started later inherit the slack: sleeps of a quarter millisecond stay that short.
  RealClock() { ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL); }

  std::int64_t NowUs() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * MicrosPerSecondHere + now.tv_nsec / 1000;
  }

  void SleepUntilUs(std::int64_t time) override {
    const std::int64_t wake = time - SpinUs;
    if (wake > NowUs()) {
      timespec at{};
      at.tv_sec = static_cast<time_t>(wake / MicrosPerSecondHere);
      at.tv_nsec = static_cast<long>(wake % MicrosPerSecondHere * 1000);
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
    while (NowUs() < time) {
    }
  }

  std::int64_t LocalUs(std::int64_t time) override {
    const time_t seconds =
        static_cast<time_t>(time / MicrosPerSecondHere - (time % MicrosPerSecondHere < 0 ? 1 : 0));
    tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return time;
    return time + static_cast<std::int64_t>(local.tm_gmtoff) * MicrosPerSecondHere;
  }
};

}  // namespace

PcClock& SystemPcClock() {
  static RealClock clock;
  return clock;
}

}  // namespace kiv::cli
