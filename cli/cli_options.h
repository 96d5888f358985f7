// The command line of kivrtc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv::cli {

enum class Command { List, Read, Offset, Sync, Reset, Drift, Diagnose, Help, Version };

struct Options {
  Command command = Command::Help;
  std::vector<std::string> machines;  // --machine, repeatable
  bool all = false;
  bool json = false;
  bool yes = false;
  int phaseMs = 0;             // --phase: where in the PC's second the set is sent
  std::optional<int> ifOffMs;  // --if-off: set only beyond this offset
  int toleranceMs = 10;        // --tolerance: a set succeeds only this close to its aim
  int waitSeconds = 0;         // --wait: how long a port another program holds is waited for
  // --password-file, repeatable: the first of them that exists counts
  std::vector<std::string> passwordFiles;
  std::optional<std::string> stateDir;     // --state-dir: where the drift state is kept
  std::optional<std::string> metricsFile;  // --metrics-file: offset and sync write it
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is sound; safe to print
  // The command the line names, also when it is refused; none when it names none.
  std::optional<Command> named;
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

const char* CommandName(Command command);
extern const char UsageText[];

}  // namespace kiv::cli
