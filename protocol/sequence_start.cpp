#include "protocol/sequence_start.h"

#include <chrono>
#include <random>

namespace kiv {

namespace {

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

std::uint32_t FreshSequenceStart() {
  std::uint64_t seed = 0;
  try {
    std::random_device source;
    seed = (std::uint64_t{source()} << 32) ^ source();
  } catch (...) {
    // No random source: the clock alone still differs between runs.
  }
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(Mix(seed ^ static_cast<std::uint64_t>(ticks)));
}

}  // namespace kiv
