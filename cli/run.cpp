#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/diagnose.h"
#include "cli/exit_codes.h"
#include "cli/machine_result.h"
#include "cli/metrics_file.h"
#include "cli/password.h"
#include "cli/report.h"
#include "cli/safe_text.h"
#include "cli/selection.h"
#include "cli/text_output.h"
#include "kiv/version.h"
#include "port/interface_path.h"
#include "protocol/sequence_start.h"

namespace kiv::cli {

namespace {

// How long a machine whose port broke is looked for before it counts as still there.
constexpr std::int64_t UnplugNoticeUs = 500000;

}  // namespace

Discovery Discover(MachinePlatform& platform) {
  Discovery discovery;
  std::vector<MachineInfo>& found = discovery.found;
  const std::unique_ptr<PortLayer> ports =
      platform.MakePorts(platform.MakeLister(), WidePortTableSize);
  const std::int32_t count = ports->EnumeratePorts();
  discovery.error.assign(ports->DiscoveryError());
  discovery.leftOut = ports->LeftOut();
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
    info.serial = MachineSerial(ports->Serial(i), entry.interfacePath);
    info.productId = entry.productId;
    info.discoveryNode = ports->Node(i);
    found.push_back(std::move(info));
  }
  return discovery;
}

namespace {

// A clock fault outranks other failures wherever it stands: with a silent machine first and a
// faulty clock second, the result is still ExitClockFault. A listing succeeds whatever state its
// machines are in.
int ExitCodeOf(const std::vector<MachineResult>& results, Command command) {
  if (command == Command::List) return ExitSuccess;
  bool failed = false;
  for (const MachineResult& r : results) {
    if (r.failure.kind == "clock-fault") return ExitClockFault;
    failed = failed || r.failure.Failed();
  }
  return failed ? ExitMachineFailed : ExitSuccess;
}

// What the run reports on standard output must arrive: a report that was lost fails the run.
int WriteReport(const RunEnvironment& env, const std::string& text, int exitCode) {
  errno = 0;
  if (WriteText(env.out, text)) return exitCode;
  const int error = errno;
  WriteText(env.err, std::string("kivrtc: the report cannot be written to standard output") +
                         (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                         "\n");
  return exitCode == ExitSuccess ? ExitMachineFailed : exitCode;
}

int Finish(const RunEnvironment& env, bool json, const RunResults& run) {
  WriteText(env.err, LeftOutLines(run.leftOut));
  if (!run.error.empty()) WriteText(env.err, "kivrtc: " + run.error + "\n");
  WriteText(env.err, run.notes);
  WriteText(env.err, ErrorLines(run.command, run.machines));
  return WriteReport(
      env,
      json ? JsonReport(run.command, run.machines, run.exitCode, run.error, run.leftOut)
           : TextReport(run.command, run.machines),
      run.exitCode);
}

// A machine that stopped answering because its port broke under it, and that the system then
// no longer lists, was unplugged: it is said so, not as one that does not answer. The system
// takes its interface away a moment after the port breaks, so it is looked for a few times.
void SayIfUnplugged(MachinePlatform& platform, PcClock& clock, const MachineSession& session,
                    MachineResult& result) {
  if ((result.failure.kind != "no-answer" && result.failure.kind != "time-limit") ||
      !session.PortBroke())
    return;
  const std::int64_t until = clock.SteadyUs() + UnplugNoticeUs;
  for (;;) {
    const Discovery now = Discover(platform);
    if (std::none_of(now.found.begin(), now.found.end(), [&](const MachineInfo& m) {
          return m.interfacePath == result.info.interfacePath;
        })) {
      result.failure = {"unplugged", "", "the machine was unplugged"};
      return;
    }
    const std::int64_t at = clock.SteadyUs();
    if (at >= until) return;
    clock.SleepUntilSteadyUs(std::min(until, at + UnplugNoticeUs / 10));
  }
}

// Where each machine's drift is kept, and a note for the machines that share a serial.
void KeyMachines(const std::vector<MachineInfo>& found, drift::StateStore* store,
                 std::vector<drift::StateKey>& keys, std::string& notes) {
  std::vector<drift::MachinePlace> places;
  for (const MachineInfo& info : found)
    places.push_back({info.serial, info.interfacePath, info.label});
  keys =
      store != nullptr ? store->KeysFor(places) : drift::StateStore(std::string()).KeysFor(places);
  std::vector<std::string> said;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!keys[i].sharedSerial || found[i].serial.empty() ||
        std::find(said.begin(), said.end(), found[i].serial) != said.end())
      continue;
    said.push_back(found[i].serial);
    std::string ports;
    for (std::size_t j = 0; j < found.size(); ++j)
      if (found[j].serial == found[i].serial) ports += (ports.empty() ? "" : ", ") + found[j].label;
    std::string serial;
    AppendDisplayText(serial, found[i].serial);
    notes += "kivrtc: the machines on " + ports + " share the serial " + serial +
             "; each keeps a drift state of its own, told apart by its port\n";
  }
}

// `drift --all`: the states kept of machines that this run did not find.
void AddKeptStates(const Options& options, drift::StateStore& store,
                   const std::vector<drift::StateKey>& keys, std::int64_t nowUs, RunResults& run) {
  for (drift::KeptState& kept : store.LoadAll(run.notes)) {
    if (std::any_of(keys.begin(), keys.end(),
                    [&](const drift::StateKey& key) { return key.fileName == kept.fileName; }))
      continue;
    MachineResult result;
    result.pluggedIn = false;
    result.info.label = kept.state.port;
    result.info.serial = kept.state.serial;
    result.info.productId = kept.state.product;
    result.info.interfacePath = kept.state.path;
    result.stateKey = {kept.state.serial, kept.fileName, false};
    result.drift = FactsOf(kept.state, nowUs, LimitOf(options));
    run.machines.push_back(std::move(result));
  }
}

