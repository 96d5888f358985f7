#include "cli/machine_result.h"

namespace kiv::cli {

void SyncMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (!session.Open(result.failure)) return;
  const SyncPlan plan{context.options.phaseMs, context.options.ifOffMs,
                      context.options.toleranceMs};
  SyncClock(session.Channel(), context.clock, context.localTime, context.key, plan, result.sync,
            result.failure, [&] { AnnounceSet(context, result); });
  QueryMetricsTexts(session, context, result);
}

}  // namespace kiv::cli
