// What the agent does on an event: kivrtc's own measured sync (`kivrtc sync --if-off 10`) of
// the machine that arrived, or of every machine, and a log line for each machine.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_log.h"
#include "cli/run.h"

namespace kiv::agent {

// A machine whose clock is this close to the PC's is left alone.
inline constexpr int AgentIfOffMs = 10;

struct AgentOptions {
  bool stop = false;       // --stop: end the agent of this session
  bool removeLog = false;  // --remove-log (with --stop): and remove its log
  std::optional<std::string> passwordFile;
  std::string error;  // a command line that is not sound
};

AgentOptions ParseAgentOptions(const std::vector<std::string>& arguments);

struct AgentCheck {
  std::string event;    // what the log says happened
  std::string machine;  // the interface path of the machine that arrived; empty: every machine
};

std::vector<std::string> CheckArguments(const AgentCheck& check, const AgentOptions& options);

// kivrtc's output as log lines: one per line, a continuation line (it begins with a space)
// joined to the one before it, the program's "kivrtc: " left off.
std::vector<std::string> ReportLines(std::string_view output);

// Local time as the log shows it: 2026-12-25 01:45:22.123.
std::string LogStamp(cli::PcClock& clock);

struct CheckOutcome {
  int exitCode = 0;
  std::vector<std::string> lines;  // the log's lines, with time and event
};

// Runs the check through kivrtc's command with its output in capture (an empty file, read
// back from its start).
CheckOutcome RunCheck(const AgentCheck& check, const AgentOptions& options,
                      const cli::RunEnvironment& environment, std::FILE* capture);

}  // namespace kiv::agent
