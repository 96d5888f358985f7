// What the agent does on an event: kivrtc's own measured sync (`kivrtc sync --if-off 10`) of
// the machine that arrived, or of every machine, and a log line for each machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_log.h"
#include "cli/run.h"

namespace kiv::agent {

// A machine whose clock is this close to the PC's is left alone.
inline constexpr int AgentIfOffMs = 10;
// A machine that another program has open (a script's kivrtc.exe, the metrics task) is waited
// for this long before the check logs it as in use; the window holds it for longer.
inline constexpr int AgentWaitSeconds = 30;

// Lines shorter than a console's 80 columns.
inline constexpr char AgentUsage[] =
    "Usage: kivrtc-agent [--password-file F]\n"
    "       kivrtc-agent --stop [--remove-log]\n"
    "       kivrtc-agent --help\n"
    "Runs in the background of the user's session, without a window: sets a machine\n"
    "when it is plugged in, and checks every machine when the PC's time or time zone\n"
    "changes, as \"kivrtc sync --if-off 10\" does. One agent runs per session. It\n"
    "writes one line per machine and event to %LOCALAPPDATA%\\kivRtcUtil\\agent.log\n"
    "and never opens a box.\n"
    "\n"
    "  --password-file F   the ClockSetPassword is the first line of F\n"
    "  --stop              end this session's agent\n"
    "  --remove-log        with --stop: and remove its log\n"
    "  --help              this text\n";

struct AgentOptions {
  bool help = false;       // --help: the usage, and nothing else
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

// A run's log lines, one per line kivrtc would print, in its order (its diagnostics, then its
// report) and without its "kivrtc: "; a message's further lines are joined to it with "; ".
std::vector<std::string> ResultLines(const cli::RunResults& run);

// Local time as the log shows it: 2026-12-25 01:45:22.123.
std::string LogStamp(PcClock& clock);

struct CheckOutcome {
  int exitCode = 0;
  std::vector<std::string> lines;  // the log's lines, with time and event
};

// Runs the check through kivrtc's command; environment's streams are not used.
CheckOutcome RunCheck(const AgentCheck& check, const AgentOptions& options,
                      const cli::RunEnvironment& environment);

}  // namespace kiv::agent
