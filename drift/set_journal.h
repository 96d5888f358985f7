// How each set of a machine's clock reaches its state, for kivrtc and both windows: announced
// before it is sent, so that a run killed after its set still parts the stretch there, and
// settled with what came of it.
#pragma once

#include <cstdint>
#include <optional>

#include "drift/drift_state.h"

namespace kiv::drift {

enum class SetResult { NotSent, Taken, Refused, Unanswered };

struct SetDone {
  SetKind kind = SetKind::Sync;  // Sync or Reset
  SetResult result = SetResult::NotSent;
  std::int64_t atUs = 0;                // the PC's time at which the machine's clock took it
  std::uint64_t sets = 1;               // settings taken (a sync may send once more)
  std::optional<DriftSample> residual;  // the offset measured after it
};

// A token of its own for each announcement.
std::uint64_t NewIntentToken();

// The state holds an intent from nowUs on: a stretch ends there until the set is settled.
void AnnounceSet(DriftState& state, std::uint64_t token, std::int64_t nowUs);

// What came of the set announced with token (0: none was announced): one not sent or refused
// is withdrawn; one taken is a set at its time (a sync is counted and is the last sync); one
// unanswered may have been taken, and parts the stretch as a set would.
void RecordSet(DriftState& state, std::uint64_t token, const SetDone& done, std::int64_t nowUs);

}  // namespace kiv::drift
