// Runs the built kivrtc as a child process and collects its exit code, output and time.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

struct KivrtcRun {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
  double seconds = 0;
};

// env: "NAME=value" entries added to (or replacing in) the test's own environment.
KivrtcRun RunKivrtc(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& env = {});

// Any program, started the same way (for a baseline).
KivrtcRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& env = {});

std::string KivrtcBinary();

}  // namespace kiv::test
