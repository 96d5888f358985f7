// Where the simulated machine takes its time from. Tests give a fake.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// One moment, on the steady clock (for the machine's own clock and its timers) and on the
// wall clock (CLOCK_REALTIME, for traces that others line up with their own).
struct Instant {
  std::int64_t steadyMicros = 0;
  std::int64_t wallMicros = 0;
};

class SimTimeSource {
 public:
  virtual ~SimTimeSource() = default;
  virtual Instant Now() = 0;
  // The PC's local time at a wall-clock moment, as civil microseconds.
  virtual std::int64_t LocalCivilMicros(std::int64_t wallMicros) = 0;
};

// CLOCK_MONOTONIC, CLOCK_REALTIME and localtime_r.
class SystemTimeSource final : public SimTimeSource {
 public:
  Instant Now() override;
  std::int64_t LocalCivilMicros(std::int64_t wallMicros) override;
};

// The system's clocks, steady and wall alike, moved ahead by what a file says at each reading:
// a test runs minutes of a machine's drift in seconds, the programs it measures with running
// under the same shift. The file's first 8 bytes are a count of microseconds, little-endian;
// it is mapped once, so that a reading costs no call. Without a file, the system's clocks.
class ShiftedTimeSource final : public SimTimeSource {
 public:
  ShiftedTimeSource() = default;
  ~ShiftedTimeSource() override;
  ShiftedTimeSource(const ShiftedTimeSource&) = delete;
  ShiftedTimeSource& operator=(const ShiftedTimeSource&) = delete;

  // False with error set when the file cannot be mapped (missing, shorter than 8 bytes).
  bool Open(const std::string& path, std::string& error);
  Instant Now() override;
  std::int64_t LocalCivilMicros(std::int64_t wallMicros) override;

 private:
  std::int64_t Shift() const;

  SystemTimeSource system_;
  const volatile unsigned char* shift_ = nullptr;
  void* mapping_ = nullptr;  // the platform's handle of the view
};

}  // namespace kiv
