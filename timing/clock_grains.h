// How finely the PC's clocks can be read and waited on, and a coarse wall clock read finely.
// A PC without a precise wall clock (Windows 7's GetSystemTimeAsFileTime) moves it in steps
// of the timer tick, 15.625 ms; a timer without high resolution wakes on that tick too.
#pragma once

#include <cstdint>
#include <mutex>

namespace kiv {

// The PC's wall clock (UTC microseconds, CLOCK_REALTIME) and its steady clock, read together.
struct PcInstant {
  std::int64_t wallUs = 0;
  std::int64_t steadyUs = 0;
  constexpr std::int64_t WallMinusSteady() const { return wallUs - steadyUs; }
};

struct PcClockGrains {
  // The wall clock moves in steps of this: 1 for a precise clock.
  std::int64_t wallUs = 1;
  // A timed wait (a one-shot timer, a sleep) may wake up to this long after its time.
  std::int64_t waitUs = 0;
};

// Windows' timer tick unless a program asked for a finer one.
inline constexpr std::int64_t DefaultTickUs = 15625;

// A wall clock that moves in coarser steps than this is read through its steps (FineWall).
inline constexpr std::int64_t FineWallGrainUs = 100;

// The PC's clocks as they read now, the steady clock first.
class PcClockReader {
 public:
  virtual ~PcClockReader() = default;
  virtual PcInstant ReadNow() = 0;
};

// The step of the wall clock: the smallest change seen while reading it for at most limitUs
// of the steady clock (two changes are enough); 0 when it did not change.
std::int64_t MeasureWallGrainUs(PcClockReader& reader, std::int64_t limitUs);

// A coarse wall clock read finely. The wall time at one of its steps is exact to the reading;
// from there it is carried on the steady clock for FineWallKeepUs, since the two may drift apart
// by a slew. Each reading of the wall clock bounds it from below; one that leaves the band a step
// allows (the wall clock was stepped) makes it look for a step of the clock again at once,
// reading the clocks until the wall clock moves (one grain at most). A step smaller than the band
// passes until a reading comes just after one of the clock's steps, or the next look. Safe for
// several threads.
class FineWall {
 public:
  // The PC's clocks now, the wall clock as fine as the steady one; as they read where the wall
  // clock is fine already (grainUs up to FineWallGrainUs), or when no step came within twice
  // the grain.
  PcInstant Now(PcClockReader& reader, std::int64_t grainUs);
  // After a step of the wall clock: the next reading looks for a step afresh.
  void Forget();

 private:
  std::mutex lock_;
  bool known_ = false;
  std::int64_t wallMinusSteady_ = 0;
  std::int64_t calibratedAt_ = 0;  // on the steady clock
};

// How long a step found is carried on the steady clock: a slew of at most 0.5 ms a second moves
// the two apart by half a millisecond meanwhile.
inline constexpr std::int64_t FineWallKeepUs = 1000000;

// A reading of a coarse wall clock may lie this much beyond the band of the fine one (a slew
// since the step it was taken at) before the step is looked for again.
inline constexpr std::int64_t FineWallSlackUs = 500;
// Two readings further apart than this on the steady clock (this thread was held) do not place
// a step closely enough.
inline constexpr std::int64_t FineWallEdgeUs = 200;

}  // namespace kiv
