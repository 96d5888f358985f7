#include "cli/machine_result.h"

namespace kiv::cli {

void OffsetMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (!session.Open(result.failure)) return;
  // The limit counts from the port's open: the drain is in it, a wait for a held port not.
  const Deadline deadline{session.OpenedUs() + OffsetLimitUs, OffsetLimitUs};
  result.offset = MeasureOffset(session.Channel(), context.clock, context.clock.SteadyUs(),
                                deadline, result.failure);
  QueryMetricsTexts(session, context, result);
}

}  // namespace kiv::cli
