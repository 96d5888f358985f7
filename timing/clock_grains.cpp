#include "timing/clock_grains.h"

namespace kiv {

std::int64_t MeasureWallGrainUs(PcClockReader& reader, std::int64_t limitUs) {
  const PcInstant first = reader.ReadNow();
  std::int64_t last = first.wallUs;
  std::int64_t smallest = 0;
  for (int changes = 0; changes < 2;) {
    const PcInstant now = reader.ReadNow();
    if (now.wallUs != last) {
      const std::int64_t moved = now.wallUs > last ? now.wallUs - last : last - now.wallUs;
      if (smallest == 0 || moved < smallest) smallest = moved;
      last = now.wallUs;
      ++changes;
    }
    if (now.steadyUs - first.steadyUs > limitUs) break;
  }
  return smallest;
}

PcInstant FineWall::Now(PcClockReader& reader, std::int64_t grainUs) {
  const PcInstant raw = reader.ReadNow();
  if (grainUs <= FineWallGrainUs) return raw;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (known_ && raw.steadyUs - calibratedAt_ <= FineWallKeepUs) {
      const std::int64_t fine = raw.steadyUs + wallMinusSteady_;
      // A reading of the coarse clock is the wall time of its last step: at most a grain behind.
      if (raw.wallUs <= fine + FineWallSlackUs && raw.wallUs >= fine - grainUs - FineWallSlackUs) {
        // Never behind it, though: a clock slewed faster is followed so.
        if (raw.wallUs <= fine) return {fine, raw.steadyUs};
        wallMinusSteady_ = raw.WallMinusSteady();
        return raw;
      }
    }
  }
  // The wall clock steps between the reading before and this one; the steady clock was read
  // between the two.
  PcInstant before = raw;
  const std::int64_t giveUp = raw.steadyUs + 2 * grainUs + FineWallEdgeUs;
  for (;;) {
    const PcInstant now = reader.ReadNow();
    if (now.wallUs != before.wallUs && now.steadyUs - before.steadyUs <= FineWallEdgeUs) {
      const std::lock_guard<std::mutex> hold(lock_);
      known_ = true;
      wallMinusSteady_ = now.WallMinusSteady();
      calibratedAt_ = now.steadyUs;
      return now;
    }
    if (now.steadyUs > giveUp) return now;
    before = now;
  }
}

void FineWall::Forget() {
  const std::lock_guard<std::mutex> hold(lock_);
  known_ = false;
}

}  // namespace kiv
