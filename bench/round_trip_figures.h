// The median and 99th percentile of round-trip samples, in microseconds, and the run that
// takes them from the tool's path and a bare baseline alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kiv::bench {

inline double Micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
  double median;
  double p99;
};

inline Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Round trips through the tool and over the bare path in alternating blocks of block each,
// so that both meet the same load of the machine, until the tool has perSide samples. Each trip
// returns whether it came back whole; only whole ones are timed in. A run with more failures than
// perSide stops there rather than spinning on. Returns the failures.
template <typename ToolTrip, typename BareTrip>
int MeasureInterleaved(int perSide, int block, ToolTrip&& toolTrip, BareTrip&& bareTrip,
                       std::vector<double>& viaTool, std::vector<double>& bare) {
  using Clock = std::chrono::steady_clock;
  viaTool.reserve(static_cast<std::size_t>(perSide));
  bare.reserve(static_cast<std::size_t>(perSide));
  int failures = 0;
  const auto timed = [&](auto& trip, std::vector<double>& samples) {
    for (int i = 0; i < block; ++i) {
      const auto start = Clock::now();
      const bool ok = trip();
      const auto end = Clock::now();
      if (ok)
        samples.push_back(Micros(end - start));
      else
        ++failures;
    }
  };
  while (static_cast<int>(viaTool.size()) < perSide && failures <= perSide) {
    timed(toolTrip, viaTool);
    timed(bareTrip, bare);
  }
  return failures;
}

}  // namespace kiv::bench
