// kivrtc: the machines' clocks from the command line.
#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"
#ifdef _WIN32
#include "platform/wide_text.h"
#endif

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away (kivrtc list | head) must not kill a run that is setting clocks.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  // UTF-8 from the wide command line: a password file may be named outside the ANSI code page.
  static_cast<void>(argc);
  static_cast<void>(argv);
  std::vector<std::string> arguments = kiv::Utf8Arguments();
#else
  std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
  const std::unique_ptr<kiv::cli::MachinePlatform> platform = kiv::cli::MakeSystemPlatform();
  kiv::SystemClock localTime;
  const kiv::cli::RunEnvironment environment{*platform, kiv::SystemPcClock(), localTime, stdout,
                                             stderr};
  return kiv::cli::RunKivrtc(arguments, environment);
}
