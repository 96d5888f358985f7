#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "timing/pc_clock.h"

namespace kiv {

namespace {

constexpr std::int64_t MicrosPerSecondHere = 1000000;
// Before the one instant that counts (a set's write) the last stretch is spun out: a sleep
// can wake a little late. Polls only sleep.
constexpr std::int64_t SpinUs = 60;

std::int64_t Read(clockid_t id) {
  timespec now{};
  ::clock_gettime(id, &now);
  return now.tv_sec * MicrosPerSecondHere + now.tv_nsec / 1000;
}

class RealClock final : public PcClock {
 public:
  // Threads started later inherit the slack: sleeps of a quarter millisecond stay that short.
  RealClock() { ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL); }

  std::int64_t NowUs() override { return Read(CLOCK_REALTIME); }
  std::int64_t SteadyUs() override { return Read(CLOCK_MONOTONIC); }

  void SleepUntilSteadyUs(std::int64_t time) override {
    if (time <= SteadyUs()) return;
    timespec at{};
    at.tv_sec = static_cast<time_t>(time / MicrosPerSecondHere);
    at.tv_nsec = static_cast<long>(time % MicrosPerSecondHere * 1000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }

  void WaitUntilSteadyUs(std::int64_t time) override {
    SleepUntilSteadyUs(time - SpinUs);
    while (SteadyUs() < time) {
    }
  }

  int ProcessorsAvailable() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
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

}  // namespace kiv
