#include "cli/run.h"

#include <algorithm>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/machine_result.h"
#include "cli/password.h"
#include "cli/report.h"
#include "cli/selection.h"
#include "kiv/version.h"
#include "port/interface_path.h"

namespace kiv::cli {

namespace {

// One thread per machine: each has its own session, so nothing mutable is shared.
template <typename Work>
void ForEachMachine(std::size_t count, const Work& work) {
  if (count == 1) {
    work(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
}

std::vector<MachineInfo> Discover(MachinePlatform& platform, std::string& error) {
  std::vector<MachineInfo> found;
  const std::unique_ptr<PortLayer> ports = platform.MakePorts();
  const std::int32_t count = ports->EnumeratePorts();
  error.assign(ports->DiscoveryError());
  for (std::int32_t i = 0; i < count; ++i) {
    const PortEntry& entry = *ports->GetPortEntry(i);
    MachineInfo info;
    info.index = i;
    info.portNumber = entry.portNumber;
    char label[8];
    std::snprintf(label, sizeof label, "USB%03d", entry.portNumber);
    info.label = label;
    info.node = platform.NodeOf(entry);
    info.interfacePath = entry.interfacePath;
    info.serial = SerialOf(entry.interfacePath);
    info.productId = entry.productId;
    found.push_back(std::move(info));
  }
  return found;
}

int ExitCodeOf(const std::vector<MachineResult>& results, Command command) {
  if (command == Command::List) return ExitSuccess;
  bool failed = false;
  for (const MachineResult& r : results) {
    if (r.failure.kind == "clock-fault") return ExitClockFault;
    failed = failed || r.failure.Failed();
  }
  return failed ? ExitMachineFailed : ExitSuccess;
}

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int Finish(const RunEnvironment& env, const Options& options, std::vector<MachineResult> results,
           int exitCode, const std::string& error) {
  const Command command = options.command;
  const bool json = options.json;
  std::string notes;
  if (command == Command::Offset || command == Command::Sync)
    RecordRun(options, results, env.clock, notes);
  for (const MachineResult& r : results) notes += r.driftNotes;
  if (!error.empty()) Write(env.err, "kivrtc: " + error + "\n");
  Write(env.err, notes);
  Write(env.err, ErrorLines(command, results));
  Write(env.out,
        json ? JsonReport(command, results, exitCode, error) : TextReport(command, results));
  return exitCode;
}

}  // namespace

int RunKivrtc(const std::vector<std::string>& arguments, const RunEnvironment& env) {
  const ParsedOptions parsed = ParseOptions(arguments);
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    Write(env.err, "kivrtc: " + parsed.error + "\nTry 'kivrtc --help'.\n");
    if (json) Write(env.out, JsonReport(options.command, {}, ExitBadUsage, parsed.error));
    return ExitBadUsage;
  }
  if (options.command == Command::Help) {
    Write(env.out, UsageText);
    return ExitSuccess;
  }
  if (options.command == Command::Version) {
    Write(env.out, std::string("kivrtc ") + ProjectVersion + "\n");
    return ExitSuccess;
  }

  PasswordResult password;
  if (options.command == Command::Sync || options.command == Command::Reset) {
    password = LoadPassword(options.passwordFile);
    if (!password.problem.empty()) return Finish(env, options, {}, ExitBadUsage, password.problem);
  }

  std::string discoveryError;
  const std::vector<MachineInfo> found = Discover(env.platform, discoveryError);
  if (!discoveryError.empty()) return Finish(env, options, {}, ExitNoMachine, discoveryError);

  const CommandContext context{options, env.clock, env.localTime, password.password.Key()};
  const auto deviceIds = [&] {
    std::vector<std::optional<std::string>> ids(found.size());
    ForEachMachine(found.size(), [&](std::size_t i) {
      MachineSession session(env.platform, found[i]);
      Failure failure;
      std::string text;
      if (session.Open(failure) && session.QueryText(GetDevID, text, failure)) ids[i] = text;
    });
    return ids;
  };
  const Selection selection = SelectMachines(found, options, deviceIds);
  if (selection.exitCode != 0) return Finish(env, options, {}, selection.exitCode, selection.error);

  std::vector<MachineResult> results(selection.chosen.size());
  ForEachMachine(results.size(), [&](std::size_t i) {
    MachineResult& result = results[i];
    result.info = selection.chosen[i];
    MachineSession session(env.platform, result.info);
    switch (options.command) {
      case Command::List:
        ListMachine(session, context, result);
        break;
      case Command::Read:
        ReadMachine(session, context, result);
        break;
      case Command::Offset:
        OffsetMachine(session, context, result);
        break;
      case Command::Sync:
        SyncMachine(session, context, result);
        break;
      case Command::Reset:
        ResetMachine(session, context, result);
        break;
      case Command::Drift:
        DriftMachine(session, context, result);
        break;
      case Command::Help:
      case Command::Version:
        break;
    }
  });
  return Finish(env, options, results, ExitCodeOf(results, options.command), {});
}

}  // namespace kiv::cli
