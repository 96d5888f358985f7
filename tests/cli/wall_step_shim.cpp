// Preloaded into one process (LD_PRELOAD), it steps that process's wall clock: from
// KIV_TEST_STEP_AFTER_MS milliseconds after its first reading, CLOCK_REALTIME reads
// KIV_TEST_STEP_BY_MS milliseconds later (negative: earlier). Other clocks are left alone.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime Real() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

std::int64_t Setting(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoll(text) : 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* time) {
  const int result = Real()(id, time);
  if (result != 0 || id != CLOCK_REALTIME) return result;
  static const std::int64_t afterUs = Setting("KIV_TEST_STEP_AFTER_MS") * 1000;
  static const std::int64_t byNs = Setting("KIV_TEST_STEP_BY_MS") * 1000000;
  timespec steady{};
  Real()(CLOCK_MONOTONIC, &steady);
  const std::int64_t steadyUs = steady.tv_sec * std::int64_t{1000000} + steady.tv_nsec / 1000;
  static const std::int64_t startUs = steadyUs;
  if (steadyUs - startUs < afterUs) return result;
  const std::int64_t ns = time->tv_sec * std::int64_t{1000000000} + time->tv_nsec + byNs;
  time->tv_sec = static_cast<time_t>(ns / 1000000000);
  time->tv_nsec = static_cast<long>(ns % 1000000000);
  if (time->tv_nsec < 0) {
    time->tv_nsec += 1000000000;
    --time->tv_sec;
  }
  return result;
}
