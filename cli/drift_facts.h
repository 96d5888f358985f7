// What kivrtc knows of a machine's drift from its state: for `drift`, `list --json` and the
// metrics file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drift/drift_estimate.h"
#include "drift/drift_state.h"
#include "drift/state_store.h"

namespace kiv {
class PcClock;
}

namespace kiv::cli {

struct Options;
struct MachineResult;
struct CommandContext;

struct DriftFacts {
  drift::DriftEstimate estimate;
  std::optional<drift::LastSync> lastSync;
  std::uint64_t syncs = 0;
  std::int64_t atUs = 0;  // when the facts were taken (the prediction's time)
  std::optional<drift::DriftEstimate::Prediction> predicted;
  std::optional<std::int64_t> passesAt;  // when the predicted offset passes the limit
  double limitMs = 0;
};

DriftFacts FactsOf(const drift::DriftState& state, std::int64_t nowUs, double limitMs);

// The state directory of this run (--state-dir, else the default); empty with why when none.
std::string StateDirectoryOf(const Options& options, std::string& why);
// The limit that `drift` and the metrics tell when the offset passes: --if-off, else 10 ms.
double LimitOf(const Options& options);

// The machine's facts from its state (at its key), or nullopt when nothing is kept; the lines
// for stderr (a state set aside) go to the result's notes.
std::optional<DriftFacts> LoadFacts(const CommandContext& context, MachineResult& result);

// After an offset, sync or reset run: every measured offset becomes a sample of its machine,
// every set is settled in its state, the results gain their facts, and a metrics file is
// written when asked. store: none when the drift is kept nowhere. Lines for stderr go to
// notes; nothing here changes the exit code.
void RecordRun(const Options& options, drift::StateStore* store,
               std::vector<MachineResult>& results, PcClock& clock, std::string& notes);

// "2026-12-25T03:00:00Z".
std::string IsoUtc(std::int64_t utcUs);

}  // namespace kiv::cli
