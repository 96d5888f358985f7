// kivrtc: the machines' clocks from the command line.
#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away (kivrtc list | head) must not kill a run that is setting clocks.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::unique_ptr<kiv::cli::MachinePlatform> platform = kiv::cli::MakeSystemPlatform();
  kiv::SystemClock localTime;
  const kiv::cli::RunEnvironment environment{*platform, kiv::cli::SystemPcClock(), localTime,
                                             stdout, stderr};
  return kiv::cli::RunKivrtc(arguments, environment);
}
