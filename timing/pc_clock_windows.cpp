#include <windows.h>
// After windows.h, which it builds on.
#include <timeapi.h>

#include "timing/civil_time.h"
#include "timing/pc_clock.h"

namespace kiv {

namespace {

// FILETIME counts 100 ns from 1601; NowUs counts from 1970.
constexpr std::int64_t FileTimeOf1970 = 116444736000000000;
// Sleep() wakes on the timer's tick, 1 ms at best (timeBeginPeriod) and later under load:
// the last stretch before a chosen instant is spun out.
constexpr std::int64_t SpinUs = 2000;

using SystemTimeReader = VOID(WINAPI*)(LPFILETIME);

// Windows 8 and later; Windows 7 has only the clock of the timer tick.
SystemTimeReader PreciseSystemTime() {
  const FARPROC found =
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  if (found == nullptr) return GetSystemTimeAsFileTime;
  return reinterpret_cast<SystemTimeReader>(reinterpret_cast<void (*)()>(found));
}

class RealClock final : public PcClock {
 public:
  RealClock() : readTime_(PreciseSystemTime()) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart;
    timeBeginPeriod(1);
  }
  ~RealClock() override { timeEndPeriod(1); }

  std::int64_t NowUs() override {
    FILETIME now{};
    readTime_(&now);
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    return (ticks - FileTimeOf1970) / 10;
  }

  std::int64_t SteadyUs() override {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Split so that the product cannot overflow.
    const std::int64_t whole = now.QuadPart / frequency_;
    const std::int64_t part = now.QuadPart % frequency_;
    return whole * 1000000 + part * 1000000 / frequency_;
  }

  // Whole timer ticks only: a poll may wake a little late, but never spins.
  void SleepUntilSteadyUs(std::int64_t time) override {
    for (std::int64_t left = time - SteadyUs(); left >= 1000; left = time - SteadyUs())
      Sleep(static_cast<DWORD>(left / 1000));
  }

  void WaitUntilSteadyUs(std::int64_t time) override {
    for (std::int64_t left = time - SteadyUs(); left > SpinUs; left = time - SteadyUs())
      Sleep(static_cast<DWORD>((left - SpinUs) / 1000));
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
  SystemTimeReader readTime_;
  std::int64_t frequency_ = 1;
};

}  // namespace

PcClock& SystemPcClock() {
  static RealClock clock;
  return clock;
}

}  // namespace kiv
