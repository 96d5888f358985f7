#include "tests/support/time_shift.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kiv::test {

std::string TimeShift::Library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/faketime/libfaketime.so.1"})
    if (std::filesystem::exists(path)) return path;
  return {};
}

TimeShift::TimeShift(const std::string& directory)
    : file_(directory + "/time-shift"), library_(Library()) {
  if (library_.empty()) why_ = "libfaketime is not installed (apt-get install faketime)";
  Write();
}

std::vector<std::string> TimeShift::SimArgs(std::vector<std::string> args) const {
  args.insert(args.end(), {"--time-shift-file", file_});
  return args;
}

std::vector<std::string> TimeShift::Env() const {
  std::string asan = "ASAN_OPTIONS=";
  if (const char* own = std::getenv("ASAN_OPTIONS"); own != nullptr && own[0] != '\0')
    asan += std::string(own) + ":";
  // Preloaded before the sanitizer's runtime, which would otherwise refuse to start.
  asan += "verify_asan_link_order=0";
  return {"LD_PRELOAD=" + library_, "FAKETIME=+" + std::to_string(seconds_),
          // Parsed once: a run never lasts this long.
          "FAKETIME_CACHE_DURATION=86400", "FAKETIME_DONT_RESET=1", asan};
}

void TimeShift::Advance(int seconds) {
  seconds_ += seconds;
  Write();
}

void TimeShift::Write() const {
  // In place: the simulator has it mapped. 8 bytes, little-endian microseconds.
  const std::int64_t us = std::int64_t{seconds_} * 1'000'000;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(us) >> (8 * i));
  std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(file_, std::ios::binary | std::ios::out | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace kiv::test
