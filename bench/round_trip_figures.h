// The median and 99th percentile of round-trip samples, in microseconds.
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

}  // namespace kiv::bench
