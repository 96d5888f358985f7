#include "cli/machine_result.h"

namespace kiv::cli {

void ResetMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (!session.Open(result.failure)) return;
  AnnounceSet(context, result);
  result.resetAtUs = context.clock.NowUs();
  result.reset = SetRecord(session.Channel(), context.key, ResetRecord, result.failure);
}

}  // namespace kiv::cli
