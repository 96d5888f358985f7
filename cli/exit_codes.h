// The exit codes of kivrtc; scripts and the systemd unit depend on them.
#pragma once

namespace kiv::cli {

enum ExitCode : int {
  ExitSuccess = 0,
  ExitMachineFailed = 1,  // at least one selected machine failed
  ExitBadUsage = 2,       // bad options, an ambiguous or missing selection
  ExitNoMachine = 3,      // no machine found, or none matches the selection
  ExitClockFault = 4,     // a machine reported a failed clock (weekday 255)
};

}  // namespace kiv::cli
