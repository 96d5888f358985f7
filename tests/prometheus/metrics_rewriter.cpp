// Rewrites a metrics file COUNT times, INTERVAL_MS apart, through kivrtc's own writer, so that
// a test can scrape node_exporter meanwhile: usage metrics_rewriter PATH COUNT INTERVAL_MS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/metrics_file.h"

// Exits with 2 on wrong usage, 1 as soon as a write fails and 0 after the last round.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: metrics_rewriter PATH COUNT INTERVAL_MS\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
  std::vector<kiv::cli::MachineResult> results(8);
  for (int i = 0; i < 8; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "RW%04d", i + 1);
    results[i].info.serial = text;
    std::snprintf(text, sizeof text, "USB%03d", i + 100);
    results[i].info.label = text;
    results[i].info.productId = "a001";
    results[i].deviceId = "KIV-RTC-SIM-" + std::to_string(i + 1);
    // The quotes and the line break are characters that label values in the Prometheus text format
    // must escape.
    results[i].name = "Rewritten \"machine\"\n" + std::to_string(i + 1);
  }
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; n < count; ++n) {
    // Each round moves each offset by 0.001 and the machines lie 1 apart: round 2 gives machine
    // index 3 the value 3.002.
    for (int i = 0; i < 8; ++i) results[i].offset = kiv::cli::OffsetMeasure{0.001 * n + i, 0.1, {}};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string error;
    if (!kiv::cli::WriteMetricsFile(
            argv[1], results, false, "",
            std::chrono::duration_cast<std::chrono::microseconds>(now).count(), error)) {
      std::fprintf(stderr, "metrics_rewriter: %s\n", error.c_str());
      return 1;
    }
    // The deadline advances from the previous deadline, so the time a write takes does not add to
    // the interval. After a slow write sleep_until returns at once until the schedule is caught
    // up.
    next += interval;
    std::this_thread::sleep_until(next);
  }
  return 0;
}
