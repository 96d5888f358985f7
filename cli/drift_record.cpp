#include <cmath>
#include <cstdio>

#include "cli/drift_facts.h"
#include "cli/machine_result.h"
#include "cli/metrics_file.h"
#include "drift/set_journal.h"
#include "drift/state_store.h"
#include "timing/civil_time.h"

namespace kiv::cli {

namespace {

// The default of --if-off for `drift` and the metrics: as the units set.
constexpr double DefaultLimitMs = 10;

// The PC's UTC time at the measured boundary: the first reading of the new second is the
// machine's time there, less the offset the PC's local time; nowUs only lends the local
// time's offset from UTC (the same within the two seconds a run measures in).
std::optional<std::int64_t> BoundaryPcUs(const OffsetMeasure& measure, PcClock& clock,
                                         std::int64_t nowUs) {
  std::int64_t seconds = 0;
  // Only BadDateTime stops here; a record with another verdict still gives its seconds.
  if (CheckClockRecord(measure.after, seconds) == RecordValidity::BadDateTime) return std::nullopt;
  // Offset is machine minus PC, so it is subtracted: a machine at 1000 s that is 250 ms ahead puts
  // the PC's local time at 999.75 s.
  const double localUs = static_cast<double>(seconds * MicrosPerSecond) - measure.offsetMs * 1000.0;
  // With nowUs at 12:00:00 UTC and local time 13:00:00, a boundary at local 13:00:01 becomes
  // 12:00:01 UTC.
  const std::int64_t pcUs =
      nowUs + (static_cast<std::int64_t>(std::llround(localUs)) - clock.LocalUs(nowUs));
  // Anything else is a step of the PC's clock or zone in the middle of the run.
  if (std::llabs(pcUs - nowUs) > 10 * MicrosPerSecond) return std::nullopt;
  return pcUs;
}

drift::DriftSample SampleOf(const OffsetMeasure& measure, std::int64_t pcUs, bool unsynced) {
  return {pcUs, measure.offsetMs * 1000.0, measure.uncertaintyMs * 1000.0, unsynced};
}

// What came of a sync's or a reset's set, for the state.
drift::SetDone SetDoneOf(const Options& options, const MachineResult& result,
                         const std::optional<drift::DriftSample>& residual) {
  drift::SetDone done;
  const bool refused = result.failure.kind == "refused";
  if (options.command == Command::Reset) {
    done.kind = drift::SetKind::Reset;
    if (result.resetAtUs) done.atUs = *result.resetAtUs;
    done.result = result.reset       ? drift::SetResult::Taken
                  : refused          ? drift::SetResult::Refused
                  : result.resetAtUs ? drift::SetResult::Unanswered
                                     : drift::SetResult::NotSent;
    return done;
  }
  const SyncOutcome& sync = result.sync;
  done.kind = drift::SetKind::Sync;
  if (sync.sentAtUs) done.atUs = *sync.sentAtUs;
  done.sets = static_cast<std::uint64_t>(sync.sets);
  done.residual = residual;
  done.result = sync.set         ? drift::SetResult::Taken
                : !sync.sentAtUs ? drift::SetResult::NotSent
                : refused        ? drift::SetResult::Refused
                                 : drift::SetResult::Unanswered;
  return done;
}

}  // namespace

// A given limit of 0 stays 0; only an absent one falls back to the default.
double LimitOf(const Options& options) {
  return options.ifOffMs ? *options.ifOffMs : DefaultLimitMs;
}

// Rounds down to the whole second, before 1970 too: -1 us gives 1969-12-31T23:59:59Z.
std::string IsoUtc(std::int64_t utcUs) {
  const CivilDateTime t = CivilFromSeconds(FloorDiv(utcUs, MicrosPerSecond));
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

DriftFacts FactsOf(const drift::DriftState& state, std::int64_t nowUs, double limitMs) {
  DriftFacts facts;
  facts.estimate = drift::EstimateState(state);
  facts.lastSync = state.lastSync;
  facts.syncs = state.syncs;
  facts.atUs = nowUs;
  facts.limitMs = limitMs;
  facts.predicted = facts.estimate.PredictAt(nowUs);
  facts.passesAt = facts.estimate.PassesAt(limitMs * 1000.0, nowUs);
  return facts;
}

std::string StateDirectoryOf(const Options& options, std::string& why) {
  if (options.stateDir) return *options.stateDir;
  return drift::DefaultStateDirectory(why);
}

std::optional<DriftFacts> LoadFacts(const CommandContext& context, MachineResult& result) {
  if (context.store == nullptr || result.info.serial.empty()) return std::nullopt;
  const std::optional<drift::DriftState> state =
      context.store->Load(result.stateKey, result.driftNotes);
  if (!state) return std::nullopt;
  return FactsOf(*state, context.clock.NowUs(), LimitOf(context.options));
}

void AnnounceSet(const CommandContext& context, MachineResult& result) {
  if (context.store == nullptr || result.info.serial.empty()) return;
  const std::uint64_t token = drift::NewIntentToken();
  const std::int64_t nowUs = context.clock.NowUs();
  if (context.store->Update(
          result.stateKey,
          [&](drift::DriftState& state) { drift::AnnounceSet(state, token, nowUs); },
          result.driftNotes, drift::SetAnnounceLockWaitMs))
    result.intent = token;
}

void RecordRun(const Options& options, drift::StateStore* store,
               std::vector<MachineResult>& results, PcClock& clock, std::string& notes) {
  const std::int64_t nowUs = clock.NowUs();
  const bool unsynced = drift::PcClockSyncState() == drift::PcClockState::Unsynchronised;
  const std::int64_t zoneSeconds = FloorDiv(clock.LocalUs(nowUs) - nowUs, MicrosPerSecond);
  const bool sets = options.command == Command::Sync || options.command == Command::Reset;
  bool sampled = false;
  for (MachineResult& result : results) {
    if (result.info.serial.empty()) continue;
    std::vector<drift::DriftSample> taken;
    const auto take = [&](const std::optional<OffsetMeasure>& measure) {
      if (!measure) return;
      if (const std::optional<std::int64_t> pcUs = BoundaryPcUs(*measure, clock, nowUs))
        taken.push_back(SampleOf(*measure, *pcUs, unsynced));
    };
    const SyncOutcome& sync = result.sync;
    if (options.command == Command::Offset) take(result.offset);
    if (options.command == Command::Sync) take(sync.before);
    std::optional<drift::DriftSample> residual;
    if (sync.set && sync.residual) {
      if (const std::optional<std::int64_t> pcUs = BoundaryPcUs(*sync.residual, clock, nowUs))
        residual = SampleOf(*sync.residual, *pcUs, unsynced);
    }
    sampled = sampled || !taken.empty() || residual;
    const drift::SetDone done = SetDoneOf(options, result, residual);
    const auto change = [&](drift::DriftState& state) {
      state.path = result.info.interfacePath;
      state.port = result.info.label;
      state.product = result.info.productId;
      if (!taken.empty() || residual)
        drift::NoteZone(state, zoneSeconds, taken.empty() ? residual->pcUs : taken.front().pcUs);
      for (const drift::DriftSample& s : taken) drift::AddSample(state, s, nowUs);
      if (sets) drift::RecordSet(state, result.intent, done, nowUs);
      result.drift = FactsOf(state, nowUs, LimitOf(options));
    };
    if ((store == nullptr || !store->Update(result.stateKey, change, notes)) && !result.drift) {
      // Not kept, but the metrics still tell what this run learnt.
      drift::DriftState state;
      change(state);
    }
  }
  if (sampled && unsynced)
    notes +=
        "kivrtc: the PC's clock is not synchronised (adjtimex reports TIME_ERROR); these offsets "
        "are against it and kept marked so\n";
  if (options.metricsFile) {
    std::string error;
    const std::string directory = store != nullptr ? store->Directory() : std::string();
    if (!WriteMetricsFile(*options.metricsFile, results, options.all, directory, nowUs, error))
      notes += "kivrtc: " + error + "\n";
  }
}

}  // namespace kiv::cli
