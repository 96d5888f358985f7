#include <windows.h>

#include "platform/clock_facilities.h"
#include "timing/civil_time.h"
#include "timing/pc_clock.h"

namespace kiv {

namespace {

// Sleep() wakes on the timer's tick, 1 ms at best (timeBeginPeriod) and later under load: the
// last stretch before a chosen instant, and a wait's grain more, is spun out.
constexpr std::int64_t SpinUs = 2000;

class RealClock final : public PcClock {
 public:
  RealClock() : grains_(SystemClockFacilities().grains) { period_.Hold(true); }

  std::int64_t NowUs() override { return SystemWallMicroseconds(); }
  std::int64_t SteadyUs() override { return SystemSteadyMicroseconds(); }
  PcClockGrains Grains() override { return grains_; }

  // Whole timer ticks only: a poll may wake a little late, but never spins.
  void SleepUntilSteadyUs(std::int64_t time) override {
    for (std::int64_t left = time - SteadyUs(); left >= 1000; left = time - SteadyUs())
      Sleep(static_cast<DWORD>(left / 1000));
  }

  void WaitUntilSteadyUs(std::int64_t time) override {
    const std::int64_t spin = SpinUs + grains_.waitUs;
    for (std::int64_t left = time - SteadyUs(); left > spin; left = time - SteadyUs())
      Sleep(static_cast<DWORD>((left - spin) / 1000));
    while (SteadyUs() < time) {
    }
  }

  int ProcessorsAvailable() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count > 0 ? count : 1;
  }

  // The C runtime's local time, as the record that a sync sends is made from; the
  // simulated machine's time source converts the same way.
  std::int64_t LocalUs(std::int64_t time) override { return LocalCivilMicros(time); }

 private:
  PcClockGrains grains_;
  FineTimerPeriod period_;
};

}  // namespace

PcClock& SystemPcClock() {
  static RealClock clock;
  return clock;
}

}  // namespace kiv
