#include "agent/agent_checks.h"

#include <algorithm>
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/report.h"
#include "timing/civil_time.h"

namespace kiv::agent {

AgentOptions ParseAgentOptions(const std::vector<std::string>& arguments) {
  AgentOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--stop") {
      options.stop = true;
    } else if (word == "--remove-log") {
      options.removeLog = true;
    } else if (word == "--password-file" && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
      options.passwordFile = arguments[++i];
    } else if (word.starts_with("--password-file=") && word.size() > 16) {
      options.passwordFile = word.substr(16);
    } else if (word == "--password-file" || word == "--password-file=") {
      options.error = "--password-file needs a file";
    } else {
      options.error = "unknown argument " + word +
                      " (kivrtc-agent [--password-file F] | --stop [--remove-log] | --help)";
    }
    if (!options.error.empty()) break;
  }
  if (options.error.empty() && options.removeLog && !options.stop)
    options.error = "--remove-log belongs to --stop";
  return options;
}

std::vector<std::string> CheckArguments(const AgentCheck& check, const AgentOptions& options) {
  std::vector<std::string> arguments{"sync", "--if-off", std::to_string(AgentIfOffMs), "--wait",
                                     std::to_string(AgentWaitSeconds)};
  if (check.machine.empty()) {
    arguments.emplace_back("--all");
  } else {
    arguments.emplace_back("--machine");
    arguments.push_back(check.machine);
  }
  if (options.passwordFile) {
    arguments.emplace_back("--password-file");
    arguments.push_back(*options.passwordFile);
  }
  return arguments;
}

namespace {

// Calls take with each line of text, without its end.
template <typename Take>
void ForEachLine(std::string_view text, const Take& take) {
  while (!text.empty()) {
    // Without a further '\n', find gives npos and the line runs to the end of the text. "a\n\nb"
    // yields "a", "" and "b"; a final '\n' yields no extra line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    take(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// A message as one log line: "found:\n  USB000 serial a" becomes "found:; USB000 serial a".
void AddMessage(std::vector<std::string>& lines, std::string_view message) {
  std::string line;
  ForEachLine(message, [&line](std::string_view part) {
    while (part.starts_with(' ')) part.remove_prefix(1);
    // Leaves only this part out, so blank lines put no doubled "; " into the result.
    if (part.empty()) return;
    if (!line.empty()) line += "; ";
    line += part;
  });
  // A message without text adds no line, so callers may pass an empty one.
  if (!line.empty()) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> ResultLines(const cli::RunResults& run) {
  std::vector<std::string> lines;
  for (const LeftOutInterface& item : run.leftOut) AddMessage(lines, cli::LeftOutText(item));
  AddMessage(lines, run.error);
  // Each note is a line of its own, with the program's name.
  ForEachLine(run.notes, [&lines](std::string_view note) {
    if (note.starts_with("kivrtc: ")) note.remove_prefix(8);
    AddMessage(lines, note);
  });
  for (const cli::MachineResult& machine : run.machines)
    AddMessage(lines, cli::MachineErrorText(run.command, machine));
  for (const cli::MachineResult& machine : run.machines)
    AddMessage(lines, cli::MachineReportText(run.command, machine));
  return lines;
}

std::string LogStamp(PcClock& clock) {
  const std::int64_t local = clock.LocalUs(clock.NowUs());
  const std::int64_t seconds = FloorDiv(local, MicrosPerSecond);
  const CivilDateTime t = CivilFromSeconds(seconds);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02u-%02u %02u:%02u:%02u.%03d",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                static_cast<int>((local - seconds * MicrosPerSecond) / 1000));
  return stamp;
}

CheckOutcome RunCheck(const AgentCheck& check, const AgentOptions& options,
                      const cli::RunEnvironment& environment) {
  CheckOutcome outcome;
  const cli::ParsedOptions parsed = cli::ParseOptions(CheckArguments(check, options));
  std::vector<std::string> lines;
  if (parsed.error.empty()) {
    const cli::RunResults run = cli::RunMachines(parsed.options, environment);
    outcome.exitCode = run.exitCode;
    lines = ResultLines(run);
  } else {
    outcome.exitCode = cli::ExitBadUsage;
    lines.push_back(parsed.error);
  }
  // Stamped once, after the run: all lines of a check share the time it ended.
  std::string head = LogStamp(environment.clock) + " " + check.event;
  if (!check.machine.empty()) head += " " + check.machine;
  head += ": ";
  for (const std::string& line : lines) outcome.lines.push_back(head + line);
  // A run that reports nothing still leaves one line, so the outcome is never without a trace.
  if (outcome.lines.empty())
    outcome.lines.push_back(head + "no report (exit " + std::to_string(outcome.exitCode) + ")");
  return outcome;
}

}  // namespace kiv::agent
