// Prints the clocks as every Windows program here finds them, one line:
//   precise=1 wall_us=1 high_resolution=1 tick_us=15625 wait_us=1000
// Run beside the grain shim, it shows what a program sees of an older or coarser Windows.
#include <cstdio>

#include "platform/clock_facilities.h"

int main() {
  const kiv::ClockFacilities& found = kiv::SystemClockFacilities();
  std::printf("precise=%d wall_us=%lld high_resolution=%d tick_us=%lld wait_us=%lld\n",
              found.preciseWallClock ? 1 : 0, static_cast<long long>(found.grains.wallUs),
              found.highResolutionTimer ? 1 : 0, static_cast<long long>(found.tickUs),
              static_cast<long long>(found.grains.waitUs));
  return 0;
}
