// What a subcommand found out about one machine, for the text and the JSON report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_options.h"
#include "cli/clock_timing.h"
#include "cli/drift_facts.h"
#include "cli/machine_session.h"
#include "drift/state_store.h"

namespace kiv::cli {

struct MachineResult {
  MachineInfo info;
  Failure failure;
  // list
  std::optional<std::string> deviceId;
  std::optional<std::string> name;
  // read (and the reading that showed a clock fault)
  std::optional<ClockRecord> clock;
  // offset
  std::optional<OffsetMeasure> offset;
  // sync
  SyncOutcome sync;
  // reset
  bool reset = false;
  // drift, list, and after offset and sync: what the state tells of its drift
  std::optional<DriftFacts> drift;
  std::string driftNotes;  // lines for stderr: a state file set aside
  // Where its drift is kept; the token of the set announced there (0: none).
  drift::StateKey stateKey;
  std::uint64_t intent = 0;
  std::optional<std::int64_t> resetAtUs;  // when the reset was sent
  // drift: a state kept of a machine that this run did not find.
  bool pluggedIn = true;
};

// What every subcommand gets besides its machine.
struct CommandContext {
  const Options& options;
  PcClock& clock;
  ClockSource& localTime;
  std::string_view key;                // the ClockSetPassword; empty for the reading subcommands
  drift::StateStore* store = nullptr;  // where the drift is kept; none when nowhere
};

// Before a set is sent (sync, reset): the machine's state holds its intent, so that a run
// killed after the set still parts the stretch there.
void AnnounceSet(const CommandContext& context, MachineResult& result);

// One file per subcommand; each works one machine through its own session.
void ListMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
void ReadMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
void OffsetMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
void SyncMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
void ResetMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
void DriftMachine(MachineSession& session, const CommandContext& context, MachineResult& result);
// With --metrics-file: the machine's device ID and name, for kivrtc_machine_info.
void QueryMetricsTexts(MachineSession& session, const CommandContext& context,
                       MachineResult& result);

}  // namespace kiv::cli