// Fills run up to the point where it ends, early on a run-level error.
void Work(const Options& options, const RunEnvironment& env, drift::StateStore* store,
          RunResults& run) {
  const auto stop = [&run](int exitCode, const std::string& error) {
    run.exitCode = exitCode;
    run.error = error;
  };
  // Refused before any machine is worked: the run would only spoil what stands there.
  if (options.metricsFile) {
    if (const std::string problem = MetricsPathProblem(*options.metricsFile); !problem.empty())
      return stop(ExitBadUsage, problem);
  }
  PasswordResult password;
  if (options.command == Command::Sync || options.command == Command::Reset) {
    password = LoadPassword(options.passwordFiles);
    if (!password.problem.empty()) return stop(ExitBadUsage, password.problem);
  }

  const Discovery discovery = Discover(env.platform);
  const std::vector<MachineInfo>& found = discovery.found;
  // `drift --all` tells what is kept, plugged in or not.
  const bool keptToo = options.command == Command::Drift && options.all && store != nullptr;
  if (!discovery.error.empty() && !keptToo) return stop(ExitNoMachine, discovery.error);
  if (!discovery.error.empty()) run.notes += "kivrtc: " + discovery.error + "\n";
  run.leftOut = discovery.leftOut;
  std::vector<drift::StateKey> keys;
  KeyMachines(found, store, keys, run.notes);
  if (keptToo && found.empty()) {
    AddKeptStates(options, *store, keys, env.clock.NowUs(), run);
    if (run.machines.empty()) return stop(ExitNoMachine, "no machine found, and no drift kept");
    run.exitCode = ExitSuccess;
    return;
  }

  const CommandContext context{options, env.clock, env.localTime, password.password.Key(), store};
  // One sequence for the run, from a fresh start: a late reply meant for an earlier run then
  // fails the sequence check, and no machine sees a number twice.
  LinkSequence sequence(FreshSequenceStart());
  const auto deviceIds = [&] {
    std::vector<std::optional<std::string>> ids(found.size());
    ForEachMachine(found.size(), [&](std::size_t i) {
      MachineSession session(env.platform, found[i], sequence, env.clock);
      session.WaitForHeldPort(options.waitSeconds * UsPerSecond);
      Failure failure;
      std::string text;
      if (session.Open(failure) && session.QueryText(GetDevID, text, failure)) ids[i] = text;
    });
    return ids;
  };
  const Selection selection = SelectMachines(found, options, deviceIds);
  if (selection.exitCode != 0) return stop(selection.exitCode, selection.error);

  std::vector<MachineResult>& results = run.machines;
  results.resize(selection.chosen.size());
  ForEachMachine(results.size(), [&](std::size_t i) {
    MachineResult& result = results[i];
    result.info = selection.chosen[i];
    result.stateKey = keys[static_cast<std::size_t>(result.info.index)];
    MachineSession session(env.platform, result.info, sequence, env.clock);
    session.WaitForHeldPort(options.waitSeconds * UsPerSecond);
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
      case Command::Diagnose:
        break;
    }
    SayIfUnplugged(env.platform, env.clock, session, result);
  });
  run.exitCode = ExitCodeOf(results, options.command);
  if (keptToo) AddKeptStates(options, *store, keys, env.clock.NowUs(), run);
}

}  // namespace

RunResults RunMachines(const Options& options, const RunEnvironment& env) {
  RunResults run;
  run.command = options.command;
  std::string why;
  const std::string directory = StateDirectoryOf(options, why);
  std::optional<drift::StateStore> store;
  if (!directory.empty()) store.emplace(directory);
  Work(options, env, store ? &*store : nullptr, run);
  // A run refused for its usage (its password, its metrics file) measured nothing: a metrics
  // file written now would only say every known machine is down.
  if ((options.command == Command::Offset || options.command == Command::Sync ||
       options.command == Command::Reset) &&
      run.exitCode != ExitBadUsage) {
    if (!store) run.notes += "kivrtc: drift not kept: " + why + "\n";
    RecordRun(options, store ? &*store : nullptr, run.machines, env.clock, run.notes);
  }
  for (const MachineResult& r : run.machines) run.notes += r.driftNotes;
  return run;
}

int RunKivrtc(const std::vector<std::string>& arguments, const RunEnvironment& env) {
  const ParsedOptions parsed = ParseOptions(arguments);
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    WriteText(env.err, "kivrtc: " + parsed.error + "\nTry 'kivrtc --help'.\n");
    if (json)
      return WriteReport(env, JsonReport(parsed.named, {}, ExitBadUsage, parsed.error),
                         ExitBadUsage);
    return ExitBadUsage;
  }
  if (options.command == Command::Help) return WriteReport(env, UsageText, ExitSuccess);
  if (options.command == Command::Version)
    return WriteReport(env, std::string("kivrtc ") + ProjectVersion + "\n", ExitSuccess);
  if (options.command == Command::Diagnose) {
    // A report of what was found, failures included: it fails only when it is not written.
    const Diagnosis diagnosis = Diagnose(env);
    return WriteReport(env, options.json ? DiagnosisJson(diagnosis) : DiagnosisText(diagnosis),
                       ExitSuccess);
  }
  return Finish(env, options.json, RunMachines(options, env));
}

}  // namespace kiv::cli
