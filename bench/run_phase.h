// Starting a bench's runs at phases spread over the PC's second. The simulated machines'
// seconds turn with the PC's, so back-to-back starts would meet the machines' second at one
// phase run after run, and a figure would tell the bench's rhythm instead of the tool's.
#pragma once

#include <chrono>
#include <cmath>
#include <thread>

namespace kiv::bench {

// The phase of a run's start: spread evenly over the second.
inline double RunPhase(int run, int runs) {
  return (run + 0.5) / runs;
}

// Sleeps until the PC's clock is at this fraction of its second.
inline void WaitForPhase(double fraction) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double at = std::floor(now) + fraction;
  if (at < now) at += 1.0;
  std::this_thread::sleep_for(std::chrono::duration<double>(at - now));
}

}  // namespace kiv::bench
