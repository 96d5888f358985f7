#include "cli/machine_result.h"

namespace kiv::cli {

void OffsetMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (!session.Open(result.failure)) return;
  result.offset =
      MeasureOffset(session.Channel(), context.clock, context.clock.NowUs(), result.failure);
  QueryMetricsTexts(session, context, result);
}

}  // namespace kiv::cli
