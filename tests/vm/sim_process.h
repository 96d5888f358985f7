// kiv-rtc-sim as a child process serving one gadget node, for the VM's tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kiv::vm {

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // Runs the simulator with --gadget gadgetNode and extra, and waits for its "ready" line.
  // environment: NAME=VALUE entries added to this process's environment.
  bool Start(const std::string& gadgetNode, const std::vector<std::string>& extra = {},
             const std::vector<std::string>& environment = {});
  // SIGTERM, then SIGKILL when it has not ended within a few seconds. The exit status, or
  // -1 when it was killed or never ran.
  int Stop();
  bool Running() const { return pid_ > 0; }
  // What it printed, and why Start failed.
  const std::string& Output() const { return output_; }
  const std::string& Error() const { return error_; }

 private:
  // Bytes read, 0 at the end of its output, -1 when nothing came within waitMs.
  int ReadOutput(int waitMs);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::string error_;
};

// The simulator built beside the tests.
const char* SimulatorPath();

}  // namespace kiv::vm
