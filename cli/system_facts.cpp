#include "cli/system_facts.h"

#include <algorithm>
#include <vector>

namespace kiv::cli {

std::optional<double> MeasureWallStepMs(PcClock& clock, std::int64_t limitUs) {
  const std::int64_t end = clock.SteadyUs() + limitUs;
  std::int64_t last = clock.NowUs();
  std::optional<std::int64_t> smallest;
  int changes = 0;
  while (changes < 2 && clock.SteadyUs() < end) {
    const std::int64_t now = clock.NowUs();
    if (now == last) continue;
    // The first change ends a step begun before the measurement: only the later ones count.
    if (changes > 0 && now > last) smallest = std::min(smallest.value_or(now - last), now - last);
    last = now;
    ++changes;
  }
  if (!smallest) return std::nullopt;
  return static_cast<double>(*smallest) / 1000.0;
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
