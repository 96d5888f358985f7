#include <windows.h>
// After windows.h, which it builds on.
#include <timeapi.h>

#include "platform/clock_facilities.h"

namespace kiv {

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// FILETIME counts 100 ns from 1601.
constexpr std::int64_t FileTimeOf1970 = 116444736000000000;
// A high-resolution waitable timer wakes within about half a millisecond.
constexpr std::int64_t HighResolutionWaitUs = 1000;
// Long enough for two steps of the coarsest tick the system offers.
constexpr std::int64_t GrainMeasureUs = 50000;

using SystemTimeReader = VOID(WINAPI*)(LPFILETIME);

SystemTimeReader FindWallClock() {
  const FARPROC found =
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  if (found == nullptr) return nullptr;
  return reinterpret_cast<SystemTimeReader>(reinterpret_cast<void (*)()>(found));
}

SystemTimeReader PreciseWallClock() {
  static const SystemTimeReader precise = FindWallClock();
  return precise;
}

std::int64_t Frequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? static_cast<std::int64_t>(f.QuadPart) : std::int64_t{1};
  }();
  return frequency;
}

HANDLE MakeWaitableTimer(bool& highResolution) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  highResolution = timer != nullptr;
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

ClockFacilities Find() {
  ClockFacilities found;
  found.preciseWallClock = PreciseWallClock() != nullptr;
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment > 0)
    found.tickUs = (static_cast<std::int64_t>(increment) + 5) / 10;
  if (HANDLE probe = MakeWaitableTimer(found.highResolutionTimer)) CloseHandle(probe);
  if (!found.preciseWallClock) {
    SystemClockReader reader;
    const std::int64_t measured = MeasureWallGrainUs(reader, GrainMeasureUs);
    found.grains.wallUs = measured > 0 ? measured : found.tickUs;
  }
  found.grains.waitUs = found.highResolutionTimer ? HighResolutionWaitUs : found.tickUs;
  return found;
}

}  // namespace

const ClockFacilities& SystemClockFacilities() {
  static const ClockFacilities facilities = Find();
  return facilities;
}

std::int64_t SystemWallMicroseconds() {
  FILETIME now{};
  if (const SystemTimeReader precise = PreciseWallClock())
    precise(&now);
  else
    GetSystemTimeAsFileTime(&now);
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  return (ticks - FileTimeOf1970) / 10;
}

std::int64_t SystemSteadyMicroseconds() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // Split so that the product cannot overflow.
  const std::int64_t frequency = Frequency();
  const std::int64_t whole = now.QuadPart / frequency;
  const std::int64_t part = now.QuadPart % frequency;
  return whole * 1000000 + part * 1000000 / frequency;
}

PcInstant SystemClockReader::ReadNow() {
  PcInstant now;
  now.steadyUs = SystemSteadyMicroseconds();
  now.wallUs = SystemWallMicroseconds();
  return now;
}

void* CreateFineWaitableTimer() {
  bool highResolution = false;
  return MakeWaitableTimer(highResolution);
}

void FineTimerPeriod::Hold(bool on) {
  if (on == held_) return;
  if (on)
    held_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  else {
    timeEndPeriod(1);
    held_ = false;
  }
}

}  // namespace kiv
