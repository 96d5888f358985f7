/*
 * Measures how far one machine's clock is from the PC's, against a deadline counted from before
 * the session was opened, so a slow open uses up part of it. The metrics texts are queried even
 * when the measurement failed.
 */
#include "cli/machine_result.h"

namespace kiv::cli {

void OffsetMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  const std::int64_t start = context.clock.SteadyUs();
  if (!session.Open(result.failure)) return;
  const Deadline deadline{start + OffsetLimitUs, OffsetLimitUs};
  result.offset = MeasureOffset(session.Channel(), context.clock, context.clock.SteadyUs(),
                                deadline, result.failure);
  QueryMetricsTexts(session, context, result);
}

}  // namespace kiv::cli
