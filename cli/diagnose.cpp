#include "cli/diagnose.h"

#include <algorithm>
#include <memory>

#include "cli/clock_timing.h"
#include "protocol/sequence_start.h"

namespace kiv::cli {

namespace {

struct ScratchFile {
  std::FILE* file = OpenScratchFile();
  ~ScratchFile() {
    if (file != nullptr) std::fclose(file);
  }
  // What was written since from.
  std::string Since(long from) const {
    if (file == nullptr) return {};
    std::fflush(file);
    std::fseek(file, from, SEEK_SET);
    std::string text;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fseek(file, 0, SEEK_END);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  long At() const { return file != nullptr ? std::ftell(file) : 0; }
};

void Record(MachineSession& session, PcClock& clock, const ScratchFile& scratch, int command,
            int number, MachineDiagnosis& machine) {
  ExchangeRecord record;
  record.command = command;
  record.number = number;
  const long before = scratch.At();
  std::string reply;
  Failure ignored;
  session.Transcript().Start(clock);
  record.startUs = clock.SteadyUs();
  session.QueryText(command, reply, ignored);
  session.Transcript().Stop();
  const std::span<const PortStep> steps = session.Transcript().Steps();
  record.steps.assign(steps.begin(), steps.end());
  record.lostSteps = session.Transcript().Lost();
  record.answered = session.Channel().LastExchangeAnswered();
  record.replyBytes = static_cast<std::uint32_t>(reply.size());
  if (record.answered && command == ReadRTC && reply.size() == ClockRecordSize) {
    ClockRecord clockRecord{};
    std::copy_n(reply.data(), ClockRecordSize, clockRecord.Bytes());
    record.clock = clockRecord;
  } else if (record.answered) {
    record.text = std::move(reply);
  }
  record.diagnostic = scratch.Since(before);
  if (!record.answered) record.drained = session.Drain();
  machine.exchanges.push_back(std::move(record));
}

MachineDiagnosis DiagnoseMachine(const RunEnvironment& env, const MachineInfo& info,
                                 LinkSequence& sequence) {
  MachineDiagnosis machine;
  machine.info = info;
  MachineSession session(env.platform, info, sequence, env.clock, MachineSession::Transcribed::Yes);
  Failure failure;
  machine.opened = session.Open(failure);
  if (!machine.opened) {
    // As list says it: in use (another program holds it), unplugged, or cannot be opened.
    machine.open = failure.kind == "in-use"      ? "in use"
                   : failure.kind == "unplugged" ? "unplugged"
                                                 : "cannot be opened";
    if (!failure.reason.empty()) machine.open += " (" + failure.reason + ")";
    if (!failure.text.empty()) machine.open += ": " + failure.text;
    return machine;
  }
  machine.open = "opened";
  const ScratchFile scratch;
  if (scratch.file != nullptr) session.Channel().SetDiagnostics(scratch.file);
  machine.exchanges.reserve(2 + DiagnoseReadings);
  Record(session, env.clock, scratch, GetDevID, 0, machine);
  Record(session, env.clock, scratch, GetDevName, 0, machine);
  for (int k = 1; k <= DiagnoseReadings; ++k)
    Record(session, env.clock, scratch, ReadRTC, k, machine);
  // The first search finds the boundary; each next one starts just before the machine's next
  // second, a second later on the steady clock, and searches it finely from there.
  for (int k = 0; k < DiagnoseBoundaries; ++k) {
    Failure measureFailure;
    const std::int64_t now = env.clock.SteadyUs();
    std::int64_t start = now;
    BoundaryNear near = BoundaryNear::Unknown;
    if (!machine.boundaries.empty()) {
      start = machine.boundaries.back().boundarySteadyUs + 1000000 - VerifyLeadUs;
      while (start < now) start += 1000000;
      near = BoundaryNear::Expected;
    }
    const std::optional<OffsetMeasure> measure =
        MeasureOffset(session.Channel(), env.clock, start, {start + OffsetLimitUs, OffsetLimitUs},
                      measureFailure, near);
    if (!measure) {
      machine.boundaryError = measureFailure.text;
      break;
    }
    machine.boundaries.push_back(*measure);
  }
  return machine;
}

}  // namespace

Diagnosis Diagnose(const RunEnvironment& env) {
  Diagnosis diagnosis;
  diagnosis.system = ReadSystemFacts();
  diagnosis.clocks = ReadClockFacts(env.clock);
  const Discovery discovery = Discover(env.platform);
  diagnosis.error = discovery.error;
  diagnosis.leftOut = discovery.leftOut;
  // Each machine on a thread of its own, as the other commands work them: a boundary search
  // takes a second or two, and several machines would otherwise add theirs up.
  // One sequence for the run, from a fresh start, as for the other commands.
  LinkSequence sequence(FreshSequenceStart());
  diagnosis.machines.resize(discovery.found.size());
  ForEachMachine(discovery.found.size(), [&](std::size_t i) {
    diagnosis.machines[i] = DiagnoseMachine(env, discovery.found[i], sequence);
  });
  return diagnosis;
}

}  // namespace kiv::cli
