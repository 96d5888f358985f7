// libFuzzer target: arbitrary bytes, as one or more reads, into a simulated machine.
#include <cstdint>
#include <cstdio>

#include "tests/fuzz/simulator_requests_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  kiv::test::FeedSimulatorRequests(data, size, sink);
  return 0;
}
