#include "agent/agent_checks.h"

#include <algorithm>
#include <cstdio>

#include "simulator/civil_time.h"

namespace kiv::agent {

AgentOptions ParseAgentOptions(const std::vector<std::string>& arguments) {
  AgentOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--stop") {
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
                      " (kivrtc-agent [--password-file F] | --stop [--remove-log])";
    }
    if (!options.error.empty()) break;
  }
  if (options.error.empty() && options.removeLog && !options.stop)
    options.error = "--remove-log belongs to --stop";
  return options;
}

std::vector<std::string> CheckArguments(const AgentCheck& check, const AgentOptions& options) {
  std::vector<std::string> arguments{"sync", "--if-off", std::to_string(AgentIfOffMs)};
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

std::vector<std::string> ReportLines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    std::string_view line = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("kivrtc: ")) line.remove_prefix(8);
    if (line.empty()) continue;
    if (line.front() == ' ' && !lines.empty()) {
      while (line.starts_with(' ')) line.remove_prefix(1);
      lines.back() += "; ";
      lines.back() += line;
    } else {
      lines.emplace_back(line);
    }
  }
  return lines;
}

std::string LogStamp(cli::PcClock& clock) {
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
                      const cli::RunEnvironment& environment, std::FILE* capture) {
  CheckOutcome outcome;
  cli::RunEnvironment captured = environment;
  captured.out = capture;
  captured.err = capture;
  outcome.exitCode = cli::RunKivrtc(CheckArguments(check, options), captured);
  std::string output;
  std::fflush(capture);
  std::rewind(capture);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, capture)) > 0;)
    output.append(chunk, got);
  std::string head = LogStamp(environment.clock) + " " + check.event;
  if (!check.machine.empty()) head += " " + check.machine;
  head += ": ";
  for (const std::string& line : ReportLines(output)) outcome.lines.push_back(head + line);
  if (outcome.lines.empty())
    outcome.lines.push_back(head + "no report (exit " + std::to_string(outcome.exitCode) + ")");
  return outcome;
}

}  // namespace kiv::agent
