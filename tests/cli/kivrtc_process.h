// Runs the built kivrtc as a child process and collects its exit code, output and time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kiv::test {

struct KivrtcRun {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the process
};

// What a test does while the program runs (watch it, kill it), given its process id.
using WhileRunning = std::function<void(pid_t)>;

// env: "NAME=value" entries added to (or replacing in) the test's own environment.
KivrtcRun RunKivrtc(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& env = {}, const WhileRunning& meanwhile = {});

// Any program, started the same way (for a baseline).
KivrtcRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& env = {}, const WhileRunning& meanwhile = {});

// The built kivrtc, or the program KIV_BENCH_KIVRTC names (a benchmark's other build).
std::string KivrtcBinary();

}  // namespace kiv::test
