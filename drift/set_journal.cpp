#include "drift/set_journal.h"

#include <chrono>
#include <random>

namespace kiv::drift {

std::uint64_t NewIntentToken() {
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), device(),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uint64_t token = 0;
  while (token == 0) token = random();
  return token;
}

void AnnounceSet(DriftState& state, std::uint64_t token, std::int64_t nowUs) {
  AddSet(state, {nowUs, SetKind::Intent, token});
}

void RecordSet(DriftState& state, std::uint64_t token, const SetDone& done, std::int64_t nowUs) {
  std::optional<SetRecord> kept;
  if (done.result == SetResult::Taken) kept = SetRecord{done.atUs, done.kind, 0};
  if (done.result == SetResult::Unanswered) kept = SetRecord{done.atUs, SetKind::Unconfirmed, 0};
  if (token == 0 || !SettleIntent(state, token, kept)) {
    if (kept) AddSet(state, *kept);
  }
  if (done.result != SetResult::Taken) return;
  if (done.residual) AddSample(state, *done.residual, nowUs);
  if (done.kind != SetKind::Sync) return;
  CountSyncs(state, done.sets);
  LastSync last{done.atUs, std::nullopt, 0};
  if (done.residual) {
    last.residualUs = done.residual->offsetUs;
    last.residualUncertaintyUs = done.residual->uncertaintyUs;
  }
  state.lastSync = last;
}

}  // namespace kiv::drift
