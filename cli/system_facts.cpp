#include "cli/system_facts.h"

#include <algorithm>
#include <vector>

namespace kiv::cli {

std::optional<double> WallStepMs(PcClockReader& reader) {
  // Two steps of the coarsest tick Windows offers.
  const std::int64_t step = MeasureWallGrainUs(reader, 50000);
  if (step <= 0) return std::nullopt;
  return static_cast<double>(step) / 1000.0;
}

double MeasureSleepOneMs(PcClock& clock, int count) {
  std::vector<std::int64_t> took;
  for (int k = 0; k < count; ++k) {
    const std::int64_t start = clock.SteadyUs();
    clock.SleepUntilSteadyUs(start + 1000);
    took.push_back(clock.SteadyUs() - start);
  }
  std::sort(took.begin(), took.end());
  return took.empty() ? 0 : static_cast<double>(took[took.size() / 2]) / 1000.0;
}

}  // namespace kiv::cli
