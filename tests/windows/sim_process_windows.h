// Runs kiv-rtc-sim.exe --register as a child process and waits for its readiness line;
// stops it through its stop event, so that it removes what it registered.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kiv::test {

// A Unix path from the build as Wine's programs reach it (drive Z:, backslashes).
std::string WindowsPathOf(std::string path);

// Starts program with args (UTF-8), each quoted, its standard output and error on the given handles
// (which it inherits). command receives the command line, for messages.
bool StartChild(const std::string& program, const std::vector<std::string>& args, HANDLE out,
                HANDLE err, PROCESS_INFORMATION& process, std::string& command);

class WindowsSim {
 public:
  WindowsSim() = default;
  WindowsSim(const WindowsSim&) = delete;
  WindowsSim& operator=(const WindowsSim&) = delete;
  ~WindowsSim() { Stop(); }

  // args follow "--register". False, with Output() saying why, when it did not get ready.
  bool Start(const std::vector<std::string>& args, DWORD readyTimeoutMs = 20000);
  // Waits until its output holds text (lines it printed after ready too).
  bool WaitFor(const std::string& text, DWORD timeoutMs);
  // Takes what it printed within timeoutMs into Output(); false when nothing came.
  bool Poll(DWORD timeoutMs) { return ReadSome(timeoutMs); }
  // The exit code, or -1 when nothing ran.
  int Stop(DWORD timeoutMs = 10000);

  const std::string& Output() const { return output_; }

  // The program the build made, as Windows names it.
  static std::string BinaryPath();

 private:
  bool ReadSome(DWORD timeoutMs);

  PROCESS_INFORMATION process_{};
  HANDLE output_pipe_ = nullptr;
  std::string output_;
};

}  // namespace kiv::test
