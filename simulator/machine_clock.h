// The machine's own clock: civil time with a sub-second phase, running on the steady clock
// from the moment it was last started or set, as a battery-backed clock chip would.
#pragma once

#include <cstdint>

#include "protocol/clock_record.h"

namespace kiv {

class MachineClock {
 public:
  void Start(std::int64_t civilMicros, std::int64_t steadyMicros);
  // The new second (civilSeconds.000000) begins at steadyMicros.
  void Set(std::int64_t civilSeconds, std::int8_t calib, std::int64_t steadyMicros);
  // A frozen clock keeps the time it was started or set to.
  void Freeze(bool frozen) { frozen_ = frozen; }
  // A crystal that runs fast (ppm > 0) or slow; a set does not change it.
  void SetDrift(double ppm) { drift_ = ppm * 1e-6; }

  std::int64_t CivilMicrosAt(std::int64_t steadyMicros) const;
  ClockRecord ReadingAt(std::int64_t steadyMicros) const;
  std::int8_t Calib() const { return calib_; }

 private:
  std::int64_t civilAnchor_ = 0;
  std::int64_t steadyAnchor_ = 0;
  std::int8_t calib_ = 0;
  bool frozen_ = false;
  double drift_ = 0;  // fraction of a second gained per second
};

}  // namespace kiv
